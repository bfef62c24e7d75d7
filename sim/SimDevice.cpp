/*
 * Simulates a device whose scans fall due by the host's steady clock. Callers set the clock's rate
 * and start an acquisition; its thread works out how many scans are due, generates them in blocks,
 * copies them into buffers and passes full buffers to the sink. The clock and the stop request are
 * shared under mutex_, while controlMutex_ covers starting and ending a run and is taken first
 * where both are needed. Clock and acquisition may start in either order, but ending the
 * acquisition stops the clock too.
 */
#include "SimDevice.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using Seconds = std::chrono::duration<double>;

constexpr std::string_view kDeviceName = "SIM-16AI";
// Scans generated per step: the thread looks at stop requests between steps.
constexpr std::uint64_t kScansPerStep = 65536;
// One stage block is 1024 × 64 bytes = 64 KiB, so a full step of 65536 scans takes 64 rounds in
// Produce.
constexpr std::size_t kStageScans = 1024;
// Waits beyond this are no waits at all (a clock slower than one scan in decades).
constexpr double kLongestWaitSeconds = 1e9;
// Keeps the conversion from double in ScansDue within 64 bits, whatever the rate.
constexpr double kMostScans = 1e18;

// The largest 64-bit value has 20 digits, so to_chars cannot run out of room. Unlike stream output
// of a number, it adds no digit grouping from a locale.
std::string Decimal(std::uint64_t value) {
    char digits[24];
    return {digits, std::to_chars(digits, digits + sizeof digits, value).ptr};
}

// Truncating means the file tells of the latest run only. A file that cannot be opened goes
// unnoticed and does not change the status of the call that ended the run.
void WriteStats(const std::string& path, std::uint64_t scans, std::uint64_t buffers) {
    if (path.empty())
        return;
    std::ofstream(path, std::ios::trunc)
        << "scans=" + Decimal(scans) + " buffers=" + Decimal(buffers) + "\n";
}

// Channel 15 at full scale in both its words, in the scans of `block` that the pulse reaches.
void MarkPulse(std::uint64_t firstScan, std::span<std::uint8_t> block, std::uint64_t pulseFirst,
               std::uint64_t pulseEnd) {
    const std::uint64_t scans = block.size() / kSimScanBytes;
    // Both ranges are half-open, and an empty overlap skips the loop, as with the initial pulse
    // [0, 0). For a block of 50 scans from scan 100 and a pulse [120, 130), scan 120 gets its last
    // four bytes set at offset 21 × 64 - 4 = 1340.
    const std::uint64_t from = std::max(firstScan, pulseFirst);
    const std::uint64_t to = std::min(firstScan + scans, pulseEnd);
    for (std::uint64_t scan = from; scan < to; ++scan)
        std::memset(block.data() + (scan - firstScan + 1) * kSimScanBytes - 4, 0xFF, 4);
}

} // namespace

// The acquisition thread's own state: touched only by that thread while it runs.
struct SimDevice::Run {
    // Allocates the buffers and the stage up front, so that running out of memory shows in
    // StartAcquisition and not on the thread.
    Run(const SimDeviceSettings& settings, std::uint32_t size, SimBufferSink bufferSink)
        : bufferSize(size), sink(std::move(bufferSink)), source(settings.signal),
          buffers(settings.burst, std::vector<std::uint8_t>(size)),
          stage(kStageScans * kSimScanBytes) {}

    const std::uint32_t bufferSize;
    const SimBufferSink sink;
    SimScanSource source;
    std::vector<std::vector<std::uint8_t>> buffers; // burst=N holds N filled buffers back
    std::vector<std::uint8_t> stage;
    std::size_t current = 0;  // the buffer being filled
    // Below bufferSize whenever Append is not at work, since a buffer that becomes full resets it
    // at once.
    std::uint32_t filled = 0; // its bytes so far
    std::uint64_t scanLimit = UINT64_MAX;
    std::optional<Time> unplugAt;
    // The scans taken while the pulse is on: [pulseFirst, pulseEnd).
    std::uint64_t pulseFirst = 0;
    std::uint64_t pulseEnd = 0;
    std::uint64_t scans = 0;
    std::uint64_t delivered = 0;
    bool unplugged = false;

