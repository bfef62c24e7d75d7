#include "RecordingReader.h"

#include "RecordingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace {

using TReason = ERecordingError::TReason;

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

std::optional<THid> OpenDataset(hid_t group, const char* name) {
    const htri_t exists = H5Lexists(group, name, H5P_DEFAULT);
    if (exists < 0)
        ThrowHdf5(std::string("looking for dataset ") + name);
    if (exists == 0)
        return std::nullopt;
    return THid(H5Dopen2(group, name, H5P_DEFAULT), std::string("opening dataset ") + name);
}

std::optional<std::int64_t> OptionalInteger(hid_t object, const char* name) {
    if (!HasAttribute(object, name))
        return std::nullopt;
    return ReadIntegerAttribute(object, name);
}

std::string OptionalText(hid_t object, const char* name) {
    return HasAttribute(object, name) ? ReadStringAttribute(object, name) : std::string();
}

double DoubleOr(hid_t object, const char* name, double otherwise) {
    return HasAttribute(object, name) ? ReadDoubleAttribute(object, name) : otherwise;
}

} // namespace

TRecordingReader::TRecordingReader(const std::string& path, const std::string& displayName)
    : path_(path), displayName_(displayName) {
    QuietHdf5();
    Open();
}

TRecordingReader::~TRecordingReader() = default;

void TRecordingReader::Open() {
    const std::string quoted = "\"" + displayName_ + "\"";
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
    bool recording = false;
    try {
        const THid access = FileAccess(false);
        file_ = THid(H5Fopen(path_.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, access.Get()),
                     "opening the file");
        recording = HasAttribute(file_.Get(), "format") &&
                    ReadStringAttribute(file_.Get(), "format") == RecordingLayout::Format;
        if (recording) {
            rootLinks_ = RootLinks();
            ListRuns();
        }
    } catch (const EHdf5Error& error) {
        file_.Reset();
        throw ERecordingError(TReason::Unreadable,
                              quoted + " cannot be read as a recording: " + error.Message());
    }
    if (!recording) {
        file_.Reset();
        throw ERecordingError(TReason::NotARecording, quoted + " is not a VESK recording.");
    }
}

hsize_t TRecordingReader::RootLinks() const {
    const THid root(H5Gopen2(file_.Get(), "/", H5P_DEFAULT), "opening the root group");
    Check(H5Grefresh(root.Get()), "refreshing the root group");
    H5G_info_t info{};
    Check(H5Gget_info(root.Get(), &info), "listing the runs");
    return info.nlinks;
}

void TRecordingReader::ListRuns() {
    std::vector<std::int64_t> numbers;
    const auto visit = [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
        if (const std::int64_t number = RecordingLayout::RunNumber(name))
            static_cast<std::vector<std::int64_t>*>(data)->push_back(number);
        return 0;
    };
    Check(H5Literate(file_.Get(), H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, visit, &numbers),
          "listing the runs");
    std::sort(numbers.begin(), numbers.end());
    runs_.clear();
    data_.clear();
    for (const std::int64_t number : numbers) {
        TRunInfo run;
        run.Name = RecordingLayout::RunName(number);
        run.Number = number;
        TRunData data;
        data.Group = THid(H5Gopen2(file_.Get(), run.Name.c_str(), H5P_DEFAULT), "opening a run");
        const hid_t group = data.Group.Get();
        auto codes = OpenDataset(group, "codes");
        // A run whose writer failed before it had made its datasets holds nothing.
        if (!codes)
            continue;
        data.Codes = std::move(*codes);
        run.StartTime = ReadStringAttribute(group, "start_time");
        run.StartTimeUnixNs = ReadIntegerAttribute(group, "start_time_unix_ns");
        run.ScanRateHz = ReadDoubleAttribute(group, "scan_rate_hz");
        run.DeviceIndex = OptionalInteger(group, "device_index");
        run.DeviceProductId = OptionalInteger(group, "device_product_id");
        run.Source = OptionalText(group, "source");
        run.StartDateOrigin = OptionalText(group, "start_date_origin");
        run.Conversion = ReadDoubleAttribute(data.Codes.Get(), "conversion");
        run.Offset = ReadDoubleAttribute(data.Codes.Get(), "offset");
        run.Resolution = DoubleOr(data.Codes.Get(), "resolution", run.Conversion);
        run.Scans = Extent(data.Codes.Get()).at(0);
        auto clock = OpenDataset(group, "clock");
        auto events = OpenDataset(group, "events");
        if (clock)
            data.Clock = std::move(*clock);
        if (events)
            data.Events = std::move(*events);
        for (const std::uint64_t blockScans : RecordingLayout::SummaryBlockScans) {
            auto summary = OpenDataset(group, RecordingLayout::SummaryName(blockScans).c_str());
            if (!summary)
                break;
            data.SummaryRows.push_back(Extent(summary->Get()).at(0));
            data.Summaries.push_back(std::move(*summary));
        }
        run.HasSummaries = data.Summaries.size() == RecordingLayout::SummaryBlockScans.size();
        if (!run.HasSummaries) {
            data.Summaries.clear();
            data.SummaryRows.clear();
        }
        runs_.push_back(std::move(run));
        data_.push_back(std::move(data));
    }
}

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
    QuietHdf5();
    if (out.size() % RecordingLayout::Channels != 0)
        throw std::invalid_argument("ReadCodes: not whole scans");
    ReadRows(Data(run).Codes.Get(), H5T_NATIVE_UINT16, firstScan,
             out.size() / RecordingLayout::Channels, out.data());
}

