#include "RecordingRun.h"

#include "Convert.h"
#include "DFileStreams.h"
#include "Exceptions.h"
#include "LogFile.h"
#include "LogFileNames.h"
#include "RecordingFile.h"
#include "SystemServices.h"

#include <algorithm>
#include <numeric>
#include <unistd.h>
#include <utility>

namespace {

// U+2026, one character.
const std::string kEllipsis = "\xE2\x80\xA6";

// Scans handed on at a time: a few kilobytes, so that the live view's fold and the file's rows
// read the same bytes from the nearest cache.
constexpr std::size_t PieceScans = 32;

// Data the files do not take is held up to 30 seconds of scans or 64 MiB, whichever comes
// first; past that the run stops.
constexpr std::int64_t HeldSecondsLimit = 30;
constexpr std::size_t HeldBytesLimit = std::size_t{64} << 20;

// Status lines kept for a file not open yet; a triggered run may wait long for its segment.
constexpr std::size_t MostWaitingEvents = 256;

std::string ScansNotWrittenLine(std::size_t scans) {
    return UIntToStr(scans) + (scans == 1 ? " scan" : " scans") +
           " could not be written to the log file.";
}

void ShowOpenFailure(const std::function<void(std::string_view)>& status,
                     std::string_view className, std::string_view message) {
    status("Unable to create/open log file.");
    status("[" + std::string(className) + "=" + std::string(message) + "]");
}

} // namespace

void TDeviceWatch::Start(std::chrono::milliseconds limit, Steady at, Wall time) {
    limit_ = limit;
    lastDataAt_ = at;
    lastDataTime_ = time;
    silent_ = false;
}

std::optional<std::string> TDeviceWatch::NoteData(Steady at, Wall time) {
    lastDataAt_ = at;
    lastDataTime_ = time;
    if (!silent_)
        return std::nullopt;
    silent_ = false;
    return "Data from the device again at " + TimeOfDayText(LocalTimeOf(time)) + ".";
}

std::optional<std::string> TDeviceWatch::Check(Steady at) {
    if (silent_ || at - lastDataAt_ < limit_)
        return std::nullopt;
    silent_ = true;
    return "No data from the device since " + TimeOfDayText(LocalTimeOf(lastDataTime_)) + ".";
}

std::chrono::milliseconds TDeviceWatch::Wait(Steady at) const {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(limit_ - (at - lastDataAt_)));
}

// With a trigger the limits are the segments' and the watch keeps them.
TRecordingRun::TRecordingRun(RunSetup setup)
    : setup_(std::move(setup)),
      accounting_(setup_.Trigger ? 0 : RunScanLimit(setup_.Settings, setup_.Rate),
                  setup_.Trigger ? 0 : ScansIn(setup_.Settings.SplitMs, setup_.Rate)),
      segmentSplitEvery_(setup_.Trigger ? ScansIn(setup_.Settings.SplitMs, setup_.Rate) : 0) {
    TSegmentSink& segments = *this;
    if (setup_.Trigger)
        watch_ = std::make_unique<TTriggerWatch>(
            std::move(*setup_.Trigger), setup_.Rate, segments,
            [this](std::string_view line) { setup_.Status(line); }, setup_.Calculated);
    if (watch_ && setup_.TriggerDecided)
        watch_->OnDecided(setup_.TriggerDecided);
}

TRecordingRun::~TRecordingRun() {
    if (!closed_) {
        setup_.Status = [](std::string_view) {};
        Close();
    }
}

bool TRecordingRun::Open(const std::string& fileName) {
    firstFileName_ = fileName;
    if (watch_) {
        setup_.Status("Logging to \"" + fileName + "\"" + kEllipsis);
        return CanOpen(fileName);
    }
    recorder_ = OpenFile(fileName, 0);
    return recorder_ != nullptr;
}

namespace {

// A guarded file's first look, at Start, without HDF5: the writer checks a recording whole when
// the first segment opens it.
void RefuseUnlessLogOrRecording(int fd, const std::string& fileName) {
    const std::int64_t size = std::max<std::int64_t>(::lseek(fd, 0, SEEK_END), 0);
    if (!IsRecordingFileName(fileName)) {
        RefuseUnlessLog(fd, size, fileName);
        return;
    }
    const TSuperblock superblock = ReadSuperblock(fd);
    if (size > 0 && (!superblock.Found || superblock.Version < 2))
        throw EFileRefused("The log file \"" + fileName +
                           "\" is not a VESK recording; nothing was written to it.");
}

} // namespace

