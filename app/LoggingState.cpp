#include "LoggingState.h"

#include "DFileStreams.h"

#include <algorithm>
#include <cstdint>

std::unique_ptr<LoggingState> Logging;

LoggingState::LoggingState() = default;

// Out of line, where TDFileStream is complete.
LoggingState::~LoggingState() = default;

std::int64_t RunScanLimit(const RunSettings& settings, std::int32_t rate) {
    std::int64_t limit = settings.Scans;
    if (settings.DurationMs > 0 && rate > 0) {
        // 128 bits, since a long duration at a high rate passes 63.
        const auto scans = static_cast<unsigned __int128>(settings.DurationMs) *
                           static_cast<unsigned>(rate) / 1000;
        const std::int64_t byDuration =
            scans > static_cast<unsigned __int128>(INT64_MAX)
                ? INT64_MAX
                : std::max<std::int64_t>(1, static_cast<std::int64_t>(scans));
        limit = limit > 0 ? std::min(limit, byDuration) : byDuration;
    }
    return limit;
}
