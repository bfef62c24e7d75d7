/*
 * Opens a recording, keeps a checked list of its runs and serves reads of their data, either
 * through a reader process or with HDF5 in this process. Whether process_ is set picks the path:
 * with it, reads become requests answered as bytes or in shared memory; without it, they go to the
 * checked datasets in data_. Both paths fill runs_ and notes_, while blocks_ belongs to the first
 * and data_ to the second. Codes read through the process may stay in shared memory, tracked by
 * kept_ and ahead_, so another kind of request must call DropAhead first. Refresh updates the
 * extents or opens the file again.
 */
#include "RecordingReader.h"

#include "ReaderProcess.h"
#include "RecordingFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include <fcntl.h>
#include <unistd.h>

namespace {

using TReason = ERecordingError::TReason;

// Owns a file descriptor, so that it is closed on every way out of a function, a throw included. A
// negative value stands for a failed open and is not closed; copying is off so that no descriptor
// is closed twice.
class TFd {
public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// The most bytes an answer of the reader process takes: runs and notes, events, clock pairs.
constexpr std::size_t MostStateBytes = 64u << 20;
// Room for 24 + 256 = 280 bytes for each event the limits allow, and 8 more for the answer as a
// whole.
constexpr std::size_t MostEventBytes =
    RecordingLimits::Events * (24 + RecordingLayout::EventTextBytes) + 8;
constexpr std::size_t MostClockBytes = RecordingLimits::ClockPairs * 16 + 8;

// Bytes of the reader process decoded; what no recording gives ends the reader, as one line.
template <class TDecode>
auto Decoded(TReaderProcess& process, const std::string& bytes, TDecode&& decode) {
    // The reader works on a view of bytes, which therefore has to outlive the decoding. Only
    // EWireError becomes a refusal of the process; other exceptions pass through to the caller.
    TWireIn in(std::span<const char>(bytes.data(), bytes.size()));
    try {
        return decode(in);
    } catch (const EWireError& error) {
        process.Refuse(error.Message() + ".");
    }
}

// Any failure beneath the check, as the one line a user sees.
ERecordingError Unreadable(const std::string& quoted, const std::string& reason) {
    return ERecordingError(TReason::Unreadable,
                           quoted + " cannot be read as a recording: " + reason);
}

} // namespace

TRecordingReader::TRecordingReader(const std::string& path, const std::string& displayName,
                                   TReaderPlace place)
    : path_(path), displayName_(displayName) {
    // Leaves before QuietHdf5, since the contained path must not touch HDF5 in this process.
    if (place == TReaderPlace::Contained) {
        OpenContained();
        return;
    }
    QuietHdf5();
    Open();
}

// Defined here because the header only declares TReaderProcess, and unique_ptr needs the complete
// type to destroy it.
TRecordingReader::~TRecordingReader() = default;

void TRecordingReader::Open() {
    const std::string quoted = "\"" + displayName_ + "\"";
    // The superblock and the writer's claim are looked at through a plain descriptor before HDF5
    // opens the file, so that a foreign or abandoned file gets its own reason rather than an HDF5
    // error.
    const TFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        char buffer[256];
        throw ERecordingError(TReason::CannotOpen, "Cannot open " + quoted + ": " +
                                                       ::strerror_r(errno, buffer, sizeof buffer));
    }
    const TSuperblock superblock = ReadSuperblock(fd.Get());
    if (!superblock.Found || superblock.Version < 2)
        throw ERecordingError(TReason::NotARecording, quoted + " is not a VESK recording.");
    // Marked open with no writer's claim: its writer stopped without closing it.
    if (superblock.MarkedOpen && !WriterClaimHeld(fd.Get()))
        throw ERecordingError(TReason::LeftOpen,
                              quoted +
                                  " was left open by a program that stopped; logging a run "
                                  "to it repairs it, or: " +
                                  RepairCommand(displayName_));
    // An ERecordingError already carries its reason and passes unchanged; anything else derived
    // from std::exception is wrapped as Unreadable. Both ways drop file_, so a failed open keeps
    // no file handle.
    try {
        OpenChecked(quoted);
    } catch (const ERecordingError&) {
        file_.Reset();
        throw;
    } catch (const std::exception& error) {
        file_.Reset();
        throw Unreadable(quoted, error.what());
    }
}

