/*
 * Estimates how long a run's log can go on growing before its disk is full, and words a warning as
 * each threshold is crossed. Check divides the free space by the run's mean write rate, turns the
 * minutes left into a level, and speaks only when that level exceeds the highest one told so far.
 * Free space comes from the file system unless a replacement source is set.
 */
#include "DiskSpaceWatch.h"

#include <sys/statvfs.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

namespace {

std::function<std::optional<std::uint64_t>(const std::string&)> freeSpaceSource;

constexpr std::uint64_t OneGB = 1'000'000'000;
constexpr std::uint64_t OneMB = 1'000'000;
constexpr double RateSettlesSeconds = 10;

std::optional<std::uint64_t> FileSystemFreeBytes(const std::string& folder) {
    struct statvfs disk {};
    if (statvfs(folder.c_str(), &disk) != 0)
        return std::nullopt;
    // What an unprivileged writer may still use.
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

std::string FolderOf(const std::string& fileName) {
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    // A bare name such as "log.csv" has no parent path, so the current folder stands for it.
    return folder.empty() ? std::string(".") : folder.string();
}

} // namespace

std::optional<std::uint64_t> FreeBytesOn(const std::string& folder) {
    return freeSpaceSource ? freeSpaceSource(folder) : FileSystemFreeBytes(folder);
}

std::optional<std::uint64_t> FreeBytesForFile(const std::string& fileName) {
    return FreeBytesOn(FolderOf(fileName));
}

void SetFreeSpaceSource(std::function<std::optional<std::uint64_t>(const std::string&)> source) {
    freeSpaceSource = std::move(source);
}

std::string DiskBytesText(std::uint64_t bytes) {
    if (bytes < OneGB)
        return std::to_string(bytes / OneMB) + " MB";
    // Cut, not rounded, so free space is not overstated: 1,290,000,000 bytes give 12 tenths, "1.2
    // GB".
    const std::uint64_t tenths = bytes / (OneGB / 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

TDiskSpaceWatch::TDiskSpaceWatch(std::string fileName, std::uint64_t bytesAtStart, Steady at)
    : fileName_(std::move(fileName)), folder_(FolderOf(fileName_)), bytesAtStart_(bytesAtStart),
      startedAt_(at) {}

std::optional<std::string> TDiskSpaceWatch::Check(std::uint64_t fileBytes, Steady at) {
    if (told_ == 3)
        return std::nullopt;
    const std::optional<std::uint64_t> free = FreeBytesOn(folder_);
    if (!free)
        return std::nullopt;
    // The run's mean rate so far: a waiting trigger or a slow rate fills no disk, and the
    // first seconds' backlog and headers tell no rate yet.
    const double seconds = std::chrono::duration<double>(at - startedAt_).count();
    // The size comparison also keeps the unsigned subtraction from wrapping when the file is
    // smaller than at the start.
    const double perSecond = seconds >= RateSettlesSeconds && fileBytes > bytesAtStart_
                                 ? double(fileBytes - bytesAtStart_) / seconds
                                 : 0;
    const double minutes =
        perSecond > 0 ? double(*free) / perSecond / 60 : std::numeric_limits<double>::infinity();
    // 600 MB in 60 s is 10 MB a second; with 2.4 GB free that leaves 4 minutes, level 2. Without a
    // rate the minutes are infinite, and only the 1 GB test can give a level.
    const int level = minutes < 1 ? 3 : minutes < 5 ? 2 : minutes < 10 || *free < OneGB ? 1 : 0;
    if (level <= told_)
        return std::nullopt;
    // A jump straight to 3 skips the lower warnings for good, and space freed later does not lower
    // the level.
    told_ = level;
    const std::string disk = "the disk of \"" + fileName_ + "\"";
    const std::string freeText = DiskBytesText(*free);
    if (minutes < 1)
        return "Less than a minute of logging fits on " + disk + " (" + freeText + " free).";
    if (minutes < 10) {
        const auto whole = static_cast<std::int64_t>(minutes);
        return "Only " + std::to_string(whole) +
               (whole == 1 ? " minute of logging fits on " : " minutes of logging fit on ") + disk +
               " (" + freeText + " free).";
    }
    return "Only " + freeText + " free on " + disk + ".";
}
