// The simulated device library's classes: settings, scan signals, one device driven directly.
#include "SimDevice.h"
#include "SimLibrary.h"
#include "SimScans.h"
#include "SimSettings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Exercises the simulated device from the bottom up: settings text is parsed, a scan source fills
// bytes, one device is driven directly, and several devices are run through a library. The device
// tests share one path: StartAcquisition takes a sink, StartOutputFreq starts the scan clock, the
// device calls the sink from another thread while the test waits, and EndAcquisition stops it. A
// Collector keeps what its sink received under a lock, so that sizes and bytes can be compared
// with RampBytes, which predicts the ramp stream from the scan number. The acquisition is started
// before the clock, so the stream begins at scan 0.
constexpr std::uint8_t kConfig[kSimConfigSize] = {3, 3, 3, 3, 3, 3, 3, 3,    3,    3,
                                                  3, 3, 3, 3, 3, 3, 0, 0x15, 0xF0, 1};

// Everything a sink received, in order.
class Collector {
public:
    // The sink shares ownership of a token that the Collector itself watches only weakly, so the
    // token expires once the last copy of the sink is destroyed. The sink also captures `this`:
    // the Collector must stay alive and in place until the device has let go of it. A second call
    // makes SinkReleased follow the newer sink.
    SimBufferSink Sink() {
        auto token = std::make_shared<char>();
        sinkToken_ = token;
        return [this, token](std::uint8_t* buffer, std::uint32_t size) {
            std::lock_guard lock(mutex_);
            // The bytes are copied out during the call, so nothing here depends on the buffer
            // staying valid after the sink returns.
            bytes_.insert(bytes_.end(), buffer, buffer + size);
            sizes_.push_back(size);
            changed_.notify_all();
        };
    }

    // The device let go of the last sink it was given, so that sink can never be called again.
    bool SinkReleased() const { return sinkToken_.expired(); }

    // Waits (at most a generous while) until `count` buffers have come.
    bool WaitForBuffers(std::size_t count) {
        // The count is the total since the Collector was made, not since this call, and the
        // predicate is tested before sleeping, so buffers that came earlier satisfy the wait at
        // once. After 10 s without enough buffers the result is false.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return sizes_.size() >= count; });
    }

    // Returns a copy made under the lock, so a test can keep it as a snapshot and compare it with
    // a later one while the device may still be delivering.
    std::vector<std::uint32_t> Sizes() {
        std::lock_guard lock(mutex_);
        return sizes_;
    }

    std::vector<std::uint8_t> Bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    // The condition variable waits on this same mutex, so a buffer that arrives between the test
    // of the count and the sleep cannot be missed.
    std::mutex mutex_; // guards bytes_ and sizes_
    std::condition_variable changed_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint32_t> sizes_;
    std::weak_ptr<char> sinkToken_;
};

// Waits, at most a generous while, until `done` holds.
template <class Done> bool WaitFor(Done&& done) {
    // The steady clock keeps the limit unaffected by changes of the system time. `done` is tested
    // before the deadline on each pass, so a condition that comes true during the last sleep still
    // counts as success.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool WaitUntilProduced(const SimDevice& device, std::uint64_t scans) {
    return WaitFor([&] { return device.ScansProduced() >= scans; });
}

// Builds the expected stream for scans firstScan to firstScan + scans - 1, low byte of each word
// first. It takes its words from SimRampWord, so a match shows that a stream agrees with that
// function; the formula itself is pinned by the literal bytes in the ramp test.
std::vector<std::uint8_t> RampBytes(std::uint64_t firstScan, std::uint64_t scans) {
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t k = firstScan; k < firstScan + scans; ++k)
        for (std::size_t w = 0; w < kSimWordsPerScan; ++w) {
            const std::uint16_t word = SimRampWord(k, w);
            bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(word >> 8));
        }
    return bytes;
}

// The limit makes the stream finite, so a test can compare everything delivered with RampBytes(0,
// scanLimit).
SimDeviceSettings Ramp(std::uint64_t scanLimit) {
    SimDeviceSettings settings;
    settings.signal = SimSignal::Ramp;
    settings.scanLimit = scanLimit;
    return settings;
}

// A clock far faster than the scan limit, so production ends at the limit at once.
void StartFastClock(SimDevice& device) {
    // An ASSERT inside a helper leaves the helper alone: if the start fails, the calling test is
    // marked failed but runs on into its next wait.
    const double hz = 1e6;
    ASSERT_EQ(device.StartOutputFreq(0, &hz), kSimOk);
}

// --- settings -------------------------------------------------------------------------

