#include "Hdf5Recorder.h"

#include "ClockFit.h"
#include "DFileStreams.h"
#include "Exceptions.h"
#include "RecordingCheck.h"

#include <algorithm>
#include <limits>

namespace {

TRecordingWriter OpenWriter(const std::string& fileName, bool guarded) {
    try {
        TRecordingOptions options;
        options.Guarded = guarded;
        return TRecordingWriter(fileName, fileName, options);
    } catch (const ERecordingError& refused) {
        throw EFileRefused(refused.Message());
    }
}

} // namespace

THdf5Recorder::THdf5Recorder(const RecorderSetup& setup)
    : setup_(setup), writer_(OpenWriter(setup.FileName, setup.GuardFile)) {
    sync_.emplace(writer_.Fd(), setup_.SyncInterval);
}

THdf5Recorder::THdf5Recorder(const RecorderSetup& setup, const TRecordingWriter& sameFile,
                             TCommonStart& start)
    : setup_(setup), writer_(TRecordingWriter::TSameFile{}, sameFile), commonStart_(&start) {
    sync_.emplace(writer_.Fd(), setup_.SyncInterval);
}

THdf5Recorder::~THdf5Recorder() {
    Close();
}

void THdf5Recorder::Begin(const RecordingStart& start) {
    TRunDescription run;
    run.StartTimeUnixNs = UnixNanoseconds(start.Time);
    run.ScanRateHz = setup_.Rate;
    run.DeviceIndex = setup_.DeviceIndex;
    run.DeviceProductId = setup_.ProductId;
    run.Channels = setup_.Channels;
    if (setup_.Calculated != nullptr)
        for (std::size_t calc = 0; calc < setup_.Calculated->Count(); ++calc) {
            const CalcDefinition& definition = setup_.Calculated->Definition(calc);
            run.Calculated.push_back({definition.Name, definition.Unit, definition.Expression,
                                      CalcDecimalsOf(definition)});
        }
    if (!start.Trigger.empty()) {
        run.Trigger = start.Trigger;
        run.TriggerScan = start.TriggerScan;
        run.PreTriggerScans = start.PreTriggerScans;
        run.Continued = start.Continued;
    }
    firstScan_ = start.FirstScan;
    startUnixNs_ = run.StartTimeUnixNs;
    if (commonStart_ != nullptr && setup_.Device) {
        const DeviceInRun& device = *setup_.Device;
        run.Device =
            TDeviceGroup{device.Index, device.ProductId, static_cast<std::int64_t>(device.Position),
                         static_cast<std::int64_t>(device.Count)};
        // Every device run begins at one time, so whichever device begins a group first gives
        // it: with a trigger the deciding device's segment may begin before the first device's.
        if (!commonStart_->UnixNs)
            commonStart_->UnixNs = startUnixNs_ - NominalNs(start.FirstScan);
        TCommonStart::TFileRuns& runs = commonStart_->Runs[setup_.FileName];
        if (runs.First > 0)
            run.Device->RunNumber = runs.First + runs.Begun[device.Position]++;
    }
    try {
        writer_.BeginRun(run);
    } catch (const ERecordingError& error) {
        beginFailed_ = true;
        setup_.Report(RecorderNews::WriteFailure, error.Message());
        return;
    }
    began_ = true;
    lastFlush_ = std::chrono::steady_clock::now();
    for (const PendingEvent& event : std::exchange(early_, {}))
        writer_.AppendEvent(event.Scan - firstScan_, event.UnixNs, event.Line);
}

// A run group counts its scans from the file's first, whichever scan of the run that is; an
// event before it (shown while a trigger waited) keeps its place with a negative index.
std::int64_t THdf5Recorder::IndexOf(std::int64_t scan) const {
    // With firstScan_ 1000, scan 1250 becomes 250, while a status line from scan 990 is placed at
    // 0 instead of -10.
    return std::max<std::int64_t>(0, scan - firstScan_);
}

void THdf5Recorder::Take(const ScanBatch& batch) {
    if (!began_) {
        scansLost_ += batch.Count();
        return;
    }
    // A pair for each backlog the drain took: at least one a second while data comes.
    if (batch.TakenAtNs != clockTakenAtNs_) {
        clockTakenAtNs_ = batch.TakenAtNs;
        writer_.AppendClock(IndexOf(batch.First), batch.TakenAtNs);
    }
    try {
        // First: the scans of an append that fails are taken all the same.
        TakeCalculated(batch);
        writer_.AppendScans(batch.Bytes);
    } catch (const ERecordingError& error) {
        WriteFailed(error);
    }
}

// The batch's rows out of the calculated channels' last batch; a scan they did not take (a
// batch cut otherwise) is NaN, so that the rows stay level with the codes.
void THdf5Recorder::TakeCalculated(const ScanBatch& batch) {
    const TCalcValues* calcs = setup_.Calculated;
    if (calcs == nullptr || calcs->Count() == 0)
        return;
    const std::size_t count = calcs->Count();
    const std::size_t scans = batch.Count();
    calcRows_.assign(scans * count, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t calc = 0; calc < count; ++calc) {
        const std::span<const double> values = calcs->Values(calc);
        const std::int64_t offset = batch.First - calcs->FirstScan();
        for (std::size_t k = 0; k < scans; ++k) {
            const std::int64_t at = offset + static_cast<std::int64_t>(k);
            if (at >= 0 && static_cast<std::size_t>(at) < values.size())
                calcRows_[k * count + calc] = values[static_cast<std::size_t>(at)];
        }
    }
    writer_.AppendCalculated(calcRows_);
}

