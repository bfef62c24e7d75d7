// What the live view draws: per channel the minimum, maximum and last sample code of each
// stretch of scans, kept for every span the view offers. Filled by the drain buffer by buffer,
// read by the view; both on the window's thread, so it needs no lock.
#pragma once

#include "CalcEnvelope.h"
#include "CalcValues.h"
#include "LiveEvents.h"
#include "ScanCut.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class TEnvelope final : public TScanSink {
public:
    static constexpr std::array<std::int32_t, 4> SpanSeconds{1, 10, 60, 600};
    static constexpr std::int64_t BucketsPerSpan = 2000;

    // A scan as delivered, in host order; channel n is word 2n + 1.
    using Scan = std::array<std::uint16_t, ScanWords>;
    // The sixteen channels' codes, each kept minus 32768 as a signed number: SSE2 has signed
    // 16-bit minimum and maximum only. Read them with Channel().
    using Codes = std::array<std::int16_t, ChannelCount>;
    struct Bucket {
        Codes Min;
        Codes Max;
        Codes Last;
    };

    explicit TEnvelope(std::int32_t rate = 200) { Reset(rate); }

    // Forgets every scan and event and sizes the buckets for `rate` scans per second (at
    // least 1) and `calculated` calculated channels.
    void Reset(std::int32_t rate, std::size_t calculated = 0);

    // Where each batch's calculated values are, once the calculated channels have taken it; null
    // between runs. Asked at each batch, so the envelope never keeps a run's values past it.
    using CalcSource = std::function<const TCalcValues*()>;
    void SetCalcSource(CalcSource source) { calcSource_ = std::move(source); }

    // One scan in host order.
    void Fold(const Scan& scan);
    // Whole scans as the drain hands them on.
    void Take(const ScanBatch& batch) override;

    std::int32_t Rate() const { return rate_; }
    std::uint64_t ScanCount() const { return scanCount_; }
    // Counts the Resets, so a reader can tell a new run from an unchanged one.
    std::uint64_t Runs() const { return runs_; }
    const Codes& LastScan() const { return last_; }
    // Scans that one span holds at this rate.
    std::uint64_t SpanScans(std::size_t span) const {
        return static_cast<std::uint64_t>(rate_) * static_cast<std::uint64_t>(SpanSeconds[span]);
    }
    // Scans per bucket of the span's level.
    std::uint64_t BucketWidth(std::size_t span) const { return levels_[levelOfSpan_[span]].Width; }
    // Buckets and single scans kept over all levels: bounded whatever the rate.
    std::size_t BucketCapacity() const;

    // Calls fn(firstScan, scans, bucket), oldest first, for buckets covering the last span's
    // scans: the span's own buckets, then finer ones for the newest scans not yet in one.
    template <class Fn> void ForEachBucket(std::size_t span, Fn&& fn) const {
        const std::uint64_t spanScans = SpanScans(span);
        const std::uint64_t from = scanCount_ > spanScans ? scanCount_ - spanScans : 0;
        Visit(levelOfSpan_[span], from, fn);
    }

    // What is marked on the time axis, at the scans this envelope counts; an event is kept as
    // long as the longest span could show it.
    const TLiveEvents& Events() const { return events_; }
    void SetStartUnixNs(std::int64_t unixNs) { events_.SetStartUnixNs(unixNs); }
    void AddEvent(std::int64_t scan, LiveEventKind kind, std::string text);
    // At the newest scan folded.
    void AddEvent(LiveEventKind kind, std::string text) {
        AddEvent(static_cast<std::int64_t>(scanCount_), kind, std::move(text));
    }
    void Segment(bool logging, std::int64_t scan);

    // The calculated channels' buckets, as many as Reset was given.
    const TCalcEnvelope& Calculated() const { return calc_; }
    // As ForEachBucket for the calculated channel `calc`: fn(firstScan, scans, calcBucket).
    template <class Fn> void ForEachCalcBucket(std::size_t span, std::size_t calc, Fn&& fn) const {
        const std::uint64_t spanScans = SpanScans(span);
        const std::uint64_t from = scanCount_ > spanScans ? scanCount_ - spanScans : 0;
        calc_.Visit(levelOfSpan_[span], calc, from, fn);
    }

    // Sample code of channel `channel` in a scan or bucket's codes.
    static std::uint16_t Channel(const Codes& codes, std::size_t channel) {
        return static_cast<std::uint16_t>(codes[channel] ^ -32768);
    }

private:
    // Buckets of one width in a ring, the newest of them kept; Open gathers the next. A finest
    // level of one scan per bucket keeps its scans in scans_ instead, a third of the size.
    struct Level {
        std::uint64_t Width = 1;
        std::vector<Bucket> Ring;
        std::uint64_t Closed = 0;
        // Where the next closed bucket goes in its ring.
        std::size_t Next = 0;
        Bucket Open;
        std::uint64_t OpenScans = 0;
    };

    // An open bucket before its first scan.
    static constexpr Bucket Empty = [] {
        Bucket bucket{};
        bucket.Min.fill(32767);
        bucket.Max.fill(-32768);
        return bucket;
    }();
    // `count` scans, the k-th of them load(k), into the finest level; defined beside its uses.
    template <class Load> void FoldScans(std::size_t count, const Load& load);
    // Adds a closed finer bucket of `scans` scans to the level's open bucket.
    void Gather(std::size_t level, const Bucket& finer, std::uint64_t scans);
    static Bucket& NextSlot(Level& level);
    void ForgetOldEvents();
    // Counts the bucket just put into `slot` and gathers it into the next coarser level.
    void Closed(std::size_t level, const Bucket& slot);

    template <class Fn> void Visit(std::size_t index, std::uint64_t from, Fn& fn) const {
        const Level& level = levels_[index];
        const std::size_t ringSize = level.Width == 1 ? scans_.size() : level.Ring.size();
        const std::uint64_t kept = std::min<std::uint64_t>(level.Closed, ringSize);
        const std::uint64_t closedEnd = level.Closed * level.Width;
        for (std::uint64_t k = level.Closed - kept; k < level.Closed; ++k) {
            const std::uint64_t first = k * level.Width;
            if (first + level.Width <= from)
                continue;
            if (level.Width == 1) {
                const Codes& scan = scans_[k % ringSize];
                fn(first, 1, Bucket{scan, scan, scan});
            } else {
                fn(first, level.Width, level.Ring[k % ringSize]);
            }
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
    Codes last_{};
    // Finest first; spans whose buckets would be as wide share a level.
    std::vector<Level> levels_;
    // The finest level's scans when its buckets hold one scan each.
    std::vector<Codes> scans_;
    std::array<std::size_t, SpanSeconds.size()> levelOfSpan_{};
    TLiveEvents events_;
    TCalcEnvelope calc_;
    CalcSource calcSource_;
};
