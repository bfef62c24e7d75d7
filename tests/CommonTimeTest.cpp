// Four simulated devices on clocks of their own, run together through the device library: one
// pulse, placed on the first device's time base by each device's clock fit, lands at one instant.
#include "ClockFit.h"
#include "KELVOR.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRateHz = 10'000;
constexpr std::uint32_t kScansPerBuffer = 100;
// Two scan periods: one is the least possible, since each device sees the pulse at its next scan.
constexpr double kTwoPeriods = 2 / kRateHz;

// What one device's own callback keeps: a clock pair per buffer (its last scan, stamped as the
// buffer comes) and the first scan of the pulse (channel 15 at 65535 in both words, which the ramp
// never has).
struct DeviceLog {
    std::mutex mutex; // guards everything below
    std::uint64_t scans = 0;
    std::optional<std::uint64_t> pulseScan;
    TClockFit fit{kRateHz};
};

std::array<DeviceLog, 4> logs;

template <std::size_t N>
void DeviceCallback(std::uint8_t* buffer, std::uint32_t size, std::uint32_t, std::uint32_t) {
    // The steady clock, so that a step of the wall clock cannot fail the test; the fit takes
    // any nanoseconds.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    DeviceLog& log = logs[N];
    std::lock_guard lock(log.mutex);
    for (std::uint32_t at = 0; at + 64 <= size && !log.pulseScan; at += 64)
        if (buffer[at + 60] == 0xFF && buffer[at + 61] == 0xFF && buffer[at + 62] == 0xFF &&
            buffer[at + 63] == 0xFF)
            log.pulseScan = log.scans + at / 64;
    log.scans += size / 64;
    // A pair names the buffer's last scan, which the host surely sees late, even in the part of
    // a buffer that End hands over early.
    if (size >= 64)
        log.fit.Add(static_cast<std::int64_t>(log.scans) - 1, now);
}

std::uint64_t ScansOf(std::size_t n) {
    std::lock_guard lock(logs[n].mutex);
    return logs[n].scans;
}

// About three seconds: the sim runs in real time. The pulse comes late in the run, where 180 ppm
// between two clocks have grown to more than two scan periods, so only a fitted rate places it.
TEST(CommonTime, aPulseLandsAtOneInstantOnFourDriftingDevices) {
    setenv("KELVOR_SIM",
           "devices=4;signal=ramp;pulse=2.5;drift.0=-80;drift.2=50;drift.3=100;"
           "delay.0=0.004;delay.1=0.02;delay.3=0.011",
           1);
    GetDevices();
    const KELVOR_AdcCallback callbacks[] = {DeviceCallback<0>, DeviceCallback<1>, DeviceCallback<2>,
                                            DeviceCallback<3>};
    std::uint8_t config[20] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0x15, 0xF0, 1};
    for (std::int32_t n = 0; n < 4; ++n) {
        std::uint32_t size = sizeof config;
        ASSERT_EQ(ADC_SetConfig(n, config, &size), 0u);
        ASSERT_EQ(ADC_BulkContinuousCallbackStart(n, kScansPerBuffer * 64, 4, 0, callbacks[n]), 0u);
    }
    for (std::int32_t n = 0; n < 4; ++n) {
        double hz = kRateHz;
        ASSERT_EQ(CTR_StartOutputFreq(n, 0, &hz), 0u);
        // As a run's Start would, one device after another.
        std::this_thread::sleep_for(3ms);
    }
    const auto deadline = Clock::now() + 60s;
    for (std::size_t n = 0; n < 4; ++n)
        while (ScansOf(n) < 3 * kRateHz && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    for (std::int32_t n = 0; n < 4; ++n) {
        EXPECT_EQ(ADC_BulkContinuousEnd(n, nullptr), 0u);
        KELVOR_CloseDevice(n);
    }
    unsetenv("KELVOR_SIM");

    std::vector<double> pulseSeconds;
    std::optional<TClockLine> reference;
    for (std::size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        std::lock_guard lock(logs[n].mutex);
        ASSERT_GE(logs[n].scans, 3 * kRateHz);
        ASSERT_TRUE(logs[n].pulseScan);
        const auto line = logs[n].fit.Line();
        ASSERT_TRUE(line);
        if (n == 0)
            reference = line;
        pulseSeconds.push_back(CommonSeconds(*reference, kRateHz, *line,
                                             static_cast<std::int64_t>(*logs[n].pulseScan)));
    }
    for (std::size_t n = 1; n < 4; ++n)
        EXPECT_NEAR(pulseSeconds[n], pulseSeconds[0], kTwoPeriods) << "device " << n;
}

} // namespace
