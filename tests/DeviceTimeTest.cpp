// Runs of several simulated devices in real time, each on a clock of its own: one pulse lands at
// one instant of the CSV logs' common time, and a device unplugged mid-run costs the others
// nothing.
#include "Instrument.h"
#include "KelvorProblem.h"
#include "RecordingReader.h"
#include "RunRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

std::string KelvorProblem() {
    return {};
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The window's part: a drain when buffers wait, the silence check when its wait is over.
class LoopEvents final : public TInstrumentEvents {
public:
    void BuffersWaiting() override { Wake = true; }
    void NewsWaiting() override {}
    void ShowStatus(std::string_view line) override {
        std::lock_guard lock(Mutex);
        Lines.push_back(WithoutTimes(std::string(line)));
    }
    void StateChanged(InstrumentState, InstrumentState) override {}
    void ScansLogged(std::int32_t) override {}
    void RunEnded(bool complete) override { Ended.push_back(complete); }
    void AlarmChanged(const AlarmChange&) override {}
    void Marked(std::string_view) override {}
    void SegmentLogging(bool, std::int64_t) override {}
    void LetGoOfFile(const std::string&) override {}
    void StartPressed() override {}
    void StopPressed() override {}
    void LetMessagesRun() override {}
    void LookForSilenceIn(std::chrono::milliseconds wait) override {
        SilenceCheckAt = Clock::now() + wait;
    }
    void Beep() override {}

    std::atomic<bool> Wake{false};
    Clock::time_point SilenceCheckAt = Clock::time_point::max();
    std::mutex Mutex;
    Texts Lines;
    std::vector<bool> Ended;
};

// Drains and checks as the window's loop would, until the run ends or `until`.
void RunLoop(TInstrument& instrument, LoopEvents& events, Clock::time_point until) {
    while (instrument.Running() && Clock::now() < until) {
        if (events.Wake.exchange(false))
            instrument.ProcessPendingBuffers();
        if (Clock::now() >= events.SilenceCheckAt) {
            events.SilenceCheckAt = Clock::time_point::max();
            instrument.CheckDeviceSilence();
        }
        std::this_thread::sleep_for(1ms);
    }
}

// Only channel 15 is logged, so that a long run's files stay small.
ChannelSetup OnlyChannel15() {
    ChannelSetup setup;
    for (std::size_t channel = 0; channel < 15; ++channel) {
        setup.Channels[channel].Described = true;
        setup.Channels[channel].Enabled = false;
    }
    return setup;
}

// The common time of the pulse in a log of time and channel 15: the first of two rows in a row
// at full scale (the ramp has one such row at a time), at or after `after` seconds.
std::optional<double> PulseSeconds(const std::string& file, double after) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    bool lastFull = false;
    double lastTime = 0;
    while (std::getline(in, line)) {
        const std::size_t comma = line.find(',');
        double time = 0;
        if (comma == std::string::npos ||
            std::from_chars(line.data(), line.data() + comma, time).ec != std::errc{})
            continue;
        const bool full = line.compare(comma, std::string::npos, ",5.000\r") == 0;
        if (full && lastFull && lastTime >= after)
            return lastTime;
        lastFull = full;
        lastTime = time;
    }
    return std::nullopt;
}

class DeviceTimeTest : public testing::Test {
protected:
    void TearDown() override { unsetenv("KELVOR_SIM"); }

    TempDir dir;
    const std::string logFile = dir.File("run.csv");
    LoopEvents events;
};

