/*
 * Turns a session's state, durations and byte counts into short display texts, and keeps the list
 * of alarms going on with a count of those not yet acknowledged. The text functions hold no state.
 * Alarm changes must arrive in order, since each one replaces, adds or removes its channel's
 * single entry.
 */
#include "RunGlance.h"

#include "AlarmWatch.h"

#include <algorithm>
#include <array>

namespace {

std::string TwoDigits(std::int64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

} // namespace

std::string GlanceStateText(GlanceState state) {
    switch (state) {
    case GlanceState::Monitoring:
        return "Monitoring";
    case GlanceState::Waiting:
        return "Waiting for the trigger";
    case GlanceState::Logging:
        return "Logging";
    case GlanceState::Stopped:
        break;
    }
    return "Stopped";
}

std::string ClockText(std::chrono::milliseconds duration) {
    // A negative duration shows as 0:00:00; hours are not wrapped at 24.
    const std::int64_t seconds = std::max<std::int64_t>(duration.count(), 0) / 1000;
    return std::to_string(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" +
           TwoDigits(seconds % 60);
}

std::string ByteSizeText(std::uint64_t bytes) {
    if (bytes < 1000)
        return std::to_string(bytes) + " B";
    static constexpr std::array<const char*, 5> Units{"kB", "MB", "GB", "TB", "PB"};
    std::uint64_t scale = 1000;
    std::size_t unit = 0;
    // Stops at PB, so larger sizes just show more digits and `scale` cannot overflow.
    while (unit + 1 < Units.size() && bytes / scale >= 1000) {
        scale *= 1000;
        ++unit;
    }
    // Cut rather than rounded, so that "1000 kB" never shows; tenths only below ten.
    const std::uint64_t tenths = bytes / (scale / 10);
    // 999999 bytes give 9999 tenths of a kB, shown as "999 kB"; 3450 give 34, shown as "3.4 kB".
    if (tenths >= 100)
        return std::to_string(tenths / 10) + " " + Units[unit];
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + Units[unit];
}

void TActiveAlarms::Clear() {
    alarms_.clear();
    unacknowledged_ = 0;
}

void TActiveAlarms::Changed(const AlarmChange& change,
                            std::chrono::system_clock::time_point since) {
    // Calculated channels share Channel -1, so only the index tells them apart.
    const auto same = [&](const ActiveAlarm& alarm) {
        return alarm.Channel == change.Channel && alarm.Calculated == change.Calculated;
    };
    const auto found = std::find_if(alarms_.begin(), alarms_.end(), same);
    if (change.State == AlarmState::Back) {
        if (found != alarms_.end())
            alarms_.erase(found);
        unacknowledged_ = std::min(unacknowledged_, alarms_.size());
        return;
    }
    if (found != alarms_.end())
        *found = {change.Channel, change.Calculated, change.Line, since};
    else
        alarms_.push_back({change.Channel, change.Calculated, change.Line, since});
    // An alarm changing sides counts as unseen again; the cap keeps one unseen alarm at 1, not 2.
    unacknowledged_ = std::min(unacknowledged_ + 1, alarms_.size());
}