TEST(SimSettings, defaultsToOneWaveDeviceWithProductId8040) {
    const auto result = ParseSimSettings("");
    ASSERT_TRUE(result.settings);
    EXPECT_EQ(result.settings->devices, 1u);
    EXPECT_EQ(result.settings->device.productId, 0x8040u);
    EXPECT_EQ(result.settings->device.signal, SimSignal::Wave);
    EXPECT_FALSE(result.settings->device.scanLimit);
    EXPECT_EQ(result.settings->device.burst, 1u);
}

TEST(SimSettings, readsEveryKey) {
    // The values are picked to catch narrow or careless parsing: the scan limit exceeds 32 bits,
    // 4294967295 is the largest 32-bit value, the failure list mixes decimal and hexadecimal, and
    // the stats path contains a second equals sign that must stay in the value.
    const auto result = ParseSimSettings(
        "devices=3;pid=0x8140;signal=ramp;scans=12345678901;burst=4;"
        "fail.QueryDeviceInfo=7;fail.ADC_SetConfig=0x10;fail.ADC_BulkContinuousCallbackStart=9;"
        "fail.ADC_BulkContinuousEnd=4294967295;fail.CTR_StartOutputFreq=5,6,0xA;"
        "iostatus=0xFFFFFFFF;unplug=1.25;stats=logs/a=b.txt;pulse=2.5;");
    ASSERT_TRUE(result.settings) << result.badItem;
    const SimSettings& s = *result.settings;
    EXPECT_EQ(s.devices, 3u);
    EXPECT_EQ(s.device.productId, 0x8140u);
    EXPECT_EQ(s.device.signal, SimSignal::Ramp);
    EXPECT_EQ(s.device.scanLimit, 12345678901u);
    EXPECT_EQ(s.device.burst, 4u);
    EXPECT_EQ(s.device.failQueryDeviceInfo, 7u);
    EXPECT_EQ(s.device.failSetConfig, 16u);
    EXPECT_EQ(s.device.failStart, 9u);
    EXPECT_EQ(s.device.failEnd, 4294967295u);
    EXPECT_EQ(s.device.failStartOutputFreq, (std::vector<std::uint32_t>{5, 6, 10}));
    EXPECT_EQ(s.device.ioStatus, 0xFFFFFFFFu);
    EXPECT_EQ(s.device.unplugSeconds, 1.25);
    EXPECT_EQ(s.device.statsPath, "logs/a=b.txt");
    EXPECT_EQ(s.pulseSeconds, 2.5);
}

TEST(SimSettings, anIndexsOwnItemsApplyToThatDeviceAloneWhateverTheirPlace) {
    // The item for device 2 stands before the general unplug=1 and must still win, so device 2
    // gets 3 and the others get 1. Index 01 means device 1, and index 31 is accepted although
    // there are just four devices.
    const auto result = ParseSimSettings("devices=4;unplug.2=3;unplug=1;drift.1=-80;drift.3=+100.5;"
                                         "delay.31=.02;delay.01=0.5;scans=9");
    ASSERT_TRUE(result.settings) << result.badItem;
    const SimSettings& s = *result.settings;
    EXPECT_FALSE(s.pulseSeconds);
    struct Expected {
        std::uint32_t index;
        double drift;
        double delay;
        double unplug;
    };
    for (const auto [index, drift, delay, unplug] :
         {Expected{0, 0, 0, 1}, Expected{1, -80, 0.5, 1}, Expected{2, 0, 0, 3},
          Expected{3, 100.5, 0, 1}, Expected{31, 0, 0.02, 1}}) {
        // DeviceAt merges the shared settings with the index's own: scans=9 has to reach each
        // device tested, including index 31, which lies beyond the device count.
        const SimDeviceSettings device = s.DeviceAt(index);
        EXPECT_EQ(device.driftPpm, drift) << index;
        EXPECT_EQ(device.delaySeconds, delay) << index;
        EXPECT_EQ(device.unplugSeconds, unplug) << index;
        EXPECT_EQ(device.scanLimit, 9u) << index;
    }
}

TEST(SimSettings, toleratesBlanksEmptyItemsAndRepeatedKeys) {
    // The later devices=0 replaces devices=2, and zero is a valid count. The product id is read as
    // hexadecimal without a prefix too: 8141 gives 0x8141.
    const auto result = ParseSimSettings(" ; devices = 2 ;;pid=8141; devices=0;unplug=.5");
    ASSERT_TRUE(result.settings) << result.badItem;
    EXPECT_EQ(result.settings->devices, 0u);
    EXPECT_EQ(result.settings->device.productId, 0x8141u);
    EXPECT_EQ(result.settings->device.unplugSeconds, 0.5);
}

