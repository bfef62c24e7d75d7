// The free-disk check of a run: a line when the log's disk will soon be full, before the first
// sign of it is a write error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Free bytes on the disk that holds `folder`; nothing when it cannot be told.
std::optional<std::uint64_t> FreeBytesOn(const std::string& folder);
// The same for the disk that holds, or will hold, the file `fileName`.
std::optional<std::uint64_t> FreeBytesForFile(const std::string& fileName);
// Replaces where FreeBytesOn looks (a test's fake disk); null for the file system again.
void SetFreeSpaceSource(std::function<std::optional<std::uint64_t>(const std::string&)> source);

// "850 MB", "1.2 GB": decimal units, as disks are sold.
std::string DiskBytesText(std::uint64_t bytes);

// Watches the disk of one run's log: a line once under ten minutes of logging at the run's
// present rate or under 1 GB free, again under five minutes and under one.
class TDiskSpaceWatch {
public:
    using Steady = std::chrono::steady_clock::time_point;
    // `bytesAtStart`: the log's size as the run began (an appended log has some already).
    TDiskSpaceWatch(std::string fileName, std::uint64_t bytesAtStart, Steady at);
    // The log has `fileBytes` now; the line for a threshold newly crossed, if any.
    std::optional<std::string> Check(std::uint64_t fileBytes, Steady at);

private:
    std::string fileName_;
    std::string folder_;
    std::uint64_t bytesAtStart_;
    Steady startedAt_;
    // The highest threshold told: 0 none, 1 ten minutes or 1 GB, 2 five minutes, 3 one.
    int told_ = 0;
};
