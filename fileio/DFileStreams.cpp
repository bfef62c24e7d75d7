#include "DFileStreams.h"

#include "Convert.h"
#include "Exceptions.h"
#include "SystemServices.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

static_assert(sizeof(off_t) == 8, "the stream's offsets are 64-bit");

namespace {

std::atomic<TShellNotifier> shellNotifier{&ShellNotifyUpdate};

// Closes a descriptor that is only needed while opening.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

enum class Disposition { CreateAlways, CreateNew, OpenAlways, OpenExisting };

Disposition DispositionOf(TDFileModes mode) {
    const bool create = mode.Contains(dfCreate);
    const bool always = mode.Contains(dfAlways);
    if (create) {
        return always ? Disposition::CreateAlways : Disposition::CreateNew;
    }
    return always ? Disposition::OpenAlways : Disposition::OpenExisting;
}

// Truncation is left out on purpose: it must wait until the share check has passed.
int CreationFlags(Disposition disposition) {
    switch (disposition) {
    case Disposition::CreateAlways:
    case Disposition::OpenAlways:
        return O_CREAT;
    case Disposition::CreateNew:
        return O_CREAT | O_EXCL;
    case Disposition::OpenExisting:
        break;
    }
    return 0;
}

// Share-lock regions, each kSlots bytes, ending at the largest offset a lock can cover.
enum class ShareRegion { HasRead, HasWrite, DeniesRead, DeniesWrite };
constexpr off_t kSlots = 1024;
constexpr off_t kShareBase = LLONG_MAX - 4 * kSlots;

// The sole writer's byte lies just below the share regions.
constexpr off_t kSoleWriterByte = kShareBase - 1;

off_t RegionStart(ShareRegion region) {
    return kShareBase + static_cast<off_t>(region) * kSlots;
}

bool SetLock(int fd, short type, off_t start) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Shared marks need a readable descriptor; a write-only one takes a byte of its own instead.
// 0 on success, else the errno.
int Mark(int fd, bool readable, ShareRegion region) {
    const off_t start = RegionStart(region);
    if (readable) {
        return SetLock(fd, F_RDLCK, start) ? 0 : errno;
    }
    for (off_t slot = 1; slot < kSlots; ++slot) {
        if (SetLock(fd, F_WRLCK, start + slot)) {
            return 0;
        }
        if (errno != EAGAIN && errno != EACCES) {
            return errno;
        }
    }
    return EBUSY;
}

// 0 when no other open file description holds a lock in the region, EBUSY when one does,
// else the errno of the probe.
int Probe(int fd, ShareRegion region) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = RegionStart(region);
    lock.l_len = kSlots;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        return errno;
    }
    return lock.l_type == F_UNLCK ? 0 : EBUSY;
}

struct ShareClaim {
    bool hasRead = false;
    bool hasWrite = false;
    bool deniesRead = false;
    bool deniesWrite = false;
    bool wantsWrite = false;
};

// 0 when the claim is granted, else the errno refusing it. Where the file system has no
// locks there is no share emulation, unless the opener asked to deny, which then fails.
int ClaimShare(int fd, bool readable, const ShareClaim& claim) {
    const bool denies = claim.deniesRead || claim.deniesWrite;
    const auto settle = [denies](int error) { return error == EBUSY || denies ? error : 0; };
    const std::pair<bool, ShareRegion> marks[] = {{claim.hasRead, ShareRegion::HasRead},
                                                  {claim.hasWrite, ShareRegion::HasWrite},
                                                  {claim.deniesRead, ShareRegion::DeniesRead},
                                                  {claim.deniesWrite, ShareRegion::DeniesWrite}};
    for (const auto& [wanted, region] : marks) {
        if (int error = wanted ? Mark(fd, readable, region) : 0) {
            return settle(error);
        }
    }
    const std::pair<bool, ShareRegion> probes[] = {{claim.hasRead, ShareRegion::DeniesRead},
                                                   {claim.wantsWrite, ShareRegion::DeniesWrite},
                                                   {claim.deniesRead, ShareRegion::HasRead},
                                                   {claim.deniesWrite, ShareRegion::HasWrite}};
    for (const auto& [wanted, region] : probes) {
        if (int error = wanted ? Probe(fd, region) : 0) {
            return settle(error);
        }
    }
    return 0;
}