void TRecordingReader::OpenChecked(const std::string& quoted) {
    const THid access = FileAccess(false);
    file_ = THid(H5Fopen(path_.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, access.Get()),
                 "opening the file");
    // Counted before the check: a run added while the check is going on then makes the next
    // Refresh see another count and open the file again. Counted afterwards, such a run could be
    // missed.
    rootLinks_ = RootLinks();
    CheckRecording(file_.Get(), quoted, runs_, data_, notes_);
}

hsize_t TRecordingReader::RootLinks() const {
    const THid root(H5Gopen2(file_.Get(), "/", H5P_DEFAULT), "opening the root group");
    // Without the refresh HDF5 may answer from metadata it has cached, and a run added by a writer
    // would not show in the count.
    Check(H5Grefresh(root.Get()), "refreshing the root group");
    H5G_info_t info{};
    Check(H5Gget_info(root.Get(), &info), "listing the runs");
    return info.nlinks;
}

// The same index names a run in data_ and in runs_. With a reader process data_ stays empty, so
// this is for the in-process path; ContainedRun does the check for the other.
TRecordingReader::TRunData& TRecordingReader::Data(std::size_t run) {
    if (run >= data_.size())
        throw std::out_of_range("no such run");
    return data_[run];
}

const TRecordingReader::TRunData& TRecordingReader::Data(std::size_t run) const {
    if (run >= data_.size())
        throw std::out_of_range("no such run");
    return data_[run];
}

void TRecordingReader::ReadCodes(std::size_t run, std::uint64_t firstScan,
                                 std::span<std::uint16_t> out) {
    if (out.size() % RecordingLayout::Channels != 0)
        throw std::invalid_argument("ReadCodes: not whole scans");
    if (process_) {
        ReadContainedCodes(ContainedRun(run), firstScan, out);
        return;
    }
    QuietHdf5();
    const TCheckedRows& codes = Data(run).Codes;
    const std::uint64_t scans = out.size() / RecordingLayout::Channels;
    // Written as a subtraction because firstScan + scans could wrap around. The first test keeps
    // codes.Rows - firstScan from going below zero. With 100 rows and firstScan 90, 10 scans pass
    // and 11 throw; an empty read at 100 passes.
    if (firstScan > codes.Rows || scans > codes.Rows - firstScan)
        throw EHdf5Error("reading rows", "beyond the scans the file holds");
    const std::vector<std::int32_t>& channels = runs_[run].ChannelNumbers;
    // With all sixteen columns a stored row already has the shape of a scan in out, so HDF5 can
    // write there directly.
    if (channels.size() == RecordingLayout::Channels) {
        ReadRows(codes.Dataset.Get(), H5T_NATIVE_UINT16, firstScan, scans, out.data());
        return;
    }
    const std::size_t columns = channels.size();
    narrow_.resize(out.size() / RecordingLayout::Channels * columns);
    ReadRows(codes.Dataset.Get(), H5T_NATIVE_UINT16, firstScan, scans, narrow_.data());
    // The loop below writes only the channels the run kept, so the others need their 0 first. With
    // channels {0, 5}, scan 3 takes narrow_[6] to out[48] and narrow_[7] to out[53].
    std::fill(out.begin(), out.end(), std::uint16_t{0});
    for (std::size_t scan = 0; scan < scans; ++scan)
        for (std::size_t column = 0; column < columns; ++column)
            out[scan * RecordingLayout::Channels + static_cast<std::size_t>(channels[column])] =
                narrow_[scan * columns + column];
}

