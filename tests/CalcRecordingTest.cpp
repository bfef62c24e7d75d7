// Calculated channels in a recording: the recorder takes each batch's values from the calculated
// channels' taker, the file holds them along time beside the codes, and the reader, in this
// process and in its own, hands them back to be checked against the codes they came from.
#include "BadRecordings.h"
#include "CalcChannels.h"
#include "CalcVerify.h"
#include "Hdf5Recorder.h"
#include "RecordingFixture.h"
#include "RecordingReader.h"
#include "RunCopy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace recording_test;

constexpr double Rate = 1000.0;

// "U" in volts × 2 and "I" offset, the others V2-V15 in volts.
std::vector<ChannelColumn> Columns() {
    std::vector<ChannelColumn> columns = VoltColumns();
    columns[0] = {0, "U", "V", 2.0, 0.0, 3};
    columns[1] = {1, "I", "A", 0.5, 2.087, 3};
    return columns;
}

const std::vector<CalcDefinition> Calcs = {
    {"power", "W", "U * I", 2, 0},
    {"ratio", "", "(V2 - V3) / V4", std::nullopt, 0},
    // log of 0: a value that is never finite.
    {"never", "dB", "log(V5 - V5)", 1, 0},
};

// Each calculated channel's value at a scan from the codes the file holds and the scaling of
// their columns, by the same formulas.
std::vector<double> Reference(const TRunInfo& run, std::span<const std::uint16_t> scan) {
    const auto quantity = [&](std::size_t channel) {
        return scan[channel] * run.Columns[channel].Conversion + run.Columns[channel].Offset;
    };
    return {quantity(0) * quantity(1), (quantity(2) - quantity(3)) / quantity(4), NAN};
}

// The run's calculated values, and those worked out from its codes, a row a scan.
void ExpectValuesAgreeWithTheCodes(TRecordingReader& reader) {
    const TRunInfo& run = reader.Runs().at(0);
    ASSERT_EQ(run.Columns.size(), Channels);
    ASSERT_EQ(run.CalculatedScans, run.Scans);
    std::vector<std::uint16_t> codes(run.Scans * Channels);
    reader.ReadCodes(0, 0, codes);
    std::vector<double> values(run.Scans * Calcs.size());
    reader.ReadCalculated(0, 0, values);
    for (std::size_t scan = 0; scan < run.Scans; ++scan) {
        const auto wanted = Reference(
            run, std::span<const std::uint16_t>(codes).subspan(scan * Channels, Channels));
        for (std::size_t calc = 0; calc < Calcs.size(); ++calc) {
            const double value = values[scan * Calcs.size() + calc];
            if (std::isnan(wanted[calc]))
                ASSERT_TRUE(std::isnan(value)) << scan << " " << calc;
            else
                ASSERT_EQ(value, wanted[calc]) << scan << " " << calc;
        }
    }
    // A part of the run, from a scan within it.
    std::vector<double> part(2 * Calcs.size());
    reader.ReadCalculated(0, run.Scans - 2, part);
    EXPECT_EQ(part[0], values[(run.Scans - 2) * Calcs.size()]);
    EXPECT_THROW(reader.ReadCalculated(0, run.Scans - 1, part), EHdf5Error);
}