// Descriptor results below: the descriptor, or minus the errno.
int OpenPath(const std::string& name) {
    const int fd = ::open(name.c_str(), O_PATH | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

// Empties the file once sharing allows; a descriptor without write access cannot, so a
// short-lived writable one does it.
int TruncateFile(int fd, bool writable, const std::string& name) {
    if (writable) {
        return ::ftruncate(fd, 0) == 0 ? 0 : -errno;
    }
    UniqueFd writer(::open(name.c_str(), O_WRONLY | O_CLOEXEC));
    if (writer.get() < 0 || ::ftruncate(writer.get(), 0) != 0) {
        return -errno;
    }
    return 0;
}

// O_PATH creates nothing, so creating dispositions go through a short-lived write descriptor.
// Such opens take part in no sharing except that overwriting needs others to allow writing.
int OpenWithoutAccess(const std::string& name, Disposition disposition) {
    if (disposition == Disposition::OpenExisting) {
        return OpenPath(name);
    }
    if (disposition == Disposition::OpenAlways) {
        const int fd = OpenPath(name);
        if (fd != -ENOENT) {
            return fd;
        }
    }
    const int flags =
        O_WRONLY | O_CLOEXEC | O_CREAT | (disposition == Disposition::CreateAlways ? 0 : O_EXCL);
    UniqueFd creator(::open(name.c_str(), flags, 0666));
    if (creator.get() < 0) {
        // Someone else created it in between: it now exists, which is what was asked.
        return errno == EEXIST && disposition == Disposition::OpenAlways ? OpenPath(name) : -errno;
    }
    if (disposition == Disposition::CreateAlways) {
        if (int error = ClaimShare(creator.get(), false, ShareClaim{.wantsWrite = true})) {
            return -error;
        }
        if (int result = TruncateFile(creator.get(), true, name); result < 0) {
            return result;
        }
    }
    return OpenPath(name);
}

int OpenDescriptor(const std::string& name, TDFileModes mode, TFileGuard guard) {
    const bool guarded = guard == TFileGuard::RegularFileOnly;
    const bool read = mode.Contains(dfRead);
    const bool write = mode.Contains(dfWrite);
    const Disposition disposition = DispositionOf(mode);
    if (!read && !write) {
        return OpenWithoutAccess(name, disposition);
    }
    int flags = O_CLOEXEC | CreationFlags(disposition);
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (mode.Contains(dfNoBuffering)) {
        flags |= O_DIRECT;
    }
    const int opened =
        guarded ? OpenRegularFile(name, flags, 0666) : ::open(name.c_str(), flags, 0666);
    if (opened < 0) {
        return guarded ? opened : -errno;
    }
    UniqueFd fd(opened);
    const ShareClaim claim{read, write, mode.Contains(dfDenyRead), mode.Contains(dfDenyWrite),
                           write || disposition == Disposition::CreateAlways};
    if (int error = ClaimShare(fd.get(), read, claim)) {
        return -error;
    }
    if (disposition == Disposition::CreateAlways) {
        if (int result = TruncateFile(fd.get(), write, name); result < 0) {
            return result;
        }
    }
    return fd.release();
}

int OpenOrThrow(const std::string& name, TDFileModes mode, TFileGuard guard) {
    const bool guarded = guard == TFileGuard::RegularFileOnly;
    // A guarded open without data access could not be checked.
    const int result = guarded && !mode.Contains(dfRead) && !mode.Contains(dfWrite)
                           ? -EINVAL
                           : OpenDescriptor(name, mode, guard);
    if (result >= 0) {
        return result;
    }
    if (std::string line = GuardRefusalLine(name, -result); guarded && !line.empty()) {
        throw EFileRefused(std::move(line));
    }
    const auto code = static_cast<std::uint32_t>(-result);
    std::string message = mode.Contains(dfCreate) ? "Cannot create file " : "Cannot open file ";
    message += name;
    message += ", error ";
    message += UIntToStr(code);
    message += ": ";
    message += SysErrorText(code);
    throw EFOpenError(std::move(message));
}

// Unlinks the name only while it still names the open file, not a file put in its place.
void UnlinkIfSame(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
        ::unlink(path.c_str());
    }
}

// strerror_r comes in a GNU (returns the text) and an XSI (fills the buffer) variety.
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer) {
    return result == 0 ? buffer : "";
}

} // namespace

