// vesk-convert's tables of a run of several devices: a table each, and ALIGNED's one table on
// the first device's scans, from a recording of made-up drifting devices with a pulse.
#include "AlignedTable.h"
#include "Conversions.h"
#include "DeviceRuns.h"
#include "RecordingReader.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

// At 1000 scans a second one scan lasts 1 ms, so a start delay in ms is also its number of rows.
constexpr std::int32_t Rate = 1000;

// Splits at every comma with no regard for quotes. Empty fields are kept, since the tests read
// them as "no value": "a,,b" gives three fields, and the rest after the last comma is always
// pushed.
std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (std::size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1)
            fields.push_back(line.substr(at, comma - at));
        fields.push_back(line.substr(at));
        rows.push_back(std::move(fields));
    }
    return rows;
}

class DeviceConvertTest : public testing::Test {
protected:
    // Records once for the whole suite; the tests only read the file. The list order makes device
    // 2 the first device, whose clock is the base for the others. Only whole buffers of 100 scans
    // that end within 60 s are delivered, so device 2 gets 60000 scans and the later starters
    // 59900 each.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        TDeviceRuns runs({{2, -80, 0}, {0, 0, 0.007}, {5, 50, 0.020}, {7, 100, 0.013}}, Rate);
        ASSERT_TRUE(runs.Open(Recording()));
        runs.RunUntil(60, {50}, 10, 100);
        ASSERT_TRUE(runs.Close());
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::string Recording() { return dir_->File("four.h5"); }

    void Convert(const std::string& table, TConvertOptions options) {
        TProgress progress(false, stderr);
        ConvertRecordingToCsv(Recording(), dir_->File(table), options, progress);
    }

    static TempDir* dir_;
};

TempDir* DeviceConvertTest::dir_ = nullptr;

TEST_F(DeviceConvertTest, eachDeviceOfARunHasATableNamedByItsIndex) {
    Convert("each.csv", {});
    for (const int index : {0, 2, 5, 7}) {
        const auto rows =
            Rows(FileContents(dir_->File("each_device" + std::to_string(index) + ".csv")));
        ASSERT_GT(rows.size(), 59'000u) << index;
        EXPECT_EQ(rows[0][0], "time_s");
        EXPECT_EQ(rows[0][1], "V0");
        // Each table counts time from its own device's first scan, even for device 5, which starts
        // 20 ms late.
        EXPECT_EQ(rows[1][0], "0.0000");
    }
    EXPECT_FALSE(std::filesystem::exists(dir_->File("each.csv")));
}

// The pulse, at one host instant, is within two scans in every device's columns, though the
// devices' own counts put it 20 ms and more apart; a device that started later has no value in
// the rows before its start.
TEST_F(DeviceConvertTest, alignedPutsEveryDevicesPulseInOneRow) {
    TConvertOptions options;
    options.Aligned = true;
    Convert("aligned.csv", options);
    const auto rows = Rows(FileContents(dir_->File("aligned.csv")));
    ASSERT_EQ(rows[0].size(), 1u + 4 * 16);
    // The first device's rows: device 2 is the first chosen, then by position.
    EXPECT_EQ(rows[0][1], "D2.V0");
    EXPECT_EQ(rows[0][17], "D0.V0");
    EXPECT_EQ(rows[0][33], "D5.V0");
    EXPECT_EQ(rows[0][49], "D7.V0");
    TRecordingReader reader(Recording(), "four.h5", TReaderPlace::InProcess);
    // Entry 1 is device 2, the one at position 0, whose scans make the rows; the added 1 is the
    // header.
    EXPECT_EQ(rows.size(), 1 + reader.Runs()[1].Scans);
    std::vector<std::size_t> firstHigh;
    for (std::size_t device = 0; device < 4; ++device) {
        // Skips the time column and the blocks of the devices before, then takes channel 15, which
        // carries the pulse.
        const std::size_t column = 1 + device * 16 + 15;
        std::size_t row = 1;
        while (row < rows.size() && rows[row][column] != "4.9998")
            ++row;
        ASSERT_LT(row, rows.size()) << device;
        firstHigh.push_back(row);
    }
    const auto [low, high] = std::minmax_element(firstHigh.begin(), firstHigh.end());
    // By their own counts the pulse begins at scan 50005 of device 2 but at scan 49978 of device
    // 5, so rows matched by scan number would fail here.
    EXPECT_LE(*high - *low, 2u);
    // Device 0 started 7 ms after device 2, device 5 20 ms after.
    EXPECT_EQ(rows[1][17], "");
    // Row r holds device 2's scan r - 1: row 12 is at 11 ms, after device 0's start, and row 15 at
    // 14 ms, still before device 5's. The margins of some ms leave room for the error of the
    // fitted clocks.
    EXPECT_NE(rows[12][17], "");
    EXPECT_EQ(rows[15][33], "");
    EXPECT_NE(rows[25][33], "");
}

// VERIFY's lines name each device's group.
TEST_F(DeviceConvertTest, verifySaysWhichDeviceEachLineIsAbout) {
    TProgress progress(false, stderr);
    TConvertOptions options;
    options.Verify = true;
    std::vector<std::string> lines;
    EXPECT_TRUE(VerifyRecording(Recording(), options, progress,
                                [&](const std::string& line) { lines.push_back(line); }));
    // The lines come by device index, not in the order the devices were chosen.
    EXPECT_EQ(lines, (std::vector<std::string>{"Run 1 device 0 has no calculated channels.",
                                               "Run 1 device 2 has no calculated channels.",
                                               "Run 1 device 5 has no calculated channels.",
                                               "Run 1 device 7 has no calculated channels."}));
}

TEST_F(DeviceConvertTest, theNearestScanIsWithinHalfAScanAndNoneBeyondTheEnds) {
    TRecordingReader reader(Recording(), "four.h5", TReaderPlace::InProcess);
    const TRunInfo& first = reader.Runs()[1];
    ASSERT_EQ(first.Device->Position, 0);
    for (const TRunInfo& run : reader.Runs()) {
        // Scan 100 lies past the latest start, 20 ms, so each run has a scan near it. By scan
        // 30000 the clocks at -80 and 100 ppm have drifted 5.4 ms apart, which matching by start
        // time alone would miss.
        for (const std::uint64_t scan : {std::uint64_t{100}, std::uint64_t{30'000}}) {
            const std::int64_t nearest = NearestScan(first, scan, run);
            ASSERT_GE(nearest, 0) << run.Name;
            // The start times are subtracted as integers before the conversion: a double near
            // 1.7e18 ns resolves only 256 ns, coarser than the 1 ns of slack below.
            const double apart =
                ScanSeconds(run, static_cast<double>(nearest)) -
                ScanSeconds(first, static_cast<double>(scan)) +
                static_cast<double>(run.StartTimeUnixNs - first.StartTimeUnixNs) * 1e-9;
            EXPECT_LE(std::abs(apart), 0.5 / Rate + 1e-9) << run.Name;
        }
        // A second past the first device's last scan is beyond the end of every run, its own
        // included.
        EXPECT_EQ(NearestScan(first, first.Scans + 1000, run), -1) << run.Name;
    }
}

} // namespace