TEST(SimSettings, namesTheFirstBadItem) {
    // Several entries sit just past a limit: index 32 where 31 is accepted, 4294967296 where
    // 4294967295 is, and a drift of -1000000 ppm, at which a clock would have speed 0. A new key
    // or a changed range needs its own entries here.
    const char* const bad[] = {
        "scans=abc",
        "scans=-1",
        "scans=+5",
        "scans=",
        "devices=33",
        "devices=1.0",
        "pid=0x",
        "pid=xyz",
        "pid=0x100000000",
        "signal=square",
        "burst=0",
        "iostatus=4294967296",
        "iostatus=-1",
        "iostatus=0x1G",
        "unplug=-1",
        "unplug=abc",
        "unplug=1,5",
        "unplug=inf",
        "stats=",
        "drift.32=5",
        "drift.x=5",
        "drift.=5",
        "drift.-1=5",
        "drift=5",
        "drift.1=1000000",
        "drift.1=-1000000",
        "drift.1=--5",
        "drift.1=+-5",
        "drift.1=5ppm",
        "delay.1=-0.01",
        "delay.40=1",
        "unplug.1=abc",
        "unplug.1.5=1",
        "pulse=-1",
        "pulse=",
        "fail.ADC_SetConfig=x",
        "fail.CTR_StartOutputFreq=5,,6",
        "fail.Other=1",
        "colour=red",
        "ramp",
    };
    for (const char* item : bad) {
        // The bad item stands between two good ones, so the parser has to get past the first, stop
        // at the second and report its exact text without the separators.
        const auto result = ParseSimSettings(std::string("devices=2;") + item + ";signal=ramp");
        EXPECT_FALSE(result.settings) << item;
        EXPECT_EQ(result.badItem, item);
    }
}

// --- scans ----------------------------------------------------------------------------

TEST(SimScans, rampWordsFollowTheScanAndChannelLittleEndian) {
    SimScanSource source(SimSignal::Ramp);
    std::vector<std::uint8_t> bytes(3 * kSimScanBytes);
    // Scans 9361 to 9363 straddle the point where channel 0 wraps: 7 × 9362 = 65534 still fits in
    // 16 bits, while 7 × 9363 = 65541 becomes 5.
    source.Fill(9361, bytes, 200.0);
    EXPECT_EQ(bytes, RampBytes(9361, 3));
    // Scan 9362, channel 1: (7 × 9362 + 4099) mod 65536 = 0x1001, first word XOR 0x8000.
    const std::size_t at = kSimScanBytes + 4;
    // These literal bytes do not come from SimRampWord, so they fix the formula and the byte order
    // independently: 0x9001 is stored as 01 90, then 0x1001 as 01 10.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + 4),
              (std::vector<std::uint8_t>{0x01, 0x90, 0x01, 0x10}));
    // The integer division gives 9362, so this is scan 9363, the first past the wrap, and both
    // sides are 5. Word 1 is channel 0's second word, which carries no XOR.
    EXPECT_EQ(SimRampWord(65536 / 7 + 1, 1), static_cast<std::uint16_t>(7 * (65536 / 7 + 1)));
}

TEST(SimScans, waveGivesEachChannelItsOwnPlausibleSignal) {
    SimScanSource source(SimSignal::Wave);
    const std::size_t scans = 20000; // 20 s at 1000 Hz: the faster sines swing fully
    std::vector<std::uint8_t> bytes(scans * kSimScanBytes);
    source.Fill(0, bytes, 1000.0);
    struct Trace {
        double mean;
        int spread;
    };
    std::vector<Trace> traces;
    int swinging = 0;
    for (std::size_t n = 0; n < kSimChannels; ++n) {
        int low = 65535;
        int high = 0;
        double sum = 0;
        for (std::size_t k = 0; k < scans; ++k) {
            // Each channel takes four bytes per scan, two words, and the offset of 2 selects the
            // second word. Channel 3 of scan 2 is at 2 × 64 + 12 + 2 = 142.
            const std::size_t at = k * kSimScanBytes + 4 * n + 2;
            const int word = bytes[at] | bytes[at + 1] << 8;
            low = std::min(low, word);
            high = std::max(high, word);
            sum += word;
        }
        EXPECT_GT(low, 0) << "channel " << n << " clips at -5 V";
        EXPECT_LT(high, 65535) << "channel " << n << " clips at +5 V";
        EXPECT_GT(high - low, 0) << "channel " << n << " has no noise";
        // The comparison adds 1 or 0, counting the channels that swing by more than 3000 codes,
        // about 0.46 V of the 10 V range.
        swinging += high - low > 3000;
        traces.push_back({sum / scans, high - low});
    }
    EXPECT_GE(swinging, 4);
    // Each pair of channels is compared once. Two may share a mean or a spread, but not both to
    // within 20 codes, so that swapped channels can be told apart in a recording.
    for (std::size_t i = 0; i < traces.size(); ++i)
        for (std::size_t j = i + 1; j < traces.size(); ++j)
            EXPECT_TRUE(std::abs(traces[i].mean - traces[j].mean) > 20 ||
                        std::abs(traces[i].spread - traces[j].spread) > 20)
                << "channels " << i << " and " << j << " look alike";
}

