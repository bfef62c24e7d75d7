// The state of logging runs that the window's handlers, the device library's callback and
// the drain share. One instance per process, from FormCreate to FormDestroy.
#pragma once

#include "Application.h"
#include "Envelope.h"
#include "ScanRows.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QWidget;
class TLogFile;

// Delivered buffers, oldest first; each entry holds one buffer's bytes as delivered.
using BufferList = std::vector<std::string>;

// The options of unattended runs, set once from the command line; every run takes them.
struct RunSettings {
    // Run limits; 0: none. The smaller of the two counts when both are given.
    std::int64_t Scans = 0;
    std::int64_t DurationMs = 0;
    // Interval of "Logged N scans." without a display; 0: none.
    std::int64_t StatusMs = 0;
    std::int64_t SyncMs = 1000;
    std::int64_t SplitMs = 0;
};

// Scans in `ms` milliseconds at `rate`: at least one for any time; 0 for no time or no rate.
std::int64_t ScansIn(std::int64_t ms, std::int32_t rate);
// Scans a run at `rate` may log under `settings`: the smaller of SCANS and rate × DURATION;
// 0 when neither applies.
std::int64_t RunScanLimit(const RunSettings& settings, std::int32_t rate);

struct LoggingState {
    LoggingState();
    ~LoggingState();
    LoggingState(const LoggingState&) = delete;
    LoggingState& operator=(const LoggingState&) = delete;

    // The library's index of the device in use, -1 while none is held.
    std::int32_t DeviceIndex = -1;
    // The analog-input configuration block, built once and only read afterwards.
    std::vector<std::uint8_t> AdcConfig;
    // The open log file during a run, else null.
    std::unique_ptr<TLogFile> LogStream;

    // Guards IncomingBuffers: which list it names and that list's contents. Held only to
    // append one buffer or to swap the two list pointers.
    std::mutex BufferMutex;
    // The two lists; the pointers trade places so the drain takes the backlog without copying.
    std::array<BufferList, 2> BufferLists;
    BufferList* IncomingBuffers = &BufferLists[0];
    // The drain's backlog; user-interface thread only, empty between drains.
    BufferList* WorkBuffers = &BufferLists[1];
    // Where a drain spread over several idle passes goes on: the buffer of WorkBuffers and the
    // byte in it; and the number of buffers that drain took. User-interface thread only.
    std::size_t ResumeBuffer = 0;
    std::size_t ResumeOffset = 0;
    std::size_t DrainCount = 0;
    // The rows of one drain; user-interface thread only, empty between drains.
    ::PendingRows PendingRows;

    // The scan being assembled, the time column and the scan count of the current run.
    ScanState Scan;
    // The value texts under the regional decimal separator; rebuilt when it changes.
    VoltsText Volts;
    // What the live view draws: every scan of the run folded by the drain.
    TEnvelope Envelope;
    // Whether this run has reported a failed write of the log file already.
    bool WriteFailureReported = false;

    // When the drain last took buffers, or the run started; user-interface thread only.
    std::chrono::steady_clock::time_point LastDataAt{};
    std::chrono::system_clock::time_point LastDataTime{};
    // How long the device may deliver nothing before the run says so, set at Start; and
    // whether it has said so since the last buffer.
    std::chrono::milliseconds SilenceLimit{};
    bool DeviceSilent = false;

    RunSettings Settings;
    // This run's limit (0: none) and the scans it has cut so far, counted past 32 bits.
    std::int64_t ScanLimit = 0;
    std::int64_t RunScans = 0;
    // Splitting: scans per file (0: one file), the first file's name, the number of the file open
    // now and the run's scan it began with.
    std::int64_t SplitEvery = 0;
    std::string FirstFileName;
    std::int64_t FileNumber = 1;
    std::int64_t FileFirstScan = 0;
    // The run's start in milliseconds since midnight, for the first row of each later file.
    std::int64_t StartMsOfDay = 0;
    // Set when the run ends on a fault: the behind monitor's stop, an error at its end.
    bool RunFault = false;

    // The window the callback wakes; written before acquisition starts, then only read.
    QWidget* NotifyWindow = nullptr;
    // Item index of the behind monitor taken at Start: 0, 1, 2, or -1 for none.
    std::int32_t BehindMode = 0;

    // The window's idle handlers bound to it, set once by FormCreate; the idle slot holds
    // a pointer to one of them.
    IdleHook DrainHook{};
    IdleHook AutoStartHook{};
};

// The process's logging state; null before FormCreate and after FormDestroy.
extern std::unique_ptr<LoggingState> Logging;
