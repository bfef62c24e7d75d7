/*
 * Keeps events and logging segments in two bounded queues, with a counter that tells a reader to
 * draw them again. New entries go to the back; the cap and ForgetBefore take from the front. Only
 * the last segment can be open, since a new one closes its predecessor first.
 */
#include "LiveEvents.h"

#include <algorithm>

namespace {

std::uint64_t ScanOf(std::int64_t scan) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(scan, 0));
}

} // namespace

void TLiveEvents::Clear() {
    startUnixNs_ = 0;
    events_.clear();
    segments_.clear();
    ++changes_;
}

void TLiveEvents::SetStartUnixNs(std::int64_t unixNs) {
    startUnixNs_ = unixNs;
    ++changes_;
}

void TLiveEvents::Add(std::int64_t scan, LiveEventKind kind, std::string text) {
    events_.push_back({ScanOf(scan), kind, std::move(text)});
    if (events_.size() > MostKept)
        events_.pop_front();
    ++changes_;
}

void TLiveEvents::Segment(bool logging, std::int64_t scan) {
    const bool open = !segments_.empty() && !segments_.back().End;
    if (logging) {
        // A segment told to begin while one is open ends that one first.
        if (open)
            segments_.back().End = ScanOf(scan);
        segments_.push_back({ScanOf(scan), std::nullopt});
        if (segments_.size() > MostKept)
            segments_.pop_front();
    } else if (open) {
        // An end before the beginning is raised to First: begun at scan 500 and ended at 480, the
        // segment ends at 500 and is empty.
        segments_.back().End = std::max(segments_.back().First, ScanOf(scan));
    }
    ++changes_;
}

void TLiveEvents::ForgetBefore(std::uint64_t scan) {
    const std::size_t events = events_.size();
    const std::size_t segments = segments_.size();
    while (!events_.empty() && events_.front().Scan < scan)
        events_.pop_front();
    while (!segments_.empty() && segments_.front().End && *segments_.front().End < scan)
        segments_.pop_front();
    if (events_.size() != events || segments_.size() != segments)
        ++changes_;
}
