/*
 * Turns batches of scans into CSV rows and appends them to the log file. The constructor writes
 * the header, Begin starts the time column, Take formats rows into rows_, and Flush hands them to
 * file_ in one write. Text the file refuses is held by file_, so rows_ starts empty after each
 * Flush. Close makes a last attempt, gives up what is still held and says how many scans that
 * cost. Failures on the way are told through setup_.Report.
 */
#include "CsvRecorder.h"

#include "ClockFit.h"
#include "CsvHeader.h"
#include "DFileStreams.h"

#include <algorithm>

TCsvRecorder::TCsvRecorder(const RecorderSetup& setup, const LogFileCalls& calls)
    : setup_(setup), file_(setup.FileName, setup.SyncInterval, calls,
                           setup.GuardFile ? TFileGuard::RegularFileOnly : TFileGuard::None) {
    // A row torn by a crash is completed, so the header starts a line of its own.
    if (file_.TornTail()) {
        setup_.Report(RecorderNews::Status,
                      "The log file did not end with a line end; one was added before the header.");
        // Passed with a count of 0 scans, as the header is, so that these bytes are not taken for
        // rows if the file has to hold them.
        Write("\r\n", 0);
    }
    if (setup_.Calculated && setup_.Calculated->Count() > 0) {
        std::vector<CalcDefinition> calcs;
        for (std::size_t calc = 0; calc < setup_.Calculated->Count(); ++calc) {
            calcs.push_back(setup_.Calculated->Definition(calc));
            // One entry per calculated channel. The list stays empty in a run without any, and the
            // Take methods test that to choose their path.
            calcDecimals_.push_back(CalcDecimalsOf(calcs.back()));
        }
        calcFields_.resize(calcs.size());
        Write(CsvHeaderRow(setup_.Quantities || setup_.Device ? setup_.Columns : VoltColumns(),
                           calcs),
              0);
        return;
    }
    Write(setup_.Quantities || setup_.Device ? CsvHeaderRow(setup_.Columns) : CsvHeaderRow(), 0);
}

void TCsvRecorder::Begin(const RecordingStart& start) {
    time_.ResetForFile(setup_.Rate, start.TimeOfDayText, start.FirstScan);
}

void TCsvRecorder::Take(const ScanBatch& batch) {
    // Asked first, because TakeOnCommonTime deals with calculated channels and quantities itself;
    // the tests below are for a run without a device entry.
    if (setup_.Device) {
        TakeOnCommonTime(batch);
        return;
    }
    if (!calcDecimals_.empty()) {
        TakeWithCalculated(batch);
        return;
    }
    if (setup_.Quantities) {
        LogQuantityRows(
            time_, *setup_.Quantities, batch.Bytes, rows_,
            [this](const std::string& failure) { setup_.Report(RecorderNews::Status, failure); });
        return;
    }
    // A scan that gives no row is reported and the loop goes on with the next one.
    const std::size_t count = batch.Count();
    for (std::size_t k = 0; k < count; ++k)
        if (const auto failure = LogScanRow(time_, *setup_.Volts, batch.Scan(k), rows_))
            setup_.Report(RecorderNews::Status, *failure);
}

namespace {

// The line a clock fit gives, or before its first pair the nominal one from scan 0 at 0 ns.
TClockLine LineOf(const TClockFit* fit, std::int32_t rate) {
    if (fit)
        if (const auto line = fit->Line())
            return *line;
    // A rate below 1 counts as 1, which keeps the division finite. At 1000 Hz a scan lasts 1e6 ns.
    return {0, 1e9 / std::max(rate, 1)};
}

} // namespace

// The fits are read once a batch: they move only as the drain adds pairs, between batches.
void TCsvRecorder::TakeOnCommonTime(const ScanBatch& batch) {
    const DeviceInRun& device = *setup_.Device;
    const TClockLine own = LineOf(device.Clock, setup_.Rate);
    // Without a reference clock the device is its own reference, and its times come out as scan /
    // rate: at 1000 Hz, scan 2500 is at 2.5 s.
    const TClockLine reference =
        device.ReferenceClock ? LineOf(device.ReferenceClock, setup_.Rate) : own;
    const double first = CommonSeconds(reference, setup_.Rate, own, batch.First);
    // Common time is a straight line in the scan, so the first scan's time and the step to the
    // next one place the whole batch.
    const CommonTimeLine line{first,
                              CommonSeconds(reference, setup_.Rate, own, batch.First + 1) - first};
    const std::string& separator = setup_.Volts->DecimalSeparator();
    if (calcDecimals_.empty()) {
        // An exception ends this path for the batch with one status line, where the scan-by-scan
        // paths report each failing scan.
        try {
            if (setup_.Quantities)
                AppendCommonTimeRows(line, *setup_.Quantities, separator, batch.Bytes, rows_);
            else
                AppendCommonTimeRows(line, *setup_.Volts, batch.Bytes, rows_);
        } catch (const std::exception& failure) {
            setup_.Report(RecorderNews::Status,
                          std::string("Exception logging scan: Exception = ") + failure.what());
        }
        return;
    }
    // Has to come before the loop: TakeScan picks field k of what is made here.
    MakeCalculatedFields(batch);
    const std::size_t count = batch.Count();
    for (std::size_t k = 0; k < count; ++k) {
        std::array<char, CommonTimeRoom> text;
        // Each row gets a time text of its own, so text and flag are set anew for every scan. With
        // a first time of 10 s and 0.001 s per scan, k = 3 gives 10.003 s.
        time_.StartTimeText.assign(
            text.data(),
            CommonTimeTextTo(line.FirstSeconds + static_cast<double>(k) * line.SecondsPerScan,
                             separator, text));
        time_.FirstScanPending = true;
        TakeScan(batch, k);
    }
}