// --- one device -----------------------------------------------------------------------

TEST(SimDevice, answersQueriesAndChecksTheConfigBlock) {
    SimDeviceSettings settings;
    // The id needs more than 16 bits, so a cut to 0x8042 on the way out would show.
    settings.productId = 0x18042;
    SimDevice device(settings);
    std::uint32_t pid = 0;
    // Outputs passed as null are skipped, so a caller can ask for just the values it wants.
    EXPECT_EQ(device.QueryInfo(&pid, nullptr, nullptr, nullptr, nullptr), kSimOk);
    EXPECT_EQ(pid, 0x18042u);
    char name[4];
    // Four bytes are exactly enough for the three letters and the terminating zero, which the
    // string built from `name` relies on.
    std::uint32_t nameSize = sizeof name;
    std::uint32_t counters = 0;
    EXPECT_EQ(device.QueryInfo(nullptr, &nameSize, name, nullptr, &counters), kSimOk);
    EXPECT_EQ(std::string(name), "SIM");
    EXPECT_EQ(counters, 1u);

    std::uint32_t size = 20;
    EXPECT_EQ(device.SetConfig(kConfig, &size), kSimOk);
    // The size must match exactly: one byte less or more is refused. The refusals are checked as
    // "not kSimOk", so the particular error code is left open.
    size = 19;
    EXPECT_NE(device.SetConfig(kConfig, &size), kSimOk);
    size = 21;
    EXPECT_NE(device.SetConfig(kConfig, &size), kSimOk);
    size = 20;
    EXPECT_NE(device.SetConfig(nullptr, &size), kSimOk);
    EXPECT_NE(device.SetConfig(kConfig, nullptr), kSimOk);
}

TEST(SimDevice, injectedFailuresAreReturnedEveryTime) {
    SimDeviceSettings settings;
    settings.failQueryDeviceInfo = 7;
    settings.failSetConfig = 4294967295u;
    settings.failStart = 12;
    SimDevice device(settings);
    Collector collector;
    std::uint32_t size = 20;
    // The second pass shows that these failures do not wear off, unlike the list for
    // StartOutputFreq, which is used up one entry per start.
    for (int i = 0; i < 2; ++i) {
        std::uint32_t pid = 0;
        EXPECT_EQ(device.QueryInfo(&pid, nullptr, nullptr, nullptr, nullptr), 7u);
        EXPECT_EQ(device.SetConfig(kConfig, &size), 4294967295u);
        EXPECT_EQ(device.StartAcquisition(640, collector.Sink()), 12u);
    }
    EXPECT_FALSE(device.Acquiring());
}

TEST(SimDevice, clockRefusesBadRequestsAndPlaysBackInjectedFailures) {
    SimDeviceSettings settings = Ramp(1000);
    settings.failStartOutputFreq = {5, 6};
    SimDevice device(settings);
    Collector collector;
    ASSERT_EQ(device.StartAcquisition(640, collector.Sink()), kSimOk);
    const double stop = 0.0;
    const double fast = 1e6;
    const double negative = -200.0;
    EXPECT_EQ(device.StartOutputFreq(0, &stop), kSimOk); // a stop consumes no failure
    EXPECT_EQ(device.StartOutputFreq(0, &fast), 5u);
    EXPECT_EQ(device.StartOutputFreq(0, &fast), 6u);
    // The injected list is used up by now, so these three refusals come from the arguments
    // themselves: a negative rate, a counter other than 0 and a null pointer.
    EXPECT_NE(device.StartOutputFreq(0, &negative), kSimOk);
    EXPECT_NE(device.StartOutputFreq(1, &fast), kSimOk);
    EXPECT_NE(device.StartOutputFreq(0, nullptr), kSimOk);
    EXPECT_FALSE(device.ClockRunning()) << "a failed or refused request started the clock";
    // No scan was produced because the clock never ran, so End succeeds and has no partial buffer
    // to hand over.
    EXPECT_EQ(device.EndAcquisition(nullptr), kSimOk);
    EXPECT_TRUE(collector.Sizes().empty());

    Collector running;
    ASSERT_EQ(device.StartAcquisition(640, running.Sink()), kSimOk);
    // A new acquisition does not bring the injected failures back: the same request that gave 5
    // and then 6 now succeeds.
    EXPECT_EQ(device.StartOutputFreq(0, &fast), kSimOk);
    EXPECT_TRUE(device.ClockRunning());
    // 1000 scans of 64 bytes fill exactly 100 buffers of 640, so the stream is complete before
    // End.
    EXPECT_TRUE(running.WaitForBuffers(100));
    EXPECT_EQ(device.EndAcquisition(nullptr), kSimOk);
    EXPECT_EQ(running.Bytes(), RampBytes(0, 1000));
}

