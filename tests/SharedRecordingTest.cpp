// The device runs of a run of several devices writing one recording: a group each, on one time
// base from their clock fits, across split files and triggered segments, read back by both
// readers.
#include "DeviceRuns.h"
#include "RecordingReader.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace {

constexpr std::int32_t Rate = 1000;

// The first scan of a run whose channel 15 is at full scale, or -1.
std::int64_t PulseScan(TRecordingReader& reader, std::size_t run) {
    const std::uint64_t scans = reader.Runs()[run].Scans;
    std::vector<std::uint16_t> codes(scans * 16);
    reader.ReadCodes(run, 0, codes);
    for (std::uint64_t s = 0; s < scans; ++s)
        if (codes[s * 16 + 15] == 0xFFFF)
            return static_cast<std::int64_t>(s);
    return -1;
}

// The devices of the issue: drifts of -80 to +100 ppm, starts up to 20 ms apart.
const std::vector<TMadeUpDevice> FourDevices = {
    {2, -80, 0}, {0, 0, 0.007}, {5, 50, 0.020}, {7, 100, 0.013}};

TEST(SharedRecordingTest, aPulseOfFourDriftingDevicesLandsOnOneInstantOfTheCommonTime) {
    TempDir dir;
    const std::string path = dir.File("run.h5");
    {
        TDeviceRuns runs(FourDevices, Rate);
        ASSERT_TRUE(runs.Open(path));
        runs.RunUntil(100, {90}, 10, 100);
        ASSERT_TRUE(runs.Close());
    }
    for (const TReaderPlace place : {TReaderPlace::InProcess, TReaderPlace::Contained}) {
        TRecordingReader reader(path, "run.h5", place);
        ASSERT_EQ(reader.Runs().size(), 4u);
        std::vector<double> common, nominal;
        for (std::size_t r = 0; r < 4; ++r) {
            const TRunInfo& run = reader.Runs()[r];
            ASSERT_TRUE(run.Device);
            // Listed by index, each with its place among the run's devices.
            const std::int32_t index[] = {0, 2, 5, 7};
            const std::size_t position[] = {1, 0, 2, 3};
            EXPECT_EQ(run.Name, "run_0001/device_" + std::to_string(index[r]));
            EXPECT_EQ(run.Number, 1);
            EXPECT_EQ(run.DeviceIndex, index[r]);
            EXPECT_EQ(run.DeviceProductId, 0x8040);
            EXPECT_EQ(run.Device->Position, static_cast<std::int64_t>(position[r]));
            EXPECT_EQ(run.Device->Count, 4);
            EXPECT_GT(run.Device->ClockPairs, 900);
            EXPECT_GT(run.Scans, 99'000u);
            const std::int64_t pulse = PulseScan(reader, r);
            ASSERT_GE(pulse, 0) << run.Name;
            common.push_back(ScanSeconds(run, static_cast<double>(pulse)));
            nominal.push_back(static_cast<double>(pulse) / Rate);
        }
        const auto spread = [](const std::vector<double>& times) {
            const auto [low, high] = std::minmax_element(times.begin(), times.end());
            return *high - *low;
        };
        EXPECT_LE(spread(common), 2.0 / Rate)
            << "contained: " << (place == TReaderPlace::Contained);
        // Without the fits the devices' own counts are 20 ms and more apart.
        EXPECT_GT(spread(nominal), 10.0 / Rate);
    }
}

// While the run goes on, a reader sees every device's group grow, placed by the fit as it stood
// at the last flush.
TEST(SharedRecordingTest, aRecordingOfSeveralDevicesIsReadWhileItIsWritten) {
    TempDir dir;
    const std::string path = dir.File("live.h5");
    TDeviceRuns runs({{0, 0, 0}, {1, 100, 0.01}}, Rate, {.SyncMs = 1});
    ASSERT_TRUE(runs.Open(path));
    std::vector<double> scales;
    for (const double until : {2.0, 4.0}) {
        runs.RunUntil(until, {}, 10, 100);
        // Past the sync interval: the next pass flushes.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        runs.Flush();
        ASSERT_TRUE(BeingWritten(path));
        TRecordingReader reader(path, "live.h5");
        ASSERT_EQ(reader.Runs().size(), 2u);
        for (const TRunInfo& run : reader.Runs())
            EXPECT_GE(run.Scans, static_cast<std::uint64_t>(until * Rate) - 200) << run.Name;
        // The fit of a few seconds' pairs, each up to 3 ms late, rewritten at each flush.
        const TRunDevice& second = *reader.Runs()[1].Device;
        EXPECT_GT(second.ClockPairs, 0);
        EXPECT_NE(second.TimeScale, scales.empty() ? 1.0 / Rate : scales.back());
        EXPECT_NEAR(second.TimeScale * Rate, 1.0001, 300e-6);
        EXPECT_NEAR(second.TimeOffset, 0.01, 0.004);
        scales.push_back(second.TimeScale);
    }
    ASSERT_TRUE(runs.Close());
    EXPECT_FALSE(BeingWritten(path));
}

// Each device run splits at the same scan: every file holds a group of each device, is closed
// whole when its last device lets go of it, and is read alone.
TEST(SharedRecordingTest, eachFileOfASplitRunHoldsEveryDevicesGroup) {
    TempDir dir;
    {
        TDeviceRuns runs({{0, 0, 0}, {1, 30, 0.005}}, Rate, {.SplitMs = 2000});
        ASSERT_TRUE(runs.Open(dir.File("day.h5")));
        runs.RunUntil(5, {4.5}, 10, 100);
        ASSERT_TRUE(runs.Close());
    }
    for (const std::string name : {"day.h5", "day_0002.h5", "day_0003.h5"}) {
        ASSERT_TRUE(std::filesystem::exists(dir.File(name))) << name;
        EXPECT_FALSE(BeingWritten(dir.File(name))) << name;
        TRecordingReader reader(dir.File(name), name, TReaderPlace::InProcess);
        ASSERT_EQ(reader.Runs().size(), 2u) << name;
        for (const TRunInfo& run : reader.Runs()) {
            ASSERT_TRUE(run.Device) << name;
            EXPECT_EQ(run.Number, 1) << name;
        }
        EXPECT_EQ(reader.Runs()[0].Scans, name == "day_0003.h5" ? 1000u : 2000u) << name;
    }
}

// A triggered run's segments, each a run of the file: a device that begins its next segment
// while the others still write their last puts it into the next run, and every segment's
// groups carry the condition.
TEST(SharedRecordingTest, eachSegmentOfATriggeredRunIsARunOfEveryDevice) {
    TempDir dir;
    RunSettings settings;
    settings.Trigger = {
        .Trigger = "V15 > 4", .Until = "V15 < 1", .PreMs = 5, .PostMs = 5, .Rearm = 2};
    {
        TDeviceRuns runs({{0, 0, 0}, {1, 40, 0.004}, {2, -40, 0.009}}, Rate, settings);
        ASSERT_TRUE(runs.Open(dir.File("trig.h5")));
        runs.RunUntil(3, {1.0, 1.05}, 10, 100);
        ASSERT_TRUE(runs.Close());
    }
    TRecordingReader reader(dir.File("trig.h5"), "trig.h5", TReaderPlace::InProcess);
    ASSERT_EQ(reader.Runs().size(), 6u);
    for (std::size_t r = 0; r < 6; ++r) {
        const TRunInfo& run = reader.Runs()[r];
        EXPECT_EQ(run.Number, static_cast<std::int64_t>(1 + r / 3)) << run.Name;
        ASSERT_TRUE(run.Device) << run.Name;
        EXPECT_EQ(run.Device->Index, static_cast<std::int64_t>(r % 3)) << run.Name;
        EXPECT_EQ(run.Trigger, "V15 > 4 V") << run.Name;
        EXPECT_EQ(run.TriggerScan, 5) << run.Name;
        EXPECT_GT(PulseScan(reader, r), 0) << run.Name;
    }
}

// A run of one device, DEVICES= or not, keeps the layout of every run of one device.
TEST(SharedRecordingTest, aRunOfOneDeviceKeepsItsOwnLayout) {
    TempDir dir;
    {
        TDeviceRuns runs({{3, 0, 0}}, Rate);
        ASSERT_TRUE(runs.Open(dir.File("one.h5")));
        runs.RunUntil(1, {0.5}, 10, 100);
        ASSERT_TRUE(runs.Close());
    }
    TRecordingReader reader(dir.File("one.h5"), "one.h5", TReaderPlace::InProcess);
    ASSERT_EQ(reader.Runs().size(), 1u);
    EXPECT_EQ(reader.Runs()[0].Name, "run_0001");
    EXPECT_FALSE(reader.Runs()[0].Device);
}

} // namespace
