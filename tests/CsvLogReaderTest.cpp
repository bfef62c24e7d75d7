// Reading VESK CSV logs back: runs, their rates and codes, both decimal separators, torn rows, a
// split set, and files that are not logs; logs whose setup described their channels, each
// quantity back to its code.
#include "CsvLogReader.h"
#include "CsvLogFixture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace {

using namespace csv_log_test;
using recording_test::RampCodes;

// Reads the codes of a whole run into one list. They arrive in blocks, which may be of different
// sizes, so each is appended to what came before.
std::vector<std::uint16_t> CodesOf(const TCsvLog& log, const TCsvRun& run) {
    std::vector<std::uint16_t> codes;
    ReadCsvRunCodes(log, run, [&](std::span<const std::uint16_t> block) {
        codes.insert(codes.end(), block.begin(), block.end());
    });
    return codes;
}

// What three decimals keep of the ramp: the nearest code to each value shown.
std::vector<std::uint16_t> ShownRamp(std::uint64_t first, std::size_t count) {
    // A log keeps three decimals of a volt, so the original codes cannot be expected back, just
    // what their shown values allow.
    std::vector<std::uint16_t> codes = RampCodes(first, count);
    for (std::uint16_t& code : codes)
        code = NearestCode(static_cast<std::int64_t>(VoltsText::SlotIndex(code)) - 5000);
    // A slot index counts thousandths of a volt up from -5.000, so taking off 5000 leaves signed
    // millivolts. Slot 6250 is 1250 mV, or 1.250 V, whose nearest code is 6.25 * 6553.6 = 40960.
    return codes;
}