// One way of cutting a stream: the first three fields are the input, the rest what must come of
// it. bufferSize × fullBuffers + lastSize must equal 64 × scans, or the case contradicts itself.
struct BufferCase {
    std::uint32_t bufferSize;
    std::uint64_t scans;
    std::uint32_t burst;
    std::size_t fullBuffers;
    std::uint32_t lastSize; // 0: no partial buffer at End
    std::size_t beforeEnd;  // buffers delivered before End
};

class SimDeviceBuffers : public testing::TestWithParam<BufferCase> {};

// Delivery is checked in two stages, before End and after it, because a held-back burst and a
// partial buffer come out only at End. The byte comparison then shows that no cut lost, repeated
// or reordered anything.
TEST_P(SimDeviceBuffers, streamIsCutIntoBuffersAndEndHandsOverTheRest) {
    const BufferCase c = GetParam();
    SimDeviceSettings settings = Ramp(c.scans);
    settings.burst = c.burst;
    SimDevice device(settings);
    Collector collector;
    ASSERT_EQ(device.StartAcquisition(c.bufferSize, collector.Sink()), kSimOk);
    StartFastClock(device);
    // Every scan is in a buffer by then, so whatever is not delivered yet waits for End.
    ASSERT_TRUE(WaitUntilProduced(device, c.scans));
    // An exact count straight after the wait demands that a scan is counted as produced only once
    // the buffers it completes have been handed over.
    EXPECT_EQ(collector.Sizes().size(), c.beforeEnd);
    EXPECT_EQ(device.EndAcquisition(nullptr), kSimOk);

    std::vector<std::uint32_t> expected(c.fullBuffers, c.bufferSize);
    if (c.lastSize)
        expected.push_back(c.lastSize);
    EXPECT_EQ(collector.Sizes(), expected);
    EXPECT_EQ(collector.Bytes(), RampBytes(0, c.scans));
}

// In the second case 51 × 64 = 3264 bytes make 32 buffers of 100 and a rest of 64. In the burst
// case 105 × 64 = 6720 bytes make ten buffers of 640 and 320 over; buffers go out in threes, so
// nine come before End, which adds the tenth and then the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimDeviceBuffers,
    testing::Values(BufferCase{640, 100, 1, 10, 0, 10},  // whole scans per buffer
                    BufferCase{100, 51, 1, 32, 64, 32},  // scans split across buffers
                    BufferCase{7, 3, 1, 27, 3, 27},      // odd size: words split too
                    BufferCase{640, 105, 3, 10, 320, 9}, // burst: the tenth is held back
                    BufferCase{512, 7, 1, 0, 448, 0}));  // never filled: only the partial

TEST(SimDevice, endReturnsOnlyWhenNoCallbackCanFollow) {
    // The second pass makes End report an error. It must stop the callbacks and release the sink
    // all the same, since a caller may free its buffers whatever End returned.
    for (const bool failEnd : {false, true}) {
        SimDeviceSettings settings;
        if (failEnd)
            settings.failEnd = 31;
        SimDevice device(settings);
        std::atomic<bool> ended{false};
        std::atomic<int> late{0};
        std::atomic<int> calls{0};
        std::mutex programMutex; // stands for the program's buffer mutex
        auto token = std::make_shared<char>();
        const std::weak_ptr<char> sinkHeld = token;
        ASSERT_EQ(device.StartAcquisition(256,
                                          [&, token](std::uint8_t*, std::uint32_t) {
                                              std::lock_guard lock(programMutex);
                                              // `ended` is set after End has returned, so any
                                              // callback that still gets here afterwards adds to
                                              // `late`.
                                              late += ended.load();
                                              ++calls;
                                          }),
                  kSimOk);
        // Drops the test's own reference, leaving the sink's copy as the sole owner. Without this
        // the weak pointer could not expire and the check after End would fail.
        token.reset();
        StartFastClock(device);
        // There is no scan limit here, so the stream is still flowing when End is called, which is
        // the moment under test.
        ASSERT_TRUE(WaitFor([&] { return calls >= 50; })) << "fewer than 50 buffers came";
        EXPECT_EQ(device.EndAcquisition(nullptr), failEnd ? 31u : kSimOk);
        ended = true;
        EXPECT_TRUE(sinkHeld.expired()) << "the device still holds the sink after End";
        EXPECT_EQ(late, 0) << "failEnd " << failEnd;
        EXPECT_FALSE(device.Acquiring());
        // The injected failure applies to ending a running acquisition; with nothing running the
        // answer is kSimNotRunning in both passes.
        EXPECT_EQ(device.EndAcquisition(nullptr), kSimNotRunning);
    }
}

