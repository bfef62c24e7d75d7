// Everything a logging run owns between the delivered buffers and its files: the scan held
// across buffers, the scan accounting, the recorder of the file open now and those of earlier
// files of a split run that still hold rows, the watch on the device, and whether the run is
// still complete. No window: status lines go to the function the run is given.
#pragma once

#include "DeviceInRun.h"
#include "Recorder.h"
#include "RecorderFactory.h"
#include "ScanAccounting.h"
#include "ScanCut.h"
#include "SegmentSink.h"
#include "TriggerWatch.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class VoltsText;
class QuantityText;

struct RunSetup {
    RunSettings Settings;
    std::int32_t Rate = 0;
    std::int32_t DeviceIndex = -1;
    std::uint32_t ProductId = 0;
    // The CSV rows' value texts; outlives the run.
    const VoltsText* Volts = nullptr;
    // Where the run's status lines go.
    std::function<void(std::string_view line)> Status;
    // Opens each file's recorder; tests put recorders of their own in.
    std::function<std::unique_ptr<TRecorder>(const RecorderSetup&)> OpenRecorder = &::OpenRecorder;
    // Told each file's name before its recorder opens it, so that readers of this process that
    // hold the file can let go of it first.
    std::function<void(const std::string& fileName)> BeforeOpen = {};
    // The columns of described channels and their CSV texts; see RecorderSetup.
    const QuantityText* Quantities = nullptr;
    std::vector<ChannelColumn> Columns = VoltColumns();
    // The channels a recording keeps, as a setup describes them: those that are on, in order;
    // empty without a setup.
    std::vector<ChannelColumn> Channels = {};
    // The calculated channels; see RecorderSetup.
    const TCalcValues* Calculated = nullptr;
    // Set when a trigger makes the run log segments; the settings' limits are then the
    // segments' (see MakeTriggerPlan), and the split cuts them where it falls.
    std::optional<TriggerPlan> Trigger = {};
    // With a trigger: told `true` as each segment begins and `false` as one ends with the run
    // waiting for the trigger again, so that others can say which of the two the run is doing;
    // `scan` is the segment's first scan as it begins, the scan after its last as it ends.
    std::function<void(bool logging, std::int64_t scan)> SegmentLogging = {};
    // With a trigger in a run of several devices, on the device whose channel it names: told
    // the scan each segment's trigger falls on (`begins`) and the scan after the one that met
    // UNTIL, so that the other devices' runs are driven to them (FireAt, EndAt).
    std::function<void(bool begins, std::int64_t scan)> TriggerDecided = {};
    // The log file was named by a setup from elsewhere: every file of the run is guarded (see
    // RecorderSetup::GuardFile).
    bool GuardFiles = false;
    // Set when the run is one device of a run of several; see RecorderSetup::Device.
    std::optional<DeviceInRun> Device = {};
};

// Where a drain spread over several passes goes on: the buffer of its backlog and the byte in it.
struct BacklogCursor {
    std::size_t Buffer = 0;
    std::size_t Offset = 0;
};

// Whether the device has fallen silent: it says so once when no buffer has come for its limit,
// and once more when data comes again.
class TDeviceWatch {
public:
    using Steady = std::chrono::steady_clock::time_point;
    using Wall = std::chrono::system_clock::time_point;

    void Start(std::chrono::milliseconds limit, Steady at, Wall time);
    std::chrono::milliseconds Limit() const { return limit_; }
    void SetLimit(std::chrono::milliseconds limit) { limit_ = limit; }
    bool Silent() const { return silent_; }

    // The drain took buffers: the line to show when the device had been reported silent.
    std::optional<std::string> NoteData(Steady at, Wall time);
    // Looked at `at`: the line to show when the device has now been silent for its limit; none
    // while it has not (Wait() says how long it may still take) or was reported already.
    std::optional<std::string> Check(Steady at);
    std::chrono::milliseconds Wait(Steady at) const;

private:
    std::chrono::milliseconds limit_{};
    Steady lastDataAt_{};
    Wall lastDataTime_{};
    bool silent_ = false;
};

// A taker of the batches it cuts, too: each one goes into the file it belongs to, or with a
// trigger to the watch, which gives back the segments to log, each a run of its own in the file.
class TRecordingRun final : public TScanSink, private TSegmentSink {
public:
    explicit TRecordingRun(RunSetup setup);
    // Closes what is still open without a word; Close() is the way to end a run.
    ~TRecordingRun();
    TRecordingRun(const TRecordingRun&) = delete;
    TRecordingRun& operator=(const TRecordingRun&) = delete;

    // Says "Logging to" the run's first file and opens it; false after the lines that say why
    // it could not be opened.
    bool Open(const std::string& fileName);
    // Acquisition started at `time`: the time the first scan is shown with.
    void Begin(std::chrono::system_clock::time_point time);
    // After "Started at": a triggered run says that it waits.
    void StartWatching();
    // The start as the status line and the first row show it, H:MM:SS.mmm.
    const std::string& StartTimeText() const { return startTimeText_; }

