// Reading VESK CSV logs back: runs, their rates and codes, both decimal separators, torn rows, a
// split set, and files that are not logs.
#include "CsvLogReader.h"
#include "CsvLogFixture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace csv_log_test;
using recording_test::RampCodes;

std::vector<std::uint16_t> CodesOf(const TCsvLog& log, const TCsvRun& run) {
    std::vector<std::uint16_t> codes;
    ReadCsvRunCodes(log, run, [&](std::span<const std::uint16_t> block) {
        codes.insert(codes.end(), block.begin(), block.end());
    });
    return codes;
}

// What three decimals keep of the ramp: the nearest code to each value shown.
std::vector<std::uint16_t> ShownRamp(std::uint64_t first, std::size_t count) {
    std::vector<std::uint16_t> codes = RampCodes(first, count);
    for (std::uint16_t& code : codes)
        code = NearestCode(static_cast<std::int64_t>(VoltsText::SlotIndex(code)) - 5000);
    return codes;
}

std::int64_t Ms(int h, int m, int s, int ms) {
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

TEST(CsvLogReaderTest, runsOfOneFileWithTheirRatesCodesAndTornRows) {
    TempDir dir;
    const std::string path = dir.File("log.csv");
    std::string run3 = RampRows(1000, "14:00:00.000", 0, 3001);
    run3.resize(run3.size() - 60);
    // A crash tore run 1's last row, and the next run ended it before its header; run 2's last
    // row was torn and an older version wrote the next header straight behind it.
    std::string run1 = RampRows(200, "9:05:07.042", 0, 501);
    run1.resize(run1.size() - 40);
    std::string run2 = RampRows(2000, "13:40:00.500", 0, 5001, ",");
    run2.resize(run2.size() - 30);
    WriteFile(path, Header + run1 + "\r\n" + Header + run2 + Header + run3);

    const TCsvLog log = SurveyCsvLog(path);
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
        EXPECT_TRUE(run.Rates.Rates().Single());
        EXPECT_EQ(run.Rates.Rates().Lowest, expected[i].Rate);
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
    WriteFile(dir.File("day_0002.csv"), Header + RampRows(1000, "0:00:00.500", 1000, 1000));
    WriteFile(dir.File("day_0003.csv"), Header + RampRows(1000, "0:00:01.500", 2000, 700));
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
    EXPECT_EQ(run.LastShownMs, 2699);
    EXPECT_EQ(run.Rates.Rates().Lowest, 1000);
    EXPECT_TRUE(run.Rates.Rates().Single());
    EXPECT_EQ(CodesOf(log, run), ShownRamp(0, 2700));
    EXPECT_EQ(log.Runs[1].Scans, 100);
    EXPECT_EQ(log.Runs[1].Parts.at(0).File, 3u);

    // At a rate given, a file continues the run only where that rate puts its first scan.
    EXPECT_EQ(SurveyCsvLog(path, 1000).Runs.size(), 2u);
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
        WriteFile(path, c.Content);
        try {
            const TCsvLog log = SurveyCsvLog(path);
            for (const TCsvRun& run : log.Runs)
                CodesOf(log, run);
            ADD_FAILURE() << "no error";
        } catch (const ECsvLogError& error) {
            EXPECT_EQ(error.Message(), c.Message);
        }
    }
    EXPECT_THROW(SurveyCsvLog(dir.File("missing.csv")), ECsvLogError);
}

TEST(CsvLogReaderTest, everyValueTextComesBackAsTheNearestCode) {
    for (const char* separator : {".", ","}) {
        const VoltsText volts(separator);
        for (std::uint32_t code = 0; code < 65536; code += 16) {
            std::string row = "+.001";
            for (std::uint32_t n = 0; n < 16; ++n)
                row += volts.Field(static_cast<std::uint16_t>(code + n));
            std::array<std::uint16_t, 16> codes{};
            ASSERT_TRUE(ParseCsvRow(row, codes)) << row;
            for (std::uint32_t n = 0; n < 16; ++n) {
                const double shown = (static_cast<double>(VoltsText::SlotIndex(
                                          static_cast<std::uint16_t>(code + n))) -
                                      5000) /
                                     1000;
                const double nearest = std::clamp(std::round((shown + 5) * 6553.6), 0.0, 65535.0);
                ASSERT_EQ(codes[n], nearest) << row;
                ASSERT_LE(std::abs(static_cast<int>(codes[n]) - static_cast<int>(code + n)), 4);
            }
        }
    }
    std::array<std::uint16_t, 16> codes{};
    EXPECT_FALSE(ParseCsvRow("+.001,1.00", codes));
    EXPECT_FALSE(ParseCsvRow("+.001" + std::string(16 * 6, ','), codes));
}

} // namespace