// A triggered run opens its file at each segment; at Start it only makes sure that it can.
bool TRecordingRun::CanOpen(const std::string& fileName) {
    try {
        const TFileGuard guard = setup_.GuardFiles ? TFileGuard::RegularFileOnly : TFileGuard::None;
        TDFileStream probe(fileName, dfmReadWrite + dfmAlways, guard);
        if (setup_.GuardFiles)
            RefuseUnlessLogOrRecording(probe.Handle(), fileName);
        return true;
    } catch (const EFileRefused& refused) {
        setup_.Status(refused.Message());
    } catch (const Exception& error) {
        ShowOpenFailure(setup_.Status, error.ClassName(), error.Message());
    }
    return false;
}

std::unique_ptr<TRecorder> TRecordingRun::OpenFile(const std::string& fileName,
                                                   std::int64_t firstScan) {
    setup_.Status("Logging to \"" + fileName + "\"" + kEllipsis);
    return OpenRecorderOf(fileName, firstScan);
}

// Status lines that waited for the file come with the scans they were shown at, which may lie
// before the file's first (while a trigger waited), never after it: a drain counts a batch's
// scans before the file that its first scan opens is there.
std::unique_ptr<TRecorder> TRecordingRun::OpenRecorderOf(const std::string& fileName,
                                                         std::int64_t firstScan) {
    const auto fail = [&](std::string_view className, std::string_view message) {
        ShowOpenFailure(setup_.Status, className, message);
    };
    RecorderSetup recorderSetup;
    recorderSetup.FileName = fileName;
    recorderSetup.Rate = setup_.Rate;
    recorderSetup.DeviceIndex = setup_.DeviceIndex;
    recorderSetup.ProductId = setup_.ProductId;
    recorderSetup.SyncInterval = std::chrono::milliseconds(setup_.Settings.SyncMs);
    recorderSetup.Volts = setup_.Volts;
    recorderSetup.Quantities = setup_.Quantities;
    recorderSetup.Columns = setup_.Columns;
    recorderSetup.Channels = setup_.Channels;
    // A segment's recorder reads the watch's values, which hold the pre-trigger scans' too.
    recorderSetup.Calculated = watch_ ? watch_->SegmentValues() : setup_.Calculated;
    recorderSetup.Report = [this](RecorderNews news, std::string_view line) { Report(news, line); };
    recorderSetup.GuardFile = setup_.GuardFiles;
    recorderSetup.Device = setup_.Device;
    try {
        if (setup_.BeforeOpen)
            setup_.BeforeOpen(fileName);
        std::unique_ptr<TRecorder> recorder = setup_.OpenRecorder(recorderSetup);
        for (const Event& event : std::exchange(events_, {}))
            recorder->Event(std::min(event.Scan, firstScan), event.Time, event.Line);
        return recorder;
    } catch (const EFileRefused& refused) {
        setup_.Status(refused.Message());
    } catch (const Exception& error) {
        fail(error.ClassName(), error.Message());
    } catch (const std::exception& error) {
        fail("Exception", error.what());
    }
    return nullptr;
}

void TRecordingRun::Report(RecorderNews news, std::string_view line) {
    switch (news) {
    case RecorderNews::Status:
        setup_.Status(line);
        return;
    case RecorderNews::WriteFailure:
        if (!std::exchange(writeFailureShown_, true))
            setup_.Status(line);
        return;
    case RecorderNews::StorageFailure:
        incomplete_ = true;
        if (!std::exchange(storageFailureShown_, true))
            setup_.Status(line);
        return;
    }
}

void TRecordingRun::Begin(std::chrono::system_clock::time_point time) {
    began_ = true;
    startTime_ = time;
    startMsOfDay_ = MsOfDay(LocalTimeOf(time));
    startTimeText_ = TimeOfDayText(startMsOfDay_);
    if (recorder_)
        recorder_->Begin(StartAt(accounting_.Scans()));
}

void TRecordingRun::StartWatching() {
    if (watch_)
        watch_->Begin(startMsOfDay_);
}

// A later file or a segment starts where the time column has added up to: its increments drop
// only fractions.
RecordingStart TRecordingRun::StartAt(std::int64_t first) const {
    const auto nominal = static_cast<std::int64_t>(static_cast<__int128>(first) * 1'000'000'000 /
                                                   std::max(setup_.Rate, 1));
    RecordingStart start;
    start.Time = startTime_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::nanoseconds(nominal));
    start.TimeOfDayText =
        TimeOfDayText(startMsOfDay_ + TScanAccounting::NominalMs(first, setup_.Rate));
    start.FirstScan = first;
    return start;
}

