// vesk-convert as a user runs it: recordings to tables and CSV logs to recordings, each checked
// by reading the result back, and the one-line failures with their exit codes.
#include "BadRecordings.h"
#include "ChannelColumns.h"
#include "ChannelSetup.h"
#include "CsvHeader.h"
#include "CsvLogFixture.h"
#include "CsvLogReader.h"
#include "ProgramRun.h"
#include "RecordingReader.h"
#include "RunDates.h"
#include "TempDir.h"
#include "TidyCsv.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace csv_log_test;
using namespace std::chrono_literals;
using recording_test::RampCodes;

// What one finished run of the converter left behind. Lines holds the whole of standard error, so
// comparing it with a vector of one string also proves that nothing else was printed there, and an
// empty vector proves a silent run.
struct TResult {
    // Stays -1 when the program did not end in time. No test expects that value, so a run that
    // hangs fails at its exit code check.
    int ExitCode = -1;
    std::vector<std::string> Lines; // standard error
    std::string Stdout;
};

// Runs the converter to its end with `dir` as its working directory, which is why the tests pass
// bare file names and find bare names in the messages. The output is collected after the wait, and
// a run of more than 60 s comes back with exit code -1 instead of blocking the test.
TResult Convert(const TempDir& dir, const std::vector<std::string>& arguments) {
    ProgramRun run(dir.Path(), arguments, "", {.Program = VESK_CONVERT_PATH});
    TResult result;
    result.ExitCode = run.WaitForExit(60s).value_or(-1);
    result.Lines = run.Lines();
    result.Stdout = run.StdoutText();
    return result;
}

// The codes of a table's value columns (from column `firstValue`), read back as an analyst
// would: each value to the nearest code.
std::vector<std::uint16_t> TableCodes(const std::string& text, std::size_t firstValue,
                                      std::vector<std::string>* times = nullptr) {
    std::vector<std::uint16_t> codes;
    // The first row begins after the header's line end. Rows are found by their \r\n, so the text
    // has to end with one.
    std::size_t at = text.find("\r\n") + 2;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        std::string_view row(text.data() + at, end - at);
        // Steps over the columns before the values. The last of them is the time in seconds, and
        // that one goes into `times`: column 0 with firstValue 1, column 1 with firstValue 2,
        // where the ISO time stands first. `times` is appended to, so a caller that uses it again
        // clears it first.
        for (std::size_t field = 0; field < firstValue; ++field) {
            if (times && field + 1 == firstValue)
                times->emplace_back(row.substr(0, row.find(',')));
            row.remove_prefix(row.find(',') + 1);
        }
        for (std::size_t n = 0; n < 16; ++n) {
            double volts = 0;
            std::from_chars(row.data(), row.data() + row.size(), volts);
            // The codes span -5 V to 5 V in 65536 steps, 6553.6 to the volt. A shown 0.0000 gives
            // 5 * 6553.6 = 32768. Rounding to the nearest code removes the error of the table's
            // decimals as long as that is less than half a step.
            codes.push_back(static_cast<std::uint16_t>(std::lround((volts + 5) * 6553.6)));
            // After the sixteenth value there is no comma: find gives npos, npos + 1 wraps to 0,
            // and nothing is removed. For the other columns this moves to the start of the next
            // value.
            row.remove_prefix(std::min(row.size(), row.find(',') + 1));
        }
        at = end + 2;
    }
    return codes;
}

// Writes one run of the ramp without a channel setup, beginning at ramp position `first`. Called
// again with the same path it adds another run to the recording, which the tests with several runs
// rely on. Different values of `first` let a test tell the runs apart by their codes.
void WriteRampRun(const std::string& path, double rate, std::uint64_t first, std::size_t scans) {
    TRecordingWriter writer(path, path);
    TRunDescription run;
    // A fixed start, so that a test can work out the time of day a table must show.
    run.StartTimeUnixNs = recording_test::StartNs;
    run.ScanRateHz = rate;
    writer.BeginRun(run);
    writer.AppendScans(recording_test::RampScans(first, scans));
    writer.Close();
}

// The runs differ in rate, length and ramp position, so a table that took its rows or times from
// the wrong run would not match. The first run's table gets the name given; the second run's gets
// _run0002 before the extension.
TEST(VeskConvertTest, aRecordingBecomesATablePerRunThatGivesBackItsCodes) {
    TempDir dir;
    const std::string recording = dir.File("ramp.h5");
    WriteRampRun(recording, 1000, 0, 70000);
    WriteRampRun(recording, 3, 100, 10);

    const TResult result = Convert(dir, {"ramp.h5", "ramp.csv"});
    ASSERT_EQ(result.ExitCode, 0);
    EXPECT_TRUE(result.Lines.empty());
    const std::string first = FileContents(dir.File("ramp.csv"));
    ASSERT_TRUE(first.starts_with(TidyHeaderRow(false)));
    std::vector<std::string> times;
    EXPECT_EQ(TableCodes(first, 1, &times), RampCodes(0, 70000));
    // Scan 1 at 1000 Hz is at 0.001 s and the last, scan 69999, at 69.999 s, both shown with four
    // decimals. Scan 2 of the 3 Hz run below is at 0.6667 s, which its three decimals show as
    // 0.667.
    EXPECT_EQ(times.at(1), "0.0010");
    EXPECT_EQ(times.back(), "69.9990");
    const std::string second = FileContents(dir.File("ramp_run0002.csv"));
    times.clear();
    EXPECT_EQ(TableCodes(second, 1, &times), RampCodes(100, 10));
    EXPECT_EQ(times.at(2), "0.667");

    // One run, with the time of day of each scan.
    ASSERT_EQ(Convert(dir, {"ramp.h5", "run2.csv", "run=2", "Time=ISO"}).ExitCode, 0);
    const std::string iso = FileContents(dir.File("run2.csv"));
    times.clear();
    // With Time=ISO the values begin at column 2, behind time_iso and time_s.
    EXPECT_EQ(TableCodes(iso, 2, &times), RampCodes(100, 10));
    EXPECT_TRUE(iso.starts_with("time_iso,time_s,V0,")) << iso.substr(0, 40);
    // The text has 19 characters of date and time, a point and six digits, so the offset starts at
    // position 26. Keeping 23 characters leaves three decimals; with the six of the offset and the
    // comma that makes the 30 compared. Cutting equals rounding only while the three dropped
    // digits of StartNs would round down, so mind this when changing that constant.
    const std::string startText = IsoLocalTime(recording_test::StartNs);
    // The start's microseconds rounded to the three decimals of 3 Hz, with its offset.
    EXPECT_EQ(iso.substr(iso.find("\r\n") + 2, 30),
              startText.substr(0, 23) + startText.substr(26) + ",");
    // A run picked with RUN= goes to the very name given, without a run number added.
    EXPECT_FALSE(std::filesystem::exists(dir.File("run2_run0002.csv")));
}