    // The drain's road. Cuts the buffers from `at` on into batches of whole scans, taking at
    // most `budget` bytes, opens the next file where a split falls, stops at the limit, and
    // hands every batch to each of `takers`, in their order. True once every buffer is done or
    // the limit is reached.
    bool Drain(std::span<const std::string> buffers, BacklogCursor& at, std::size_t budget,
               std::int64_t takenAtNs, std::span<TScanSink* const> takers);
    // Scans from index `scanCap` on wait for a later drain: Drain returns false at it.
    bool Drain(std::span<const std::string> buffers, BacklogCursor& at, std::size_t budget,
               std::int64_t takenAtNs, std::span<TScanSink* const> takers, std::int64_t scanCap);
    // A batch into the file it belongs to; nothing without a file.
    void Take(const ScanBatch& batch) override;
    // A triggered run driven by another device's: a segment's trigger at `scan`, and the scan
    // after the one the other device met UNTIL at; see TTriggerWatch.
    void FireAt(std::int64_t scan);
    void EndAt(std::int64_t scan);
    // What the batches made goes to the files, held data first; an earlier file that has
    // written everything it held is closed.
    void Flush();

    std::int64_t Scans() const { return accounting_.Scans(); }
    // Scans that went to the files: with a trigger only the segments'.
    std::int64_t LoggedScans() const { return watch_ ? watch_->LoggedScans() : Scans(); }
    // With a trigger, the scan at which the segment logged now ends by its limit; see
    // TTriggerWatch::SegmentEnd.
    std::optional<std::int64_t> SegmentEnd() const {
        return watch_ ? watch_->SegmentEnd() : std::nullopt;
    }
    // The limit, or with a trigger the last segment, is reached.
    bool LimitReached() const { return accounting_.LimitReached() || (watch_ && watch_->Done()); }
    // The run has no file to write to: the next file of a split, or a segment's, could not be
    // opened.
    bool Broken() const { return began_ && (watch_ ? segmentFailed_ : !recorder_); }
    // Data the files did not take is held past 30 seconds of scans or 64 MiB.
    bool HeldPastLimit() const;
    std::size_t HeldScans() const;
    std::size_t HeldBytes() const;

    // A stop on a fault; the run is no longer complete.
    void MarkIncomplete() { incomplete_ = true; }
    bool Complete() const { return !incomplete_; }

    // A status line shown while the run goes on, kept by the formats that keep them.
    void NoteStatus(std::string_view line);
    // A status line that belongs to the run's scan `scan` (an alarm decided on it).
    void NoteStatusAt(std::int64_t scan, std::string_view line);

    TDeviceWatch& Device() { return device_; }

    // Notes `lastLine` (unless empty), closes every file, oldest first, saying how many scans
    // never reached one; true when the run is complete.
    bool Close(std::string_view lastLine = {});

private:
    std::unique_ptr<TRecorder> OpenFile(const std::string& fileName, std::int64_t firstScan);
    std::unique_ptr<TRecorder> OpenRecorderOf(const std::string& fileName, std::int64_t firstScan);
    bool CanOpen(const std::string& fileName);
    void BeginSegment(const SegmentStart& start) override;
    void TakeSegment(const ScanBatch& batch) override;
    void FlushSegment() override;
    void EndSegment() override;
    void OpenSegmentFile(std::int64_t first, bool continued);
    void CloseSegmentFile();
    std::int64_t PeriodOf(std::int64_t scan) const;
    void Report(RecorderNews news, std::string_view line);
    RecordingStart StartAt(std::int64_t firstScan) const;
    void SplitFile();
    // A file's part of the run is over: closed now, or kept open while it still holds data.
    void Retire(std::unique_ptr<TRecorder> recorder);
    void End(TRecorder& recorder);

    struct Event {
        std::int64_t Scan;
        std::chrono::system_clock::time_point Time;
        std::string Line;
    };

    RunSetup setup_;
    std::string firstFileName_;
    TScanAccounting accounting_;
    HeldScan held_;
    std::unique_ptr<TRecorder> recorder_;
    // Earlier files of a split run that still hold data, oldest first.
    std::vector<std::unique_ptr<TRecorder>> closing_;
    // Status lines waiting for a file that keeps them.
    std::vector<Event> events_;
    TDeviceWatch device_;
    std::unique_ptr<TTriggerWatch> watch_;
    // A triggered run's split: scans per file, counted from Start as in any run, though only
    // the files that segments fall in are made, numbered one after the other; 0: one file.
    const std::int64_t segmentSplitEvery_;
    SegmentStart segment_;
    // The scan after the last one the segment has taken.
    std::int64_t segmentEnd_ = 0;
    // The segment file open now: its number (0 before the first), the split's interval of scans
    // it belongs to, the run's index of its first scan and the scans it has taken.
    std::int64_t segmentFileNumber_ = 0;
    std::int64_t segmentFilePeriod_ = 0;
    std::int64_t fileFirst_ = 0;
    std::int64_t fileScans_ = 0;
    bool segmentFailed_ = false;
    std::chrono::system_clock::time_point startTime_{};
    std::int64_t startMsOfDay_ = 0;
    std::string startTimeText_;
    bool began_ = false;
    bool closed_ = false;
    bool incomplete_ = false;
    bool writeFailureShown_ = false;
    bool storageFailureShown_ = false;
};