bool TRecordingRun::Drain(std::span<const std::string> buffers, BacklogCursor& at,
                          std::size_t budget, std::int64_t takenAtNs,
                          std::span<TScanSink* const> takers) {
    return Drain(buffers, at, budget, takenAtNs, takers, INT64_MAX);
}

bool TRecordingRun::Drain(std::span<const std::string> buffers, BacklogCursor& at,
                          std::size_t budget, std::int64_t takenAtNs,
                          std::span<TScanSink* const> takers, std::int64_t scanCap) {
    while (at.Buffer < buffers.size() && !accounting_.LimitReached()) {
        if (accounting_.Scans() >= scanCap)
            return false;
        auto rest = std::as_bytes(std::span(buffers[at.Buffer])).subspan(at.Offset);
        // The next file is opened only once a scan of it completes, so no file stays empty.
        if (accounting_.SplitDue() && recorder_ && CompletesScan(held_, rest.size()))
            SplitFile();
        // An even cut keeps every word whole; a scan cut short is held as between buffers.
        const bool sliced = rest.size() > budget;
        if (sliced)
            rest = rest.first(budget & ~std::size_t{1});
        if (rest.empty() && sliced)
            return false;
        const auto most = static_cast<std::size_t>(std::min<std::int64_t>(
            {accounting_.ScansToBoundary(), static_cast<std::int64_t>(PieceScans),
             scanCap - accounting_.Scans()}));
        const ScanPiece piece = NextScans(held_, rest, most);
        if (!piece.Scans.empty()) {
            const ScanBatch batch{piece.Scans, accounting_.Scans(), takenAtNs};
            accounting_.Count(static_cast<std::int64_t>(batch.Count()));
            for (TScanSink* taker : takers)
                taker->Take(batch);
        }
        budget -= piece.Taken;
        at.Offset += piece.Taken;
        if (at.Offset >= buffers[at.Buffer].size()) {
            ++at.Buffer;
            at.Offset = 0;
        }
    }
    return true;
}

void TRecordingRun::Take(const ScanBatch& batch) {
    if (watch_)
        watch_->Take(batch);
    else if (recorder_)
        recorder_->Take(batch);
}

void TRecordingRun::FireAt(std::int64_t scan) {
    if (watch_)
        watch_->FireAt(scan);
}

void TRecordingRun::EndAt(std::int64_t scan) {
    if (watch_)
        watch_->EndAt(scan);
}

void TRecordingRun::BeginSegment(const SegmentStart& start) {
    if (setup_.SegmentLogging)
        setup_.SegmentLogging(true, start.FirstScan);
    segment_ = start;
    segmentEnd_ = start.FirstScan;
    OpenSegmentFile(start.FirstScan, false);
}

// A segment goes into the file of the split's interval each scan falls in; one a split cuts goes
// on in the next file as a run of its own there.
void TRecordingRun::TakeSegment(const ScanBatch& batch) {
    segmentEnd_ = batch.First + static_cast<std::int64_t>(batch.Count());
    std::size_t k = 0;
    while (k < batch.Count()) {
        const std::int64_t first = batch.First + static_cast<std::int64_t>(k);
        if (PeriodOf(first) != segmentFilePeriod_) {
            CloseSegmentFile();
            OpenSegmentFile(first, true);
        }
        std::size_t count = batch.Count() - k;
        if (segmentSplitEvery_ > 0)
            count = static_cast<std::size_t>(std::min<std::int64_t>(
                static_cast<std::int64_t>(count), segmentSplitEvery_ - first % segmentSplitEvery_));
        if (recorder_)
            recorder_->Take(
                {batch.Bytes.subspan(k * ScanBytes, count * ScanBytes), first, batch.TakenAtNs});
        fileScans_ += static_cast<std::int64_t>(count);
        k += count;
    }
}

