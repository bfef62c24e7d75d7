// The run at a glance, as a status bar shows it: where the session is, how long the run has
// gone and has still to go, its file's size, the free space on that file's disk and the alarms
// going on. Plain data and texts, no widget.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AlarmChange;

enum class GlanceState { Stopped, Monitoring, Waiting, Logging };

struct RunGlance {
    GlanceState State = GlanceState::Stopped;
    // During a run: since Start, and with a limit the time its scans still take (a triggered
    // run's: those of the segment logged now).
    std::optional<std::chrono::milliseconds> Elapsed;
    std::optional<std::chrono::milliseconds> Remaining;
    // The run's files, or between runs the log file named for the next one, when it exists.
    std::optional<std::uint64_t> FileBytes;
    std::optional<std::uint64_t> FreeBytes;
    // The last line of the run's free-disk check, "" while it has said nothing.
    std::string DiskLine;
};

// "Stopped", "Monitoring", "Waiting for the trigger", "Logging".
std::string GlanceStateText(GlanceState state);
// "0:00:05", "27:46:40": hours, minutes and seconds, cut to the second.
std::string ClockText(std::chrono::milliseconds duration);
// "512 B", "3.4 kB", "850 MB", "1.2 GB", "12 TB": decimal units, as disks are sold, with tenths
// below ten.
std::string ByteSizeText(std::uint64_t bytes);

// An alarm going on: its channel (a device channel, or -1 and the calculated channel's index),
// the line that began it and when its scan was taken.
struct ActiveAlarm {
    std::int32_t Channel = 0;
    std::optional<std::size_t> Calculated;
    std::string Line;
    std::chrono::system_clock::time_point Since;
};

// The alarms going on in a run or while monitoring, and whether someone has seen them.
class TActiveAlarms {
public:
    void Clear();
    // A channel's alarm began at `since` (or changed sides) or ended.
    void Changed(const AlarmChange& change, std::chrono::system_clock::time_point since);
    const std::vector<ActiveAlarm>& List() const { return alarms_; }
    // Alarms that began since the last Acknowledge.
    std::size_t Unacknowledged() const { return unacknowledged_; }
    void Acknowledge() { unacknowledged_ = 0; }

private:
    std::vector<ActiveAlarm> alarms_;
    std::size_t unacknowledged_ = 0;
};