void TRecordingReader::ReadCalculated(std::size_t run, std::uint64_t firstScan,
                                      std::span<double> out) {
    const TRunInfo& info = runs_.at(run);
    const std::size_t columns = info.Calculated.size();
    // Has to come before the remainder and the division below, which would otherwise divide by
    // zero.
    if (columns == 0)
        throw std::out_of_range("no calculated channels");
    if (out.size() % columns != 0)
        throw std::invalid_argument("ReadCalculated: not whole rows");
    const std::uint64_t rows = out.size() / columns;
    // The limit is CalculatedScans and not the dataset's own rows, because that count is held to
    // the scans of codes.
    if (firstScan > info.CalculatedScans || rows > info.CalculatedScans - firstScan)
        throw EHdf5Error("reading rows", "beyond the calculated values the file holds");
    // An empty read ends here, before DropAhead would throw away codes held for a reading that
    // goes on.
    if (rows == 0)
        return;
    if (process_) {
        DropAhead();
        // Whole rows only, so that each answer begins and ends at a row and done can count rows.
        const std::size_t most = TReaderProcess::SharedBytes / (columns * sizeof(double));
        for (std::uint64_t done = 0; done < rows;) {
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(most, rows - done));
            const std::span<const char> bytes =
                process_->AskShared({.Op = TReaderOp::Calculated,
                                     .Run = ContainedRun(run),
                                     .First = firstScan + done,
                                     .Count = count},
                                    count * columns * sizeof(double));
            std::memcpy(out.data() + done * columns, bytes.data(), bytes.size());
            done += count;
        }
    } else {
        QuietHdf5();
        ReadRows(Data(run).Calculated->Dataset.Get(), H5T_NATIVE_DOUBLE, firstScan, rows,
                 out.data());
    }
    // Applies to both paths: an infinity stored in the file also reaches the caller as NaN.
    for (double& value : out)
        if (!std::isfinite(value))
            value = std::numeric_limits<double>::quiet_NaN();
}

std::uint64_t TRecordingReader::SummaryBlocks(std::size_t run, std::size_t level) const {
    // ContainedRun throws for a bad run before the unchecked blocks_[run] is reached. A level that
    // does not exist counts 0 blocks here, whereas ReadSummary throws for it.
    if (process_)
        return level < blocks_.at(ContainedRun(run)).size() ? blocks_[run][level] : 0;
    const TRunData& data = Data(run);
    return level < data.Summaries.size() ? data.Summaries[level].Rows : 0;
}

void TRecordingReader::ReadSummary(std::size_t run, std::size_t level, std::uint64_t firstBlock,
                                   std::span<TSummaryBlock> out) {
    if (process_) {
        // blocks_ has an entry for each level in every run, even one without summaries, so the
        // size alone does not tell; HasSummaries does.
        if (level >= blocks_.at(ContainedRun(run)).size() || !runs_[run].HasSummaries)
            throw std::out_of_range("no such summary");
        DropAhead();
        ReadContained(TReaderOp::Summary, run, level, firstBlock, out);
        return;
    }
    QuietHdf5();
    TRunData& data = Data(run);
    if (level >= data.Summaries.size())
        throw std::out_of_range("no such summary");
    const TCheckedRows& summary = data.Summaries[level];
    if (firstBlock > summary.Rows || out.size() > summary.Rows - firstBlock)
        throw EHdf5Error("reading rows", "beyond the summaries the file holds");
    const std::vector<std::int32_t>& channels = runs_[run].ChannelNumbers;
    if (channels.size() == RecordingLayout::Channels) {
        // A TSummaryBlock is sixteen minima followed by sixteen maxima without padding, just as a
        // full row is stored, so rows can be read straight into out.
        ReadRows(summary.Dataset.Get(), H5T_NATIVE_UINT16, firstBlock, out.size(), out.data());
        return;
    }
    // A row is the columns' minima, then their maxima.
    const std::size_t columns = channels.size();
    narrow_.resize(out.size() * 2 * columns);
    ReadRows(summary.Dataset.Get(), H5T_NATIVE_UINT16, firstBlock, out.size(), narrow_.data());
    for (std::size_t block = 0; block < out.size(); ++block) {
        // With 3 columns a row has 6 values: column 1 has its minimum in row[1] and its maximum in
        // row[4]. Channels not kept stay 0 in both, unlike TSummaryBlock::Empty().
        const std::uint16_t* row = narrow_.data() + block * 2 * columns;
        out[block].Min.fill(0);
        out[block].Max.fill(0);
        for (std::size_t column = 0; column < columns; ++column) {
            const auto channel = static_cast<std::size_t>(channels[column]);
            out[block].Min[channel] = row[column];
            out[block].Max[channel] = row[columns + column];
        }
    }
}