// Milliseconds since midnight; 9:05:07.042 is 32707042. The largest time of day, 86399999, still
// fits the int used for the sum.
std::int64_t Ms(int h, int m, int s, int ms) {
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// Three runs in one file, each with a torn last row of a different kind: ended by a line break,
// running into the next header, and cut off by the end of the file.
TEST(CsvLogReaderTest, runsOfOneFileWithTheirRatesCodesAndTornRows) {
    TempDir dir;
    const std::string path = dir.File("log.csv");
    std::string run3 = RampRows(1000, "14:00:00.000", 0, 3001);
    run3.resize(run3.size() - 60);
    // A crash tore run 1's last row, and the next run ended it before its header; run 2's last
    // row was torn and an older version wrote the next header straight behind it.
    std::string run1 = RampRows(200, "9:05:07.042", 0, 501);
    // Each cut is shorter than one row, so it spoils the last row alone: 501 rows written leave
    // 500 whole ones.
    run1.resize(run1.size() - 40);
    // This run uses decimal commas, so the separator has to be worked out anew within the same
    // file.
    std::string run2 = RampRows(2000, "13:40:00.500", 0, 5001, ",");
    run2.resize(run2.size() - 30);
    WriteFile(path, Header + run1 + "\r\n" + Header + run2 + Header + run3);

    const TCsvLog log = SurveyCsvLog(path);
    // ASSERT, as the loop below indexes three runs.
    ASSERT_EQ(log.Runs.size(), 3u);
    const struct {
        std::int64_t Start, Scans, Rate;
    } expected[] = {{Ms(9, 5, 7, 42), 500, 200},
                    {Ms(13, 40, 0, 500), 5000, 2000},
                    {Ms(14, 0, 0, 0), 3000, 1000}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TCsvRun& run = log.Runs[i];
        EXPECT_EQ(run.StartMsOfDay, expected[i].Start);
        EXPECT_EQ(run.Scans, expected[i].Scans);
        // The file states no rate. It has to follow from the times shown in the rows, and these
        // runs are long enough to leave a single one.
        EXPECT_TRUE(run.Rates.Rates().Single());
        EXPECT_EQ(run.Rates.Rates().Lowest, expected[i].Rate);
        // Counted from the start of the run, in whole milliseconds as the rows show them. For run
        // 2 the last scan lies at 4999 / 2000 s = 2499.5 ms and is shown as 2499.
        EXPECT_EQ(run.LastShownMs, (expected[i].Scans - 1) * 1000 / expected[i].Rate);
        EXPECT_EQ(CodesOf(log, run), ShownRamp(0, static_cast<std::size_t>(expected[i].Scans)));
    }
    const std::vector<std::string> skipped = {
        "\"" + path + "\" line 502: a torn row was left out.",
        "\"" + path + "\" line 5504: a torn row before the header was left out.",
        "\"" + path + "\" line 8505: a torn row was left out.",
    };
    EXPECT_EQ(log.SkippedRows, skipped);
}

TEST(CsvLogReaderTest, aSplitRunGoesOnAcrossItsFilesPastMidnight) {
    TempDir dir;
    const std::string path = dir.File("day.csv");
    // 1000 Hz from 23:59:59.500, a file every 1000 scans; a fourth file from another run.
    WriteFile(path, Header + RampRows(1000, "23:59:59.500", 0, 1000));
    // Scan 1000 comes one second after 23:59:59.500, so the clock has passed midnight and the time
    // of day is smaller than in the file before. That must not break the run.
    WriteFile(dir.File("day_0002.csv"), Header + RampRows(1000, "0:00:00.500", 1000, 1000));
    WriteFile(dir.File("day_0003.csv"), Header + RampRows(1000, "0:00:01.500", 2000, 700));
    // To go on with the run this file would have to start at 0:00:02.200, that is 2700 scans after
    // the start. At 0:00:09.000 it begins a second one.
    WriteFile(dir.File("day_0004.csv"), Header + RampRows(1000, "0:00:09.000", 0, 100));
    // Not read: the set ends at the first number missing.
    WriteFile(dir.File("day_0006.csv"), "not a log");

    const TCsvLog log = SurveyCsvLog(path);
    ASSERT_EQ(log.Files.size(), 4u);
    ASSERT_EQ(log.Runs.size(), 2u);
    const TCsvRun& run = log.Runs[0];
    EXPECT_EQ(run.Parts.size(), 3u);
    EXPECT_EQ(run.Scans, 2700);
    EXPECT_EQ(run.StartMsOfDay, Ms(23, 59, 59, 500));
    // Goes on counting from the start of the first file, across the later files and midnight.
    EXPECT_EQ(run.LastShownMs, 2699);
    EXPECT_EQ(run.Rates.Rates().Lowest, 1000);
    EXPECT_TRUE(run.Rates.Rates().Single());
    EXPECT_EQ(CodesOf(log, run), ShownRamp(0, 2700));
    EXPECT_EQ(log.Runs[1].Scans, 100);
    // Parts name their file by its index in Files, so 3 is day_0004.csv.
    EXPECT_EQ(log.Runs[1].Parts.at(0).File, 3u);

    // At a rate given, a file continues the run only where that rate puts its first scan.
    EXPECT_EQ(SurveyCsvLog(path, 1000).Runs.size(), 2u);
    // At 999 Hz scan 1000 would come after 1001 ms, at 0:00:00.501, but the second file starts at
    // 0:00:00.500. The third misses by the same millisecond, so each of the four files becomes a
    // run of its own.
    EXPECT_EQ(SurveyCsvLog(path, 999).Runs.size(), 4u);
}

TEST(CsvLogReaderTest, filesThatAreNoLogsAreRefusedWithOneLine) {
    TempDir dir;
    const std::string path = dir.File("x.csv");
    const std::string rows = RampRows(1000, "9:00:00.000", 0, 5);
    const struct {
        std::string Content;
        std::string Message;
    } cases[] = {
        {"", "\"" + path + "\" is empty."},
        {"time_s,V0\r\n1,2\r\n",
         "\"" + path + "\" is not a VESK CSV log: its first line is not VESK's header."},
        {Header, "\"" + path + "\" holds no scans."},
        {Header + rows.substr(0, 40) + "\r\n" + rows,
         "\"" + path + "\" line 3 is not a row of a VESK CSV log."},
        {Header + "9:00:00.000,x\r\n+.001,y\r\n",
         "\"" + path + "\" line 2 is not a row of a VESK CSV log."},
        {std::string(3 << 20, '\x01'),
         "\"" + path + "\" is not a VESK CSV log: line 1 is far longer than a row."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        // The same path is used for each case; opening it for writing drops the content of the
        // case before.
        WriteFile(path, c.Content);
        try {
            const TCsvLog log = SurveyCsvLog(path);
            // An error may come from the survey or from reading the codes, so both steps belong
            // inside the try. Reading matters if a survey accepts a file whose values are bad.
            for (const TCsvRun& run : log.Runs)
                CodesOf(log, run);
            ADD_FAILURE() << "no error";
        } catch (const ECsvLogError& error) {
            EXPECT_EQ(error.Message(), c.Message);
        }
    }
    // Here the kind of error is enough; its text is not compared.
    EXPECT_THROW(SurveyCsvLog(dir.File("missing.csv")), ECsvLogError);
}

TEST(CsvLogReaderTest, everyValueTextComesBackAsTheNearestCode) {
    for (const char* separator : {".", ","}) {
        const VoltsText volts(separator);
        // Steps by 16 and puts 16 neighbouring codes in one row, so 4096 rows cover each of the
        // 65536 codes once per separator.
        for (std::uint32_t code = 0; code < 65536; code += 16) {
            std::string row = "+.001";
            for (std::uint32_t n = 0; n < 16; ++n)
                row += volts.Field(static_cast<std::uint16_t>(code + n));
            std::array<std::uint16_t, 16> codes{};
            ASSERT_TRUE(ParseCsvRow(row, codes)) << row;
            for (std::uint32_t n = 0; n < 16; ++n) {
                // The value a reader of the log sees, in volts, worked out from the slot and not
                // from the text.
                const double shown = (static_cast<double>(VoltsText::SlotIndex(
                                          static_cast<std::uint16_t>(code + n))) -
                                      5000) /
                                     1000;
                // One volt is 65536 / 10 = 6553.6 codes and -5 V is code 0. The clamp is needed at
                // the top, where a shown 5.000 would give 65536, one more than a code can hold.
                const double nearest = std::clamp(std::round((shown + 5) * 6553.6), 0.0, 65535.0);
                ASSERT_EQ(codes[n], nearest) << row;
                // Half a thousandth of a volt is about 3.3 codes, so showing and reading a value
                // may move it by a few codes, but not by more than 4.
                ASSERT_LE(std::abs(static_cast<int>(codes[n]) - static_cast<int>(code + n)), 4);
            }
        }
    }
    std::array<std::uint16_t, 16> codes{};
    // One column in place of sixteen.
    EXPECT_FALSE(ParseCsvRow("+.001,1.00", codes));
    // As long as sixteen fields of the form ",1.250", but without a digit, so a check of the
    // length alone would let it through.
    EXPECT_FALSE(ParseCsvRow("+.001" + std::string(16 * 6, ','), codes));
}

// Columns of a setup, each on its own channel; decimals by default, as the logger takes them.
std::vector<ChannelColumn> Described(std::vector<std::pair<double, double>> scalings) {
    // Takes pairs of gain and offset, where the quantity is volts * gain + offset.
    std::vector<ChannelColumn> columns;
    for (const auto& [gain, offset] : scalings) {
        ChannelColumn& column = columns.emplace_back();
        // The new column is already in the list, so its index is the size less one.
        column.Channel = static_cast<std::int32_t>(columns.size() - 1);
        column.Name = "C" + std::to_string(column.Channel);
        column.Unit = "u";
        column.Gain = gain;
        column.Offset = offset;
        // Has to come after gain and offset, since the number of decimals follows from the size of
        // one code step in the column's unit.
        column.Decimals = CodeStepDecimals(CodeScalingOf(column).Conversion);
    }
    return columns;
}

// The logger's own text of code w in the column, without its leading ",".
std::string Shown(const QuantityText& texts, std::size_t column, std::uint16_t w) {
    return std::string(texts.Field(column, w).substr(1));
}

// A row as the logger writes it, every one of its `columns` at code w.
std::string RowOfCode(const QuantityText& texts, std::size_t columns, std::uint16_t w) {
    // Each field brings its own leading comma, so the fields are simply joined behind the time.
    std::string row = "+.001";
    for (std::size_t column = 0; column < columns; ++column)
        row += texts.Field(column, w);
    return row;
}

// 1-5 V for 0-10 bar, a 4-20 mA loop across 250 ohms for 0-100 %, a falling gain, a step of
// exactly a thousandth, a tiny and a huge gain, a far offset: with default decimals every code
// comes back as itself, under either decimal separator.
TEST(CsvLogReaderTest, everyCodeOfADescribedColumnComesBackExactlyWithDefaultDecimals) {
    // The first pair turns 1 V into 0 and 5 V into 10 bar. In the second, 4 mA across 250 ohms is
    // 1 V and gives 0 %, 20 mA is 5 V and gives 100 %. One code is 10 / 65536 V, which times
    // 6.5536 makes exactly 0.001.
    const std::vector<ChannelColumn> columns = Described({{2.5, -2.5},
                                                          {25, -25},
                                                          {-0.37, 1e3},
                                                          {6.5536, 0},
                                                          {1e-5, 0.25},
                                                          {4e4, 0},
                                                          {1, 123456.789}});
    // The second argument is how messages refer to the setup; here no message is expected.
    const TCsvRowFormat format(columns, "setup \"s.toml\"");
    ASSERT_EQ(format.Columns(), columns.size());
    for (const char* separator : {".", ","}) {
        const QuantityText texts(columns, separator);
        std::vector<std::uint16_t> codes(columns.size());
        // Wider than a code on purpose: a 16-bit counter would wrap from 65535 to 0 and the loop
        // would not end.
        for (std::uint32_t w = 0; w < 65536; ++w) {
            const std::string row = RowOfCode(texts, columns.size(), static_cast<std::uint16_t>(w));
            // Read returns nullopt when the row was accepted and otherwise the reason it was not.
            // The codes go into a buffer that the caller has sized, one place for each column.
            ASSERT_EQ(format.Read(row, codes), std::nullopt) << row;
            for (std::size_t column = 0; column < columns.size(); ++column)
                ASSERT_EQ(codes[column], w) << row << " column " << column;
        }
    }
}

// Too few decimals to tell one code from the next: the code read back shows the same text, and
// its quantity is the nearest to the value shown.
TEST(CsvLogReaderTest, coarseDecimalsGiveTheNearestCodeOfTheValueShown) {
    std::vector<ChannelColumn> columns = Described({{2.5, -2.5}, {2.5, -2.5}, {-40, 3}});
    // Overrides the default. One code is about 0.00038 bar, so without decimals a shown value
    // stands for some 2600 codes, and with two decimals for about 26.
    columns[0].Decimals = 0;
    columns[1].Decimals = 2;
    columns[2].Decimals = 1;
    const TCsvRowFormat format(columns, "setup \"s.toml\"");
    const QuantityText texts(columns, ".");
    std::vector<std::uint16_t> codes(columns.size());
    for (std::uint32_t w = 0; w < 65536; ++w) {
        const std::string row = RowOfCode(texts, columns.size(), static_cast<std::uint16_t>(w));
        ASSERT_EQ(format.Read(row, codes), std::nullopt) << row;
        for (std::size_t column = 0; column < columns.size(); ++column) {
            const std::string text = Shown(texts, column, static_cast<std::uint16_t>(w));
            const std::uint16_t read = codes[column];
            // The code read back need not be the one written, but logging it again must give the
            // same text, so that repeated conversion does not drift.
            ASSERT_EQ(Shown(texts, column, read), text) << row;
            double value = 0;
            // Takes a point as the decimal sign whatever the locale is, which is why the texts
            // above are made with ".".
            std::from_chars(text.data(), text.data() + text.size(), value);
            // How far a code's exact quantity lies from the value shown, worked out here from gain
            // and offset without the code under test.
            const auto distance = [&](std::int32_t code) {
                const double volts = code * (10.0 / 65536) - 5;
                return std::abs(volts * columns[column].Gain + columns[column].Offset - value);
            };
            // Comparing with the direct neighbours is enough: the quantity changes linearly with
            // the code, so the distance falls to one lowest point and rises again. Codes 0 and
            // 65535 have a neighbour on one side only.
            if (read > 0) {
                ASSERT_LE(distance(read), distance(read - 1)) << text;
            }
            if (read < 65535) {
                ASSERT_LE(distance(read), distance(read + 1)) << text;
            }
        }
    }
}

// The setup's columns, channels 0, 1 and 3; channel 3 read in tenths.
std::vector<ChannelColumn> ThreeColumns() {
    std::vector<ChannelColumn> columns = Described({{2.5, -2.5}, {1, 0}, {25, -25}});
    // Without a name the column appears in the header as V and its channel number, and its unit is
    // left out.
    columns[1].Name.clear();
    columns[1].Decimals = 3;
    // The third column reads channel 3, not 2, so that mixing up a column's position with its
    // channel would show.
    columns[2].Channel = 3;
    columns[2].Name = "Level";
    columns[2].Unit = "%";
    columns[2].Decimals = 1;
    columns[0].Name = "Inlet pressure";
    columns[0].Unit = "bar";
    return columns;
}

TEST(CsvLogReaderTest, aDescribedRowIsReadOnlyWhenEachOfItsColumnsIsAValueOfItsDecimals) {
    const TCsvRowFormat format(ThreeColumns(), "setup \"s.toml\"");
    EXPECT_EQ(format.Header(), R"("Time","Inlet pressure [bar]","V1","Level [%]")");
    // With decimal commas the separator also splits columns, so the second row can be read just
    // because the number of decimals of each column is known. The limits come from codes 0 and
    // 65535: -5 V gives -5 * 2.5 - 2.5 = -15 bar, and 4.99985 V gives 9.9996.
    const struct {
        std::string Row;
        // nullopt means that the row is read. An empty text is something else: the row is refused,
        // with no column to blame, as for a line holding just a time.
        std::optional<std::string> Why;
    } cases[] = {
        {"+.001,1.0000,0.500,12.5", std::nullopt},
        {"+.001,1,0000,-0,500,12,5", std::nullopt},
        {"+.001,1.000,0.500,12.5", R"(its "Inlet pressure [bar]" "1.000" is no value with 4 )"
                                   "decimals"},
        {"+.001,abc,0.500,12.5", R"(its "Inlet pressure [bar]" "abc" is no value with 4 decimals)"},
        {"+.001,1.0000,,12.5", R"(its "V1" "" is no value with 3 decimals)"},
        // The log's own text, untrusted: no control characters, cut short.
        {"+.001,1\x1b[2J,0.500,12.5",
         R"(its "Inlet pressure [bar]" "1?[2J" is no value with 4 decimals)"},
        {"+.001," + std::string(50, '7') + ",0.500,12.5", R"(its "Inlet pressure [bar]" ")" +
                                                              std::string(40, '7') +
                                                              R"(..." is no value with 4 )"
                                                              "decimals"},
        {"+.001,1.0000,0.500", R"(it ends before "Level [%]")"},
        {"+.001,1.0000,0.500,12.5,3", R"(it has more columns than setup "s.toml" logs)"},
        {"+.001,99.0000,0.500,12.5", R"(its "Inlet pressure [bar]" 99.0000 is beyond what )"
                                     R"(channel 0 reads with setup "s.toml" (-15.0000 to 9.9996))"},
        {"+.001,1.0000,0.500,-150.1", R"(its "Level [%]" -150.1 is beyond what channel 3 reads )"
                                      R"(with setup "s.toml" (-150.0 to 100.0))"},
        {"+.001", ""},
    };
    std::vector<std::uint16_t> codes(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Row);
        EXPECT_EQ(format.Read(c.Row, codes), c.Why);
    }
}