// A logging run through the recorder, as the drain hands it batches: the calculated channels take
// each batch first.
TEST(CalcRecordingTest, theRecorderKeepsEveryScansValuesThatTheCodesReproduce) {
    TempDir dir;
    const std::string path = dir.File("calc.h5");
    CalcCompilation compiled = CompileCalcChannels(Calcs, Columns(), Rate);
    ASSERT_FALSE(compiled.Fault);
    TCalcChannels& calcs = *compiled.Channels;
    std::uint64_t scans = 0;
    {
        RecorderSetup setup;
        setup.FileName = path;
        setup.Rate = static_cast<std::int32_t>(Rate);
        setup.Channels = Columns();
        setup.Calculated = &calcs;
        setup.Report = [](RecorderNews, std::string_view line) { ADD_FAILURE() << line; };
        THdf5Recorder recorder(setup);
        recorder.Begin({.Time = std::chrono::system_clock::now(), .TimeOfDayText = "9:00:00.000"});
        for (const std::size_t count : {1u, 700u, 8192u, 9000u, 33u}) {
            const std::vector<std::byte> bytes = RampScans(scans, count);
            const ScanBatch batch{bytes, static_cast<std::int64_t>(scans),
                                  static_cast<std::int64_t>(scans) + 1};
            calcs.Take(batch);
            recorder.Take(batch);
            scans += count;
        }
        recorder.Close();
    }

    {
        const THid file = OpenForReading(path);
        EXPECT_EQ(Dims(file.Get(), "run_0001/calculated"),
                  (std::vector<hsize_t>{scans, Calcs.size()}));
        const THid calculated(H5Dopen2(file.Get(), "run_0001/calculated", H5P_DEFAULT),
                              "calculated");
        const THid type(H5Dget_type(calculated.Get()), "type");
        EXPECT_TRUE(H5Tequal(type.Get(), H5T_IEEE_F64LE) > 0);
        EXPECT_EQ(FixedTexts(calculated.Get(), "calculated_names"),
                  (std::vector<std::string>{"power", "ratio", "never"}));
        EXPECT_EQ(FixedTexts(calculated.Get(), "calculated_units"),
                  (std::vector<std::string>{"W", "", "dB"}));
        EXPECT_EQ(FixedTexts(calculated.Get(), "calculated_expressions"),
                  (std::vector<std::string>{"U * I", "(V2 - V3) / V4", "log(V5 - V5)"}));
        EXPECT_TRUE(VariableLengthTexts(file.Get()).empty());
    }

    const std::vector<TCalculatedChannel> described = {{"power", "W", "U * I", 2},
                                                       {"ratio", "", "(V2 - V3) / V4", 3},
                                                       {"never", "dB", "log(V5 - V5)", 1}};
    for (const TReaderPlace place : {TReaderPlace::InProcess, TReaderPlace::Contained}) {
        SCOPED_TRACE(place == TReaderPlace::InProcess ? "in process" : "contained");
        TRecordingReader reader(path, "calc.h5", place);
        ASSERT_EQ(reader.Runs().size(), 1u);
        EXPECT_EQ(reader.Runs()[0].Scans, scans);
        EXPECT_EQ(reader.Runs()[0].Calculated, described);
        EXPECT_TRUE(reader.Notes().empty());
        ExpectValuesAgreeWithTheCodes(reader);
    }

    // A span taken out of the run keeps its calculated channels, from the span's first scan.
    const std::string span = dir.File("span.h5");
    {
        TRecordingReader reader(path, "calc.h5");
        TRecordingWriter writer(span, "span.h5");
        CopyRunScans(reader, 0, 100, 9100, writer, "calc.h5");
    }
    TRecordingReader original(path, "calc.h5");
    TRecordingReader copy(span, "span.h5");
    EXPECT_EQ(copy.Runs().at(0).Calculated, described);
    ExpectValuesAgreeWithTheCodes(copy);
    std::vector<double> from(9000 * Calcs.size()), to(9000 * Calcs.size());
    original.ReadCalculated(0, 100, from);
    copy.ReadCalculated(0, 0, to);
    EXPECT_EQ(std::memcmp(from.data(), to.data(), from.size() * sizeof(double)), 0);
}

