// One simulated device: its counter clock, and while acquisition runs, its own
// thread that produces scans at the clock's rate and hands full buffers to a sink.
#pragma once

#include "SimPulse.h"
#include "SimScans.h"
#include "SimSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Status codes, Windows error numbers as a vendor's library would return them.
inline constexpr std::uint32_t kSimOk = 0;
inline constexpr std::uint32_t kSimOutOfMemory = 8;
inline constexpr std::uint32_t kSimNotRunning = 21;
inline constexpr std::uint32_t kSimNoDevice = 55;
inline constexpr std::uint32_t kSimInvalidParameter = 87;
inline constexpr std::uint32_t kSimBusy = 170;
// ADC_BulkContinuousEnd after the device was unplugged (unplug=SECONDS): "device not connected".
inline constexpr std::uint32_t kSimUnplugged = 1167;

inline constexpr std::uint32_t kSimConfigSize = 20;

// Called on the acquisition thread with each buffer; the bytes are valid during the call only.
using SimBufferSink = std::function<void(std::uint8_t* buffer, std::uint32_t size)>;

class SimDevice {
public:
    // The pulse, when given, is shared by the devices of one library.
    explicit SimDevice(SimDeviceSettings settings, std::shared_ptr<SimPulse> pulse = nullptr);
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // Null is accepted for every output. The name is cut to fit *nameSize (with its zero).
    std::uint32_t QueryInfo(std::uint32_t* productId, std::uint32_t* nameSize, char* name,
                            std::uint32_t* digitalBytes, std::uint32_t* counters) const;
    std::uint32_t SetConfig(const std::uint8_t* config, const std::uint32_t* configSize) const;
    // Counter 0 is the scan clock: hz > 0 starts it or changes its rate, 0 stops it.
    std::uint32_t StartOutputFreq(std::int32_t counter, const double* hz);
    std::uint32_t StartAcquisition(std::uint32_t bufferSize, SimBufferSink sink);
    // Hands over what was filled, then returns when the sink can no longer be called.
    std::uint32_t EndAcquisition(std::uint32_t* ioStatus);
    // Ends a running acquisition without handing over the unfinished buffer; stops the clock.
    void Close();
    bool Acquiring() const { return acquiring_.load(); }
    // Scans this acquisition has put into its buffers so far. Once it reaches the scan limit,
    // no buffer comes before End.
    std::uint64_t ScansProduced() const { return produced_.load(std::memory_order_acquire); }
    // The scan clock runs: counter 0 was started and not stopped since.
    bool ClockRunning() const;
    // This acquisition has reached the moment of unplug=SECONDS and will deliver nothing more.
    bool Unplugged() const { return unplugged_.load(std::memory_order_acquire); }

private:
    using Time = std::chrono::steady_clock::time_point;

    // Scans due = base + (now - start) × rate × speed while running; frozen at base while
    // stopped. Speed is the clock's error (drift.N); the scans' signals follow the rate asked for.
    struct ScanClock {
        bool running = false;
        double rate = 0.0;
        double speed = 1.0;
        Time start{};
        std::uint64_t base = 0;
    };
    struct Run;

    static std::uint64_t ScansDue(const ScanClock& clock, Time at);
    static std::optional<Time> TimeOfScan(const ScanClock& clock, std::uint64_t scan);
    static void StopClock(ScanClock& clock, Time at);
    // Called with mutex_ held.
    void StopScanClock(Time at);
    void UpdatePulse(Run& run) const;

    void Acquire(Run& run);
    std::optional<Time> NextWake(const Run& run) const;
    void Produce(Run& run, std::uint64_t scans, double rate);
    bool StopRun(bool handOver);
    bool OnAcquisitionThread() const;

    const SimDeviceSettings settings_;
    const std::shared_ptr<SimPulse> pulse_;
    // Serialises starting and ending acquisition, so that End returns only after the join.
    std::mutex controlMutex_;
    std::unique_ptr<Run> run_; // guarded by controlMutex_
    std::thread thread_;       // guarded by controlMutex_
    std::atomic<bool> acquiring_{false};
    std::atomic<std::uint64_t> produced_{0};
    std::atomic<bool> unplugged_{false};
    std::atomic<std::thread::id> acquisitionThreadId_{};
    // Guards the clock, the stop request and the count of injected clock failures; the
    // acquisition thread waits on wake_ with it, and never calls the sink while holding it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    ScanClock clock_;
    bool stopRequested_ = false;
    bool handOverAtStop_ = false;
    std::size_t clockFailuresUsed_ = 0;
};
