// The CSV log file of a logging run: a header row, then one row per scan, appended to whatever
// the file held; each drain's rows written with one write. One device's file of a run of
// several shows each scan's time as seconds of the run's common time.
#pragma once

#include "LogFile.h"
#include "Recorder.h"
#include "ScanRows.h"

#include <cstdint>
#include <vector>

class TCsvRecorder final : public TRecorder {
public:
    // Opens the file at its end, completes a torn last line and writes the header row.
    explicit TCsvRecorder(const RecorderSetup& setup,
                          const LogFileCalls& calls = LogFileCalls::System());

    void Begin(const RecordingStart& start) override;
    void Take(const ScanBatch& batch) override;
    void Flush() override;
    // A CSV file keeps no status lines.
    void Event(std::int64_t, std::chrono::system_clock::time_point, std::string_view) override {}
    std::size_t HeldScans() const override { return file_.HeldScans(); }
    std::size_t HeldBytes() const override { return file_.HeldBytes(); }
    RecorderEnd Close() override;

private:
    // Rows with the calculated channels' fields after the measured ones, scan by scan.
    void TakeWithCalculated(const ScanBatch& batch);
    // One device of several: each row's time is its scan on the run's common time.
    void TakeOnCommonTime(const ScanBatch& batch);
    // The rows of one scan, its time column as it stands.
    void TakeScan(const ScanBatch& batch, std::size_t k);
    // The calculated channels' fields of the batch being taken, made ahead of its rows.
    void MakeCalculatedFields(const ScanBatch& batch);
    void AppendCalculatedFields(std::size_t k);
    void Write(std::string_view text, std::size_t scans);
    void ReportSyncFailure(int error);
    void ReportStorageFailure(std::string_view what, int error);

    RecorderSetup setup_;
    TLogFile file_;
    TimeColumn time_;
    ::PendingRows rows_;
    bool syncFailureSeen_ = false;
    std::vector<std::int32_t> calcDecimals_;
    // The calculated channels' fields of the batch being taken.
    std::vector<CalcFieldColumn> calcFields_;
};