// Channel 2 a current loop whose name needs quoting, channel 7 a pressure; the rest in volts.
std::vector<ChannelColumn> SetupColumns() {
    // Begins with the sixteen columns in volts, so the index into `columns` is the channel number
    // and the channels not changed here stay undescribed. QuantityCodes reads tables back through
    // these same columns, so a change of a gain or offset needs no change there, while the header
    // texts the tests expect do.
    std::vector<ChannelColumn> columns = VoltColumns();
    columns[2].Name = "Loop, \"A\"";
    columns[2].Unit = "mA";
    // Gain is the quantity per volt and Offset the quantity at 0 V: this loop runs from 12 - 4 * 5
    // = -8 mA at -5 V to nearly 32 mA at the top code.
    columns[2].Gain = 4;
    columns[2].Offset = 12;
    columns[7].Name = "Inlet pressure";
    columns[7].Unit = "bar";
    columns[7].Gain = 2.5;
    columns[7].Offset = -2.5;
    return columns;
}

// The same scans, start and rate as WriteRampRun gives with 1000 Hz from position 0, with channel
// descriptions added. The comparison of a VOLTS table with that of a plain recording needs the two
// to differ in nothing else.
void WriteSetupRun(const std::string& path, std::size_t scans) {
    TRecordingWriter writer(path, path);
    TRunDescription run;
    run.StartTimeUnixNs = recording_test::StartNs;
    run.ScanRateHz = 1000;
    run.Channels = SetupColumns();
    writer.BeginRun(run);
    writer.AppendScans(recording_test::RampScans(0, scans));
    writer.Close();
}

// Each value of a quantities table back to the nearest code through its column's scaling.
std::vector<std::uint16_t> QuantityCodes(const std::string& text) {
    // One scaling for each column, worked out once rather than for each row. A scaling's Offset is
    // the quantity at code 0, not at 0 V.
    std::vector<CodeScaling> scalings;
    for (const ChannelColumn& column : SetupColumns())
        scalings.push_back(CodeScalingOf(column));
    std::vector<std::uint16_t> codes;
    std::size_t at = text.find("\r\n") + 2;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        std::string_view row(text.data() + at, end - at);
        for (std::size_t n = 0; n < 16; ++n) {
            // The field in front is removed before each value is read: first the time, then the
            // value just used. So the last column, which has no comma after it, needs no case of
            // its own.
            row.remove_prefix(row.find(',') + 1);
            double value = 0;
            std::from_chars(row.data(), row.data() + row.size(), value);
            // The reverse of value = code * Conversion + Offset. For channel 7 Conversion is 2.5 /
            // 6553.6 and Offset is -2.5 - 2.5 * 5 = -15, so a shown -2.5000 gives 12.5 * 6553.6 /
            // 2.5 = 32768, the code of 0 V.
            codes.push_back(static_cast<std::uint16_t>(
                std::lround((value - scalings[n].Offset) / scalings[n].Conversion)));
        }
        at = end + 2;
    }
    return codes;
}

TEST(VeskConvertTest, aRecordingWithASetupBecomesATableInItsQuantitiesOrWithVoltsInVolts) {
    TempDir dir;
    WriteSetupRun(dir.File("setup.h5"), 3000);
    WriteRampRun(dir.File("plain.h5"), 1000, 0, 3000);

    ASSERT_EQ(Convert(dir, {"setup.h5", "setup.csv"}).ExitCode, 0);
    const std::string table = FileContents(dir.File("setup.csv"));
    EXPECT_TRUE(table.starts_with("time_s,V0,V1,\"Loop, \"\"A\"\" [mA]\",V3,V4,V5,V6,"
                                  "Inlet pressure [bar],V8,"))
        << table.substr(0, 80);
    // Enough decimals to tell each code from the next: every value gives its code back.
    EXPECT_EQ(QuantityCodes(table), RampCodes(0, 3000));
    // Volts of an undescribed channel as in a table without a setup; 2.5 bar/V in 4 decimals.
    const std::size_t rowStart = table.find("\r\n") + 2;
    // The first data row without its line end. Data rows hold only numbers, so counting commas
    // finds a column here; in the header it would not, as the loop's name has a comma in it.
    const std::string row = table.substr(rowStart, table.find("\r\n", rowStart) - rowStart);
    const std::vector<std::uint16_t> first = RampCodes(0, 1);
    EXPECT_NE(row.find("," + TidyVoltsText(first[0]) + ","), std::string::npos) << row;
    std::size_t field = 0;
    // Eight commas lead past the time and channels 0 to 6, to the start of channel 7. The check
    // after it counts the digits behind the decimal point.
    for (int n = 0; n < 8; ++n)
        field = row.find(',', field) + 1;
    const std::string pressure = row.substr(field, row.find(',', field) - field);
    EXPECT_EQ(pressure.size() - pressure.find('.') - 1, 4u) << pressure;

    // VOLTS, and a recording without a setup, give today's table byte for byte.
    ASSERT_EQ(Convert(dir, {"setup.h5", "volts.csv", "volts"}).ExitCode, 0);
    ASSERT_EQ(Convert(dir, {"plain.h5", "plain.csv"}).ExitCode, 0);
    EXPECT_EQ(FileContents(dir.File("volts.csv")), FileContents(dir.File("plain.csv")));
}