std::vector<TEvent> TRecordingReader::ReadEvents(std::size_t run) {
    if (process_) {
        DropAhead();
        std::string bytes;
        process_->Ask({.Op = TReaderOp::Events, .Run = ContainedRun(run)}, bytes, MostEventBytes);
        return Decoded(*process_, bytes, DecodeEvents);
    }
    QuietHdf5();
    const TRunData& data = Data(run);
    // A run without an events dataset gives an empty list, not an error.
    if (!data.Events)
        return {};
    std::vector<TEventRow> rows(static_cast<std::size_t>(data.Events->Rows));
    // HDF5 fills rows as raw memory by this type, so it has to match the layout of TEventRow.
    const THid type = EventMemoryType();
    ReadRows(data.Events->Dataset.Get(), type.Get(), 0, rows.size(), rows.data());
    std::vector<TEvent> events;
    // A text that fills its whole field has no zero at the end; strnlen stops at the field's size
    // in that case.
    for (const auto& row : rows)
        events.push_back({row.ScanIndex, row.UnixNs,
                          std::string(row.Text, ::strnlen(row.Text, sizeof row.Text))});
    return events;
}

std::vector<TClockPair> TRecordingReader::ReadClock(std::size_t run) {
    if (process_) {
        DropAhead();
        std::string bytes;
        process_->Ask({.Op = TReaderOp::Clock, .Run = ContainedRun(run)}, bytes, MostClockBytes);
        return Decoded(*process_, bytes, DecodeClock);
    }
    QuietHdf5();
    const TRunData& data = Data(run);
    if (!data.Clock)
        return {};
    std::vector<TClockPair> pairs(static_cast<std::size_t>(data.Clock->Rows));
    // The rows are read straight into the structs as pairs of int64, so any padding or added
    // member would shift every value after it.
    static_assert(sizeof(TClockPair) == 2 * sizeof(std::int64_t));
    ReadRows(data.Clock->Dataset.Get(), H5T_NATIVE_INT64, 0, pairs.size(), pairs.data());
    return pairs;
}

// A false or an exception can leave some runs updated and others not. Refresh then drops data_ and
// opens the file again, so the half-updated state is not used.
bool TRecordingReader::RefreshExtents() {
    for (std::size_t run = 0; run < data_.size(); ++run) {
        TRunData& data = data_[run];
        std::vector<TCheckedRows*> all{&data.Codes};
        for (auto* optional : {&data.Clock, &data.Events, &data.Calculated})
            if (*optional)
                all.push_back(&**optional);
        for (TCheckedRows& summary : data.Summaries)
            all.push_back(&summary);
        for (TCheckedRows* rows : all) {
            Check(H5Drefresh(rows->Dataset.Get()), "refreshing a run");
            if (!RefreshRows(*rows))
                return false;
        }
        runs_[run].Scans = data.Codes.Rows;
        // Codes are refreshed before the calculated values, so a writer adding rows in between can
        // make the latter look longer. The smaller count keeps every calculated row matched by a
        // scan.
        if (data.Calculated)
            runs_[run].CalculatedScans = std::min(data.Calculated->Rows, data.Codes.Rows);
    }
    return true;
}

TRecordingReader::TRefresh TRecordingReader::Refresh() {
    if (process_)
        return RefreshContained();
    QuietHdf5();
    TRefresh refresh;
    // Kept to compare with later, since both RefreshExtents and Open change runs_ in place.
    const std::vector<TRunInfo> before = runs_;
    try {
        // The cheap way: with the same number of links in the root group, only the extents need a
        // new look. A different count skips RefreshExtents and goes on to the full open.
        if (RootLinks() == rootLinks_ && RefreshExtents()) {
            for (std::size_t run = 0; run < runs_.size(); ++run)
                refresh.NewScans = refresh.NewScans || runs_[run].Scans != before[run].Scans;
            return refresh;
        }
    } catch (const std::exception&) {
        // A view that a writer's changes made unreadable; the file is opened anew below.
    }
    // The datasets go before the file, because HDF5 by default keeps a file open beneath as long
    // as objects in it are open.
    data_.clear();
    file_.Reset();
    Open();
    refresh.NewRun = runs_.size() != before.size();
    // Runs are compared by index, up to the shorter list. Scans of a run that was added show as
    // NewRun and not as NewScans.
    for (std::size_t run = 0; run < std::min(before.size(), runs_.size()); ++run)
        refresh.NewScans = refresh.NewScans || runs_[run].Scans != before[run].Scans;
    return refresh;
}

