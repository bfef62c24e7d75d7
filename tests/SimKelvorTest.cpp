// libkelvor.so through its exported C functions, set up by KELVOR_SIM as a program would be.
#include "KELVOR.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::uint8_t config[20] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0x15, 0xF0, 1};

// What the callback saw; the callback checks the ramp as it goes, so that fast runs
// need not keep their bytes.
struct Received {
    std::mutex mutex; // guards everything below, as the program's buffer mutex would
    std::condition_variable changed;
    std::uint64_t bytes = 0;
    std::vector<std::uint32_t> sizes;
    std::vector<Clock::time_point> arrivals;
    std::uint64_t rampErrors = 0;
    bool ended = false;
    int afterEnd = 0;
};

Received received;

// Ramp word 1 (channel 0's logged word) of scan k is 7k mod 65536; every buffer of these
// tests holds whole scans, so its first word pair starts a scan.
void Callback(std::uint8_t* buffer, std::uint32_t size, std::uint32_t, std::uint32_t context) {
    std::lock_guard lock(received.mutex);
    if (received.ended)
        ++received.afterEnd;
    if (context == 1 && size >= 4) {
        const auto scan = received.bytes / 64;
        const unsigned word = buffer[2] | buffer[3] << 8;
        received.rampErrors += word != ((7 * scan) & 0xFFFF);
    }
    received.bytes += size;
    received.sizes.push_back(size);
    received.arrivals.push_back(Clock::now());
    received.changed.notify_all();
}

// The buffer count the device writes (KELVOR_SIM stats=PATH) once its acquisition thread has
// ended; none when there is no such line.
std::optional<std::uint64_t> BuffersInStats(const std::string& path) {
    unsigned long long scans = 0, buffers = 0;
    const std::string text = FileContents(path);
    if (std::sscanf(text.c_str(), "scans=%llu buffers=%llu", &scans, &buffers) != 2)
        return std::nullopt;
    return buffers;
}

class SimKelvor : public testing::Test {
protected:
    void SetUp() override {
        std::lock_guard lock(received.mutex);
        received.bytes = 0;
        received.sizes.clear();
        received.arrivals.clear();
        received.rampErrors = 0;
        received.ended = false;
        received.afterEnd = 0;
    }

    void TearDown() override {
        KELVOR_CloseDevice(0);
        unsetenv("KELVOR_SIM");
    }

    static void Enumerate(const char* settings) {
        if (settings)
            setenv("KELVOR_SIM", settings, 1);
        else
            unsetenv("KELVOR_SIM");
        GetDevices();
    }