// Channels 7 and 15 off: the table has the fourteen columns the run kept, in quantities or in
// volts.
TEST(VeskConvertTest, aRecordingWithChannelsOffBecomesATableOfItsColumns) {
    TempDir dir;
    std::vector<ChannelColumn> kept;
    for (const ChannelColumn& column : SetupColumns())
        if (column.Channel != 7 && column.Channel != 15)
            kept.push_back(column);
    {
        // The block ends the writer before the converter opens the file.
        TRecordingWriter writer(dir.File("off.h5"), "off.h5");
        TRunDescription run;
        run.StartTimeUnixNs = recording_test::StartNs;
        run.ScanRateHz = 1000;
        // The scans appended are the same as for a run with every channel on; it is this list that
        // decides which channels the run keeps.
        run.Channels = kept;
        writer.BeginRun(run);
        writer.AppendScans(recording_test::RampScans(0, 300));
        writer.Close();
    }
    // In the order of the table, scan by scan and column by column. The ramp is asked for by
    // channel number, not by place in `kept`: the eighth column is channel 8, and taking its place
    // as its channel would give the codes of channel 7.
    std::vector<std::uint16_t> wanted;
    for (std::size_t scan = 0; scan < 300; ++scan)
        for (const ChannelColumn& column : kept)
            wanted.push_back(
                recording_test::RampCode(scan, static_cast<std::size_t>(column.Channel)));

    ASSERT_EQ(Convert(dir, {"off.h5", "off.csv"}).ExitCode, 0);
    const std::string table = FileContents(dir.File("off.csv"));
    EXPECT_TRUE(table.starts_with("time_s,V0,V1,\"Loop, \"\"A\"\" [mA]\",V3,V4,V5,V6,V8,V9,V10,"
                                  "V11,V12,V13,V14\r\n"))
        << table.substr(0, 100);
    std::vector<std::uint16_t> codes;
    std::size_t at = table.find("\r\n") + 2;
    while (at < table.size()) {
        const std::size_t end = table.find("\r\n", at);
        std::string_view row(table.data() + at, end - at);
        // The time and fourteen values are fifteen fields, so fourteen commas. Counted in each
        // row, this finds a row that still has a field for a channel that is off.
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 14);
        for (const ChannelColumn& column : kept) {
            row.remove_prefix(row.find(',') + 1);
            double value = 0;
            std::from_chars(row.data(), row.data() + row.size(), value);
            const CodeScaling scaling = CodeScalingOf(column);
            codes.push_back(static_cast<std::uint16_t>(
                std::lround((value - scaling.Offset) / scaling.Conversion)));
        }
        at = end + 2;
    }
    EXPECT_EQ(codes, wanted);

    ASSERT_EQ(Convert(dir, {"off.h5", "volts.csv", "VOLTS"}).ExitCode, 0);
    const std::string volts = FileContents(dir.File("volts.csv"));
    EXPECT_TRUE(
        volts.starts_with("time_s,V0,V1,V2,V3,V4,V5,V6,V8,V9,V10,V11,V12,V13,V14\r\n0.0000," +
                          TidyVoltsText(wanted[0]) + ","))
        << volts.substr(0, 120);
    // The header and 300 rows, with fourteen commas each. The count works for the table in volts
    // because its titles are V0 to V14; the loop's quoted name would add one.
    EXPECT_EQ(std::count(volts.begin(), volts.end(), ','), 301 * 14);
}

// A setup's attributes in a recording are untrusted: unusable ones end in one line, and VOLTS
// still gives the table in volts.
TEST(VeskConvertTest, aRecordingsUnusableChannelAttributesEndInTheirOneLine) {
    // Each case replaces one attribute of a good recording with either Numbers or Texts and leaves
    // the other empty. Line is only the middle of the message; the file's name in front and the
    // advice to give VOLTS behind it are the same for all cases.
    const struct {
        const char* Attribute;
        std::vector<double> Numbers;
        std::vector<std::string> Texts;
        std::string Line;
    } cases[] = {
        {"channel_conversion",
         std::vector<double>(16, 0.0),
         {},
         "run_0001/codes attribute channel_conversion holds 0"},
        {"channel_offset",
         {1.0, 2.0},
         {},
         "run_0001/codes attribute channel_offset does not hold one value for each of the 16 "
         "columns"},
        {"channel_offset",
         std::vector<double>(16, std::nan("")),
         {},
         "run_0001/codes attribute channel_offset holds a value that is not a finite number"},
        {"channel_conversion",
         std::vector<double>(16, 1e20),
         {},
         "run_0001/codes attribute channel_conversion gives quantities too large to show"},
        {"channel_names",
         {},
         std::vector<std::string>(16, "Bad\nname"),
         "run_0001/codes attribute channel_names holds a text with a control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        TempDir dir;
        const std::string path = dir.File("bad.h5");
        WriteSetupRun(path, 10);
        {
            // The recording is changed through HDF5 itself, since the writer gives no such
            // attributes. The block closes the handles before the converter reads the file.
            const THid file(H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT), "opening");
            const THid codes(H5Dopen2(file.Get(), "run_0001/codes", H5P_DEFAULT), "opening");
            // HDF5 does not create an attribute under a name that is taken, so the old one goes
            // first. That also lets the new one have another length, such as the two offsets for
            // sixteen columns.
            ASSERT_GE(H5Adelete(codes.Get(), c.Attribute), 0);
            // Empty Texts means the case is one of numbers.
            if (c.Texts.empty())
                WriteAttribute(codes.Get(), c.Attribute, std::span<const double>(c.Numbers));
            else
                WriteAttribute(codes.Get(), c.Attribute, std::span<const std::string>(c.Texts));
        }
        const TResult result = Convert(dir, {"bad.h5", "bad.csv"});
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_EQ(result.Lines, std::vector<std::string>{"vesk-convert: \"bad.h5\" " + c.Line +
                                                         "; give VOLTS for a table in volts."});
        EXPECT_FALSE(std::filesystem::exists(dir.File("bad.csv")));
        // The same output name without FORCE: the failed conversion just before must have left no
        // file there. The volts come from the codes alone, so the damaged attribute does not
        // matter to them.
        ASSERT_EQ(Convert(dir, {"bad.h5", "bad.csv", "VOLTS"}).ExitCode, 0);
        EXPECT_EQ(TableCodes(FileContents(dir.File("bad.csv")), 1), RampCodes(0, 10));
    }
}