std::string SysErrorText(std::uint32_t code) {
    // strerror_r invents "Unknown error N" for codes it does not know: that is no text.
    if (code > INT_MAX || ::strerrorname_np(static_cast<int>(code)) == nullptr) {
        return {};
    }
    char buffer[256] = {};
    return ErrorTextOf(::strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
}

std::size_t THandleStream::Read(std::span<std::byte> buffer) {
    const ssize_t count = ::read(handle_, buffer.data(), buffer.size());
    return count < 0 ? 0 : static_cast<std::size_t>(count);
}

std::size_t THandleStream::Write(std::span<const std::byte> data) {
    const ssize_t count = ::write(handle_, data.data(), data.size());
    if (count < 0) {
        lastWriteError_ = errno;
        return 0;
    }
    return static_cast<std::size_t>(count);
}

std::int64_t THandleStream::Seek(std::int64_t offset, int origin) {
    // Mapped, not passed through: whence 3 and 4 mean SEEK_DATA and SEEK_HOLE on Linux.
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) {
        return -1;
    }
    return ::lseek(handle_, offset, kWhence[origin]);
}

bool THandleStream::SetSize(std::int64_t newSize) {
    return ::lseek(handle_, newSize, SEEK_SET) >= 0 && ::ftruncate(handle_, newSize) == 0;
}

TDFileStream::TDFileStream(std::string_view fileName, TDFileModes mode, TFileGuard guard)
    : THandleStream(OpenOrThrow(std::string(fileName), mode, guard)), fileName_(fileName),
      notifyOnClose_(!(mode & (dfWrite | dfDeleteOnClose)).Empty()) {
    if (mode.Contains(dfDeleteOnClose)) {
        std::error_code error;
        const auto absolute = std::filesystem::absolute(fileName_, error);
        deletePath_ = error ? fileName_ : absolute.string();
    }
}

TDFileStream::~TDFileStream() {
    if (!released_) {
        if (!deletePath_.empty()) {
            UnlinkIfSame(Handle(), deletePath_);
        }
        ::close(Handle());
    }
    if (notifyOnClose_) {
        shellNotifier.load()(fileName_);
    }
}

std::size_t TDFileStream::WriteString(std::string_view s) {
    return Write(std::as_bytes(std::span(s.data(), s.size())));
}

int TDFileStream::Release() {
    if (!deletePath_.empty()) {
        UnlinkIfSame(Handle(), deletePath_);
    }
    released_ = true;
    return Handle();
}

int OpenRegularFile(const std::string& name, int flags, mode_t mode) {
    UniqueFd look(::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (look.get() < 0) {
        if (errno != ENOENT || (flags & O_CREAT) == 0) {
            return -errno;
        }
        // Nothing there: made new, never through a link put there in between.
        const int made =
            ::open(name.c_str(), (flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW | O_NOCTTY, mode);
        return made >= 0 ? made : -errno;
    }
    struct stat status {};
    if (::fstat(look.get(), &status) != 0) {
        return -errno;
    }
    if (S_ISLNK(status.st_mode)) {
        return -ELOOP;
    }
    if (!S_ISREG(status.st_mode)) {
        return -NotRegularFile;
    }
    const std::string looked = "/proc/self/fd/" + std::to_string(look.get());
    const int fd = ::open(looked.c_str(), (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_NOCTTY);
    return fd >= 0 ? fd : -errno;
}

std::string GuardRefusalLine(std::string_view fileName, int error) {
    const std::string quoted = "The log file \"" + std::string(fileName) + "\"";
    if (error == ELOOP) {
        return quoted + " is a symbolic link, which a setup's log may not be; nothing was "
                        "written to it.";
    }
    if (error == EISDIR || error == NotRegularFile) {
        return quoted + " is not a regular file; nothing was written to it.";
    }
    return {};
}

int TryClaimSoleWriter(int fd) {
    if (SetLock(fd, F_WRLCK, kSoleWriterByte)) {
        return 0;
    }
    return errno == EAGAIN || errno == EACCES ? EBUSY : errno;
}

int ClaimSoleWriter(int fd) {
    return TryClaimSoleWriter(fd) == EBUSY ? EBUSY : 0;
}

bool SoleWriterClaimHeld(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kSoleWriterByte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

TShellNotifier SetShellNotifier(TShellNotifier notifier) {
    return shellNotifier.exchange(notifier);
}