    void Deliver(std::size_t index, std::uint32_t size) {
        sink(buffers[index].data(), size);
        ++delivered;
    }

    // Buffers need not hold whole scans. With 100-byte buffers the second 64-byte scan is split:
    // 36 bytes complete the first buffer, 28 begin the next.
    void Append(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const auto take = std::min<std::size_t>(bufferSize - filled, bytes.size());
            std::memcpy(buffers[current].data() + filled, bytes.data(), take);
            filled += static_cast<std::uint32_t>(take);
            bytes = bytes.subspan(take);
            if (filled == bufferSize)
                BufferFilled();
        }
    }

    // Holds full buffers back until the last of the burst is full, then delivers them in order.
    // With burst=3 the first two calls only move on and the third delivers three; with burst=1
    // each full buffer goes out at once.
    void BufferFilled() {
        filled = 0;
        if (++current < buffers.size())
            return;
        current = 0;
        for (std::size_t i = 0; i < buffers.size(); ++i)
            Deliver(i, bufferSize);
    }

    // For the end of a run: first the full buffers still held back by an unfinished burst, then
    // the partial one with its real size. It resets nothing, so a second call would deliver the
    // same bytes again.
    void HandOverRest() {
        for (std::size_t i = 0; i < current; ++i)
            Deliver(i, bufferSize);
        if (filled > 0)
            Deliver(current, filled);
    }
};

SimDevice::SimDevice(SimDeviceSettings settings, std::shared_ptr<SimPulse> pulse)
    : settings_(std::move(settings)), pulse_(std::move(pulse)) {
    // A drift of 100 ppm gives a speed of 1.0001. This reads settings_ because the parameter has
    // been moved from.
    clock_.speed = 1.0 + settings_.driftPpm * 1e-6;
}

// Close joins the acquisition thread; destroying a std::thread that is still joinable would end
// the process.
SimDevice::~SimDevice() {
    Close();
}

std::uint32_t SimDevice::QueryInfo(std::uint32_t* productId, std::uint32_t* nameSize, char* name,
                                   std::uint32_t* digitalBytes, std::uint32_t* counters) const {
    if (settings_.failQueryDeviceInfo)
        return *settings_.failQueryDeviceInfo;
    if (productId)
        *productId = settings_.productId;
    // On entry *nameSize is the room in name, on return the full length without the zero, even
    // when the name was cut. With room for 5 the caller gets "SIM-" and a zero, and *nameSize
    // becomes 8.
    if (nameSize) {
        if (name && *nameSize > 0) {
            const auto length = std::min<std::size_t>(kDeviceName.size(), *nameSize - 1);
            std::memcpy(name, kDeviceName.data(), length);
            name[length] = '\0';
        }
        *nameSize = static_cast<std::uint32_t>(kDeviceName.size());
    }
    if (digitalBytes)
        *digitalBytes = 0;
    if (counters)
        *counters = 1;
    return kSimOk;
}

// Only the size is checked; the bytes of the configuration have no effect on the simulation.
std::uint32_t SimDevice::SetConfig(const std::uint8_t* config,
                                   const std::uint32_t* configSize) const {
    if (settings_.failSetConfig)
        return *settings_.failSetConfig;
    if (!config || !configSize || *configSize != kSimConfigSize)
        return kSimInvalidParameter;
    return kSimOk;
}

