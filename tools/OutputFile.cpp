/*
 * Writes through a temporary file in the destination's folder, so the final path is touched only
 * by a rename. The calls go in order: Write as often as needed, Finish to flush and close, Rename
 * to publish; CommitAll does the last two for a group and then flushes the folders. The descriptor
 * and the committed flag tell the destructor what is left to close and delete.
 */
#include "OutputFile.h"

#include "DFileStreams.h"
#include "Exceptions.h"
#include "StopSignals.h"

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TOutputFile::TOutputFile(const std::string& path) : path_(path) {
    const std::filesystem::path place(path);
    working_ = (place.parent_path() / ("." + place.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the X's in place, so working_ then holds the real name. Being in the same
    // folder keeps the later rename within one file system.
    fd_ = ::mkostemp(working_.data(), O_CLOEXEC);
    if (fd_ < 0)
        Fail(errno);
    // As a file created the usual way: readable by whom the umask allows, not only its owner.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

TOutputFile::~TOutputFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_)
        ::unlink(working_.c_str());
}

void TOutputFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            Fail(errno);
        // write may take fewer bytes than asked; the rest goes round again.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void TOutputFile::Finish() {
    if (fd_ < 0)
        return;
    if (::fsync(fd_) != 0)
        Fail(errno);
    // The descriptor is given up before close reports, so the destructor cannot close the same
    // number a second time when close fails.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0)
        Fail(errno);
}

void TOutputFile::Rename() {
    if (::rename(working_.c_str(), path_.c_str()) != 0)
        Fail(errno);
    committed_ = true;
}

namespace {

// A rename reaches storage with its folder.
void SyncFolder(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // errno is read before close can change it. EINVAL, let pass below, comes from a file system
    // that cannot flush a folder.
    const int error = fd < 0 || ::fsync(fd) == 0 ? 0 : errno;
    if (fd >= 0)
        ::close(fd);
    // A folder that cannot be opened to flush it (no read permission) is left to the system.
    if (error != 0 && error != EINVAL)
        throw Exception("cannot flush the folder of \"" + path +
                        "\": " + SysErrorText(static_cast<std::uint32_t>(error)) + ".");
}

} // namespace

void CommitAll(const std::vector<std::unique_ptr<TOutputFile>>& files) {
    for (const auto& file : files)
        file->Finish();
    {
        const THeldStopSignals held;
        for (const auto& file : files)
            file->Rename();
    }
    for (const auto& file : files)
        SyncFolder(file->Path());
}

void TOutputFile::Fail(int error) const {
    throw Exception("cannot write \"" + path_ +
                    "\": " + SysErrorText(static_cast<std::uint32_t>(error)) + ".");
}

bool PathTaken(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}