// A log of three described columns: its header's columns are the setup's, a last row without
// its line end was torn; a header that differs names the column, and a log in volts or one with
// described columns is told to convert without or with the setup.
TEST(CsvLogReaderTest, aDescribedLogHasTheSetupsColumnsAndOtherHeadersSayWhichDiffers) {
    TempDir dir;
    std::vector<ChannelColumn> columns = ThreeColumns();
    // Back to the default decimals, so that Level comes back code for code and V1 is left as the
    // one column that loses precision.
    columns[2].Decimals = CodeStepDecimals(CodeScalingOf(columns[2]).Conversion);
    const auto format = std::make_shared<const TCsvRowFormat>(columns, "setup \"s.toml\"");
    const std::string header = format->Header() + "\r\n";
    std::string rows = QuantityRows(columns, 1000, "9:00:00.000", 0, 2001);
    // Takes off just the final line break. All values of the last row are there, but without its
    // line end it may have been cut, so 2000 of the 2001 scans count.
    rows.resize(rows.size() - 2);
    WriteFile(dir.File("s.csv"), header + rows);
    const TCsvLog log = SurveyCsvLog(dir.File("s.csv"), {}, {}, format);
    ASSERT_EQ(log.Runs.size(), 1u);
    EXPECT_EQ(log.Runs[0].Scans, 2000);
    EXPECT_EQ(log.SkippedRows, std::vector<std::string>{"\"" + dir.File("s.csv") +
                                                        "\" line 2002: a torn row was "
                                                        "left out."});
    // Expected order is scan by scan, with one code per column in the setup's order. V1 is the
    // second of three and so sits at 1, 4, 7 and so on.
    std::vector<std::uint16_t> wanted;
    for (std::size_t scan = 0; scan < 2000; ++scan)
        for (const ChannelColumn& column : columns)
            wanted.push_back(
                recording_test::RampCode(scan, static_cast<std::size_t>(column.Channel)));
    std::vector<std::uint16_t> codes = CodesOf(log, log.Runs[0]);
    // V1 keeps its three decimals of volts.
    for (std::size_t i = 1; i < wanted.size(); i += 3)
        wanted[i] = NearestCode(static_cast<std::int64_t>(VoltsText::SlotIndex(wanted[i])) - 5000);
    EXPECT_EQ(codes, wanted);

    // One row of each kind of log, to be set behind matching and foreign headers below.
    const std::string row = QuantityRows(columns, 1000, "9:00:00.000", 0, 1);
    const std::string voltsRow = RampRows(1000, "9:00:00.000", 0, 1);
    const struct {
        std::string Text;
        // Whether the survey is given the setup's format; without it a log is expected to be in
        // volts.
        bool Described;
        std::string Message; // after the file's name
    } cases[] = {
        {R"("Time","Inlet pressure [bar]","V1")"
         "\r\n" +
             row,
         true,
         R"( line 1 does not fit setup "s.toml": the log has no column "Level [%]" (channel 3).)"},
        {R"("Time","Inlet pressure [bar]","V1","Level [mm]")"
         "\r\n" +
             row,
         true,
         R"( line 1 does not fit setup "s.toml": where it logs "Level [%]" (channel 3), the log )"
         R"(has "Level [mm]".)"},
        {R"("Time","Inlet pressure [bar]","V1","Level [%]","V4")"
         "\r\n" +
             row,
         true, R"( line 1 does not fit setup "s.toml": the log's column "V4" is not one it logs.)"},
        {R"("Time",Inlet)"
         "\r\n" +
             row,
         true, R"( line 1 does not fit setup "s.toml": its header is not one VESK writes.)"},
        {Header + voltsRow, true,
         R"( is a log in volts (V0 to V15), which setup "s.toml" does not describe; convert it )"
         "without SETUP=."},
        {header + row + Header + voltsRow, true,
         R"( line 3 begins a run in volts (V0 to V15), which setup "s.toml" does not describe; )"
         "convert it without SETUP=."},
        {header + row, false,
         " was logged with a SETUP= that describes its channels; convert it with SETUP= and the "
         "setup it was logged with."},
        {Header + voltsRow + header + row, false,
         " line 3 begins a run logged with a SETUP= that describes its channels; convert it with "
         "SETUP= and the setup it was logged with."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        const std::string path = dir.File("other.csv");
        WriteFile(path, c.Text);
        try {
            SurveyCsvLog(path, {}, {}, c.Described ? format : nullptr);
            ADD_FAILURE() << "no error";
        } catch (const ECsvLogError& error) {
            EXPECT_EQ(error.Message(), "\"" + path + "\"" + c.Message);
        }
    }
}

} // namespace
