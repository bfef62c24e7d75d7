// What the live view marks on its time axis besides the curves: the run's start on the wall
// clock, marks and alarm events at their scans, and the segments a trigger logs. Without Qt, so
// that the window's callers can fill it whether the live view is open or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

enum class LiveEventKind : std::uint8_t { Mark, Alarm };

struct LiveEvent {
    std::uint64_t Scan = 0;
    LiveEventKind Kind = LiveEventKind::Mark;
    std::string Text;
};

// The scans a trigger's segment logs: from First to before End, none while it goes on.
struct LiveSegment {
    std::uint64_t First = 0;
    std::optional<std::uint64_t> End;
};

class TLiveEvents {
public:
    // Events and segments kept at most: the newest, whatever a run makes.
    static constexpr std::size_t MostKept = 1000;

    void Clear();
    // 0 until the run has begun.
    std::int64_t StartUnixNs() const { return startUnixNs_; }
    void SetStartUnixNs(std::int64_t unixNs);
    // A negative scan counts as scan 0.
    void Add(std::int64_t scan, LiveEventKind kind, std::string text);
    // A segment begins at `scan` (logging) or the open one ends before it.
    void Segment(bool logging, std::int64_t scan);
    // Forgets events before `scan` and segments that ended before it: they are off every span.
    void ForgetBefore(std::uint64_t scan);

    const std::deque<LiveEvent>& Events() const { return events_; }
    const std::deque<LiveSegment>& Segments() const { return segments_; }
    // Counts every change, so that a reader can tell when to draw them again.
    std::uint64_t Changes() const { return changes_; }

private:
    std::int64_t startUnixNs_ = 0;
    std::deque<LiveEvent> events_;
    std::deque<LiveSegment> segments_;
    std::uint64_t changes_ = 0;
};
