/*
 * Turns a run's time and scan settings into one scan limit, where 0 means no limit, and defines
 * the process-wide pointer to the logging state.
 */
#include "LoggingState.h"

#include "LogFile.h"

#include <algorithm>
#include <cstdint>

std::unique_ptr<LoggingState> Logging;

LoggingState::LoggingState() = default;

// Out of line, where TLogFile is complete.
LoggingState::~LoggingState() = default;

std::int64_t ScansIn(std::int64_t ms, std::int32_t rate) {
    if (ms <= 0 || rate <= 0)
        return 0;
    // 128 bits, since a long time at a high rate passes 63.
    const auto scans = static_cast<unsigned __int128>(ms) * static_cast<unsigned>(rate) / 1000;
    if (scans > static_cast<unsigned __int128>(INT64_MAX))
        return INT64_MAX;
    // Without this floor, 1 ms at 200 Hz would give 200 / 1000 = 0, which callers read as no
    // limit.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(scans));
}

std::int64_t RunScanLimit(const RunSettings& settings, std::int32_t rate) {
    const std::int64_t byDuration = ScansIn(settings.DurationMs, rate);
    if (settings.Scans > 0 && byDuration > 0)
        return std::min(settings.Scans, byDuration);
    return settings.Scans > 0 ? settings.Scans : byDuration;
}