// Each flush writes the values of the scans it writes, no more, so that a reader of the growing
// file finds them level with the codes; a run without calculated channels has none to read.
TEST(CalcRecordingTest, eachFlushKeepsTheValuesLevelWithTheCodes) {
    TempDir dir;
    const std::string path = dir.File("live.h5");
    TRecordingWriter writer(path, "live.h5");
    TRunDescription run = Description();
    run.Calculated = {{"a", "", "V0", 3}, {"b", "", "V1", 3}};
    writer.BeginRun(run);
    EXPECT_THROW(writer.AppendCalculated(std::vector<double>(3)), std::invalid_argument);
    std::vector<double> rows;
    for (std::size_t scan = 0; scan < 10000; ++scan)
        rows.insert(rows.end(), {double(scan), scan % 2 ? INFINITY : -double(scan)});
    // Values of more scans than the codes hold wait for theirs.
    writer.AppendCalculated(std::span<const double>(rows).first(2 * 5000));
    writer.AppendScans(RampScans(0, 3000));
    writer.Flush();
    TRecordingReader reader(path, "live.h5");
    EXPECT_EQ(reader.Runs().at(0).CalculatedScans, 3000u);
    writer.AppendCalculated(std::span<const double>(rows).subspan(2 * 5000));
    writer.AppendScans(RampScans(3000, 7000));
    writer.Flush();
    reader.Refresh();
    ASSERT_EQ(reader.Runs().at(0).CalculatedScans, 10000u);
    std::vector<double> values(rows.size());
    reader.ReadCalculated(0, 0, values);
    for (std::size_t n = 0; n < rows.size(); ++n) {
        if (std::isfinite(rows[n]))
            ASSERT_EQ(values[n], rows[n]) << n;
        else
            ASSERT_TRUE(std::isnan(values[n])) << n;
    }
    writer.Close();

    // Of more scans than the codes: read as far as the codes go.
    const std::string longer = dir.File("longer.h5");
    bad_recordings::WriteGood(longer, 1000);
    {
        THid file = bad_recordings::OpenToChange(longer);
        bad_recordings::AddCalculated(file.Get(), H5T_IEEE_F64LE, {1500, 1}, {"a"}, 1500);
    }
    for (const TReaderPlace place : {TReaderPlace::InProcess, TReaderPlace::Contained}) {
        TRecordingReader read(longer, "longer.h5", place);
        EXPECT_EQ(read.Runs().at(0).CalculatedScans, 1000u);
        EXPECT_TRUE(read.Notes().empty());
    }

    const std::string plain = dir.File("plain.h5");
    WriteRamp(plain, 100);
    TRecordingReader without(plain, "plain.h5");
    EXPECT_TRUE(without.Runs().at(0).Calculated.empty());
    std::vector<double> none(2);
    EXPECT_THROW(without.ReadCalculated(0, 0, none), std::out_of_range);
}

} // namespace

namespace {

// One stored calculated value of run 1 replaced, as an edit of the file afterwards would.
void ChangeStoredValue(const std::string& path, hsize_t scan, hsize_t calc, double value) {
    const THid file = bad_recordings::OpenToChange(path);
    const THid set(H5Dopen2(file.Get(), "run_0001/calculated", H5P_DEFAULT), "calculated");
    const THid space(H5Dget_space(set.Get()), "space");
    const hsize_t at[] = {scan, calc};
    const hsize_t one[] = {1, 1};
    H5Sselect_hyperslab(space.Get(), H5S_SELECT_SET, at, nullptr, one, nullptr);
    const THid memory(H5Screate_simple(2, one, nullptr), "memory");
    ASSERT_GE(
        H5Dwrite(set.Get(), H5T_NATIVE_DOUBLE, memory.Get(), space.Get(), H5P_DEFAULT, &value), 0);
}

} // namespace

