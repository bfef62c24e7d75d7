// What the live view draws of the calculated channels: per channel the least, greatest and last
// value of each stretch of scans, in buckets of the widths the codes' envelope uses, so that both
// cover the same scans. Sized at Reset; folding a batch allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

class TCalcEnvelope {
public:
    struct Bucket {
        // A bucket without a finite value has Min above Max.
        double Min = std::numeric_limits<double>::infinity();
        double Max = -std::numeric_limits<double>::infinity();
        double Last = std::numeric_limits<double>::quiet_NaN();
    };
    // One level: scans per bucket and the buckets (or, at a width of 1, the values) kept.
    struct Shape {
        std::uint64_t Width = 1;
        std::size_t Kept = 1;
    };

    // Forgets every value; `shapes` finest first, as the codes' envelope has them.
    void Reset(std::span<const Shape> shapes, std::size_t channels);
    std::size_t Channels() const { return channels_; }

    // `scans` scans; values(channel) is that channel's value of each, or empty when the batch has
    // none for it (it then folds as no finite value).
    template <class Values> void Fold(std::size_t scans, const Values& values) {
        if (channels_ == 0 || scans == 0)
            return;
        for (std::size_t c = 0; c < channels_; ++c) {
            const std::span<const double> v = values(c);
            columns_[c] = v.size() == scans ? v.data() : nullptr;
        }
        FoldColumns(scans);
    }

    // The newest value of the channel; NaN before any.
    double Last(std::size_t channel) const { return last_[channel]; }

    // Calls fn(firstScan, scans, bucket) for `channel` over the scans from `from` to `count`, as
    // TEnvelope::ForEachBucket does for codes starting at the level `level`.
    template <class Fn>
    void Visit(std::size_t level, std::size_t channel, std::uint64_t from, Fn& fn) const {
        const Level& at = levels_[level];
        const std::uint64_t kept = std::min<std::uint64_t>(at.Closed, at.Kept);
        const std::uint64_t closedEnd = at.Closed * at.Width;
        for (std::uint64_t k = at.Closed - kept; k < at.Closed; ++k) {
            const std::uint64_t first = k * at.Width;
            if (first + at.Width <= from)
                continue;
            const std::size_t slot = static_cast<std::size_t>(k % at.Kept) * channels_ + channel;
            if (at.Width == 1) {
                const double v = at.Values[slot];
                fn(first, 1, v == v ? Bucket{v, v, v} : Bucket{});
            } else {
                fn(first, at.Width, at.Ring[slot]);
            }
        }
        const std::uint64_t next = std::max(from, closedEnd);
        if (next >= count_)
            return;
        if (level > 0) {
            Visit(level - 1, channel, next, fn);
            return;
        }
        Bucket open = at.Width == 1 ? Bucket{} : at.Open[channel];
        open.Last = last_[channel];
        fn(closedEnd, count_ - closedEnd, open);
    }

private:
    struct Level {
        std::uint64_t Width = 1;
        std::size_t Kept = 1;
        // Kept buckets a channel each, or at a width of 1 the values themselves.
        std::vector<Bucket> Ring;
        std::vector<double> Values;
        std::uint64_t Closed = 0;
        std::size_t Next = 0;
        std::vector<Bucket> Open;
        std::uint64_t OpenScans = 0;
    };

    void FoldColumns(std::size_t scans);
    // Puts the level's open buckets into its ring and gathers them into the next coarser level.
    void Close(std::size_t level);

    std::size_t channels_ = 0;
    std::uint64_t count_ = 0;
    std::vector<Level> levels_;
    std::vector<double> last_;
    // The batch's values of each channel while it folds; null for none.
    std::vector<const double*> columns_;
};
