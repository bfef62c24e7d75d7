// Dates for the runs of a CSV log, whose time column has only times of day: the runs follow one
// another, and the date of one of them comes from outside (a date the user gives, or the file's
// modification time as the end of its last run).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

inline constexpr std::int64_t MsPerDay = 86'400'000;

// Division rounded toward minus infinity, for times before 1970 and before midnight.
constexpr std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

struct TRunSpan {
    std::int64_t StartMsOfDay = 0;
    std::int64_t LengthMs = 0; // nominal time from the first row to the last
};

// Local wall-clock milliseconds from midnight of the first run's date to each run's start. A run
// goes on past midnight into the next day; a run whose start time of day is earlier than the
// end of the run before it starts on a later day.
std::vector<std::int64_t> RunStartsWallMs(std::span<const TRunSpan> runs);

// The instant (ns since 1970 UTC) each run starts at when the first starts on `date`, in the
// process's time zone: a run ends its length in real time after its start, whatever the clock
// did meanwhile, and the next starts at the first instant after that end whose wall clock shows
// its start time of day.
std::vector<std::int64_t> RunStartsUnixNs(std::span<const TRunSpan> runs,
                                          std::chrono::sys_days date);

// The first run's date when the last run ended at local time `end` (wall-clock milliseconds since
// 1970-01-01 00:00 of the local calendar): the date that puts the last run's end nearest to it.
std::chrono::sys_days FirstRunDate(std::span<const TRunSpan> runs, std::int64_t endWallMs);

// Local wall-clock milliseconds since 1970-01-01 00:00 of the local calendar at `unixNs`, in the
// process's time zone.
std::int64_t LocalWallMs(std::int64_t unixNs);

// The instant of local wall-clock time `wallMs` after midnight of `date`, in the process's time
// zone; a time a clock change skipped or repeated is taken as mktime takes it.
std::int64_t LocalUnixNs(std::chrono::sys_days date, std::int64_t wallMs);

// "YYYY-MM-DD", a real date; none otherwise.
std::optional<std::chrono::sys_days> ParseDate(std::string_view text);