std::uint64_t TRecordingReader::SummaryBlocks(std::size_t run, std::size_t level) const {
    const TRunData& data = Data(run);
    return level < data.SummaryRows.size() ? data.SummaryRows[level] : 0;
}

void TRecordingReader::ReadSummary(std::size_t run, std::size_t level, std::uint64_t firstBlock,
                                   std::span<TSummaryBlock> out) {
    QuietHdf5();
    TRunData& data = Data(run);
    if (level >= data.Summaries.size())
        throw std::out_of_range("no such summary");
    ReadRows(data.Summaries[level].Get(), H5T_NATIVE_UINT16, firstBlock, out.size(), out.data());
}

std::vector<TEvent> TRecordingReader::ReadEvents(std::size_t run) {
    QuietHdf5();
    const TRunData& data = Data(run);
    if (!data.Events.Valid())
        return {};
    std::vector<TEventRow> rows(Extent(data.Events.Get()).at(0));
    const THid type = EventMemoryType();
    ReadRows(data.Events.Get(), type.Get(), 0, rows.size(), rows.data());
    std::vector<TEvent> events;
    for (const auto& row : rows)
        events.push_back({row.ScanIndex, row.UnixNs,
                          std::string(row.Text, ::strnlen(row.Text, sizeof row.Text))});
    return events;
}

std::vector<TClockPair> TRecordingReader::ReadClock(std::size_t run) {
    QuietHdf5();
    const TRunData& data = Data(run);
    if (!data.Clock.Valid())
        return {};
    std::vector<TClockPair> pairs(Extent(data.Clock.Get()).at(0));
    static_assert(sizeof(TClockPair) == 2 * sizeof(std::int64_t));
    ReadRows(data.Clock.Get(), H5T_NATIVE_INT64, 0, pairs.size(), pairs.data());
    return pairs;
}

TRecordingReader::TRefresh TRecordingReader::Refresh() {
    QuietHdf5();
    TRefresh refresh;
    try {
        if (RootLinks() == rootLinks_) {
            for (std::size_t run = 0; run < data_.size(); ++run) {
                TRunData& data = data_[run];
                for (const THid* dataset : {&data.Codes, &data.Clock, &data.Events})
                    if (dataset->Valid())
                        Check(H5Drefresh(dataset->Get()), "refreshing a run");
                const std::uint64_t scans = Extent(data.Codes.Get()).at(0);
                refresh.NewScans = refresh.NewScans || scans != runs_[run].Scans;
                runs_[run].Scans = scans;
                for (std::size_t level = 0; level < data.Summaries.size(); ++level) {
                    Check(H5Drefresh(data.Summaries[level].Get()), "refreshing a summary");
                    data.SummaryRows[level] = Extent(data.Summaries[level].Get()).at(0);
                }
            }
            return refresh;
        }
    } catch (const EHdf5Error&) {
        // A view that a writer's changes made unreadable; the file is opened anew below.
    }
    const std::vector<TRunInfo> before = runs_;
    data_.clear();
    file_.Reset();
    Open();
    refresh.NewRun = runs_.size() != before.size();
    for (std::size_t run = 0; run < std::min(before.size(), runs_.size()); ++run)
        refresh.NewScans = refresh.NewScans || runs_[run].Scans != before[run].Scans;
    return refresh;
}

bool BeingWritten(const std::string& path) {
    const TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Get() >= 0 && ReadSuperblock(fd.Get()).MarkedOpen && WriterClaimHeld(fd.Get());
}
