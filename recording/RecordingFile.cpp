#include "RecordingFile.h"

#include "DFileStreams.h"
#include "RecordingError.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::array<unsigned char, 8> kSignature{0x89, 'H', 'D', 'F', '\r', '\n', 0x1A, '\n'};

bool ReadAt(int fd, off_t at, std::span<unsigned char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::pread(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::string SystemText(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace

TSuperblock ReadSuperblock(int fd) {
    TSuperblock superblock;
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return superblock;
    // The signature sits at 0 or, behind a user block, at a power of two from 512 on.
    for (off_t at = 0; at + 12 <= status.st_size; at = at == 0 ? 512 : at * 2) {
        std::array<unsigned char, 36> head{};
        if (!ReadAt(fd, at, std::span(head).first(12)))
            return superblock;
        if (std::memcmp(head.data(), kSignature.data(), kSignature.size()) != 0)
            continue;
        superblock.Found = true;
        superblock.Version = head[8];
        // From version 2 on: byte 11 holds the file consistency flags; with 8-byte addresses
        // the base address is at 12 and the end-of-file address at 28.
        superblock.MarkedOpen = superblock.Version >= 2 && head[11] != 0;
        if (superblock.Version >= 2 && head[9] == 8 && ReadAt(fd, at, head)) {
            const auto address = [&](std::size_t from) {
                std::uint64_t value = 0;
                for (std::size_t i = 0; i < 8; ++i)
                    value |= std::uint64_t{head[from + i]} << (8 * i);
                return value;
            };
            superblock.EndOfAllocation = address(12) + address(28);
        }
        return superblock;
    }
    return superblock;
}

TWriterClaim::TWriterClaim(const std::string& path, const std::string& displayName, bool guarded) {
    if (guarded) {
        fd_ = OpenRegularFile(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (std::string line = GuardRefusalLine(displayName, -fd_); fd_ < 0 && !line.empty())
            throw ERecordingError(ERecordingError::TReason::NotARecording, line);
        errno = fd_ < 0 ? -fd_ : 0;
    } else {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd_ < 0) {
        throw ERecordingError(ERecordingError::TReason::CannotOpen,
                              "Unable to create/open log file \"" + displayName +
                                  "\": " + SystemText(errno));
    }
    // The claim every logging run takes, whatever its format. Held for certain or no run: the
    // repair of a file left open rewrites it on the strength of this claim.
    if (const int claim = TryClaimSoleWriter(fd_); claim != 0) {
        ::close(fd_);
        if (claim == EBUSY)
            throw ERecordingError(ERecordingError::TReason::InUse,
                                  "Another VESK run is logging to \"" + displayName + "\".");
        throw ERecordingError(ERecordingError::TReason::CannotOpen,
                              "Cannot lock \"" + displayName + "\" (" + SystemText(claim) +
                                  "), so another writer could not be kept out; nothing was "
                                  "written to it.");
    }
    // HDF5's own lock: held by an opener with HDF5's file locks, released at once here.
    int error = 0;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        ::flock(fd_, LOCK_UN);
    else
        error = errno;
    if (error != 0) {
        ::close(fd_);
        if (error == EAGAIN || error == EACCES || error == EWOULDBLOCK)
            throw ERecordingError(ERecordingError::TReason::InUse,
                                  "The log file \"" + displayName +
                                      "\" is in use by another program.");
        throw ERecordingError(ERecordingError::TReason::CannotOpen,
                              "Unable to create/open log file \"" + displayName +
                                  "\": " + SystemText(error));
    }
}

TWriterClaim::~TWriterClaim() {
    ::close(fd_);
}

bool WriterClaimHeld(int fd) {
    return SoleWriterClaimHeld(fd);
}

THid FileAccess(bool fileLocking, bool beyondEnd) {
    THid access(H5Pcreate(H5P_FILE_ACCESS), "creating file access properties");
    Check(H5Pset_libver_bounds(access.Get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST),
          "choosing the file format");
    Check(H5Pset_file_locking(access.Get(), fileLocking, true), "choosing file locking");
    // A SWMR reader reads metadata whose checksum fails again, sleeping twice as long each time:
    // HDF5's hundred attempts would hang for ages on a damaged file, twenty wait about a
    // millisecond, long enough for a writer's flush.
    Check(H5Pset_metadata_read_attempts(access.Get(), 20), "choosing the read attempts");
    if (beyondEnd) {
        // The property h5clear sets: registered by HDF5 1.10, looked up by name where it is not.
        hbool_t skip = true;
        const char* name = "skip_eof_check";
        Check(H5Pexist(access.Get(), name) > 0
                  ? H5Pset(access.Get(), name, &skip)
                  : H5Pinsert2(access.Get(), name, sizeof skip, &skip, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              "allowing an allocation beyond the end");
    }
    return access;
}

bool LengthenToAllocation(int fd, const TSuperblock& superblock) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return false;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    return superblock.EndOfAllocation <= size ||
           ::ftruncate(fd, static_cast<off_t>(superblock.EndOfAllocation)) == 0;
}

void RepairLeftOpen(const std::string& path) {
    const THid access = FileAccess(false);
    // The property h5clear sets; HDF5 registers it for every file access property list.
    hbool_t clear = true;
    Check(H5Pset(access.Get(), "clear_status_flags", &clear), "asking to clear the open mark");
    THid file(H5Fopen(path.c_str(), H5F_ACC_RDWR, access.Get()), "opening to repair");
    Check(H5Fincrement_filesize(file.Get(), 0), "keeping the file's whole length");
    file.Close("closing after the repair");
}

std::string RepairCommand(const std::string& displayName) {
    return "h5clear -s --increment \"" + displayName + "\"";
}

namespace {

THid EventType(std::size_t size, std::array<std::size_t, 3> offsets, hid_t integer) {
    const THid text = FixedTextType(RecordingLayout::EventTextBytes);
    THid type(H5Tcreate(H5T_COMPOUND, size), "creating the event type");
    Check(H5Tinsert(type.Get(), "scan_index", offsets[0], integer), "building the event type");
    Check(H5Tinsert(type.Get(), "unix_ns", offsets[1], integer), "building the event type");
    Check(H5Tinsert(type.Get(), "text", offsets[2], text.Get()), "building the event type");
    return type;
}

} // namespace

THid EventMemoryType() {
    return EventType(
        sizeof(TEventRow),
        {offsetof(TEventRow, ScanIndex), offsetof(TEventRow, UnixNs), offsetof(TEventRow, Text)},
        H5T_NATIVE_INT64);
}

// Packed: two 64-bit integers and the text.
THid EventFileType() {
    return EventType(16 + RecordingLayout::EventTextBytes, {0, 8, 16}, H5T_STD_I64LE);
}