void TCsvRecorder::TakeScan(const ScanBatch& batch, std::size_t k) {
    const auto failure = setup_.Quantities
                             ? LogQuantityRow(time_, *setup_.Quantities, batch.Scan(k), rows_)
                             : LogScanRow(time_, *setup_.Volts, batch.Scan(k), rows_);
    // The calculated fields are added only after a row was made. After a failure the last line end
    // in rows_ belongs to an earlier scan, whose row would get this scan's fields.
    if (failure)
        setup_.Report(RecorderNews::Status, *failure);
    else if (!calcDecimals_.empty())
        AppendCalculatedFields(k);
}

// Each channel's fields made over the batch before the rows take them: a loop a channel keeps
// its decimals in registers and its values' texts independent of one another.
void TCsvRecorder::MakeCalculatedFields(const ScanBatch& batch) {
    const TCalcValues& calculated = *setup_.Calculated;
    // Where the batch's first scan lies among the calculated values: with values from scan 1000
    // and a batch from scan 1200, the shift is 200.
    const std::int64_t shift = batch.First - calculated.FirstScan();
    for (std::size_t calc = 0; calc < calcDecimals_.size(); ++calc)
        calcFields_[calc].Make(calculated.Values(calc), shift, batch.Count(), calcDecimals_[calc],
                               setup_.Volts->DecimalSeparator());
}

void TCsvRecorder::TakeWithCalculated(const ScanBatch& batch) {
    const std::size_t count = batch.Count();
    MakeCalculatedFields(batch);
    for (std::size_t k = 0; k < count; ++k) {
        const auto failure = setup_.Quantities
                                 ? LogQuantityRow(time_, *setup_.Quantities, batch.Scan(k), rows_)
                                 : LogScanRow(time_, *setup_.Volts, batch.Scan(k), rows_);
        // As in TakeScan, a failed scan must not get fields, since they would land on the row
        // before it.
        if (failure)
            setup_.Report(RecorderNews::Status, *failure);
        else
            AppendCalculatedFields(k);
    }
}

// The fields go over the CR LF that ends the row just made, and the row ends again after them.
void TCsvRecorder::AppendCalculatedFields(std::size_t k) {
    // Room is asked for all fields at their longest and the line end; stepping back 2 puts the
    // first field where the row's CR stood.
    char* out = rows_.MakeRoom(calcFields_.size() * (FixedTextRoom + 1) + 2) - 2;
    for (const CalcFieldColumn& fields : calcFields_)
        out = fields.Write(k, out);
    *out++ = '\r';
    *out++ = '\n';
    // Adds 0 rows, since the row was counted when its measured fields were made; counting it again
    // would double the scans that Flush passes on.
    rows_.CommitRows(out, 0);
}

void TCsvRecorder::Flush() {
    // With no new rows but bytes still held, the call passes an empty text, which makes the file
    // try the held bytes again.
    if (!rows_.Empty() || file_.HeldBytes() > 0)
        Write(rows_.Text(), rows_.RowCount());
    // Cleared even when the write failed: the file has its own copy of what it could not write,
    // and keeping the rows here would write them twice.
    rows_.Clear();
    ReportSyncFailure(file_.SyncError());
}

RecorderEnd TCsvRecorder::Close() {
    Flush();
    RecorderEnd end;
    // Read before CutBack, which empties the held bytes. CutBack in turn comes before the file is
    // closed, since it may have to shorten it.
    end.Incomplete = file_.HeldBytes() > 0;
    end.ScansNotWritten = file_.CutBack();
    const TLogFile::Ending ending = file_.Close();
    ReportSyncFailure(ending.SyncError);
    ReportStorageFailure("closing", ending.CloseError);
    return end;
}

// What the file does not take is held by it; the first failure is worth a line.
void TCsvRecorder::Write(std::string_view text, std::size_t scans) {
    if (!file_.Write(text, scans))
        setup_.Report(RecorderNews::WriteFailure,
                      "Error writing log file \"" + file_.FileName() + "\": " +
                          SysErrorText(static_cast<std::uint32_t>(file_.LastWriteError())));
}

// A failed sync stays failed: it is told once.
void TCsvRecorder::ReportSyncFailure(int error) {
    // Flush and Close both end up here and may bring the same error, so the flag is shared between
    // them.
    if (error == 0 || syncFailureSeen_)
        return;
    syncFailureSeen_ = true;
    ReportStorageFailure("syncing", error);
}

void TCsvRecorder::ReportStorageFailure(std::string_view what, int error) {
    if (error == 0)
        return;
    setup_.Report(RecorderNews::StorageFailure, StorageFailureLine(what, file_.FileName(), error));
}
