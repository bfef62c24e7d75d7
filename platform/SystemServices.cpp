/*
 * Thin wrappers over the clock, the file system and the process's descriptors. Failures of the
 * path queries come back as empty values instead of exceptions, through the error_code overloads.
 */
#include "SystemServices.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

LocalTime GetLocalTime() {
    return LocalTimeOf(std::chrono::system_clock::now());
}

LocalTime LocalTimeOf(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(time);
    const auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm parts{};
    localtime_r(&seconds, &parts);
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,           parts.tm_hour,
                     parts.tm_min,         parts.tm_sec,     static_cast<int>(millis)};
}

std::string CurrentDirectory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

std::filesystem::path ProgramDirectory() {
    std::error_code error;
    // On Linux this link names the file of the running process, whatever the working directory or
    // the way it was started.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

void KeepStandardStreamsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means that the number is free; a stream that is open is left as it is.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free number, which is this one.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}

void ShellNotifyUpdate(std::string_view) {}