TEST(SimDevice, closeEndsARunningAcquisitionWithoutTheRest) {
    // 50 scans of 64 bytes are 3200 bytes, exactly five buffers of 640, which is the number waited
    // for and compared below.
    SimDevice device(Ramp(50));
    Collector collector;
    ASSERT_EQ(device.StartAcquisition(640, collector.Sink()), kSimOk);
    StartFastClock(device);
    ASSERT_TRUE(collector.WaitForBuffers(5));
    device.Close();
    EXPECT_FALSE(device.Acquiring());
    EXPECT_TRUE(collector.SinkReleased());
    EXPECT_EQ(collector.Sizes(), std::vector<std::uint32_t>(5, 640));
    // The device can run again, counting scans afresh.
    Collector again;
    ASSERT_EQ(device.StartAcquisition(640, again.Sink()), kSimOk);
    StartFastClock(device);
    ASSERT_TRUE(again.WaitForBuffers(5));
    EXPECT_EQ(device.EndAcquisition(nullptr), kSimOk);
    EXPECT_EQ(again.Bytes(), RampBytes(0, 50));
}

TEST(SimDevice, aRunningDeviceIsEndedWhenDestroyed) {
    // Declared outside the inner block so that it outlives the device: the sink may be called
    // until the device's destructor has ended the acquisition.
    Collector collector;
    {
        SimDevice device(SimDeviceSettings{});
        ASSERT_EQ(device.StartAcquisition(640, collector.Sink()), kSimOk);
        StartFastClock(device);
        ASSERT_TRUE(collector.WaitForBuffers(1));
    }
    EXPECT_TRUE(collector.SinkReleased());
}

TEST(SimDevice, unpluggedDeviceStopsDeliveringAndEndSaysSo) {
    SimDeviceSettings settings;
    settings.unplugSeconds = 0.1;
    settings.ioStatus = 4294967295u;
    SimDevice device(settings);
    Collector collector;
    ASSERT_EQ(device.StartAcquisition(640, collector.Sink()), kSimOk);
    const double hz = 2000;
    ASSERT_EQ(device.StartOutputFreq(0, &hz), kSimOk);
    ASSERT_TRUE(collector.WaitForBuffers(1));
    ASSERT_TRUE(WaitFor([&] { return device.Unplugged(); })) << "never unplugged";
    // Taken after the unplug and before End, so comparing it with the sizes after End shows that
    // End added nothing.
    const auto sizes = collector.Sizes();
    std::uint32_t ioStatus = 0;
    EXPECT_EQ(device.EndAcquisition(&ioStatus), kSimUnplugged);
    EXPECT_EQ(ioStatus, 4294967295u);
    // 0.1 s at 2000 Hz is 200 scans, 20 buffers of 10 scans; nothing after, no partial at End.
    EXPECT_LE(sizes.size(), 20u);
    // The integer division drops an unfinished buffer: 10 scans fill one buffer, so 197 scans
    // would mean 19 buffers, with the last 7 scans never delivered.
    EXPECT_EQ(sizes.size(), device.ScansProduced() / 10);
    EXPECT_EQ(collector.Sizes(), sizes);
    EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end(), [](auto s) { return s == 640; }));
}

TEST(SimDevice, statsFileTellsWhatWasProducedAndDelivered) {
    const TempDir dir;
    SimDeviceSettings settings = Ramp(51);
    settings.statsPath = dir.File("stats.txt");
    SimDevice device(settings);
    Collector collector;
    ASSERT_EQ(device.StartAcquisition(100, collector.Sink()), kSimOk);
    StartFastClock(device);
    // 51 scans are 3264 bytes: 32 full buffers of 100 arrive while running, and End hands over the
    // last 64 bytes as the 33rd, which the stats line counts too.
    ASSERT_TRUE(collector.WaitForBuffers(32));
    EXPECT_EQ(device.EndAcquisition(nullptr), kSimOk);
    // Read while the device still exists, so the line must be written out by the time End returns,
    // not at destruction.
    std::ifstream stats(settings.statsPath);
    std::string line;
    std::getline(stats, line);
    EXPECT_EQ(line, "scans=51 buffers=33");
}