// The first segment goes into the run's first file whenever it comes; a later interval of the
// split that a segment falls in makes the next file, so a run that waits long makes no empty ones.
void TRecordingRun::OpenSegmentFile(std::int64_t first, bool continued) {
    const std::int64_t period = PeriodOf(first);
    const bool next = segmentFileNumber_ > 0 && period != segmentFilePeriod_;
    segmentFileNumber_ =
        next ? segmentFileNumber_ + 1 : std::max<std::int64_t>(segmentFileNumber_, 1);
    segmentFilePeriod_ = period;
    fileFirst_ = first;
    fileScans_ = 0;
    const std::string name = SplitFileName(firstFileName_, segmentFileNumber_);
    recorder_ = next ? OpenFile(name, first) : OpenRecorderOf(name, first);
    if (!recorder_) {
        segmentFailed_ = true;
        incomplete_ = true;
        return;
    }
    RecordingStart at = StartAt(first);
    at.Trigger = segment_.Condition;
    at.TriggerScan = segment_.TriggerScan - first;
    const std::int64_t periodEnd =
        segmentSplitEvery_ > 0 ? (period + 1) * segmentSplitEvery_ : INT64_MAX;
    at.PreTriggerScans = std::clamp<std::int64_t>(at.TriggerScan, 0, periodEnd - first);
    at.Continued = continued;
    recorder_->Begin(at);
}

std::int64_t TRecordingRun::PeriodOf(std::int64_t scan) const {
    return segmentSplitEvery_ > 0 ? scan / segmentSplitEvery_ : 0;
}

void TRecordingRun::FlushSegment() {
    if (recorder_)
        recorder_->Flush();
}

void TRecordingRun::EndSegment() {
    if (setup_.SegmentLogging && watch_->WantsMore())
        setup_.SegmentLogging(false, segmentEnd_);
    CloseSegmentFile();
}

void TRecordingRun::CloseSegmentFile() {
    if (!recorder_)
        return;
    recorder_->Flush();
    Retire(std::move(recorder_));
}

void TRecordingRun::SplitFile() {
    recorder_->Flush();
    Retire(std::move(recorder_));
    accounting_.NextFile();
    recorder_ =
        OpenFile(SplitFileName(firstFileName_, accounting_.FileNumber()), accounting_.Scans());
    if (!recorder_) {
        incomplete_ = true;
        return;
    }
    recorder_->Begin(StartAt(accounting_.Scans()));
}

void TRecordingRun::Retire(std::unique_ptr<TRecorder> recorder) {
    if (recorder->HeldBytes() == 0)
        End(*recorder);
    else
        closing_.push_back(std::move(recorder));
}

void TRecordingRun::End(TRecorder& recorder) {
    const RecorderEnd end = recorder.Close();
    if (end.Incomplete)
        incomplete_ = true;
    if (end.ScansNotWritten > 0)
        setup_.Status(ScansNotWrittenLine(end.ScansNotWritten));
}

void TRecordingRun::Flush() {
    if (recorder_)
        recorder_->Flush();
    std::erase_if(closing_, [this](const std::unique_ptr<TRecorder>& recorder) {
        recorder->Flush();
        if (recorder->HeldBytes() > 0)
            return false;
        End(*recorder);
        return true;
    });
}

bool TRecordingRun::HeldPastLimit() const {
    return HeldBytes() > HeldBytesLimit ||
           static_cast<std::int64_t>(HeldScans()) > HeldSecondsLimit * std::max(1, setup_.Rate);
}

std::size_t TRecordingRun::HeldScans() const {
    std::size_t scans = recorder_ ? recorder_->HeldScans() : 0;
    for (const auto& recorder : closing_)
        scans += recorder->HeldScans();
    return scans;
}

std::size_t TRecordingRun::HeldBytes() const {
    std::size_t bytes = recorder_ ? recorder_->HeldBytes() : 0;
    for (const auto& recorder : closing_)
        bytes += recorder->HeldBytes();
    return bytes;
}

void TRecordingRun::NoteStatus(std::string_view line) {
    NoteStatusAt(accounting_.Scans(), line);
}

void TRecordingRun::NoteStatusAt(std::int64_t scan, std::string_view line) {
    const auto now = std::chrono::system_clock::now();
    // A segment file's events lie among its scans; those while no file is open (the trigger
    // waits) keep their own scan, before the next file's first.
    if (watch_ && recorder_)
        scan = std::clamp<std::int64_t>(scan, fileFirst_, fileFirst_ + fileScans_);
    if (recorder_) {
        recorder_->Event(scan, now, line);
        return;
    }
    if (events_.size() >= MostWaitingEvents)
        events_.erase(events_.begin());
    events_.push_back({scan, now, std::string(line)});
}

bool TRecordingRun::Close(std::string_view lastLine) {
    if (closed_)
        return Complete();
    if (!lastLine.empty())
        NoteStatus(lastLine);
    closed_ = true;
    for (const auto& recorder : std::exchange(closing_, {}))
        End(*recorder);
    if (recorder_) {
        End(*recorder_);
        recorder_.reset();
    }
    return Complete();
}
