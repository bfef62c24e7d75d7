#include "CsvLogReader.h"

#include "DFileStreams.h"
#include "LogFileNames.h"
#include "RunDates.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view Header =
    R"("Time","V0","V1","V2","V3","V4","V5","V6","V7","V8","V9","V10","V11","V12","V13","V14","V15")";
// How every header begins, in volts or with the channels a setup named.
constexpr std::string_view HeaderStart = R"("Time",)";
// At a rate of 1 or more one scan adds at most a second to the time column.
constexpr std::int64_t LongestStepMs = 1000;
// Bytes read at a time; far longer than any row, so a longer line is no VESK row.
constexpr std::size_t ReadBytes = 1 << 20;
// Scans handed on at a time.
constexpr std::size_t BlockScans = 8192;

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

class TReadFile {
public:
    explicit TReadFile(const std::string& path)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0)
            throw ECsvLogError("cannot read " + Quoted(path) + ": " +
                               SysErrorText(static_cast<std::uint32_t>(errno)) + ".");
    }
    ~TReadFile() { ::close(fd_); }
    std::uint64_t Size() const {
        struct stat info {};
        return ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    }
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    // Up to `bytes` bytes at `offset`; fewer only at the end of the file.
    std::size_t ReadAt(char* into, std::size_t bytes, std::uint64_t offset) const {
        std::size_t done = 0;
        while (done < bytes) {
            const ssize_t got =
                ::pread(fd_, into + done, bytes - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw ECsvLogError("cannot read " + Quoted(path_) + ": " +
                                   SysErrorText(static_cast<std::uint32_t>(errno)) + ".");
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    std::string path_;
    int fd_;
};

struct TLine {
    std::string_view Text; // without its line end
    std::uint64_t Offset = 0;
    std::uint64_t End = 0; // past the line end
    std::int64_t Number = 0;
    bool Ended = true; // false for a last line without a line end
};

// Calls `take` for every line of bytes [first, end) of the file, and tells `progress` the offset
// reached now and then. A line ends in CR LF, LF or a lone CR, mixed as a file edited on several
// systems has them. A line longer than ReadBytes throws.
template <class TakeFn, class ProgressFn>
void ForEachLine(const TReadFile& file, const std::string& path, std::uint64_t first,
                 std::uint64_t end, std::int64_t firstLine, ProgressFn&& progress, TakeFn&& take) {
    // A short range, such as a short run's rows, needs no more than its bytes.
    const std::size_t capacity =
        static_cast<std::size_t>(std::min<std::uint64_t>(ReadBytes, end - first));
    const auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t held = 0;
    std::uint64_t offset = first; // of buffer[0]
    TLine line;
    line.Number = firstLine;
    while (true) {
        const std::uint64_t want = std::min<std::uint64_t>(capacity - held, end - offset - held);
        const std::size_t got = file.ReadAt(buffer.get() + held, want, offset + held);
        held += got;
        const bool atEnd = got < want || offset + held >= end;
        const char* at = buffer.get();
        const char* const stop = buffer.get() + held;
        // The next CR and the next LF, each searched for again only once passed.
        const auto next = [stop](const char* from, char c) {
            const void* found = std::memchr(from, c, static_cast<std::size_t>(stop - from));
            return found != nullptr ? static_cast<const char*>(found) : stop;
        };
        const char* cr = next(at, '\r');
        const char* lf = next(at, '\n');
        while (true) {
            const char* const textEnd = std::min(cr, lf);
            if (textEnd == stop)
                break;
            const char* lineEnd = textEnd + 1;
            if (textEnd == cr && lineEnd == stop && !atEnd)
                break; // an LF may follow in the next read
            if (textEnd == cr && lineEnd < stop && *lineEnd == '\n')
                ++lineEnd;
            line.Text = {at, static_cast<std::size_t>(textEnd - at)};
            line.Offset = offset + static_cast<std::uint64_t>(at - buffer.get());
            line.End = offset + static_cast<std::uint64_t>(lineEnd - buffer.get());
            take(line);
            ++line.Number;
            at = lineEnd;
            if (cr < at)
                cr = next(at, '\r');
            if (lf < at)
                lf = next(at, '\n');
        }
        const std::size_t rest = static_cast<std::size_t>(stop - at);
        if (atEnd) {
            if (rest > 0) {
                line.Text = {at, rest};
                line.Offset = offset + static_cast<std::uint64_t>(at - buffer.get());
                line.End = line.Offset + rest;
                line.Ended = false;
                take(line);
            }
            return;
        }
        if (rest == capacity)
            throw ECsvLogError(Quoted(path) + " is not a VESK CSV log: line " +
                               std::to_string(line.Number) + " is far longer than a row.");
        std::memmove(buffer.get(), at, rest);
        offset += static_cast<std::uint64_t>(at - buffer.get());
        held = rest;
        progress(offset);
    }
}

bool Digits(std::string_view text, std::size_t from, std::size_t count) {
    if (text.size() < from + count)
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

int Number(std::string_view text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// "H:MM:SS.mmm" as milliseconds after midnight.
std::optional<std::int64_t> TimeOfDay(std::string_view text) {
    const std::size_t hourDigits = text.size() == 11 ? 1 : 2;
    if (text.size() != 10 + hourDigits || !Digits(text, 0, hourDigits))
        return std::nullopt;
    const std::string_view rest = text.substr(hourDigits);
    if (rest[0] != ':' || rest[3] != ':' || rest[6] != '.' || !Digits(rest, 1, 2) ||
        !Digits(rest, 4, 2) || !Digits(rest, 7, 3))
        return std::nullopt;
    const int hour = Number(text, 0, hourDigits);
    const int minute = Number(rest, 1, 2);
    const int second = Number(rest, 4, 2);
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return ((std::int64_t{hour} * 60 + minute) * 60 + second) * 1000 + Number(rest, 7, 3);
}

// An increment's milliseconds: "" is 0, "+.005" 5, "+1.000" 1000; none for one that no scan
// adds.
std::optional<std::int64_t> Increment(std::string_view text) {
    if (text.empty())
        return 0;
    if (text.size() < 5 || text.size() > 6 || text[0] != '+')
        return std::nullopt;
    const std::size_t point = text.size() - 4;
    if (text[point] != '.' || !Digits(text, 1, point - 1) || !Digits(text, point + 1, 3))
        return std::nullopt;
    std::int64_t ms = 0;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (i != point)
            ms = ms * 10 + (text[i] - '0');
    if (ms > LongestStepMs)
        return std::nullopt;
    return ms;
}

std::string_view TimeField(std::string_view row) {
    return row.substr(0, row.find(','));
}

// The survey of one set of files, file by file, line by line.
class TSurvey {
public:
    TSurvey(std::optional<std::int64_t> givenRate, const TReadProgress& progress,
            std::shared_ptr<const TCsvRowFormat> format)
        : givenRate_(givenRate), progress_(progress), format_(std::move(format)),
          scratch_(format_->Columns()) {
        log_.Format = format_;
    }

    void File(const std::string& path, std::uint64_t bytesBefore, std::uint64_t totalBytes);
    // Leaves out the parts and runs whose rows were all torn.
    TCsvLog Finish();
    std::uint64_t Bytes() const { return log_.Bytes; }

private:
    void Take(const TLine& line);
    // The line of a header that is not the format's.
    std::string OtherHeader(const TLine& line) const;
    void BeginPart();
    void TakeRow(const TLine& line);
    void StartRun(std::int64_t msOfDay, const TLine& line);
    // A header or the file's end follows the last line: a row cut short there is torn.
    void SettleLastLine();
    // Whether the last line holds every value of a row.
    bool Whole();
    // The error for the last line, which is no row; `whole`: only its time column is not VESK's.
    std::string NotARow(bool whole) const;
    bool Continues(const TCsvRun& run, std::int64_t msOfDay, std::int64_t& shownMs) const;
    std::string Where(std::int64_t line) const {
        return Quoted(path_) + " line " + std::to_string(line);
    }

    std::optional<std::int64_t> givenRate_;
    const TReadProgress& progress_;
    std::shared_ptr<const TCsvRowFormat> format_;
    std::vector<std::uint16_t> scratch_; // a row's codes, to see it whole
    TCsvLog log_;

    std::string path_;
    std::size_t file_ = 0;
    bool headerSeen_ = false;
    bool firstHeaderOfFile_ = false;
    bool firstRowPending_ = false;
    // The run the rows go to, and the run the last file ended in, which this file may continue.
    std::optional<std::size_t> run_;
    std::optional<std::size_t> carried_;

    // The last line, until the next shows whether it was torn: a row taken, or a line whose time
    // column is no VESK time, which only a torn row may have.
    enum class TLast { None, Row, Suspect } last_ = TLast::None;
    std::string lastText_;
    bool lastFirstRow_ = false;
    bool lastEnded_ = true;
    std::int64_t lastNumber_ = 0;
    std::uint64_t lastOffset_ = 0;
    std::int64_t shownBeforeLast_ = 0;
};

void TSurvey::File(const std::string& path, std::uint64_t bytesBefore, std::uint64_t totalBytes) {
    path_ = path;
    file_ = log_.Files.size();
    log_.Files.push_back(path);
    headerSeen_ = false;
    firstHeaderOfFile_ = true;
    last_ = TLast::None;
    run_.reset();
    const TReadFile file(path);
    const std::uint64_t size = file.Size();
    log_.Bytes += size;
    const auto progress = [&](std::uint64_t bytes) {
        if (progress_)
            progress_(bytesBefore + bytes, totalBytes);
    };
    ForEachLine(file, path, 0, size, 1, progress, [&](const TLine& line) { Take(line); });
    if (!headerSeen_)
        throw ECsvLogError(Quoted(path) + (size == 0 ? " is empty." : " is not a VESK CSV log."));
    SettleLastLine();
    // Only a run whose rows end the file can go on in the next one.
    carried_ = run_ && !firstRowPending_ ? run_ : std::nullopt;
}

void TSurvey::Take(const TLine& line) {
    const std::string& header = format_->Header();
    const bool isHeader = line.Text == header;
    // A run that opened a file whose last row was torn, by a version that did not end that row
    // first, wrote its header behind it.
    const bool behindTornRow = !isHeader && headerSeen_ && line.Text.ends_with(header);
    if (isHeader || behindTornRow) {
        SettleLastLine();
        if (behindTornRow)
            log_.SkippedRows.push_back(Where(line.Number) +
                                       ": a torn row before the header was left out.");
        BeginPart();
        return;
    }
    if (line.Text.starts_with(HeaderStart))
        throw ECsvLogError(OtherHeader(line));
    if (!headerSeen_)
        throw ECsvLogError(Quoted(path_) +
                           " is not a VESK CSV log: its first line is not VESK's header.");
    if (last_ == TLast::Suspect)
        throw ECsvLogError(NotARow(Whole()));
    TakeRow(line);
}

namespace {

// A header whose first channel is "D<index>.V0": one device's log of a run of several devices,
// whose times are seconds of the run's common time.
bool IsDeviceLogHeader(std::string_view text) {
    text.remove_prefix(HeaderStart.size());
    if (!text.starts_with("\"D"))
        return false;
    text.remove_prefix(2);
    const std::size_t digits = text.find_first_not_of("0123456789");
    return digits != 0 && digits != std::string_view::npos && text.substr(digits).starts_with(".V");
}

} // namespace

std::string TSurvey::OtherHeader(const TLine& line) const {
    const bool first = line.Number == 1;
    const std::string where = first ? Quoted(path_) : Where(line.Number);
    if (IsDeviceLogHeader(line.Text))
        return where + (first ? " is" : " begins") +
               " one device's log of a run of several devices, its times on the run's common "
               "time; such a log cannot be converted yet.";
    if (format_->InVolts())
        return where + (first ? " was logged" : " begins a run logged") +
               " with a SETUP= that describes its channels; convert it with SETUP= and the setup "
               "it was logged with.";
    if (line.Text == Header)
        return where + (first ? " is a log" : " begins a run") + " in volts (V0 to V15), which " +
               format_->Describer() + " does not describe; convert it without SETUP=.";
    return Where(line.Number) + " does not fit " + format_->Describer() + ": " +
           format_->Mismatch(line.Text) + ".";
}

void TSurvey::BeginPart() {
    headerSeen_ = true;
    firstRowPending_ = true;
    if (!firstHeaderOfFile_)
        carried_.reset();
}

void TSurvey::StartRun(std::int64_t msOfDay, const TLine& line) {
    std::int64_t shownMs = 0;
    if (firstHeaderOfFile_ && carried_ && Continues(log_.Runs[*carried_], msOfDay, shownMs)) {
        run_ = carried_;
    } else {
        run_ = log_.Runs.size();
        log_.Runs.emplace_back().StartMsOfDay = msOfDay;
    }
    TCsvRun& run = log_.Runs[*run_];
    run.Parts.push_back({file_, line.Offset, line.Offset, line.Number, 0});
    shownBeforeLast_ = run.LastShownMs;
    run.LastShownMs = shownMs;
    firstHeaderOfFile_ = false;
    firstRowPending_ = false;
}

void TSurvey::TakeRow(const TLine& line) {
    const std::string_view time = TimeField(line.Text);
    const auto msOfDay = firstRowPending_ ? TimeOfDay(time) : std::nullopt;
    const auto increment = firstRowPending_ ? std::nullopt : Increment(time);
    last_ = TLast::Suspect;
    lastText_.assign(line.Text);
    lastFirstRow_ = firstRowPending_;
    lastEnded_ = line.Ended;
    lastNumber_ = line.Number;
    lastOffset_ = line.Offset;
    if (!msOfDay && !increment)
        return;
    if (msOfDay)
        StartRun(*msOfDay, line);
    TCsvRun& run = log_.Runs[*run_];
    if (increment) {
        shownBeforeLast_ = run.LastShownMs;
        run.LastShownMs += *increment;
    }
    run.Rates.Take(run.Scans, run.LastShownMs);
    ++run.Scans;
    TCsvRunPart& part = run.Parts.back();
    ++part.Rows;
    part.EndByte = line.End;
    last_ = TLast::Row;
}

void TSurvey::SettleLastLine() {
    const TLast last = std::exchange(last_, TLast::None);
    if (last == TLast::None)
        return;
    const bool whole = Whole();
    if (whole && last == TLast::Row)
        return;
    // A crash cuts a row short; one that is whole but for its time column is no VESK row.
    if (whole)
        throw ECsvLogError(NotARow(true));
    log_.SkippedRows.push_back(Where(lastNumber_) + ": a torn row was left out.");
    if (last == TLast::Suspect)
        return;
    TCsvRun& run = log_.Runs[*run_];
    --run.Scans;
    run.LastShownMs = shownBeforeLast_;
    TCsvRunPart& part = run.Parts.back();
    --part.Rows;
    part.EndByte = lastOffset_;
}

bool TSurvey::Whole() {
    return (lastEnded_ || !format_->RowNeedsLineEnd()) && !format_->Read(lastText_, scratch_);
}

std::string TSurvey::NotARow(bool whole) const {
    std::string message = Where(lastNumber_) + " is not a row of a VESK CSV log";
    if (!whole)
        return message + ".";
    const std::string time = LogTextInQuotes(TimeField(lastText_));
    if (lastFirstRow_)
        return message + ": its time column " + time +
               " is no time of day (H:MM:SS.mmm), which a run's first row shows.";
    return message + ": its time column " + time +
           " is no increment of one scan (empty, or +.001 to +1.000).";
}

bool TSurvey::Continues(const TCsvRun& run, std::int64_t msOfDay, std::int64_t& shownMs) const {
    const std::int64_t end = run.StartMsOfDay + run.LastShownMs;
    const std::int64_t step = ((msOfDay - end) % MsPerDay + MsPerDay) % MsPerDay;
    shownMs = run.LastShownMs + step;
    if (step > LongestStepMs || run.Scans == 0)
        return false;
    if (givenRate_)
        return run.Rates.Fits(run.Scans, shownMs, *givenRate_);
    // Some rate that fits the run so far must show exactly that time at this scan.
    TRateFinder joined = run.Rates;
    joined.Take(run.Scans, shownMs);
    return !joined.Rates().Empty();
}

TCsvLog TSurvey::Finish() {
    for (TCsvRun& run : log_.Runs)
        std::erase_if(run.Parts, [](const TCsvRunPart& part) { return part.Rows == 0; });
    std::erase_if(log_.Runs, [](const TCsvRun& run) { return run.Scans == 0; });
    return std::move(log_);
}

} // namespace

TCsvLog SurveyCsvLog(const std::string& path, std::optional<std::int64_t> givenRate,
                     const TReadProgress& progress, std::shared_ptr<const TCsvRowFormat> format) {
    std::vector<std::string> files{path};
    std::uint64_t totalBytes = 0;
    for (std::int64_t number = 2;; ++number) {
        std::string name = SplitFileName(path, number);
        if (::access(name.c_str(), F_OK) != 0)
            break;
        files.push_back(std::move(name));
    }
    for (const std::string& file : files) {
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0)
            totalBytes += static_cast<std::uint64_t>(info.st_size);
    }
    if (!format)
        format = std::make_shared<const TCsvRowFormat>();
    TSurvey survey(givenRate, progress, std::move(format));
    for (const std::string& file : files)
        survey.File(file, survey.Bytes(), totalBytes);
    TCsvLog log = survey.Finish();
    if (log.Runs.empty())
        throw ECsvLogError(Quoted(path) + " holds no scans.");
    return log;
}

void ReadCsvRunCodes(const TCsvLog& log, const TCsvRun& run,
                     const std::function<void(std::span<const std::uint16_t>)>& take) {
    const TCsvRowFormat& format = *log.Format;
    const std::size_t columns = format.Columns();
    std::vector<std::uint16_t> block(
        std::min<std::size_t>(BlockScans, static_cast<std::size_t>(run.Scans)) * columns);
    std::size_t held = 0;
    for (const TCsvRunPart& part : run.Parts) {
        const std::string& path = log.Files.at(part.File);
        const TReadFile file(path);
        ForEachLine(
            file, path, part.FirstByte, part.EndByte, part.FirstLine, [](std::uint64_t) {},
            [&](const TLine& line) {
                const auto why = format.Read(line.Text, std::span(block.data() + held, columns));
                if (why)
                    throw ECsvLogError(Quoted(path) + " line " + std::to_string(line.Number) +
                                       " is not a row of a VESK CSV log" +
                                       (why->empty() ? "." : ": " + *why + "."));
                held += columns;
                if (held == block.size()) {
                    take(block);
                    held = 0;
                }
            });
    }
    if (held > 0)
        take(std::span<const std::uint16_t>(block.data(), held));
}