std::uint32_t SimDevice::StartOutputFreq(std::int32_t counter, const double* hz) {
    if (counter != 0 || !hz || std::isnan(*hz))
        return kSimInvalidParameter;
    const double rate = *hz;
    {
        std::lock_guard lock(mutex_);
        const Time now = std::chrono::steady_clock::now();
        // Stopping comes before the injected failures, so it neither fails through them nor uses
        // one up.
        if (rate == 0.0) {
            StopScanClock(now);
        } else {
            // One code is used per call with a non-zero rate: with the list 5,6 the first two
            // calls return 5 and 6, and the third reaches the clock.
            if (clockFailuresUsed_ < settings_.failStartOutputFreq.size())
                return settings_.failStartOutputFreq[clockFailuresUsed_++];
            if (rate < 0.0 || !std::isfinite(rate))
                return kSimInvalidParameter;
            // Banks the scans due at the old rate before start and rate change. After 2 s at 1000
            // Hz base is 2000; half a second into a new rate of 500 Hz, 2250 are due.
            clock_.base = ScansDue(clock_, now);
            if (clock_.running) {
                // A new rate keeps a start delay that has not passed yet.
                clock_.start = std::max(now, clock_.start);
            } else {
                clock_.start = now + std::chrono::ceil<std::chrono::nanoseconds>(Seconds(
                                         std::min(settings_.delaySeconds, kLongestWaitSeconds)));
                // Only a change from stopped to running is reported, since SimPulse counts running
                // clocks and a mere change of rate must not count twice.
                if (pulse_)
                    pulse_->ClockStarted(now);
            }
            clock_.rate = rate;
            clock_.running = true;
        }
    }
    // The acquisition thread may be asleep until a time worked out from the old clock, or without
    // a time at all; it has to work it out again.
    wake_.notify_all();
    return kSimOk;
}

std::uint32_t SimDevice::StartAcquisition(std::uint32_t bufferSize, SimBufferSink sink) {
    if (settings_.failStart)
        return *settings_.failStart;
    if (bufferSize == 0 || !sink)
        return kSimInvalidParameter;
    std::lock_guard control(controlMutex_);
    // run_ stays set until End or Close, even after an unplug, so a new start is refused until
    // then.
    if (run_)
        return kSimBusy;
    try {
        auto run = std::make_unique<Run>(settings_, bufferSize, std::move(sink));
        run->scanLimit = settings_.scanLimit.value_or(UINT64_MAX);
        {
            std::lock_guard lock(mutex_);
            const Time now = std::chrono::steady_clock::now();
            stopRequested_ = false;
            produced_.store(0, std::memory_order_relaxed);
            unplugged_.store(false, std::memory_order_relaxed);
            // Scans count from the start of acquisition, whether or not the clock runs yet (or
            // waits out its start delay).
            clock_.base = 0;
            // Time the clock ran before this moment no longer counts, while a start delay still to
            // come is kept.
            clock_.start = std::max(now, clock_.start);
            if (settings_.unplugSeconds && *settings_.unplugSeconds < kLongestWaitSeconds)
                run->unplugAt = now + std::chrono::ceil<std::chrono::nanoseconds>(
                                          Seconds(*settings_.unplugSeconds));
        }
        // The thread refers to the Run object itself, which stays in place when the pointer moves
        // into run_. If the thread cannot be started, run_ is still empty and a later start is
        // possible.
        thread_ = std::thread([this, active = run.get()] { Acquire(*active); });
        run_ = std::move(run);
    } catch (const std::bad_alloc&) {
        return kSimOutOfMemory;
    } catch (const std::system_error&) {
        return kSimOutOfMemory;
    }
    acquiring_ = true;
    return kSimOk;
}

std::uint32_t SimDevice::EndAcquisition(std::uint32_t* ioStatus) {
    // The sink calling End would join its own thread.
    if (OnAcquisitionThread())
        return kSimBusy;
    std::lock_guard control(controlMutex_);
    if (!run_)
        return kSimNotRunning;
    const bool unplugged = StopRun(true);
    if (ioStatus)
        *ioStatus = settings_.ioStatus;
    // An injected failure replaces only the status, kSimUnplugged included: the run has ended and
    // *ioStatus is written by now.
    if (settings_.failEnd)
        return *settings_.failEnd;
    return unplugged ? kSimUnplugged : kSimOk;
}