void TRecordingReader::OpenContained() {
    process_ = std::make_unique<TReaderProcess>(path_, displayName_);
    std::string bytes;
    process_->Ask({.Op = TReaderOp::Open}, bytes, MostStateBytes);
    Decoded(*process_, bytes, [&](TWireIn& in) {
        TakeState(in);
        return 0;
    });
}

TRecordingReader::TRefresh TRecordingReader::RefreshContained() {
    DropAhead();
    std::string bytes;
    process_->Ask({.Op = TReaderOp::Refresh}, bytes, MostStateBytes);
    TRefresh refresh;
    Decoded(*process_, bytes, [&](TWireIn& in) {
        // The two flags stand before the state in the answer, so they have to be taken in this
        // order and before TakeState.
        refresh.NewScans = in.U64(1) != 0;
        refresh.NewRun = in.U64(1) != 0;
        TakeState(in);
        return 0;
    });
    return refresh;
}

void TRecordingReader::TakeState(TWireIn& in) {
    // Decoded into a local first, so that a decoding error leaves runs_, notes_ and blocks_ as
    // they were. The three are replaced together because runs_ and blocks_ share their index.
    TReaderState state = DecodeState(in, process_->FileBytes());
    runs_ = std::move(state.Runs);
    notes_ = std::move(state.Notes);
    blocks_ = std::move(state.Blocks);
}

// Checks the index and hands it back, so that it can stand inside a request or a lookup.
std::size_t TRecordingReader::ContainedRun(std::size_t run) const {
    if (run >= runs_.size())
        throw std::out_of_range("no such run");
    return run;
}

namespace {

// 16 codes of 2 bytes, 32 bytes a scan, and not the 64 of RecordingLayout::ScanBytes, which is the
// form the device delivers.
constexpr std::size_t ScanBytes = RecordingLayout::Channels * sizeof(std::uint16_t);
constexpr std::size_t HalfBytes = TReaderProcess::SharedBytes / 2;
constexpr std::uint64_t HalfScans = HalfBytes / ScanBytes;

} // namespace

// Serves codes from the half in kept_, fetching more whenever it does not hold the next scan.
// Reading 100 scans at a time from 0: the first call reads 0 to 99 and nothing ahead; the second
// begins where the first ended, reads 100 to 199 and asks for a half from 200 on; the third finds
// its scans in ahead_.
void TRecordingReader::ReadContainedCodes(std::size_t run, std::uint64_t first,
                                          std::span<std::uint16_t> out) {
    const std::uint64_t scans = out.size() / RecordingLayout::Channels;
    for (std::uint64_t done = 0; done < scans;) {
        const std::uint64_t at = first + done;
        if (!kept_.Holds(run, at)) {
            if (ahead_.Holds(run, at)) {
                // Reading on: from now on in whole halves, each asked for ahead.
                kept_ = ahead_;
                // Cleared before the wait, so that a later DropAhead does not wait a second time
                // for the same answer.
                ahead_.Valid = false;
                // The codes were only asked for so far; they may be used once this wait is over.
                process_->AwaitShared(kept_.Scans * ScanBytes, kept_.Half * HalfBytes);
                AskAhead();
            } else {
                // A read where the last ended goes on; any other is read as asked, no more.
                const bool goingOn =
                    kept_.Valid && kept_.Run == run && at == kept_.First + kept_.Scans;
                // goingOn is worked out above because this clears kept_.Valid. It also collects an
                // answer still under way, so that the next one belongs to the request sent below.
                DropAhead();
                const std::uint64_t count = std::min<std::uint64_t>(HalfScans, scans - done);
                process_->Send({.Op = TReaderOp::Codes, .Run = run, .First = at, .Count = count});
                process_->AwaitShared(count * ScanBytes);
                // Set only after the wait, so a failed read is not taken for codes held. The
                // request named no Level, and so the codes are in half 0.
                kept_ = {true, run, at, count, 0};
                if (goingOn)
                    AskAhead();
            }
        }
        // The copy ends with the request or with the kept codes, whichever comes first; in the
        // second case the loop fetches the next part.
        const std::uint64_t from = at - kept_.First;
        const std::uint64_t count = std::min(scans - done, kept_.Scans - from);
        const char* shared = process_->Shared().data() + kept_.Half * HalfBytes;
        std::memcpy(out.data() + done * RecordingLayout::Channels, shared + from * ScanBytes,
                    count * ScanBytes);
        done += count;
    }
}

