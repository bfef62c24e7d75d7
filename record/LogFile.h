// The log file of a logging run: appended in whole lines, whatever the file does not take
// held in memory, in order, and written first once it takes bytes again; cut back to its last
// whole line when a run ends with bytes still held. One run writes a log file at a time.
#pragma once

#include "DFileStreams.h"
#include "DataSync.h"
#include "Exceptions.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Throws EFileRefused unless the file open as `fd`, of `size` bytes, is empty or begins with a
// header row this program writes: a file that is no log is never appended to.
void RefuseUnlessLog(int fd, std::int64_t size, std::string_view fileName);

// The system calls through which a log file writes, ends, syncs and closes its file; tests
// script them. Each returns what the system call returns, with errno set on failure.
struct LogFileCalls {
    ssize_t (*Write)(int fd, const void* data, std::size_t size);
    int (*Truncate)(int fd, off_t size);
    int (*Sync)(int fd);
    int (*Close)(int fd);

    static const LogFileCalls& System();
};

class TLogFile {
public:
    // Opens `fileName` as every log file is opened (open always, read and write), at its end,
    // or throws EFOpenError; throws EFileRefused while another run writes it. Its data is synced to
    // storage every `syncInterval` while rows are written, and once more when it closes; never
    // with an interval of 0.
    // Guarded, the file is refused (EFileRefused) unless it is a regular file, no symbolic link,
    // and empty or a log whose first line is a header this program writes.
    TLogFile(std::string_view fileName, std::chrono::milliseconds syncInterval,
             const LogFileCalls& calls = LogFileCalls::System(),
             TFileGuard guard = TFileGuard::None);
    // Closes the file unless Close() did; what closing reports is then not seen.
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    const std::string& FileName() const { return stream_.FileName(); }
    // True when the file was not empty and did not end in CR LF as it was opened.
    bool TornTail() const { return tornTail_; }

    // Writes the held bytes, then `text`, each going on after a short write from the byte it
    // stopped at; what the file does not take is held for the next call. `text` is whole lines:
    // `scans` rows of scans, or, with `scans` 0, lines that are no scans (the header), which
    // come before any row. False while bytes stay held; LastWriteError() says why.
    bool Write(std::string_view text, std::size_t scans);
    int LastWriteError() const { return lastWriteError_; }

    std::size_t HeldBytes() const { return held_.size(); }
    // The rows among the held bytes, counting one whose first part is in the file.
    std::size_t HeldScans() const { return heldScans_; }

    // Drops the held bytes and ends the file after its last whole line; the scans dropped.
    std::size_t CutBack();

    // The errno of the first sync of the file's data that failed, 0 while none has.
    int SyncError() const { return sync_ ? sync_->FirstError() : closedWith_.SyncError; }

    struct Ending {
        int SyncError = 0;
        int CloseError = 0;
    };
    // Syncs once more and closes the file; the errno of the first failed sync and of the close,
    // 0 where they succeeded. Later calls return the same.
    Ending Close();

private:
    // Writes as much of `data` as the file takes; the bytes written.
    std::size_t WriteAll(std::string_view data);
    void Hold(std::string_view rest, std::size_t scans);
    void WriteHeld();
    bool SetSize(std::int64_t size);

    const LogFileCalls& calls_;
    TDFileStream stream_;
    bool tornTail_ = false;
    int lastWriteError_ = 0;
    // The file's size as this run wrote it, and where its last whole line ends; bytes before
    // the open are never cut.
    std::int64_t end_ = 0;
    std::int64_t wholeEnd_ = 0;
    // Bytes the file did not take, oldest first: `heldOther_` bytes of lines that are no
    // scans, then rows, the first possibly begun in the file.
    std::string held_;
    std::size_t heldOther_ = 0;
    std::size_t heldScans_ = 0;
    // Until Close(); it must stop before the descriptor closes.
    std::optional<TDataSync> sync_;
    bool closed_ = false;
    Ending closedWith_;
};