    // The program's Start sequence, up to the scan clock.
    static void StartRun(std::uint32_t bufferSize, bool ramp) {
        ASSERT_EQ(ResolveDeviceIndex(-2), 0);
        std::uint32_t pid = 0;
        ASSERT_EQ(QueryDeviceInfo(0, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
        double stop = 0.0;
        ASSERT_EQ(CTR_StartOutputFreq(0, 0, &stop), 0u);
        std::uint32_t size = sizeof config;
        ASSERT_EQ(ADC_SetConfig(0, config, &size), 0u);
        ASSERT_EQ(ADC_BulkContinuousCallbackStart(0, bufferSize, 4, ramp ? 1 : 0, Callback), 0u);
    }

    static std::uint32_t EndRun(std::uint32_t* ioStatus = nullptr) {
        const std::uint32_t result = ADC_BulkContinuousEnd(0, ioStatus);
        std::lock_guard lock(received.mutex);
        received.ended = true;
        return result;
    }

    static std::uint64_t Scans() {
        std::lock_guard lock(received.mutex);
        return received.bytes / 64;
    }

    // Waits, at most a generous while, until `scans` scans have come.
    static bool WaitForScans(std::uint64_t scans) {
        std::unique_lock lock(received.mutex);
        return received.changed.wait_for(lock, 60s, [&] { return received.bytes / 64 >= scans; });
    }

    // Every buffer that came had come by the time the device ended: the count the device
    // writes after its thread has ended is the count received.
    static void ExpectEveryBufferCameBeforeTheEnd(const std::string& statsPath) {
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.afterEnd, 0);
        EXPECT_EQ(BuffersInStats(statsPath), received.sizes.size());
    }
};

TEST_F(SimKelvor, enumeratesAfreshFromTheEnvironment) {
    Enumerate(nullptr);
    EXPECT_EQ(ResolveDeviceIndex(-2), 0);
    std::uint32_t pid = 0;
    EXPECT_EQ(QueryDeviceInfo(0, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(pid, 0x8040u);
    EXPECT_NE(QueryDeviceInfo(1, &pid, nullptr, nullptr, nullptr, nullptr), 0u);

    Enumerate("devices=4;pid=0x8140");
    EXPECT_EQ(ResolveDeviceIndex(-2), 0);
    EXPECT_EQ(ResolveDeviceIndex(3), 3);
    EXPECT_EQ(ResolveDeviceIndex(4), -1);
    EXPECT_EQ(QueryDeviceInfo(3, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(pid, 0x8140u);

    Enumerate("devices=0");
    EXPECT_EQ(ResolveDeviceIndex(-2), -1);
    double hz = 100;
    std::uint32_t size = sizeof config;
    EXPECT_NE(QueryDeviceInfo(0, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_NE(ADC_SetConfig(0, config, &size), 0u);
    EXPECT_NE(CTR_StartOutputFreq(0, 0, &hz), 0u);
    EXPECT_NE(ADC_BulkContinuousCallbackStart(0, 512, 4, 0, Callback), 0u);
    EXPECT_NE(ADC_BulkContinuousEnd(0, nullptr), 0u);
    for (const std::int32_t index : {-2, -1, 0, 31, 32, 1000})
        EXPECT_EQ(KELVOR_CloseDevice(index), 0u);
}

TEST_F(SimKelvor, badSettingLeavesNoDeviceAndIsReportedOnce) {
    testing::internal::CaptureStderr();
    Enumerate("devices=2;scans=abc;signal=ramp");
    Enumerate("devices=2;scans=abc;signal=ramp");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "KELVOR_SIM: bad item \"scans=abc\"\n");
    EXPECT_EQ(ResolveDeviceIndex(-2), -1);
    EXPECT_EQ(ResolveDeviceIndex(0), -1);
}

TEST_F(SimKelvor, injectedFailuresComeFromTheEnvironment) {
    Enumerate("fail.QueryDeviceInfo=7;fail.ADC_SetConfig=0xFFFFFFFF;"
              "fail.ADC_BulkContinuousCallbackStart=4294967295;fail.CTR_StartOutputFreq=5,6");
    std::uint32_t pid = 0;
    std::uint32_t size = sizeof config;
    double hz = 200;
    EXPECT_EQ(QueryDeviceInfo(0, &pid, nullptr, nullptr, nullptr, nullptr), 7u);
    EXPECT_EQ(ADC_SetConfig(0, config, &size), 0xFFFFFFFFu);
    EXPECT_EQ(ADC_BulkContinuousCallbackStart(0, 512, 4, 0, Callback), 0xFFFFFFFFu);
    EXPECT_EQ(CTR_StartOutputFreq(0, 0, &hz), 5u);
    EXPECT_EQ(CTR_StartOutputFreq(0, 0, &hz), 6u);
    EXPECT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
    // A new enumeration plays the clock failures back from the start.
    GetDevices();
    EXPECT_EQ(CTR_StartOutputFreq(0, 0, &hz), 5u);
}

TEST_F(SimKelvor, startRefusesBadArguments) {
    Enumerate(nullptr);
    EXPECT_NE(ADC_BulkContinuousCallbackStart(0, 0, 4, 0, Callback), 0u);
    EXPECT_NE(ADC_BulkContinuousCallbackStart(0, 512, 4, 0, nullptr), 0u);
    ASSERT_EQ(ADC_BulkContinuousCallbackStart(0, 512, 4, 0, Callback), 0u);
    EXPECT_NE(ADC_BulkContinuousCallbackStart(0, 512, 4, 0, Callback), 0u);
    EXPECT_EQ(EndRun(), 0u);
    EXPECT_NE(ADC_BulkContinuousEnd(0, nullptr), 0u);
}

// Full buffers of the size asked for, in ramp order, none before the clock made its last scan
// due: a busy machine only makes buffers later, so this holds however loaded it is. Whether the
// device keeps up with its clock is a question for bench/e2e.
TEST_F(SimKelvor, noBufferComesBeforeTheScanClockMakesItsScansDue) {
    Enumerate("signal=ramp");
    constexpr std::uint64_t ScansPerBuffer = 100;
    StartRun(ScansPerBuffer * 64, true);
    double hz = 4000;
    const auto before = Clock::now();
    ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
    const bool reached = WaitForScans(2000); // 0.5 s
    std::uint32_t ioStatus = 1;
    ASSERT_EQ(EndRun(&ioStatus), 0u);
    ASSERT_TRUE(reached) << "2000 scans did not come within a minute";
    EXPECT_EQ(ioStatus, 0u);

    const auto due = [&](std::size_t buffer) {
        return before + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>((buffer + 1) * ScansPerBuffer / hz));
    };
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.rampErrors, 0u);
    // Only the last buffer may be short: what End handed over.
    std::size_t full = received.sizes.size();
    if (!received.sizes.empty() && received.sizes.back() != ScansPerBuffer * 64)
        --full;
    ASSERT_GE(full, 20u);
    for (std::size_t i = 0; i < full; ++i) {
        EXPECT_EQ(received.sizes[i], ScansPerBuffer * 64);
        EXPECT_GE(received.arrivals[i], due(i)) << "buffer " << i << " came early";
    }
}

// Whether the device keeps up with a million scans a second is measured by bench/e2e; here the
// data must stay whole at that rate, however busy the machine is.
TEST_F(SimKelvor, aMillionScansASecondKeepEveryWordInOrder) {
    for (const bool ramp : {true, false}) {
        SetUp();
        Enumerate(ramp ? "signal=ramp" : "signal=wave");
        StartRun(512 * 1024, ramp); // 8192 scans, about 8 ms a buffer
        double hz = 1e6;
        ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
        const bool reached = WaitForScans(200'000);
        ASSERT_EQ(EndRun(), 0u);
        ASSERT_TRUE(reached) << (ramp ? "ramp" : "wave") << ": 200000 scans did not come";
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.rampErrors, 0u) << (ramp ? "ramp" : "wave");
    }
}

TEST_F(SimKelvor, noCallbackFollowsEndEvenWhenEndFails) {
    struct Case {
        const char* settings;
        std::uint32_t result;
    };
    for (const auto [settings, expected] :
         {Case{"signal=ramp", 0}, Case{"signal=ramp;fail.ADC_BulkContinuousEnd=9", 9}}) {
        SCOPED_TRACE(settings);
        SetUp();
        TempDir dir;
        Enumerate((std::string(settings) + ";stats=" + dir.File("stats.txt")).c_str());
        StartRun(640, true);
        double hz = 1e6;
        ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
        ASSERT_TRUE(WaitForScans(1000));
        EXPECT_EQ(EndRun(), expected);
        ExpectEveryBufferCameBeforeTheEnd(dir.File("stats.txt"));
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.rampErrors, 0u);
    }
}

TEST_F(SimKelvor, runEndsWithThePartialBufferAndTheIoStatus) {
    Enumerate("signal=ramp;scans=1001;iostatus=0x55");
    StartRun(6400, true);
    double hz = 1e6;
    ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
    ASSERT_TRUE(WaitForScans(1000));
    std::uint32_t ioStatus = 0;
    EXPECT_EQ(EndRun(&ioStatus), 0u);
    EXPECT_EQ(ioStatus, 0x55u);
    std::lock_guard lock(received.mutex);
    std::vector<std::uint32_t> expected(10, 6400);
    expected.push_back(64);
    EXPECT_EQ(received.sizes, expected);
}

// What one device's own callback saw, as a program running several devices would keep it.
struct DeviceStream {
    std::mutex mutex; // guards everything below
    std::uint64_t bytes = 0;
    std::vector<std::uint32_t> sizes;
    std::set<std::thread::id> threads;
    std::uint64_t rampErrors = 0;
    bool ended = false;
    int afterEnd = 0;
};

std::array<DeviceStream, 4> streams;

// The callback of device N: the library's callback does not say which device calls it.
template <std::size_t N>
void DeviceCallback(std::uint8_t* buffer, std::uint32_t size, std::uint32_t, std::uint32_t) {
    DeviceStream& stream = streams[N];
    std::lock_guard lock(stream.mutex);
    stream.afterEnd += stream.ended;
    const unsigned word = buffer[2] | buffer[3] << 8;
    stream.rampErrors += word != ((7 * (stream.bytes / 64)) & 0xFFFF);
    stream.bytes += size;
    stream.sizes.push_back(size);
    stream.threads.insert(std::this_thread::get_id());
}

// Each device runs on a thread of its own and hands its buffers to its own callback only: each
// has a buffer size of its own, so a buffer at the wrong callback shows by its size or breaks the
// ramp there.
TEST_F(SimKelvor, devicesRunTogetherEachIntoItsOwnCallback) {
    const KELVOR_AdcCallback callbacks[] = {DeviceCallback<0>, DeviceCallback<1>, DeviceCallback<2>,
                                            DeviceCallback<3>};
    const auto bufferSize = [](std::size_t n) { return static_cast<std::uint32_t>(640 * (n + 1)); };
    Enumerate("devices=4;signal=ramp");
    for (std::size_t n = 0; n < 4; ++n) {
        std::uint32_t size = sizeof config;
        ASSERT_EQ(ADC_SetConfig(n, config, &size), 0u);
        ASSERT_EQ(ADC_BulkContinuousCallbackStart(n, bufferSize(n), 4, 0, callbacks[n]), 0u);
        double hz = 2000;
        ASSERT_EQ(CTR_StartOutputFreq(n, 0, &hz), 0u);
    }
    // All four acquire at once until each has delivered a few buffers.
    const auto deadline = Clock::now() + 60s;
    for (std::size_t n = 0; n < 4; ++n)
        while (Clock::now() < deadline && [&] {
            std::lock_guard lock(streams[n].mutex);
            return streams[n].sizes.size() < 5;
        }())
            std::this_thread::sleep_for(1ms);
    for (std::size_t n = 0; n < 4; ++n) {
        EXPECT_EQ(ADC_BulkContinuousEnd(n, nullptr), 0u);
        std::lock_guard lock(streams[n].mutex);
        streams[n].ended = true;
    }

    std::set<std::thread::id> threads{std::this_thread::get_id()};
    for (std::size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        DeviceStream& stream = streams[n];
        std::lock_guard lock(stream.mutex);
        ASSERT_GE(stream.sizes.size(), 5u);
        EXPECT_EQ(stream.rampErrors, 0u);
        EXPECT_EQ(stream.afterEnd, 0);
        // Only the last buffer may be short: what End handed over.
        for (std::size_t i = 0; i + 1 < stream.sizes.size(); ++i)
            EXPECT_EQ(stream.sizes[i], bufferSize(n)) << "buffer " << i;
        ASSERT_EQ(stream.threads.size(), 1u);
        EXPECT_TRUE(threads.insert(*stream.threads.begin()).second) << "a thread calls two devices";
    }
    for (std::int32_t n = 1; n < 4; ++n)
        KELVOR_CloseDevice(n);
}

TEST_F(SimKelvor, closingARunningDeviceEndsItsAcquisition) {
    TempDir dir;
    Enumerate(("stats=" + dir.File("stats.txt")).c_str());
    StartRun(640, false);
    double hz = 1e6;
    ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
    ASSERT_TRUE(WaitForScans(100));
    EXPECT_EQ(KELVOR_CloseDevice(0), 0u);
    {
        std::lock_guard lock(received.mutex);
        received.ended = true;
    }
    ExpectEveryBufferCameBeforeTheEnd(dir.File("stats.txt"));
    EXPECT_NE(ADC_BulkContinuousEnd(0, nullptr), 0u);
}

} // namespace
