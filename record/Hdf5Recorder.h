// A logging run's file as a VESK recording (HDF5): the raw codes of every scan with what turns
// them into volts and times, the clock pairs and the run's status lines; readable while it is
// written.
#pragma once

#include "DataSync.h"
#include "Recorder.h"
#include "RecordingWriter.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the recorders of a run of several devices share: the first device's start (the scan 0
// that the run's common time counts from), set by that device's recorder as it begins; and for
// each file the run number its devices' first groups take, each device's next group (a
// triggered run's next segment) the run after, so that the devices' segments pair up however
// often the file is opened and closed between them.
struct TCommonStart {
    std::optional<std::int64_t> UnixNs;
    struct TFileRuns {
        std::int64_t First = 0;
        std::map<std::size_t, std::int64_t> Begun;
    };
    std::map<std::string, TFileRuns> Runs;
};

class THdf5Recorder final : public TRecorder {
public:
    // Opens or creates the recording; throws EFileRefused with the line that says why it cannot
    // take this run.
    explicit THdf5Recorder(const RecorderSetup& setup);
    // The group of the device setup.Device of a run of several devices, in the file that
    // `sameFile` has open, its scans placed on the common time counted from `start`; both
    // outlive the recorder.
    THdf5Recorder(const RecorderSetup& setup, const TRecordingWriter& sameFile,
                  TCommonStart& start);
    ~THdf5Recorder() override;

    void Begin(const RecordingStart& start) override;
    void Take(const ScanBatch& batch) override;
    // Makes the scans visible to readers and syncs them every SyncInterval; not at every pass,
    // since each flush writes the file's index anew.
    void Flush() override;
    void Event(std::int64_t scan, std::chrono::system_clock::time_point time,
               std::string_view line) override;
    // Scans held after a write failed; those merely waiting for the next flush are not held.
    std::size_t HeldScans() const override;
    std::size_t HeldBytes() const override;
    RecorderEnd Close() override;

private:
    std::int64_t IndexOf(std::int64_t scan) const;
    void TakeCalculated(const ScanBatch& batch);
    void FlushNow();
    void WriteFailed(const ERecordingError& error);
    void ReportSyncFailure(int error);
    // A device's clock line onto the writer, for its next flush.
    void FollowDeviceClock();
    std::int64_t NominalNs(std::int64_t scans) const;

    struct PendingEvent {
        std::int64_t Scan;
        std::int64_t UnixNs;
        std::string Line;
    };

    RecorderSetup setup_;
    TRecordingWriter writer_;
    // Set for a device's group of a run of several devices.
    TCommonStart* commonStart_ = nullptr;
    std::int64_t startUnixNs_ = 0;
    std::optional<TDataSync> sync_;
    // The run's index of the file's first scan.
    std::int64_t firstScan_ = 0;
    std::chrono::steady_clock::time_point lastFlush_{};
    // The drain that took the buffers of the last clock pair.
    std::int64_t clockTakenAtNs_ = -1;
    bool began_ = false;
    bool closed_ = false;
    // A write failed and the writer holds what it could not write; or the run could not even
    // begin in the file, and every scan is lost.
    bool writeFailing_ = false;
    bool beginFailed_ = false;
    std::size_t scansLost_ = 0;
    bool syncFailureSeen_ = false;
    // A row a scan of the calculated channels' values, gathered from their columns.
    std::vector<double> calcRows_;
    // Status lines shown before the run's group exists.
    std::vector<PendingEvent> early_;
};