TEST(VeskConvertTest, aCsvLogBecomesARecordingOfItsRunsAndBackAgain) {
    TempDir dir;
    // 4000 scans at 2000 Hz take 2 s, so the next scan is due at 13:40:02.500 with ramp position
    // 4000. The rows of log_0002.csv below start with exactly that time and position, which is
    // what makes them a continuation of this run.
    std::string run2 = RampRows(2000, "13:40:00.500", 0, 4000, ",");
    // Two headers in one file, so two runs: 500 rows at 200 Hz, then run 2.
    WriteFile(dir.File("log.csv"), Header + RampRows(200, "9:05:07.042", 0, 500) + Header + run2);
    // Run 2 went on in a second file, whose last row a crash tore.
    std::string rest = RampRows(2000, "13:40:02.500", 4000, 1001, ",");
    rest.resize(rest.size() - 20);
    WriteFile(dir.File("log_0002.csv"), Header + rest);

    // Only the first file is named; the converter finds log_0002.csv by itself. DATE= gives the
    // day of the first run, and the second, later in the day by its clock, gets the same date.
    const TResult result = Convert(dir, {"log.csv", "log.h5", "DATE=2024-05-01"});
    ASSERT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Lines, std::vector<std::string>{"vesk-convert: \"log_0002.csv\" line 1002: "
                                                     "a torn row was left out."});
    {
        TRecordingReader reader(dir.File("log.h5"), "log.h5");
        ASSERT_EQ(reader.Runs().size(), 2u);
        const TRunInfo& first = reader.Runs()[0];
        const TRunInfo& second = reader.Runs()[1];
        EXPECT_EQ(first.ScanRateHz, 200);
        EXPECT_EQ(first.Scans, 500u);
        EXPECT_EQ(first.Source, "log.csv");
        EXPECT_EQ(first.Resolution, 0.001);
        EXPECT_EQ(first.StartDateOrigin, "DATE=2024-05-01 given for the first run");
        EXPECT_TRUE(first.StartTime.starts_with("2024-05-01T09:05:07.042000")) << first.StartTime;
        EXPECT_EQ(second.ScanRateHz, 2000);
        EXPECT_EQ(second.Scans, 5000u);
        EXPECT_EQ(second.Source, "log.csv, log_0002.csv");
        EXPECT_TRUE(second.StartTime.starts_with("2024-05-01T13:40:00.500000"));
        // Sixteen codes to a scan for all 5000 scans; the call below reads run index 1, the second
        // run, from scan 0.
        std::vector<std::uint16_t> codes(5000 * 16);
        reader.ReadCodes(1, 0, codes);
        // The log shows whole millivolts, while a code step is about 0.15 mV, so several codes
        // share one text and the recording can only get the nearest code of that text. SlotIndex
        // counts millivolts from -5 V, hence the 5000 taken off. Code 32770 is 0.3 mV, shown as
        // 0.000, and comes back as 32768.
        std::vector<std::uint16_t> shown = RampCodes(0, 5000);
        for (std::uint16_t& code : shown)
            code = NearestCode(static_cast<std::int64_t>(VoltsText::SlotIndex(code)) - 5000);
        EXPECT_EQ(codes, shown);
    }

    // And back to a table: the four decimals give the recording's codes again.
    ASSERT_EQ(Convert(dir, {"log.h5", "back.csv"}).ExitCode, 0);
    // The first run's codes, already moved to the nearest code of their millivolts when the log
    // was converted. The second conversion must add no further loss, so the same list is expected
    // as from the recording.
    std::vector<std::uint16_t> shown = RampCodes(0, 500);
    for (std::uint16_t& code : shown)
        code = NearestCode(static_cast<std::int64_t>(VoltsText::SlotIndex(code)) - 5000);
    EXPECT_EQ(TableCodes(FileContents(dir.File("back.csv")), 1), shown);
}

TEST(VeskConvertTest, withoutADateTheLastFilesTimeEndsTheLastRun) {
    TempDir dir;
    // 23:59:59.000 for 2 s at 1000 Hz, so the run ends on the next day.
    const std::string log = dir.File("night.csv");
    // The last of the 2001 scans is 2000 ms after the first, at 00:00:01.000 of the next day.
    WriteFile(log, Header + RampRows(1000, "23:59:59.000", 0, 2001));
    // 1.3 s into the day after day 19845, counted from 1 January 1970: the last scan's second, and
    // 300 ms as if the file had been closed a little later. The start expected below has none of
    // those 300 ms, so the file's time may settle only the date, while the time of day comes from
    // the rows.
    const std::int64_t endNs =
        LocalUnixNs(std::chrono::sys_days{std::chrono::days{19845}}, 24 * 3'600'000 + 1000 + 300);
    // The first entry is the access time, left as it is; the second is the modification time. The
    // whole seconds come from endNs by a division that drops the fraction, so the 300 ms are
    // written out again and have to match the 300 above.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(endNs / 1'000'000'000), 300'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);

    ASSERT_EQ(Convert(dir, {"night.csv", "night.h5"}).ExitCode, 0);
    TRecordingReader reader(dir.File("night.h5"), "night.h5");
    EXPECT_EQ(reader.Runs().at(0).StartTimeUnixNs,
              LocalUnixNs(std::chrono::sys_days{std::chrono::days{19845}},
                          23 * 3'600'000 + 59 * 60'000 + 59'000));
    EXPECT_EQ(reader.Runs().at(0).StartDateOrigin,
              "modification time of night.csv taken as the end of the last run");
}

