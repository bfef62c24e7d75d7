/*
 * Places runs that know only their time of day on a calendar, using two scales: wall-clock
 * milliseconds, in which a day has 24 hours, and real nanoseconds since 1970 UTC. LocalWallMs and
 * LocalUnixNs cross between them by the C library's time zone rules. FirstRunDate works back on
 * the wall scale from the end of the last run, while RunStartsUnixNs walks forward in real time
 * from a given first date. Runs must come in the order they were recorded, as a start is found
 * from the end before it.
 */
#include "RunDates.h"

#include <charconv>
#include <ctime>

std::vector<std::int64_t> RunStartsWallMs(std::span<const TRunSpan> runs) {
    std::vector<std::int64_t> starts;
    std::int64_t previousEnd = 0;
    for (const TRunSpan& run : runs) {
        std::int64_t start = run.StartMsOfDay;
        if (!starts.empty()) {
            // Tries the day the run before ended on, then the next if that is too early. A run
            // from 23:00 lasting two hours ends at 90,000,000, on day 1; a following start of
            // 00:30 gives 88,200,000, which is earlier, so it becomes 174,600,000 on day 2. A
            // start equal to the end stays on its day.
            start += FloorDiv(previousEnd, MsPerDay) * MsPerDay;
            if (start < previousEnd)
                start += MsPerDay;
        }
        starts.push_back(start);
        previousEnd = start + run.LengthMs;
    }
    return starts;
}

std::chrono::sys_days FirstRunDate(std::span<const TRunSpan> runs, std::int64_t endWallMs) {
    const std::vector<std::int64_t> starts = RunStartsWallMs(runs);
    // Without runs the end is taken as 0, and runs.back() is not evaluated.
    const std::int64_t lastEnd = starts.empty() ? 0 : starts.back() + runs.back().LengthMs;
    // The nearest midnight to where the first run's date must begin.
    const std::int64_t days = FloorDiv(endWallMs - lastEnd + MsPerDay / 2, MsPerDay);
    return std::chrono::sys_days{std::chrono::days{days}};
}

std::int64_t LocalWallMs(std::int64_t unixNs) {
    const std::int64_t seconds = FloorDiv(unixNs, 1'000'000'000);
    // Not negative even before 1970, as the seconds were rounded down: -1 ns gives second -1 and
    // 999 ms.
    const std::int64_t ms = (unixNs - seconds * 1'000'000'000) / 1'000'000;
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&time, &local);
    return (seconds + local.tm_gmtoff) * 1000 + ms;
}

std::int64_t LocalUnixNs(std::chrono::sys_days date, std::int64_t wallMs) {
    // Whole days move into the date, so wallMs may be negative or span many days and the hour
    // still lies within 0 to 23.
    const std::int64_t days = FloorDiv(wallMs, MsPerDay);
    const std::int64_t msOfDay = wallMs - days * MsPerDay;
    const std::chrono::year_month_day day{date + std::chrono::days{days}};
    std::tm local{};
    local.tm_year = static_cast<int>(day.year()) - 1900;
    local.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
    local.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
    local.tm_hour = static_cast<int>(msOfDay / 3'600'000);
    local.tm_min = static_cast<int>(msOfDay / 60'000 % 60);
    local.tm_sec = static_cast<int>(msOfDay / 1000 % 60);
    // Leaves it to mktime to find out whether summer time holds.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    return std::int64_t{seconds} * 1'000'000'000 + msOfDay % 1000 * 1'000'000;
}

namespace {

// The first instant at or after `notBefore` whose local wall clock shows `wallMs`, looking from
// that wall time's day on: where a clock change repeats the wall time, the later showing.
std::int64_t FirstShowingAfter(std::int64_t wallMs, std::int64_t notBefore) {
    constexpr std::int64_t NsPerMs = 1'000'000;
    const std::chrono::sys_days epoch{};
    for (int day = 0; day < 3; ++day) {
        const std::int64_t wall = wallMs + day * MsPerDay;
        const std::int64_t at = LocalUnixNs(epoch, wall);
        if (at >= notBefore)
            return at;
        // Half an hour, an hour, two hours: every shift of a clock change there is.
        for (const std::int64_t shiftMs : {1'800'000LL, 3'600'000LL, 7'200'000LL}) {
            const std::int64_t later = at + shiftMs * NsPerMs;
            // The shifted instant counts only if its wall clock reads the same, which is so where
            // the clock was set back by just that shift.
            if (later >= notBefore && LocalWallMs(later) == wall)
                return later;
        }
    }
    return LocalUnixNs(epoch, wallMs + 3 * MsPerDay);
}

} // namespace

std::vector<std::int64_t> RunStartsUnixNs(std::span<const TRunSpan> runs,
                                          std::chrono::sys_days date) {
    std::vector<std::int64_t> starts;
    std::int64_t previousEnd = 0;
    for (const TRunSpan& run : runs) {
        std::int64_t start = 0;
        if (starts.empty()) {
            start = LocalUnixNs(date, run.StartMsOfDay);
        } else {
            // The wall clock when the run before ended, which a clock change may have moved.
            const std::int64_t endWall = LocalWallMs(previousEnd);
            std::int64_t wall = FloorDiv(endWall, MsPerDay) * MsPerDay + run.StartMsOfDay;
            if (wall < endWall)
                wall += MsPerDay;
            start = FirstShowingAfter(wall, previousEnd);
        }
        starts.push_back(start);
        // The length is added in real time; the next pass reads the wall clock at this end anew.
        previousEnd = start + run.LengthMs * 1'000'000;
    }
    return starts;
}

std::optional<std::chrono::sys_days> ParseDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int year = 0;
    unsigned month = 0, day = 0;
    const auto whole = [&](std::size_t from, std::size_t length, auto& value) {
        const char* first = text.data() + from;
        const auto [end, error] = std::from_chars(first, first + length, value);
        // from_chars takes a minus sign for the signed year, so "-123" is kept out by the check of
        // the first character.
        return error == std::errc() && end == first + length && *first >= '0' && *first <= '9';
    };
    if (!whole(0, 4, year) || !whole(5, 2, month) || !whole(8, 2, day))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                           std::chrono::day{day}};
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days{date};
}