void TRecordingReader::AskAhead() {
    const std::uint64_t next = kept_.First + kept_.Scans;
    const std::uint64_t total = runs_[kept_.Run].Scans;
    // At the last known scan there is nothing to ask for, and ahead_ stays invalid. Later scans
    // count once a refresh has raised Scans.
    if (next >= total)
        return;
    const std::uint64_t count = std::min(HalfScans, total - next);
    // For codes, Level carries the half to fill. 1 - Half is the one not in use, so the codes in
    // kept_ stay readable while the reader process writes.
    process_->Send({.Op = TReaderOp::Codes,
                    .Run = kept_.Run,
                    .Level = 1 - kept_.Half,
                    .First = next,
                    .Count = count});
    ahead_ = {true, kept_.Run, next, count, 1 - kept_.Half};
}

void TRecordingReader::DropAhead() {
    // Any other answer may overwrite the shared memory, so the kept codes are given up even when
    // no read is under way.
    kept_.Valid = false;
    if (!ahead_.Valid)
        return;
    ahead_.Valid = false;
    // The answer has to be taken although nobody wants it, or the next request would receive it as
    // its own. Its errors concern no caller and end here.
    try {
        process_->AwaitShared(ahead_.Scans * ScanBytes, ahead_.Half * HalfBytes);
    } catch (const ERecordingError&) {
        // The reader stopped: every later request says so.
    } catch (const EHdf5Error&) {
        // A read nobody wanted failed.
    } catch (const std::logic_error&) {
    } catch (const std::runtime_error&) {
    }
}

// Copies a range through shared memory in as many requests as it takes. The caller has to call
// DropAhead first, and out.size() has to be a multiple of per.
template <class T>
void TRecordingReader::ReadContained(TReaderOp op, std::size_t run, std::size_t level,
                                     std::uint64_t first, std::span<T> out) {
    // Codes come as whole scans, summaries as blocks.
    constexpr std::size_t per = std::is_same_v<T, std::uint16_t> ? RecordingLayout::Channels : 1;
    constexpr std::size_t most = TReaderProcess::SharedBytes / (per * sizeof(T));
    // done counts elements of out, while First and Count are in items, hence done / per. With
    // codes, done = 32 means that two scans are finished.
    for (std::size_t done = 0; done < out.size();) {
        const std::size_t items = std::min(most, (out.size() - done) / per);
        const std::span<const char> bytes = process_->AskShared(
            {.Op = op, .Run = run, .Level = level, .First = first + done / per, .Count = items},
            items * per * sizeof(T));
        std::memcpy(out.data() + done, bytes.data(), bytes.size());
        done += items * per;
    }
}

bool BeingWritten(const std::string& path) {
    const TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Both signs are needed, since the mark alone also stays behind when a writer stops without
    // closing. A file that cannot be opened counts as not being written, and the descriptor is
    // tested before it is used.
    return fd.Get() >= 0 && ReadSuperblock(fd.Get()).MarkedOpen && WriterClaimHeld(fd.Get());
}

bool HasChannel(const TRunInfo& run, int channel) {
    return std::find(run.ChannelNumbers.begin(), run.ChannelNumbers.end(), channel) !=
           run.ChannelNumbers.end();
}

// For a run with Device set the result is on the time common to all devices; otherwise it counts
// from the run's own start, so scan 2500 at 1000 Hz gives 2.5. A rate that is not positive gives 0
// instead of a division by zero.
double ScanSeconds(const TRunInfo& run, double scan) {
    if (run.Device)
        return scan * run.Device->TimeScale + run.Device->TimeOffset;
    return run.ScanRateHz > 0 ? scan / run.ScanRateHz : 0;
}