// On the acquisition thread this does nothing, as the thread would have to join itself. Otherwise
// mutex_ is taken only after StopRun, which locks it too.
void SimDevice::Close() {
    if (OnAcquisitionThread())
        return;
    std::lock_guard control(controlMutex_);
    if (run_)
        StopRun(false);
    std::lock_guard lock(mutex_);
    StopScanClock(std::chrono::steady_clock::now());
}

bool SimDevice::ClockRunning() const {
    std::lock_guard lock(mutex_);
    return clock_.running;
}

// The stored id is the empty one while no acquisition thread is active, and that equals no running
// thread's id.
bool SimDevice::OnAcquisitionThread() const {
    return acquisitionThreadId_.load() == std::this_thread::get_id();
}

// Called with controlMutex_ held and a run going; true when the device had been unplugged.
bool SimDevice::StopRun(bool handOver) {
    {
        std::lock_guard lock(mutex_);
        // Stopping the clock first freezes the number of scans due at the moment of the request,
        // so the thread has a fixed end to work towards.
        StopScanClock(std::chrono::steady_clock::now());
        stopRequested_ = true;
        handOverAtStop_ = handOver;
    }
    wake_.notify_all();
    // The thread needs mutex_ to finish, so the lock is released before this. After the join its
    // plain fields in run_ can be read without a lock.
    thread_.join();
    acquiring_ = false;
    const bool unplugged = run_->unplugged;
    WriteStats(settings_.statsPath, run_->scans, run_->delivered);
    run_.reset();
    return unplugged;
}

// Counts whole scans only: at 1000 Hz and speed 1, 2.5 ms after start gives base + 2. Before
// start, as during a delay, it is base.
std::uint64_t SimDevice::ScansDue(const ScanClock& clock, Time at) {
    if (!clock.running || at <= clock.start)
        return clock.base;
    const double scans = std::floor(Seconds(at - clock.start).count() * clock.rate * clock.speed);
    return clock.base + static_cast<std::uint64_t>(std::min(scans, kMostScans));
}

// The reverse of ScansDue: at 1000 Hz, speed 1 and base 0, scan 64 is due 64 ms after start.
// Rounding up avoids waking just before the scan is due. None means too far off to wait for.
std::optional<SimDevice::Time> SimDevice::TimeOfScan(const ScanClock& clock, std::uint64_t scan) {
    if (!clock.running || scan <= clock.base)
        return clock.start;
    const double seconds = static_cast<double>(scan - clock.base) / (clock.rate * clock.speed);
    if (seconds > kLongestWaitSeconds)
        return std::nullopt;
    return clock.start + std::chrono::ceil<std::chrono::nanoseconds>(Seconds(seconds));
}

void SimDevice::StopClock(ScanClock& clock, Time at) {
    // Must come first, since ScansDue reads the start and running values that the next two lines
    // overwrite.
    clock.base = ScansDue(clock, at);
    clock.start = at;
    clock.running = false;
}

void SimDevice::StopScanClock(Time at) {
    if (clock_.running && pulse_)
        pulse_->ClockStopped();
    StopClock(clock_, at);
}

// The scans of the pulse on the clock as it runs now; kept when the pulse ended before the
// clock's start, since then it belongs to the clock's earlier stretch or to none.
void SimDevice::UpdatePulse(Run& run) const {
    const auto start = pulse_ ? pulse_->Start() : std::nullopt;
    if (!start || !clock_.running || *start + SimPulse::Length <= clock_.start)
        return;
    // Recomputed before each step because a new rate moves the scan numbers. At 1000 Hz a pulse
    // that began 4 ms before the clock's start covers its remaining 6 ms, [base, base + 6).
    run.pulseFirst = ScansDue(clock_, *start);
    run.pulseEnd = ScansDue(clock_, *start + SimPulse::Length);
}

