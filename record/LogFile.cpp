/*
 * Appends text to a log file and keeps what the system does not take, so that it goes out ahead of
 * newer text and the rows stay in order. WriteAll moves two marks: end_, the end of the bytes
 * written, and wholeEnd_, just after the last line feed among them. CutBack uses the second to
 * remove a row that got only partly into the file. It has to run before Close, which gives up the
 * handle and the syncing.
 */
#include "LogFile.h"

#include "CsvHeader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <unistd.h>

namespace {

// The bytes up to and including the last line feed of `data`; 0 when it has none.
std::size_t WholeLinesLength(std::string_view data) {
    if (data.empty())
        return 0;
    if (data.back() == '\n')
        return data.size();
    const void* last = ::memrchr(data.data(), '\n', data.size());
    // One past the last line feed: "a\r\nbc" gives 3.
    return last ? static_cast<std::size_t>(static_cast<const char*>(last) - data.data()) + 1 : 0;
}

int ErrnoOr(int result) {
    // A failure that left errno at 0 becomes EIO, since callers read 0 as success.
    return result == 0 ? 0 : (errno != 0 ? errno : EIO);
}

} // namespace

const LogFileCalls& LogFileCalls::System() {
    static const LogFileCalls calls{&::write, &::ftruncate, &::fdatasync, &::close};
    return calls;
}

void RefuseUnlessLog(int fd, std::int64_t size, std::string_view fileName) {
    if (size == 0)
        return;
    // Far longer than a header of sixteen titles of a hundred bytes and their units.
    std::array<char, 8192> head{};
    // Reads at offset 0 without moving the file position. A failed read leaves the text empty, and
    // the file is then refused like one with no line end in these bytes.
    const ssize_t count = ::pread(fd, head.data(), head.size(), 0);
    const std::string_view text(head.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (end == std::string_view::npos || !IsCsvHeaderLine(line))
        throw EFileRefused("The log file \"" + std::string(fileName) +
                           "\" is not a VESK log; nothing was written to it.");
}

TLogFile::TLogFile(std::string_view fileName, std::chrono::milliseconds syncInterval,
                   const LogFileCalls& calls, TFileGuard guard)
    : calls_(calls), stream_(fileName, dfmReadWrite + dfmAlways, guard) {
    if (ClaimSoleWriter(stream_.Handle()) != 0)
        throw EFileRefused("Another VESK run is logging to \"" + std::string(fileName) + "\".");
    if (guard != TFileGuard::None)
        RefuseUnlessLog(stream_.Handle(), std::max<std::int64_t>(stream_.Seek(0, 2), 0), fileName);
    sync_.emplace(stream_.Handle(), syncInterval, calls_.Sync);
    end_ = std::max<std::int64_t>(stream_.Seek(0, 2), 0);
    // What the file held at opening counts as whole, even a torn last line, so CutBack never cuts
    // into it.
    wholeEnd_ = end_;
    if (end_ == 0)
        return;
    // A file of one byte cannot end in CR LF, so it counts as torn whatever the byte is.
    const std::size_t tail = end_ < 2 ? 1 : 2;
    std::array<std::byte, 2> last{};
    const auto wanted = std::span(last).first(tail);
    if (stream_.Seek(end_ - static_cast<std::int64_t>(tail), 0) >= 0 &&
        stream_.Read(wanted) == tail)
        tornTail_ = tail < 2 || last[0] != std::byte{'\r'} || last[1] != std::byte{'\n'};
    // The read moved the position; new rows must go to the end.
    stream_.Seek(0, 2);
}

TLogFile::~TLogFile() {
    Close();
}

bool TLogFile::Write(std::string_view text, std::size_t scans) {
    // Held bytes go first. While some remain, the new text joins them unwritten, with all its
    // scans counted as held.
    if (!held_.empty()) {
        WriteHeld();
        if (!held_.empty()) {
            held_.append(text);
            if (scans == 0)
                heldOther_ += text.size();
            else
                heldScans_ += scans;
            return false;
        }
    }
    const std::size_t written = WriteAll(text);
    if (written == text.size())
        return true;
    Hold(text.substr(written), scans);
    return false;
}

std::size_t TLogFile::WriteAll(std::string_view data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t count =
            calls_.Write(stream_.Handle(), data.data() + written, data.size() - written);
        // A short write is carried on from where it stopped; an error or a count of 0 ends the
        // loop with what got through.
        if (count <= 0) {
            if (count < 0)
                lastWriteError_ = errno;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    if (written == 0)
        return 0;
    // Whole lines end in a line feed, so after a full write no search is needed.
    if (const std::size_t whole = WholeLinesLength(data.substr(0, written)))
        wholeEnd_ = end_ + static_cast<std::int64_t>(whole);
    // Moved only after wholeEnd_, which is reckoned from the old end: from 100, writing "ab\r\ncd"
    // gives a wholeEnd_ of 104 and an end_ of 106.
    end_ += static_cast<std::int64_t>(written);
    sync_->NoteWritten();
    return written;
}

// Counts line feeds instead of taking the scan count, as some rows may be in the file already. Of
// three rows "a\r\nb\r\nc\r\n" with 4 bytes written, 2 are held: the one cut in the middle still
// counts.
void TLogFile::Hold(std::string_view rest, std::size_t scans) {
    held_.assign(rest);
    if (scans == 0)
        heldOther_ = rest.size();
    else
        heldScans_ = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
}

void TLogFile::WriteHeld() {
    const std::size_t written = WriteAll(held_);
    if (written == 0)
        return;
    if (written <= heldOther_) {
        heldOther_ -= written;
    } else {
        // The first heldOther_ bytes are not rows, so their line feeds are left out of the count:
        // with 2 such bytes and 10 written, 8 are searched.
        const auto rows = std::string_view(held_).substr(heldOther_, written - heldOther_);
        heldScans_ -= static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n'));
        heldOther_ = 0;
    }
    if (written == held_.size())
        held_ = std::string();
    else
        held_.erase(0, written);
}

bool TLogFile::SetSize(std::int64_t size) {
    // Truncating does not move the position; without the seek, the next write would leave a gap of
    // zero bytes.
    return calls_.Truncate(stream_.Handle(), static_cast<off_t>(size)) == 0 &&
           stream_.Seek(size, 0) == size;
}

std::size_t TLogFile::CutBack() {
    if (held_.empty())
        return 0;
    const std::size_t lost = heldScans_;
    held_ = std::string();
    heldOther_ = 0;
    heldScans_ = 0;
    // The marks change only if the cut succeeded, so end_ keeps matching the file; the new length
    // then has to be synced as well.
    if (end_ != wholeEnd_ && SetSize(wholeEnd_)) {
        end_ = wholeEnd_;
        sync_->NoteWritten();
    }
    return lost;
}

TLogFile::Ending TLogFile::Close() {
    // A second call, such as the destructor's after an explicit Close, gets the first result and
    // does not close the handle again.
    if (closed_)
        return closedWith_;
    closed_ = true;
    // Syncing works on the handle, so it is stopped before the handle is closed.
    closedWith_.SyncError = sync_->Stop();
    sync_.reset();
    errno = 0;
    closedWith_.CloseError = ErrnoOr(calls_.Close(stream_.Release()));
    return closedWith_;
}