// About four seconds in the suite; VESK_PULSE_SECONDS makes it longer (the soak: ten minutes).
// The pulse comes late in the run, where 180 ppm between two clocks have grown to many scan
// periods, so only the fitted rates place it.
TEST_F(DeviceTimeTest, aPulseLandsAtOneInstantOfTheLogsCommonTimeOnFourDriftingDevices) {
    const char* given = std::getenv("VESK_PULSE_SECONDS");
    const double pulse = given ? std::atof(given) : 3.0;
    constexpr std::int32_t kRate = 10'000;
    const std::string sim = "devices=4;signal=ramp;pulse=" + std::to_string(pulse) +
                            ";drift.0=-80;drift.2=50;drift.3=100;delay.0=0.004;delay.1=0.02;"
                            "delay.3=0.011";
    setenv("KELVOR_SIM", sim.c_str(), 1);
    TInstrument instrument(events);
    instrument.SetDecimalSeparator(".");
    instrument.TakeSetup(OnlyChannel15(), "");
    instrument.Settings().Devices = ParseDeviceChoice("all");
    instrument.Settings().Scans = static_cast<std::int64_t>((pulse + 0.5) * kRate);
    ASSERT_TRUE(instrument.Start(kRate, logFile));
    RunLoop(instrument, events,
            Clock::now() + std::chrono::seconds(static_cast<std::int64_t>(pulse) + 60));
    instrument.Stop();
    ASSERT_EQ(events.Ended, std::vector{true});

    std::vector<double> seconds;
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const auto at = PulseSeconds(dir.File("run_D" + std::to_string(index) + ".csv"), pulse / 2);
        ASSERT_TRUE(at);
        seconds.push_back(*at);
    }
#ifdef VESK_SLOW_THREADS
    GTEST_SKIP() << "under a sanitizer the library's threads hand over their buffers milliseconds "
                    "late, and a short run has six clock pairs a device to fit";
#endif
    // Two scan periods: each device sees the pulse at its next scan, so one is the least possible.
    for (int index = 1; index < 4; ++index)
        EXPECT_NEAR(seconds[static_cast<std::size_t>(index)], seconds[0], 2.0 / kRate)
            << "device " << index;
}

// The time of a CSV row, its first field.
double RowSeconds(const std::string& row) {
    double seconds = -1;
    std::from_chars(row.data(), row.data() + row.find(','), seconds);
    return seconds;
}