// Each turn compares the scans due with those made, then produces one step, ends or sleeps.
// Nothing is carried over from the clock between turns, so a change of rate or a stop takes effect
// at the next one.
void SimDevice::Acquire(Run& run) {
    acquisitionThreadId_ = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    std::optional<std::uint64_t> lastScan; // set by a stop request: where production ends
    for (;;) {
        const Time now = std::chrono::steady_clock::now();
        const bool pastUnplug = run.unplugAt && now >= *run.unplugAt;
        // After the unplug the clock is read as of that moment, so scans due before it are still
        // made and later ones are not.
        std::uint64_t due =
            std::min(ScansDue(clock_, pastUnplug ? *run.unplugAt : now), run.scanLimit);
        if (stopRequested_ && !lastScan) {
            // Catch up on what came due before the stop, but never more than one buffer:
            // a clock faster than the thread can generate must not hold End up.
            const std::uint64_t oneBuffer = run.bufferSize / kSimScanBytes + 1;
            // Set once, so the allowance does not grow turn by turn. With 4096-byte buffers it is
            // 4096 / 64 + 1 = 65 scans; without a handover nothing more is made.
            lastScan = handOverAtStop_ ? std::min(due, run.scans + oneBuffer) : run.scans;
        }
        if (lastScan)
            due = std::min(due, *lastScan);
        if (due > run.scans) {
            UpdatePulse(run);
            const std::uint64_t count = std::min(due - run.scans, kScansPerStep);
            // Copied under the lock, as another thread may change the clock while Produce runs.
            // The lock is dropped there so that the sink can itself call methods that take mutex_.
            const double rate = clock_.rate;
            lock.unlock();
            Produce(run, count, rate);
            lock.lock();
            continue;
        }
        // Reached only when no due scan is left. It comes before the plain stop check so that a
        // stop after the unplug still reports it; the thread then stays until the stop request.
        if (pastUnplug) {
            run.unplugged = true;
            unplugged_.store(true, std::memory_order_release);
            wake_.wait(lock, [this] { return stopRequested_; });
            break;
        }
        if (stopRequested_)
            break;
        // No predicate is needed: a wake without cause only leads to another look at the clock.
        if (const auto wake = NextWake(run))
            wake_.wait_until(lock, *wake);
        else
            wake_.wait(lock);
    }
    const bool handOver = handOverAtStop_ && !run.unplugged;
    lock.unlock();
    if (handOver)
        run.HandOverRest();
    // Cleared only after the last sink call, so a sink calling End up to then gets kSimBusy. A
    // later thread may be given the same id and must not be taken for this one.
    acquisitionThreadId_ = std::thread::id();
}

// The moment the current buffer will be full, or the device unplugged; none: wait for a change.
std::optional<SimDevice::Time> SimDevice::NextWake(const Run& run) const {
    std::optional<Time> wake = run.unplugAt;
    if (clock_.running && run.scans < run.scanLimit) {
        // Rounds up to whole scans: with 4096-byte buffers and 100 bytes filled, 3996 are missing,
        // which takes 63 scans. The scan limit may come sooner, and then the thread wakes for
        // that.
        const std::uint64_t missing =
            (run.bufferSize - run.filled + kSimScanBytes - 1) / kSimScanBytes;
        const auto full = TimeOfScan(clock_, std::min(run.scans + missing, run.scanLimit));
        if (full && (!wake || *full < *wake))
            wake = full;
    }
    return wake;
}

void SimDevice::Produce(Run& run, std::uint64_t scans, double rate) {
    while (scans > 0) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(scans, kStageScans));
        const std::span<std::uint8_t> block(run.stage.data(), count * kSimScanBytes);
        run.source.Fill(run.scans, block, rate);
        // Has to come between Fill, which would overwrite the mark, and Append, which copies the
        // block away.
        MarkPulse(run.scans, block, run.pulseFirst, run.pulseEnd);
        run.scans += count;
        scans -= count;
        run.Append(block);
        // Published after Append, so whoever reads this count knows that those scans have reached
        // the buffers.
        produced_.store(run.scans, std::memory_order_release);
    }
}
