// What every file format of a logging run implements: the file of one run, or of one part of a
// split run, taking batches of whole scans in order.
#pragma once

#include "CalcValues.h"
#include "ChannelColumns.h"
#include "DeviceInRun.h"
#include "ScanCut.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class VoltsText;
class QuantityText;

// What a recorder tells the run: a status line to show as it is, or a failure that the run
// shows only the first time of its kind. A failure of storage (data that may not have reached
// the disk) also makes the run incomplete.
enum class RecorderNews { Status, WriteFailure, StorageFailure };
using RecorderReport = std::function<void(RecorderNews news, std::string_view line)>;

struct RecorderSetup {
    std::string FileName;
    std::int32_t Rate = 0;
    std::int32_t DeviceIndex = -1;
    std::uint32_t ProductId = 0;
    // How often written data is flushed to storage; 0: only when the file closes.
    std::chrono::milliseconds SyncInterval{1000};
    // The value texts of CSV rows under the regional decimal separator; outlives the recorder.
    const VoltsText* Volts = nullptr;
    // Set when the run's channels are described: the columns logged and their CSV texts, which
    // take the place of Volts; outlives the recorder.
    const QuantityText* Quantities = nullptr;
    std::vector<ChannelColumn> Columns = VoltColumns();
    // The channels a recording keeps, as a setup describes them: those that are on, in order;
    // empty without a setup.
    std::vector<ChannelColumn> Channels = {};
    RecorderReport Report;
    // The calculated channels, worked out for each batch before the recorder takes it; a
    // recording keeps their values beside the codes. Outlives the recorder.
    const TCalcValues* Calculated = nullptr;
    // The file was named by someone else: it must be a regular file that holds a log already or
    // nothing, never reached through a symbolic link.
    bool GuardFile = false;
    // Set when the file is one device's part of a run of several devices; unset, the file is
    // what a run of one device makes.
    std::optional<DeviceInRun> Device = {};
};

// When the file's first scan was taken: the run's start, or for a later file of a split run
// the start plus the nominal time of the scans before it.
struct RecordingStart {
    std::chrono::system_clock::time_point Time;
    // The same as the first row of a CSV block shows it: H:MM:SS.mmm.
    std::string TimeOfDayText;
    // The run's index of the file's first scan; the file counts its scans from it.
    std::int64_t FirstScan = 0;
    // A segment of a triggered run: the trigger's condition, the index of the scan that fired it
    // counted from the file's first (outside the file's scans when a split cut the segment), and
    // how many of the file's scans come before it.
    std::string Trigger = {};
    std::int64_t TriggerScan = 0;
    std::int64_t PreTriggerScans = 0;
    // The file goes on with a segment that an earlier file of a split run began.
    bool Continued = false;
};

struct RecorderEnd {
    // Scans taken that never reached the file.
    std::size_t ScansNotWritten = 0;
    // Anything taken, scans or not, that never reached the file.
    bool Incomplete = false;
};

class TRecorder {
public:
    virtual ~TRecorder() = default;

    // Acquisition has started; comes once, before the first batch.
    virtual void Begin(const RecordingStart& start) = 0;
    // Whole scans, each exactly once and in order, with the run's indices.
    virtual void Take(const ScanBatch& batch) = 0;
    // The end of a drain pass: what Take gathered goes to the file, held data first.
    virtual void Flush() = 0;
    // A status line of the run, shown when the run had taken `scan` scans; one shown while no
    // file was open (a trigger waited) comes with a scan before the file's first.
    virtual void Event(std::int64_t scan, std::chrono::system_clock::time_point time,
                       std::string_view line) = 0;
    // Scans taken that are not in the file yet, and the bytes held for them and anything else.
    virtual std::size_t HeldScans() const = 0;
    virtual std::size_t HeldBytes() const = 0;
    // Flushes, closes the file and says what never reached it.
    virtual RecorderEnd Close() = 0;
};

// The line for data that may not have reached the disk; `what` is "syncing" or "closing".
std::string StorageFailureLine(std::string_view what, std::string_view fileName, int error);