// Worked out again from the codes, a recorder's values agree at every scan, functions over time
// included; an altered value is found at its scan, a value where there was none as well.
TEST(CalcRecordingTest, verifyAgreesWithTheRecordedValuesAndFindsTheFirstAlteredOne) {
    TempDir dir;
    const std::string path = dir.File("calc.h5");
    const std::vector<CalcDefinition> calcs = {
        {"power", "W", "U * I", 2, 0},
        {"smooth", "V", "mean(U, 0.5) + rms(I, 0.01)", std::nullopt, 0},
        {"charge", "", "integral(I) - derivative(power)", std::nullopt, 0},
        {"never", "dB", "log(V5 - V5)", 1, 0},
    };
    CalcCompilation compiled = CompileCalcChannels(calcs, Columns(), Rate);
    ASSERT_FALSE(compiled.Fault);
    {
        RecorderSetup setup;
        setup.FileName = path;
        setup.Rate = static_cast<std::int32_t>(Rate);
        setup.Channels = Columns();
        setup.Calculated = compiled.Channels.get();
        setup.Report = [](RecorderNews, std::string_view line) { ADD_FAILURE() << line; };
        THdf5Recorder recorder(setup);
        recorder.Begin({.Time = std::chrono::system_clock::now(), .TimeOfDayText = "9:00:00.000"});
        std::uint64_t scans = 0;
        for (const std::size_t count : {7u, 32u, 5000u, 4096u, 1u, 3000u}) {
            const std::vector<std::byte> bytes = RampScans(scans, count);
            const ScanBatch batch{bytes, static_cast<std::int64_t>(scans), 0};
            compiled.Channels->Take(batch);
            recorder.Take(batch);
            scans += count;
        }
        recorder.Close();
    }
    const auto verify = [&] {
        TRecordingReader reader(path, "calc.h5");
        return VerifyCalculated(reader, 0);
    };
    for (const CalcVerdict& verdict : verify()) {
        EXPECT_TRUE(verdict.Agrees()) << CalcVerdictLine(1, verdict);
        EXPECT_EQ(CalcVerdictLine(1, verdict),
                  "Run 1, calculated channel \"" + verdict.Name + "\": agrees at all 12136 scans.");
    }

    ChangeStoredValue(path, 9000, 1, 0.25);
    ChangeStoredValue(path, 9001, 1, 1.5);
    ChangeStoredValue(path, 4097, 3, 0.0);
    const std::vector<CalcVerdict> verdicts = verify();
    ASSERT_EQ(verdicts.size(), 4u);
    EXPECT_TRUE(verdicts[0].Agrees());
    EXPECT_TRUE(verdicts[2].Agrees());
    EXPECT_EQ(verdicts[1].FirstDifference, 9000u);
    EXPECT_EQ(verdicts[1].Stored, 0.25);
    const std::string line = CalcVerdictLine(1, verdicts[1]);
    EXPECT_TRUE(line.starts_with(
        "Run 1, calculated channel \"smooth\": differs first at scan 9000: stored 0.25, "))
        << line;
    EXPECT_NE(line.find(", worked out "), std::string::npos) << line;
    EXPECT_NE(line.find(" (by "), std::string::npos) << line;
    EXPECT_EQ(CalcVerdictLine(1, verdicts[3]), "Run 1, calculated channel \"never\": differs first "
                                               "at scan 4097: stored 0, worked out no value.");
}

// A channel that cannot be worked out again, because the run did not keep a channel it uses,
// says why; one after it cannot either, one before it is verified.
TEST(CalcRecordingTest, verifySaysWhyAChannelCannotBeWorkedOutAgain) {
    TempDir dir;
    const std::string path = dir.File("kept.h5");
    {
        TRecordingWriter writer(path, "kept.h5");
        TRunDescription run = Description();
        run.Channels = {Columns()[0], Columns()[1]};
        run.Calculated = {{"p", "W", "U * I", 3}, {"q", "", "V3 + 1", 3}, {"r", "", "p * 2", 3}};
        writer.BeginRun(run);
        writer.AppendScans(RampScans(0, 100));
        std::vector<double> values;
        for (std::uint64_t scan = 0; scan < 100; ++scan) {
            const CodeScaling u = CodeScalingOf(Columns()[0]);
            const CodeScaling i = CodeScalingOf(Columns()[1]);
            values.insert(values.end(), {(RampCode(scan, 0) * u.Conversion + u.Offset) *
                                             (RampCode(scan, 1) * i.Conversion + i.Offset),
                                         NAN, NAN});
        }
        writer.AppendCalculated(values);
        writer.Close();
    }
    TRecordingReader reader(path, "kept.h5");
    const std::vector<CalcVerdict> verdicts = VerifyCalculated(reader, 0);
    ASSERT_EQ(verdicts.size(), 3u);
    EXPECT_EQ(CalcVerdictLine(1, verdicts[0]),
              "Run 1, calculated channel \"p\": agrees at all 100 scans.");
    EXPECT_EQ(CalcVerdictLine(1, verdicts[1]),
              "Run 1, calculated channel \"q\": cannot be worked out again: uses \"V3\", a channel "
              "the run did not keep at character 1.");
    EXPECT_EQ(CalcVerdictLine(1, verdicts[2]),
              "Run 1, calculated channel \"r\": cannot be worked out again: \"q\" before it "
              "cannot.");
}