// --- the devices of a library ---------------------------------------------------------

TEST(SimLibrary, enumeratesFromTheSettingsAndReportsABadOneOnce) {
    std::vector<std::string> reports;
    SimLibrary library([&](std::string_view line) { reports.emplace_back(line); });
    library.Enumerate(nullptr);
    EXPECT_EQ(library.ResolveDeviceIndex(-2), 0);
    library.Enumerate("devices=3");
    // Index -2 asks for the first device and gives 0, or -1 when there is none. -1 is no such
    // wildcard: it resolves to -1 like an index past the end.
    EXPECT_EQ(library.ResolveDeviceIndex(-2), 0);
    EXPECT_EQ(library.ResolveDeviceIndex(2), 2);
    EXPECT_EQ(library.ResolveDeviceIndex(3), -1);
    EXPECT_EQ(library.ResolveDeviceIndex(-1), -1);
    EXPECT_EQ(library.ResolveDeviceIndex(32), -1);
    library.Enumerate("devices=0");
    EXPECT_EQ(library.ResolveDeviceIndex(-2), -1);
    EXPECT_EQ(library.Device(0), nullptr);

    // The same bad text is given twice and must be reported once, so a program that enumerates
    // repeatedly does not repeat the message. Until a good text comes, there are no devices.
    library.Enumerate("devices=2;burst=x");
    library.Enumerate("devices=2;burst=x");
    EXPECT_EQ(library.ResolveDeviceIndex(-2), -1);
    EXPECT_EQ(reports, std::vector<std::string>{"KELVOR_SIM: bad item \"burst=x\""});
    library.Enumerate("");
    EXPECT_EQ(library.ResolveDeviceIndex(-2), 0);
}

TEST(SimLibrary, aRunningDeviceOutlivesANewEnumeration) {
    SimLibrary library([](std::string_view) {});
    library.Enumerate("signal=ramp;scans=20");
    const auto running = library.Device(0);
    Collector collector;
    ASSERT_EQ(running->StartAcquisition(640, collector.Sink()), kSimOk);
    // The new settings ask for no devices, yet device 0 is acquiring and must stay reachable as
    // the same object. Its clock is started only afterwards, so it also has to keep its old signal
    // and scan limit.
    library.Enumerate("devices=0");
    EXPECT_EQ(library.Device(0), running);
    StartFastClock(*running);
    ASSERT_TRUE(collector.WaitForBuffers(2));
    EXPECT_EQ(running->EndAcquisition(nullptr), kSimOk);
    // Ending the acquisition is followed by another enumeration, and it is after this one that
    // device 0 must be gone.
    library.Enumerate("devices=0");
    EXPECT_EQ(library.Device(0), nullptr);
}

// The scans of a ramp stream in which channel 15 holds 65535 in both words, which the ramp never
// does (its two words differ by 0x8000).
std::vector<std::uint64_t> PulseScans(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint64_t> scans;
    // Channel 15 is the last four of a scan's 64 bytes, at offsets 60 to 63. The bound skips an
    // incomplete scan at the end of the stream.
    for (std::size_t at = 0; at + kSimScanBytes <= bytes.size(); at += kSimScanBytes)
        if (std::all_of(bytes.begin() + at + 60, bytes.begin() + at + 64,
                        [](std::uint8_t b) { return b == 0xFF; }))
            scans.push_back(at / kSimScanBytes);
    return scans;
}

