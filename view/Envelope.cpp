#include "Envelope.h"

void TEnvelope::Clear(Bucket& bucket) {
    bucket.Min.fill(0xFFFF);
    bucket.Max.fill(0);
}

void TEnvelope::Reset(std::int32_t rate) {
    rate_ = std::max(rate, 1);
    scanCount_ = 0;
    ++runs_;
    last_.fill(0);
    levels_.clear();
    // Each span's bucket is a whole number of the finer level's buckets, as near to a
    // 2000th of the span as that allows; the ring holds the span and the bucket being filled.
    std::uint64_t finer = 1;
    for (std::size_t span = 0; span < SpanSeconds.size(); ++span) {
        const std::uint64_t scans = SpanScans(span);
        const std::uint64_t perSpan = BucketsPerSpan * finer;
        const std::uint64_t width =
            finer * std::max<std::uint64_t>(1, (scans + perSpan / 2) / perSpan);
        const std::size_t needed = static_cast<std::size_t>((scans + width - 1) / width + 2);
        if (levels_.empty() || levels_.back().Width != width) {
            Level level;
            level.Width = width;
            Clear(level.Open);
            levels_.push_back(std::move(level));
        }
        Level& level = levels_.back();
        level.Ring.resize(std::max(level.Ring.size(), needed));
        levelOfSpan_[span] = levels_.size() - 1;
        finer = width;
    }
}

std::size_t TEnvelope::BucketCapacity() const {
    std::size_t total = 0;
    for (const Level& level : levels_)
        total += level.Ring.size();
    return total;
}

void TEnvelope::CloseBucket(std::size_t index) {
    Level& level = levels_[index];
    Bucket& slot = level.Ring[level.Next];
    if (++level.Next == level.Ring.size())
        level.Next = 0;
    slot.Min = level.Open.Min;
    slot.Max = level.Open.Max;
    slot.Last = last_;
    ++level.Closed;
    level.OpenScans = 0;
    Clear(level.Open);
    if (index + 1 < levels_.size()) {
        const Words low = slot.Min;
        const Words high = slot.Max;
        Gather(levels_[index + 1], low, high, level.Width);
    }
}