void THdf5Recorder::Flush() {
    if (!began_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // While a write fails, every pass tries again, as the CSV file does.
    if (writeFailing_ ||
        (setup_.SyncInterval.count() > 0 && now - lastFlush_ >= setup_.SyncInterval))
        FlushNow();
    ReportSyncFailure(sync_ ? sync_->FirstError() : 0);
}

// The common time of the group's scan k is k × TimeScale + TimeOffset seconds after the file's
// start: the first device's scans lie where their nominal rate puts them, the others' where the
// two fits put them as they stand, counted from the first device's start.
void THdf5Recorder::FollowDeviceClock() {
    if (commonStart_ == nullptr || !setup_.Device)
        return;
    const DeviceInRun& device = *setup_.Device;
    if (device.Clock == nullptr || device.ReferenceClock == nullptr)
        return;
    const std::optional<TClockLine> own = device.Clock->Line();
    const std::optional<TClockLine> reference = device.ReferenceClock->Line();
    if (!own || !reference || !commonStart_->UnixNs)
        return;
    const double rate = setup_.Rate;
    TDeviceClock clock;
    clock.Pairs = static_cast<std::int64_t>(device.Clock->Pairs());
    clock.ScanZeroNs = own->ScanZeroNs;
    clock.NsPerScan = own->NsPerScan;
    clock.ReferenceScanZeroNs = reference->ScanZeroNs;
    clock.ReferenceNsPerScan = reference->NsPerScan;
    // CommonSeconds is a line in the scan: its value at the file's first scan, and its slope.
    if (device.Position == 0) {
        clock.TimeScale = 1.0 / rate;
        clock.TimeOffset = 0;
    } else {
        const double atFirst = CommonSeconds(*reference, rate, *own, firstScan_);
        clock.TimeScale = own->NsPerScan / reference->NsPerScan / rate;
        clock.TimeOffset =
            atFirst + static_cast<double>(*commonStart_->UnixNs - startUnixNs_) * 1e-9;
    }
    // A fit of a few pairs can be wild: a line no clock gives is not stored, so that readers,
    // who refuse one, keep the last that was sound.
    if (!DeviceProblem({.Index = device.Index,
                        .Position = static_cast<std::int64_t>(device.Position),
                        .Count = static_cast<std::int64_t>(device.Count),
                        .ClockPairs = clock.Pairs,
                        .ClockNsPerScan = clock.NsPerScan,
                        .ReferenceNsPerScan = clock.ReferenceNsPerScan,
                        .TimeScale = clock.TimeScale,
                        .TimeOffset = clock.TimeOffset},
                       rate)
             .empty())
        return;
    writer_.SetDeviceClock(clock);
}

std::int64_t THdf5Recorder::NominalNs(std::int64_t scans) const {
    return static_cast<std::int64_t>(static_cast<__int128>(scans) * 1'000'000'000 /
                                     std::max(setup_.Rate, 1));
}

void THdf5Recorder::FlushNow() {
    lastFlush_ = std::chrono::steady_clock::now();
    try {
        FollowDeviceClock();
        writer_.Flush();
        writeFailing_ = false;
        sync_->SyncSoon();
    } catch (const ERecordingError& error) {
        WriteFailed(error);
    }
}

void THdf5Recorder::WriteFailed(const ERecordingError& error) {
    writeFailing_ = true;
    setup_.Report(RecorderNews::WriteFailure, error.Message());
}

void THdf5Recorder::Event(std::int64_t scan, std::chrono::system_clock::time_point time,
                          std::string_view line) {
    if (closed_)
        return;
    if (!began_) {
        early_.push_back({scan, UnixNanoseconds(time), std::string(line)});
        return;
    }
    writer_.AppendEvent(scan - firstScan_, UnixNanoseconds(time), line);
}

std::size_t THdf5Recorder::HeldScans() const {
    // With 200 scans not yet in the file, they are left out while writing works and included once
    // writeFailing_ is set.
    return scansLost_ + (writeFailing_ ? writer_.ScansNotInFile() : 0);
}

std::size_t THdf5Recorder::HeldBytes() const {
    return HeldScans() * RecordingLayout::Channels * 2;
}

RecorderEnd THdf5Recorder::Close() {
    if (closed_)
        return {};
    closed_ = true;
    RecorderEnd end;
    try {
        if (began_)
            FollowDeviceClock();
        writer_.Close();
    } catch (const ERecordingError& error) {
        WriteFailed(error);
    }
    end.ScansNotWritten = HeldScans();
    end.Incomplete = end.ScansNotWritten > 0 || beginFailed_;
    ReportSyncFailure(sync_->Stop());
    return end;
}

// A failed sync stays failed: it is told once.
void THdf5Recorder::ReportSyncFailure(int error) {
    if (error == 0 || syncFailureSeen_)
        return;
    syncFailureSeen_ = true;
    setup_.Report(RecorderNews::StorageFailure,
                  StorageFailureLine("syncing", setup_.FileName, error));
}
