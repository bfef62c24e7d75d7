// What the live view draws: per channel the minimum, maximum and last sample code of each
// stretch of scans, kept for every span the view offers. Filled by the drain scan by scan,
// read by the view; both on the window's thread, so it needs no lock.
#pragma once

#include "ScanRows.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class TEnvelope {
public:
    static constexpr std::array<std::int32_t, 4> SpanSeconds{1, 10, 60, 600};
    static constexpr std::int64_t BucketsPerSpan = 2000;

    using Words = std::array<std::uint16_t, ScanWords>;
    // Kept per word rather than per channel, so folding a scan is a straight vector min/max;
    // channel n is word 2n + 1.
    struct Bucket {
        Words Min;
        Words Max;
        Words Last;
    };

    explicit TEnvelope(std::int32_t rate = 200) { Reset(rate); }

    // Forgets every scan and sizes the buckets for `rate` scans per second (at least 1).
    void Reset(std::int32_t rate);

    // The hot path: one scan into the finest bucket; the coarser ones fill as buckets close.
    void Fold(const Words& scan) {
        // A copy of its own, so the compiler sees it cannot overlap a bucket and vectorises.
        const Words words = scan;
        last_ = words;
        ++scanCount_;
        Level& finest = levels_.front();
        if (finest.Width > 1) {
            Gather(finest, words, words, 1);
            return;
        }
        // Buckets of one scan are the scan itself: only Last is kept.
        finest.Ring[finest.Next].Last = words;
        if (++finest.Next == finest.Ring.size())
            finest.Next = 0;
        ++finest.Closed;
        if (levels_.size() > 1)
            Gather(levels_[1], words, words, 1);
    }

    std::int32_t Rate() const { return rate_; }
    std::uint64_t ScanCount() const { return scanCount_; }
    // Counts the Resets, so a reader can tell a new run from an unchanged one.
    std::uint64_t Runs() const { return runs_; }
    const Words& LastScan() const { return last_; }
    // Scans that one span holds at this rate.
    std::uint64_t SpanScans(std::size_t span) const {
        return static_cast<std::uint64_t>(rate_) * static_cast<std::uint64_t>(SpanSeconds[span]);
    }
    // Scans per bucket of the span's level.
    std::uint64_t BucketWidth(std::size_t span) const { return levels_[levelOfSpan_[span]].Width; }
    // Buckets kept over all levels: bounded whatever the rate.
    std::size_t BucketCapacity() const;

    // Calls fn(firstScan, scans, bucket), oldest first, for buckets covering the last span's
    // scans: the span's own buckets, then finer ones for the newest scans not yet in one.
    template <class Fn> void ForEachBucket(std::size_t span, Fn&& fn) const {
        const std::uint64_t spanScans = SpanScans(span);
        const std::uint64_t from = scanCount_ > spanScans ? scanCount_ - spanScans : 0;
        Visit(levelOfSpan_[span], from, fn);
    }

    // Sample code of channel `channel` in a scan or bucket's words.
    static std::uint16_t Channel(const Words& words, std::size_t channel) {
        return words[2 * channel + 1];
    }

private:
    // Buckets of one width in a ring, the newest Count of them kept; Open gathers the next.
    struct Level {
        std::uint64_t Width = 1;
        std::vector<Bucket> Ring;
        std::uint64_t Closed = 0;
        // Where the next closed bucket goes in Ring.
        std::size_t Next = 0;
        Bucket Open;
        std::uint64_t OpenScans = 0;
    };

    static void Clear(Bucket& bucket);
    // Adds `scans` scans of these minima and maxima to the level's open bucket.
    void Gather(Level& level, const Words& low, const Words& high, std::uint64_t scans) {
        for (std::size_t i = 0; i < ScanWords; ++i) {
            level.Open.Min[i] = std::min(level.Open.Min[i], low[i]);
            level.Open.Max[i] = std::max(level.Open.Max[i], high[i]);
        }
        level.OpenScans += scans;
        if (level.OpenScans == level.Width)
            CloseBucket(static_cast<std::size_t>(&level - levels_.data()));
    }
    void CloseBucket(std::size_t level);

    template <class Fn> void Visit(std::size_t index, std::uint64_t from, Fn& fn) const {
        const Level& level = levels_[index];
        const std::uint64_t kept = std::min<std::uint64_t>(level.Closed, level.Ring.size());
        const std::uint64_t closedEnd = level.Closed * level.Width;
        for (std::uint64_t k = level.Closed - kept; k < level.Closed; ++k) {
            const std::uint64_t first = k * level.Width;
            if (first + level.Width <= from)
                continue;
            const Bucket& bucket = level.Ring[k % level.Ring.size()];
            if (level.Width == 1)
                fn(first, 1, Bucket{bucket.Last, bucket.Last, bucket.Last});
            else
                fn(first, level.Width, bucket);
        }
        const std::uint64_t next = std::max(from, closedEnd);
        if (next >= scanCount_)
            return;
        if (index > 0) {
            Visit(index - 1, next, fn);
            return;
        }
        const Bucket open{level.Open.Min, level.Open.Max, last_};
        fn(closedEnd, scanCount_ - closedEnd, open);
    }

    std::int32_t rate_ = 1;
    std::uint64_t scanCount_ = 0;
    std::uint64_t runs_ = 0;
    Words last_{};
    // Finest first; spans whose buckets would be as wide share a level.
    std::vector<Level> levels_;
    std::array<std::size_t, SpanSeconds.size()> levelOfSpan_{};
};
