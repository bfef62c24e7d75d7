#include "OutputFile.h"

#include "DFileStreams.h"
#include "Exceptions.h"

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TOutputFile::TOutputFile(const std::string& path) : path_(path) {
    const std::filesystem::path place(path);
    working_ = (place.parent_path() / ("." + place.filename().string() + ".XXXXXX")).string();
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
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void TOutputFile::Commit() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0)
        Fail(errno);
    if (::rename(working_.c_str(), path_.c_str()) != 0)
        Fail(errno);
    committed_ = true;
}

void TOutputFile::Fail(int error) const {
    throw Exception("cannot write \"" + path_ +
                    "\": " + SysErrorText(static_cast<std::uint32_t>(error)) + ".");
}

bool PathTaken(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}