// Drifts and delays far larger than a real device's, so that a scan clock that ignored either
// would put the pulse hundreds of scans away from where it is predicted. The start of each
// clock is known to within the call that starts it, which only widens the prediction; how far
// apart the clocks start does not matter.
TEST(SimLibrary, thePulseReachesEachDeviceAtItsNextScanOnItsOwnClock) {
    SimLibrary library([](std::string_view) {});
    library.Enumerate("devices=3;signal=ramp;pulse=0.3;drift.1=50000;delay.1=0.04;"
                      "drift.2=-30000;delay.2=0.07");
    const double hz = 10000;
    // The drifts as factors, 1 + ppm / 1000000: 50000 gives 1.05 and -30000 gives 0.97. These and
    // the delays below must be changed together with the settings text.
    const double speed[] = {1.0, 1.05, 0.97};
    const double delay[] = {0.0, 0.04, 0.07};
    using Clock = std::chrono::steady_clock;
    // Clock readings on both sides of the call that starts a device's clock; the true start lies
    // somewhere between them.
    struct Started {
        Clock::time_point before, after;
    };
    std::vector<Started> started;
    // Made at full size because a Collector holds a mutex and cannot be moved, and because each
    // sink keeps a pointer to its Collector.
    std::vector<Collector> collectors(3);
    for (std::int32_t n = 0; n < 3; ++n) {
        const auto device = library.Device(n);
        ASSERT_EQ(device->StartAcquisition(6400, collectors[n].Sink()), kSimOk);
        const auto before = Clock::now();
        ASSERT_EQ(device->StartOutputFreq(0, &hz), kSimOk);
        started.push_back({before, Clock::now()});
        // Apart, so that a pulse timed from each device's own start would be far off.
        std::this_thread::sleep_for(20ms);
    }
    // 4000 scans at nominal speed take 0.4 s, and scaling by the speed keeps that time for each
    // device, so all of them run past the pulse's end at 0.31 s.
    for (std::int32_t n = 0; n < 3; ++n)
        ASSERT_TRUE(WaitUntilProduced(*library.Device(n), 4000 * speed[n])) << n;
    for (std::int32_t n = 0; n < 3; ++n)
        ASSERT_EQ(library.Device(n)->EndAcquisition(nullptr), kSimOk);

    // The pulse begins 0.3 s after device 0's clock started; scans count from each clock's
    // start plus its delay, at its own speed.
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    for (std::size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const double scansPerSecond = hz * speed[n];
        // The earliest case pairs device 0's earliest start with this device's latest. If device 1
        // started exactly 20 ms after device 0, the pulse would come 0.3 - 0.02 - 0.04 = 0.24 s
        // into its scans, at 10500 scans per second around scan 2520.
        const double earliest = seconds(started[0].before - started[n].after) + 0.3 - delay[n];
        const double latest = seconds(started[0].after - started[n].before) + 0.3 - delay[n];
        const auto pulse = PulseScans(collectors[n].Bytes());
        ASSERT_FALSE(pulse.empty());
        EXPECT_GE(static_cast<double>(pulse.front()), std::floor(earliest * scansPerSecond) - 1);
        EXPECT_LE(static_cast<double>(pulse.front()), std::floor(latest * scansPerSecond) + 1);
        // 10 ms of scans, one after another.
        const auto length = static_cast<double>(pulse.size());
        // The count follows each device's own speed: about 105 scans for device 1 and 97 for
        // device 2, with one more allowed depending on where the pulse falls between scans.
        EXPECT_GE(length, std::floor(0.01 * scansPerSecond));
        EXPECT_LE(length, std::floor(0.01 * scansPerSecond) + 1);
        // Scan numbers without a gap span exactly their count: 3000 to 3099 is 100 scans. A second
        // pulse or a hole would make the span larger.
        EXPECT_EQ(pulse.back() - pulse.front() + 1, pulse.size());
    }
    // Device 0 started the pulse's time itself, so its first pulse scan is exact.
    EXPECT_EQ(PulseScans(collectors[0].Bytes()).front(), 3000u);
}

TEST(SimLibrary, oneDeviceUnpluggedLeavesTheOthersRunning) {
    SimLibrary library([](std::string_view) {});
    // Device 1 goes after 0.05 s, while the general 100 s lies far beyond the test, so the others
    // have an unplug time set but do not reach it.
    library.Enumerate("devices=3;unplug=100;unplug.1=0.05");
    const double hz = 2000;
    std::vector<Collector> collectors(3);
    for (std::int32_t n = 0; n < 3; ++n) {
        ASSERT_EQ(library.Device(n)->StartAcquisition(640, collectors[n].Sink()), kSimOk);
        ASSERT_EQ(library.Device(n)->StartOutputFreq(0, &hz), kSimOk);
    }
    ASSERT_TRUE(WaitFor([&] { return library.Device(1)->Unplugged(); }));
    const std::size_t unpluggedAfter = collectors[1].Sizes().size();
    // The others go on delivering after device 1 is gone.
    for (std::int32_t n : {0, 2}) {
        // Counted after device 1 has gone, so the five further buffers must be new ones; at 2000
        // Hz a buffer of 10 scans takes 5 ms.
        const std::size_t before = collectors[n].Sizes().size();
        EXPECT_TRUE(collectors[n].WaitForBuffers(before + 5)) << n;
        EXPECT_FALSE(library.Device(n)->Unplugged()) << n;
    }
    EXPECT_EQ(library.Device(0)->EndAcquisition(nullptr), kSimOk);
    EXPECT_EQ(library.Device(1)->EndAcquisition(nullptr), kSimUnplugged);
    EXPECT_EQ(library.Device(2)->EndAcquisition(nullptr), kSimOk);
    // The count has not moved since the unplug, so ending the lost device handed over no partial
    // buffer.
    EXPECT_EQ(collectors[1].Sizes().size(), unpluggedAfter);
}

} // namespace
