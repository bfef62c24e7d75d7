// The log file's stream: a file opened from eight mode flags, written without buffering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

// An 8-bit set of open flags; each flag is itself a one-element set.
class TDFileModes {
public:
    constexpr TDFileModes() = default;
    constexpr explicit TDFileModes(std::uint8_t bits) : bits_(bits) {}

    constexpr std::uint8_t Byte() const { return bits_; }
    constexpr explicit operator std::uint8_t() const { return bits_; }
    constexpr bool Empty() const { return bits_ == 0; }
    // True when every flag of `flags` is in this set.
    constexpr bool Contains(TDFileModes flags) const {
        return (bits_ & flags.bits_) == flags.bits_;
    }

    friend constexpr TDFileModes operator|(TDFileModes a, TDFileModes b) {
        return TDFileModes(static_cast<std::uint8_t>(a.bits_ | b.bits_));
    }
    friend constexpr TDFileModes operator+(TDFileModes a, TDFileModes b) { return a | b; }
    friend constexpr TDFileModes operator&(TDFileModes a, TDFileModes b) {
        return TDFileModes(static_cast<std::uint8_t>(a.bits_ & b.bits_));
    }
    friend constexpr bool operator==(TDFileModes, TDFileModes) = default;

private:
    std::uint8_t bits_ = 0;
};

inline constexpr TDFileModes dfCreate{0x01};
inline constexpr TDFileModes dfAlways{0x02};
inline constexpr TDFileModes dfRead{0x04};
inline constexpr TDFileModes dfWrite{0x08};
inline constexpr TDFileModes dfDenyRead{0x10};
inline constexpr TDFileModes dfDenyWrite{0x20};
inline constexpr TDFileModes dfNoBuffering{0x40};
inline constexpr TDFileModes dfDeleteOnClose{0x80};

inline constexpr TDFileModes dfmReadWrite = dfRead | dfWrite;
inline constexpr TDFileModes dfmAlways = dfAlways;

// The system's text for an errno value (no trailing line break); empty when it has none.
std::string SysErrorText(std::uint32_t code);

// A stream over a file descriptor it does not own: every operation is one OS call, with
// no buffer, no retry and no exception. Offsets are 64-bit (off_t is 64 bits on Linux).
class THandleStream {
public:
    explicit THandleStream(int handle) : handle_(handle) {}
    THandleStream(const THandleStream&) = delete;
    THandleStream& operator=(const THandleStream&) = delete;
    virtual ~THandleStream() = default;

    int Handle() const { return handle_; }

    // Bytes read, 0 when the OS call fails.
    std::size_t Read(std::span<std::byte> buffer);
    // Bytes the OS wrote, 0 when the call fails (see LastWriteError); a short count is not retried.
    std::size_t Write(std::span<const std::byte> data);
    // Origin 0 from the beginning, 1 from the current position, 2 from the end.
    // The new position, or -1 when the OS refuses.
    std::int64_t Seek(std::int64_t offset, int origin);
    // Moves to `newSize` and ends the file there; false when the OS refuses.
    bool SetSize(std::int64_t newSize);

    // errno of the most recent failed Write, 0 while none has failed.
    int LastWriteError() const { return lastWriteError_; }

private:
    int handle_;
    int lastWriteError_ = 0;
};

// How a file named by someone else (a setup from elsewhere) is opened: only as a regular file
// that no symbolic link leads to (OpenRegularFile); anything else throws EFileRefused with the
// one line that says so.
enum class TFileGuard { None, RegularFileOnly };

// The file stream of the log file. Opening maps the flags onto open(2): dfRead/dfWrite give
// O_RDONLY/O_WRONLY/O_RDWR (neither: O_PATH, no data access); dfCreate/dfAlways choose
// create-always, create-new, open-always or open-existing; dfNoBuffering passes O_DIRECT and
// nothing else (the stream aligns nothing); dfDeleteOnClose unlinks the file at close.
//
// Share denial is emulated with open-file-description locks far beyond any file data. Four
// lock regions stand for "has read", "has write", "denies read" and "denies write". An opener
// with data access marks what it has and denies (a shared read lock on a region's first byte,
// or, on a write-only descriptor, an exclusive lock on a free byte of the region), then probes
// the opposite regions with F_OFD_GETLK: wanting read conflicts with "denies read", wanting
// write with "denies write", denying read with "has read", denying write with "has write".
// Overwriting counts as wanting write. Marking before probing means two simultaneous
// conflicting opens may both be refused but never both admitted. A refused open fails with
// EBUSY ("resource busy"), kept apart from EACCES, which means missing permission. Opens
// without data access take part in no sharing, as on Windows. The locks are advisory: a
// program that takes none may still read, write or delete the file.
class TDFileStream : public THandleStream {
public:
    // Opens the file or throws EFOpenError (EFileRefused for what `guard` refuses); the position
    // starts at 0.
    TDFileStream(std::string_view fileName, TDFileModes mode, TFileGuard guard = TFileGuard::None);
    // Closes the file (unlinking it first for dfDeleteOnClose), then sends the change notice
    // when NotifyOnClose.
    ~TDFileStream() override;

    // True when the mode contained dfWrite or dfDeleteOnClose.
    bool NotifyOnClose() const { return notifyOnClose_; }
    // The name exactly as given to the constructor.
    const std::string& FileName() const { return fileName_; }

    // One Write of all bytes of `s`, its result returned; "" writes nothing and returns 0.
    std::size_t WriteString(std::string_view s);

    // Hands the descriptor to the caller, who closes it and so learns what closing reports; the
    // stream then never touches it again, and its destruction only sends the change notice.
    int Release();

private:
    std::string fileName_;
    bool notifyOnClose_;
    bool released_ = false;
    // Absolute name for dfDeleteOnClose, so a later change of directory unlinks the right file.
    std::string deletePath_;
};

// Opens `name` with the open(2) `flags` (O_CREAT makes it when missing) only as a regular file
// that no symbolic link leads to. What the name holds is looked at without opening it, so that
// a device is never opened (a serial port's open can reset what hangs on it) nor a FIFO waited
// on, and the file is then opened through that look: the check and the open meet the same file.
// The descriptor, or minus the errno: ELOOP for a symbolic link, NotRegularFile for anything
// else that is no regular file.
inline constexpr int NotRegularFile = 5000;
int OpenRegularFile(const std::string& name, int flags, mode_t mode);
// The line that refuses the file named `fileName` for such an errno; none for any other.
std::string GuardRefusalLine(std::string_view fileName, int error);

// Claims the file for one writer among those that ask: a write lock of the open file description
// on a byte beyond the share regions, held until the descriptor closes, so a process that dies
// leaves no claim behind. `fd` must be open for writing. 0 on success, EBUSY while another open
// file description holds the claim; where the file system has no locks nobody can claim, and
// that counts as success.
int ClaimSoleWriter(int fd);
// The same claim, telling every failure: 0 when held, EBUSY while another holds it, else the
// errno of the lock call (ENOLCK where the file system keeps no locks).
int TryClaimSoleWriter(int fd);
// Whether another open file description holds that claim on the file open as `fd`.
bool SoleWriterClaimHeld(int fd);

// The function called with FileName after a notifying stream closed; ShellNotifyUpdate unless
// replaced. Tests replace it to observe the notice. Returns the previous one.
using TShellNotifier = void (*)(std::string_view fileName);
TShellNotifier SetShellNotifier(TShellNotifier notifier);