TEST(VeskConvertTest, usageAndFailuresAreOneLineWithTheirExitCode) {
    TempDir dir;
    // Three scans at 200 Hz are at 0, 5 and 10 ms. With times cut to whole milliseconds, a rate
    // fits if 2000 / rate is at least 10 and less than 11, which is 182 to 200. In long.csv the
    // last of 100 scans is at 495 ms, and 99000 / rate from 495 to below 496 leaves only 200.
    WriteFile(dir.File("short.csv"), Header + RampRows(200, "9:00:00.000", 0, 3));
    WriteFile(dir.File("long.csv"), Header + RampRows(200, "9:00:00.000", 0, 100));
    WriteFile(dir.File("notes.csv"), "shopping list\r\n");
    WriteFile(dir.File("named.csv"),
              "\"Time\",\"V0\",\"Inlet pressure [bar]\"\r\n09:00:00.000,1.000,2.000\r\n");
    WriteFile(dir.File("fake.h5"), "not HDF5 at all");
    // Not a recording, and it must still read the same after the cases that name it as their
    // output.
    WriteFile(dir.File("taken.h5"), "keep me");
    WriteRampRun(dir.File("one.h5"), 1000, 0, 10);
    // Exit code 2 stands for arguments that cannot be used and 1 for a failure with the files they
    // name. The cases share one directory, so one that left out.h5 or out.csv behind could change
    // what a later case is told.
    const struct {
        std::vector<std::string> Arguments;
        int ExitCode;
        std::string Line;
    } cases[] = {
        {{}, 2, "give the file to convert and the file to write (see vesk-convert --help)."},
        {{"long.csv", "out.csv"},
         2,
         "one of the two files must be a recording (.h5 or .hdf5) and the other a CSV file."},
        {{"long.csv", "out.h5", "HZ=abc"},
         2,
         "invalid HZ=abc: the scan rate is a whole number of scans per second, 1 or more."},
        {{"long.csv", "out.h5", "date=2024-02-30"},
         2,
         "invalid date=2024-02-30: a date is YYYY-MM-DD."},
        {{"one.h5", "out.csv", "TIME=utc"}, 2, "invalid TIME=utc: the one choice is TIME=iso."},
        {{"long.csv", "out.h5", "RUN=2"},
         2,
         "RUN= and TIME= are for converting a recording to CSV."},
        {{"-x", "long.csv", "out.h5"}, 2, "unknown option \"-x\" (see vesk-convert --help)."},
        {{"notes.csv", "out.h5"},
         1,
         "\"notes.csv\" is not a VESK CSV log: its first line is not VESK's header."},
        {{"named.csv", "out.h5"},
         1,
         "\"named.csv\" was logged with a SETUP= that describes its channels; convert it with "
         "SETUP= and the setup it was logged with."},
        {{"one.h5", "out.csv", "SETUP=plant.toml"},
         2,
         "SETUP= is for converting a CSV log; a recording holds its channels."},
        {{"long.csv", "out.h5", "SETUP="}, 2, "invalid SETUP=: give the setup file."},
        {{"named.csv", "out.h5", "VOLTS"}, 2, "VOLTS is for converting a recording to CSV."},
        {{"missing.csv", "out.h5"}, 1, "cannot read \"missing.csv\": No such file or directory."},
        {{"short.csv", "out.h5"},
         1,
         "\"short.csv\" run 1 is too short to tell its scan rate (any rate from 182 to 200 "
         "fits); give the rate with HZ=n."},
        {{"long.csv", "out.h5", "HZ=250"},
         1,
         "\"long.csv\" run 1 was not logged at HZ=250: its time column fits 200 only."},
        {{"long.csv", "taken.h5"}, 1, "\"taken.h5\" exists; give FORCE to write over it."},
        {{"short.csv", "taken.h5", "FORCE"},
         1,
         "\"short.csv\" run 1 is too short to tell its scan rate (any rate from 182 to 200 "
         "fits); give the rate with HZ=n."},
        {{"fake.h5", "out.csv"}, 1, "\"fake.h5\" is not a VESK recording."},
        {{"one.h5", "out.csv", "RUN=5"}, 1, "\"one.h5\" has no run 5 (its runs: 1)."},
        {{"VERIFY", "one.h5", "out.csv"}, 2, "VERIFY takes one file, a recording (.h5 or .hdf5)."},
        {{"VERIFY", "long.csv"}, 2, "VERIFY takes one file, a recording (.h5 or .hdf5)."},
        {{"VERIFY", "one.h5", "VOLTS"}, 2, "VERIFY takes only RUN= besides the recording."},
        {{"VERIFY", "one.h5", "RUN=5"}, 1, "\"one.h5\" has no run 5 (its runs: 1)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        const TResult result = Convert(dir, c.Arguments);
        EXPECT_EQ(result.ExitCode, c.ExitCode);
        EXPECT_EQ(result.Lines, std::vector<std::string>{"vesk-convert: " + c.Line});
    }
    // A failure wrote nothing, not even over a file FORCE allowed it to replace.
    EXPECT_EQ(FileContents(dir.File("taken.h5")), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.h5")));
    // Output grows under a hidden name beginning with a point until it is complete, so such a name
    // left here would be an unfinished file.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

    // The same files as in the failing FORCE case, now with the rate given: only the rate stood in
    // the way. The keyword is in lower case here and in capitals there, and both are taken.
    EXPECT_EQ(Convert(dir, {"short.csv", "taken.h5", "HZ=200", "force"}).ExitCode, 0);
    EXPECT_EQ(TRecordingReader(dir.File("taken.h5"), "taken.h5").Runs().at(0).Scans, 3u);

    // A run without calculated channels has nothing to disagree.
    const TResult plain = Convert(dir, {"VERIFY", "one.h5"});
    EXPECT_EQ(plain.ExitCode, 0);
    EXPECT_EQ(plain.Stdout, "Run 1 has no calculated channels.\n");

    const TResult version = Convert(dir, {"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Stdout, "vesk-convert " VESK_VERSION "\n");
    const TResult help = Convert(dir, {"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Stdout.starts_with("Usage: vesk-convert")) << help.Stdout;
}

// Each hand-made bad recording: one line naming what is wrong and exit code 1 with nothing
// written, or, where only a part is left out or cut short, that line and the table of what the
// file holds.
TEST(VeskConvertTest, aBadRecordingEndsInItsOneLineAndNeverInMoreThanTheFileHolds) {
    for (const auto& c : bad_recordings::Cases()) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string input = bad_recordings::Make(dir, c);
        // Kept to show that reading a bad recording does not change it, whether or not it opens.
        const std::string before = FileContents(input);
        const TResult result = Convert(dir, {c.Name + ".h5", "table.csv"});
        EXPECT_EQ(result.Lines, std::vector<std::string>{"vesk-convert: " + c.Line});
        // Opens marks the cases where something can still be read. These print their line as well,
        // but it is a notice: the exit code is 0 and the table is written.
        EXPECT_EQ(result.ExitCode, c.Opens ? 0 : 1);
        EXPECT_EQ(FileContents(input), before);
        if (!c.Opens) {
            EXPECT_FALSE(std::filesystem::exists(dir.File("table.csv")));
            continue;
        }
        const std::string table = FileContents(dir.File("table.csv"));
        // Each row ends with one line feed, and the header's is taken off.
        const auto rows = std::count(table.begin(), table.end(), '\n') - 1;
        EXPECT_EQ(rows, c.Name == "huge" ? 8192 : 1000);
    }
}

// A run that cannot be read while the tables of the runs before it are written: no table of the
// conversion takes its name, and no hidden file stays behind.
TEST(VeskConvertTest, aConversionThatFailsOnItsLastRunLeavesNoTableBehind) {
    TempDir dir;
    const std::string path = dir.File("three.h5");
    // Three equal runs, so the tables of the first two can be written in full before the third
    // fails.
    for (int run = 0; run < 3; ++run)
        WriteRampRun(path, 1000, 0, 20000);
    {
        THid file = bad_recordings::OpenToChange(path);
        // The last run's codes compressed, and their second chunk not what inflates.
        bad_recordings::Replace(file.Get(), "run_0003/codes",
                                {H5T_STD_U16LE, {20000, 16}, 8192, 20000, true});
        const THid codes(H5Dopen2(file.Get(), "run_0003/codes", H5P_DEFAULT), "codes");
        // In rows and columns: the chunk that begins at row 8192, the second one. The first stays
        // readable, so the run fails in the middle of its rows and not when it is opened.
        const hsize_t offset[2] = {8192, 0};
        std::vector<std::uint16_t> chunk(8192 * 16, 7);
        // H5Dwrite_chunk stores the bytes as they are, past the compression. The filter mask 0
        // states that no filter was skipped, so a reader tries to inflate them and fails. The size
        // is in bytes, two for each code.
        Check(H5Dwrite_chunk(codes.Get(), H5P_DEFAULT, 0, offset, chunk.size() * 2, chunk.data()),
              "writing a chunk");
        file.Close("closing");
    }
    // The name the second run's table would take. FORCE allows replacing it, and that run is read
    // without trouble, so its old text survives only if no table gets its name before all of them
    // are done.
    WriteFile(dir.File("table_run0002.csv"), "keep me");
    const TResult result = Convert(dir, {"three.h5", "table.csv", "FORCE"});
    EXPECT_EQ(result.ExitCode, 1);
    ASSERT_EQ(result.Lines.size(), 1u);
    EXPECT_TRUE(result.Lines[0].starts_with("vesk-convert: reading rows: ")) << result.Lines[0];
    EXPECT_FALSE(std::filesystem::exists(dir.File("table.csv")));
    EXPECT_EQ(FileContents(dir.File("table_run0002.csv")), "keep me");
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

// Ctrl+C, SIGTERM or the terminal closing during a long conversion: the hidden output goes, the
// old file stays, one line says so, exit code 1.
TEST(VeskConvertTest, aStopSignalDuringAConversionRemovesWhatWasBegun) {
    TempDir dir;
    const std::string path = dir.File("long.h5");
    // Long enough that the converter is still writing when the signal comes; with far fewer scans
    // it could finish first and the test would fail.
    WriteRampRun(path, 1000, 0, 4'000'000);
    WriteFile(dir.File("table.csv"), "keep me");
    // The three passes share the directory, so the check for hidden files at the end of each also
    // serves the next: one left behind would end that pass's wait before its own program had
    // written anything.
    for (const auto& [signal, name] : std::vector<std::pair<int, std::string>>{
             {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        // Started directly and not through Convert, which returns only after the program has ended
        // and so leaves no moment to send a signal.
        ProgramRun run(dir.Path(), {"long.h5", "table.csv", "FORCE"}, "",
                       {.Program = VESK_CONVERT_PATH});
        // Once the hidden table has begun to grow.
        ASSERT_TRUE(run.WaitUntil(
            [&] {
                for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
                    if (entry.path().filename().string().starts_with(".table.csv.") &&
                        entry.file_size() > 0)
                        return true;
                return false;
            },
            30s));
        run.Signal(signal);
        // An exit code of 1 means that the program caught the signal and ended by itself after
        // clearing up.
        EXPECT_EQ(run.WaitForExit(30s), 1);
        EXPECT_EQ(run.Lines(), std::vector<std::string>{"vesk-convert: stopped by " + name +
                                                        "; nothing was written."});
        EXPECT_EQ(FileContents(dir.File("table.csv")), "keep me");
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

// A setup that describes channel 0 (two points), 3 (a loop) and 7 (a falling gain), after the
// run's options; `more` adds to it.
std::string PlantSetup(const std::string& more = "") {
    // hz stands before the first table because in TOML a key belongs to the table above it. For
    // the same reason `more` has to begin with a table of its own, or its keys would count as
    // channel 7's. Channel 0's points give 10 bar over 4 V, 2.5 bar/V and -2.5 bar at 0 V. The
    // loop's 4 to 20 mA through 250 ohms are 1 to 5 V, so 25 % to the volt.
    return "hz = 1000\n"
           "[channel.0]\nname = \"Inlet pressure\"\nunit = \"bar\"\npoints = [[1, 0], [5, 10]]\n"
           "[channel.3]\nname = \"Tank, level\"\nunit = \"%\"\nloop = [4, 20]\nshunt_ohms = 250\n"
           "range = [0, 100]\n"
           "[channel.7]\nname = \"Load\"\nunit = \"kN\"\ngain = -2.5\noffset = 0.4\n" +
           more;
}

std::vector<ChannelColumn> LoggedColumnsOf(const std::string& setupText) {
    const SetupReading reading = ParseSetup(setupText, "setup.toml");
    // EXPECT and not ASSERT, as ASSERT cannot be used in a function that returns a value. A setup
    // that does not parse is reported with its error and gives no columns.
    EXPECT_TRUE(reading.Setup) << reading.Error;
    return reading.Setup ? LoggedColumns(*reading.Setup) : std::vector<ChannelColumn>{};
}

// A log of 2000 ramp scans at 1000 Hz as the logger writes it with the setup; in volts without.
// Each made once: the logger's tables of every code take a while.
std::string SetupLog(const std::string& setupText) {
    // Kept for the whole run of the program, by setup text. An empty entry means not made yet:
    // operator[] adds one, and the reference to it is then filled. Callers get a copy, so
    // WithValue can change its log without touching the one kept here.
    static std::map<std::string, std::string> made;
    std::string& log = made[setupText];
    if (!log.empty())
        return log;
    if (setupText.empty())
        return log = Header + RampRows(1000, "9:00:00.000", 0, 2000);
    const std::vector<ChannelColumn> columns = LoggedColumnsOf(setupText);
    return log = CsvHeaderRow(columns) + QuantityRows(columns, 1000, "9:00:00.000", 0, 2000);
}

// The log with the value of its second row's first channel replaced.
std::string WithValue(std::string log, const std::string& value) {
    const std::size_t row = log.find("\r\n", log.find("\r\n") + 2) + 2;
    const std::size_t first = log.find(',', row) + 1;
    return log.replace(first, log.find(',', first) - first, value);
}

// Each code of the converted run against the ramp: exact in a column of default decimals,
// within half the last decimal in one of fewer, the nearest code of the millivolts shown in an
// undescribed column.
void ExpectRampCodes(const std::string& path, const std::vector<ChannelColumn>& columns,
                     std::uint64_t scans = 2000) {
    TRecordingReader reader(path, path);
    // A failed ASSERT leaves only this function, not the test that called it, so callers go on to
    // their own checks.
    ASSERT_EQ(reader.Runs().size(), 1u);
    const TRunInfo& run = reader.Runs()[0];
    ASSERT_EQ(run.Scans, scans);
    ASSERT_EQ(run.ChannelNumbers.size(), columns.size());
    // 16 a scan, each at its channel's place.
    std::vector<std::uint16_t> codes(scans * 16);
    // A scan takes sixteen places even when channels are off, so a code is found at scan * 16 +
    // channel. Going by the column's index would read the wrong channel after the first one that
    // is off.
    reader.ReadCodes(0, 0, codes);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ChannelColumn& column = columns[c];
        SCOPED_TRACE(ColumnTitle(column));
        EXPECT_EQ(run.ChannelNumbers[c], column.Channel);
        const CodeScaling scaling = CodeScalingOf(column);
        // Whether the column shows as many decimals as it takes to tell neighbouring codes apart.
        // At 2.5 bar/V a step is 0.00038 bar and four decimals do; with `decimals = 1` many codes
        // share one text and the code cannot come back exactly.
        const bool exact = CodeStepDecimals(scaling.Conversion) == column.Decimals;
        for (std::size_t scan = 0; scan < scans; ++scan) {
            const std::uint16_t ramp =
                recording_test::RampCode(scan, static_cast<std::size_t>(column.Channel));
            const std::uint16_t code = codes[scan * 16 + static_cast<std::size_t>(column.Channel)];
            if (column.Name.empty()) {
                ASSERT_EQ(code, NearestCode(static_cast<std::int64_t>(VoltsText::SlotIndex(ramp)) -
                                            5000));
            } else if (exact) {
                ASSERT_EQ(code, ramp) << scan;
            } else {
                // Half the last decimal is lost when the value is written and at most about one
                // step when it is turned into a code. With one decimal at 2.5 bar/V that allows
                // 0.05 + 0.00038 bar, about 132 codes. The step is taken without its sign because
                // a falling gain has a negative one.
                ASSERT_LE(std::abs((code - ramp) * scaling.Conversion),
                          0.5 * std::pow(10.0, -column.Decimals) + std::abs(scaling.Conversion))
                    << scan;
            }
        }
    }
}

std::int64_t FormatVersion(const std::string& path) {
    const THid file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), "opening");
    return ReadIntegerAttribute(file.Get(), "format_version");
}

// Logs written with a setup, converted with it (or another), to the recording the logger writes
// or to the one line that says why not.
TEST(VeskConvertTest, aCsvLogWrittenWithASetupConvertsBackWithThatSetup) {
    // Channel 9 is off in the middle and channel 15 at the end. When this log is read with a setup
    // that has all channels on, the first difference is V10 where V9 should be.
    const std::string off = PlantSetup("[channel.9]\nenabled = false\n[channel.15]\nenabled = "
                                       "false\n");
    std::string coarse = PlantSetup();
    // The first "points" is in channel 0's table, so the key added in front of it applies to that
    // channel alone.
    coarse.insert(coarse.find("points"), "decimals = 1\n");
    std::string otherUnit = PlantSetup();
    otherUnit.replace(otherUnit.find("\"%\""), 3, "\"mm\"");
    // A case without a Log uses the log made from LoggedWith. Line is for the cases that fail. The
    // range in the message for 10.5000 bar follows from channel 0's scaling: code 0 gives -2.5 -
    // 2.5 * 5 = -15, and code 65535 is one step of 0.00038 short of 10, shown as 9.9996.
    const struct {
        std::string Name;
        std::string LoggedWith; // the setup's text; "" for a log in volts
        std::string Log;        // the log's text; "" for that of LoggedWith
        std::string ConvertedWith;
        int ExitCode;
        std::string Line;
        std::int64_t FormatVersion = 4;
        // In volts, set by the column with the coarsest text. The undescribed channels' millivolts
        // give 0.001. One decimal of bar on channel 0 is 0.1 / 2.5 = 0.04 V, coarser than that.
        // The four decimals it has otherwise are 0.00004 V and do not count.
        std::optional<double> Resolution = {};
    } cases[] = {
        {"all on", PlantSetup(), "", PlantSetup(), 0, "", 4, 0.001},
        {"some off", off, "", off, 0, "", 4, 0.001},
        {"a log with a channel off that the setup logs", off, "", PlantSetup(), 1,
         "\"log.csv\" line 1 does not fit setup \"with.toml\": where it logs \"V9\" (channel 9), "
         "the log has \"V10\"."},
        {"decimals coarse", coarse, "", coarse, 0, "", 4, 0.04},
        {"a setup that logs other units", PlantSetup(), "", otherUnit, 1,
         "\"log.csv\" line 1 does not fit setup \"with.toml\": where it logs \"Tank, level [mm]\" "
         "(channel 3), the log has \"Tank, level [%]\"."},
        {"a value that is none", PlantSetup(), WithValue(SetupLog(PlantSetup()), "1.5e3"),
         PlantSetup(), 1,
         "\"log.csv\" line 3 is not a row of a VESK CSV log: its \"Inlet pressure [bar]\" "
         "\"1.5e3\" is no value with 4 decimals."},
        {"a value beyond the channel", PlantSetup(), WithValue(SetupLog(PlantSetup()), "10.5000"),
         PlantSetup(), 1,
         "\"log.csv\" line 3 is not a row of a VESK CSV log: its \"Inlet pressure [bar]\" 10.5000 "
         "is beyond what channel 0 reads with setup \"with.toml\" (-15.0000 to 9.9996)."},
        {"a log in volts", "", "", PlantSetup(), 1,
         "\"log.csv\" is a log in volts (V0 to V15), which setup \"with.toml\" does not describe; "
         "convert it without SETUP=."},
        {"a setup without channel tables", "", "", "hz = 1000\n", 0, "", 4, 0.001},
        {"a setup that cannot be used", PlantSetup(), "", "[channel.4]\ngain = 0\n", 2,
         "Setup \"with.toml\", line 2, key channel.4.gain: a gain of 0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        WriteFile(dir.File("log.csv"), c.Log.empty() ? SetupLog(c.LoggedWith) : c.Log);
        WriteFile(dir.File("with.toml"), c.ConvertedWith);
        const TResult result = Convert(dir, {"log.csv", "log.h5", "SETUP=with.toml"});
        EXPECT_EQ(result.ExitCode, c.ExitCode);
        if (c.ExitCode != 0) {
            EXPECT_EQ(result.Lines, std::vector<std::string>{"vesk-convert: " + c.Line});
            EXPECT_FALSE(std::filesystem::exists(dir.File("log.h5")));
            continue;
        }
        EXPECT_TRUE(result.Lines.empty());
        // The columns come from the setup the log was written with, not from the one given to the
        // converter, so the recording is held against what was really logged.
        const std::vector<ChannelColumn> columns =
            c.LoggedWith.empty() ? VoltColumns() : LoggedColumnsOf(c.LoggedWith);
        ExpectRampCodes(dir.File("log.h5"), columns);
        EXPECT_EQ(FormatVersion(dir.File("log.h5")), c.FormatVersion);
        TRecordingReader reader(dir.File("log.h5"), "log.h5");
        const TRunInfo& run = reader.Runs().at(0);
        EXPECT_NEAR(run.Resolution, c.Resolution.value_or(RecordingLayout::Conversion), 1e-12);
        // A log in volts gives a run without column descriptions, even when it is converted with a
        // setup, as long as that setup describes no channel.
        EXPECT_EQ(run.Columns.size(), c.LoggedWith.empty() ? 0 : columns.size());
        for (std::size_t i = 0; i < run.Columns.size(); ++i) {
            const CodeScaling scaling = CodeScalingOf(columns[i]);
            EXPECT_EQ(run.Columns[i].Conversion, scaling.Conversion);
            EXPECT_EQ(run.Columns[i].Offset, scaling.Offset);
            // Once a run has descriptions they cover its undescribed channels too, with the unit
            // V.
            EXPECT_EQ(run.Columns[i].Unit, columns[i].Name.empty() ? "V" : columns[i].Unit);
        }
    }
}

// The program itself logs a run with two channels off into a recording and into a CSV log; the
// converter turns the log with the same setup into the same codes and channels.
TEST(VeskConvertTest, theProgramsCsvLogConvertsToTheRecordingItWritesWithChannelsOff) {
    TempDir dir;
    // As in PlantSetup, these two keys have to come before the first channel table.
    std::string setup = "hz = 1000\nscans = 1000\n";
    for (int n = 0; n < 16; ++n) {
        setup += "[channel." + std::to_string(n) + "]\n";
        // A channel that is off gets no other keys. Two of sixteen leave the fourteen columns
        // checked further down.
        if (n == 4 || n == 11) {
            setup += "enabled = false\n";
            continue;
        }
        setup +=
            "name = \"Channel " + std::to_string(n) + "\"\nunit = \"u" + std::to_string(n) + "\"\n";
        // Takes turns through the three ways to give a scaling, so that each is written and read
        // back by several channels. Channel 0's points fall by 7.5 over 5 V, -1.5 to the volt;
        // channel 1 has gain 1.5 and offset 1e1; channel 2's loop shows 0 to 20 over 1 to 5 V, 5
        // to the volt.
        if (n % 3 == 0)
            setup += "points = [[-2, " + std::to_string(n) + "], [3, -7.5]]\n";
        else if (n % 3 == 1)
            setup += "gain = " + std::to_string(0.5 + n) + "\noffset = 1e" + std::to_string(n % 5) +
                     "\n";
        else
            setup +=
                "loop = [4, 20]\nshunt_ohms = 250\nrange = [0, " + std::to_string(n * 10) + "]\n";
    }
    WriteFile(dir.File("plant.toml"), setup);
    // The two logs come from separate runs of the program. They can be compared code by code only
    // because the ramp signal gives the same codes each time.
    for (const char* log : {"run.h5", "run.csv"}) {
        ProgramRun program(dir.Path(), {"START", "SETUP=plant.toml", std::string("LOG=") + log},
                           "signal=ramp");
        ASSERT_EQ(program.WaitForExit(60s), 0) << program.Transcript();
    }
    const std::vector<ChannelColumn> columns = LoggedColumnsOf(setup);
    ASSERT_EQ(columns.size(), 14u);
    ExpectRampCodes(dir.File("run.h5"), columns, 1000);
    EXPECT_EQ(FormatVersion(dir.File("run.h5")), 4);

    const TResult result = Convert(dir, {"run.csv", "back.h5", "setup=plant.toml"});
    ASSERT_EQ(result.ExitCode, 0) << (result.Lines.empty() ? "" : result.Lines[0]);
    EXPECT_EQ(FormatVersion(dir.File("back.h5")), 4);
    TRecordingReader logged(dir.File("run.h5"), "run.h5");
    TRecordingReader back(dir.File("back.h5"), "back.h5");
    const TRunInfo& a = logged.Runs().at(0);
    const TRunInfo& b = back.Runs().at(0);
    EXPECT_EQ(b.ChannelNumbers, a.ChannelNumbers);
    // The loop below uses one index for both lists, so the test has to stop here if their lengths
    // differ.
    ASSERT_EQ(b.Columns.size(), a.Columns.size());
    for (std::size_t i = 0; i < a.Columns.size(); ++i) {
        EXPECT_EQ(b.Columns[i].Name, a.Columns[i].Name);
        EXPECT_EQ(b.Columns[i].Unit, a.Columns[i].Unit);
        EXPECT_EQ(b.Columns[i].Conversion, a.Columns[i].Conversion);
        EXPECT_EQ(b.Columns[i].Offset, a.Columns[i].Offset);
    }
    EXPECT_EQ(b.Resolution, a.Resolution);
    ASSERT_EQ(b.Scans, a.Scans);
    std::vector<std::uint16_t> loggedCodes(a.Scans * 16), backCodes(b.Scans * 16);
    logged.ReadCodes(0, 0, loggedCodes);
    back.ReadCodes(0, 0, backCodes);
    // Equal without any tolerance: every channel that is on has a name and no `decimals` key, so
    // the log shows enough decimals to give each code back.
    EXPECT_EQ(backCodes, loggedCodes);
}

} // namespace
