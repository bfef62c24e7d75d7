// Runs of several simulated devices in real time, each on a clock of its own: one pulse lands at
// one instant of the CSV logs' common time, and a device unplugged mid-run costs the others
// nothing.
#include "Instrument.h"
#include "KelvorProblem.h"
#include "RunRows.h"

#include <gtest/gtest.h>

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