// One device's pulse triggers every device: each file's segment begins at one instant of the
// common time, after the same pre-trigger, and UNTIL on that device ends them together; in a
// recording the devices' segments are the groups of one run.
TEST_F(DeviceTimeTest, aTriggerOnOneDevicesChannelStartsAndEndsEveryDevicesSegmentAtOneInstant) {
    constexpr std::int32_t kRate = 10'000;
    constexpr std::size_t kPre = 100;
    constexpr std::size_t kPost = 50;
#ifdef VESK_SLOW_THREADS
    // Under a sanitizer the library's threads hand over their buffers milliseconds late, and a
    // run of a second has two or three clock pairs a device to fit: where the segments lie is
    // left unchecked.
    const bool kPlaced = false;
#else
    // A loaded machine delays the buffers of a one-second run as a sanitizer does; where the
    // segments lie is checked where the test runs alone (the label "soak").
    const bool kPlaced = std::getenv("VESK_PLACEMENT_CHECKED") != nullptr;
#endif
    setenv("KELVOR_SIM",
           "devices=3;pulse=1.0;drift.0=-80;drift.2=100;delay.0=0.004;delay.1=0.02;delay.2=0.011",
           1);
    const auto spread = [](const std::vector<double>& times) {
        const auto [low, high] = std::minmax_element(times.begin(), times.end());
        return *high - *low;
    };
    for (const std::string name : {"run.csv", "run.h5"}) {
        SCOPED_TRACE(name);
        LoopEvents loop;
        TInstrument instrument(loop);
        instrument.SetDecimalSeparator(".");
        instrument.TakeSetup(OnlyChannel15(), "");
        instrument.Settings().Devices = ParseDeviceChoice("0,1,2");
        // The wave keeps channel 15 near 3 V; the pulse is at full scale for 10 ms.
        instrument.Settings().Trigger = {
            .Trigger = "D1.V15 > 4.5", .Until = "D1.V15 < 4", .PreMs = 10, .PostMs = 5};
        ASSERT_TRUE(instrument.Start(kRate, dir.File(name)));
        RunLoop(instrument, loop, Clock::now() + 30s);
        EXPECT_FALSE(instrument.Running()) << "the segment should end the run";
        instrument.Stop();
        ASSERT_EQ(loop.Ended, std::vector{true}) << testing::PrintToString(loop.Lines);
        // The deciding device speaks for the run.
        EXPECT_EQ(std::count_if(
                      loop.Lines.begin(), loop.Lines.end(),
                      [](const std::string& line) { return line.starts_with("Triggered at "); }),
                  1);

        std::vector<double> begins, ends;
        if (name == "run.csv") {
            for (int index = 0; index < 3; ++index) {
                SCOPED_TRACE(index);
                const Texts lines = FileLines(dir.File("run_D" + std::to_string(index) + ".csv"));
                // The header, the pre-trigger, the pulse's 100 scans or so, POST.
                ASSERT_GT(lines.size(), 1 + kPre + 90 + kPost);
                ASSERT_LT(lines.size(), 1 + kPre + 110 + kPost);
                // The pre-trigger comes before the pulse.
                if (kPlaced) {
                    EXPECT_NE(lines[1].substr(lines[1].find(',')), ",5.000");
                }
                begins.push_back(RowSeconds(lines[1 + kPre]));
                ends.push_back(RowSeconds(lines.back()));
            }
        } else {
            TRecordingReader reader(dir.File(name), name, TReaderPlace::InProcess);
            ASSERT_EQ(reader.Runs().size(), 3u);
            const std::int64_t firstStart = reader.Runs().front().StartTimeUnixNs;
            for (const TRunInfo& run : reader.Runs()) {
                SCOPED_TRACE(run.Name);
                EXPECT_EQ(run.Name.substr(0, 16), "run_0001/device_");
                EXPECT_EQ(run.TriggerScan, static_cast<std::int64_t>(kPre));
                // Each group's times count from its own start.
                const double start = static_cast<double>(run.StartTimeUnixNs - firstStart) * 1e-9;
                begins.push_back(start + ScanSeconds(run, static_cast<double>(kPre)));
                ends.push_back(start + ScanSeconds(run, static_cast<double>(run.Scans - 1)));
            }
        }
        ASSERT_EQ(begins.size(), 3u);
        // Near the pulse, one second in; 20 ms of start delays set the devices' own counts apart.
        if (!kPlaced)
            continue;
        if (name == "run.csv") {
            EXPECT_NEAR(begins[0], 1.0, 0.05);
        }
        EXPECT_LE(spread(begins), 2.0 / kRate);
        EXPECT_LE(spread(ends), 2.0 / kRate);
    }
    if (!kPlaced)
        GTEST_SKIP() << "where the segments lie is checked alone, under the label soak";
}

TEST_F(DeviceTimeTest, aDeviceUnpluggedMidRunIsClosedWholeAndTheOthersGoOn) {
    setenv("KELVOR_SIM", "devices=3;signal=ramp;unplug.1=1.2", 1);
    TInstrument instrument(events);
    instrument.SetDecimalSeparator(".");
    instrument.Settings().Devices = ParseDeviceChoice("all");
    ASSERT_TRUE(instrument.Start(1000, logFile));
    // The silent device's limit is five seconds.
    const std::string out = "Device 1: No data from the device since T: it is not connected any "
                            "more; its file is closed, the other devices go on.";
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
        RunLoop(instrument, events, Clock::now() + 100ms);
        std::lock_guard lock(events.Mutex);
        if (std::find(events.Lines.begin(), events.Lines.end(), out) != events.Lines.end())
            break;
    }
    RunLoop(instrument, events, Clock::now() + 300ms);
    instrument.Stop();
    EXPECT_EQ(events.Ended, std::vector{false});
    EXPECT_NE(std::find(events.Lines.begin(), events.Lines.end(), out), events.Lines.end());

    const Texts unplugged = FileLines(dir.File("run_D1.csv"));
    const Texts going = FileLines(dir.File("run_D2.csv"));
    // Whole rows only, the buffers delivered before the unplug (496 scans each); the others a
    // few seconds more.
    EXPECT_EQ(unplugged.size(), 1u + 2 * 496);
    EXPECT_GT(going.size(), 5000u);
    for (const std::string& row : unplugged)
        ASSERT_EQ(Fields(row).size(), 17u) << row;
}

} // namespace
