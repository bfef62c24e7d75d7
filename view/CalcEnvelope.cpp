/*
 * Keeps the least, greatest and last value of each channel over the newest scans, at several
 * bucket widths, each in a ring of fixed size. Reset lays out the levels and has to come first.
 * FoldColumns then takes a batch through the pointers in columns_, storing plain values if the
 * finest level is one scan wide and filling the first level of buckets. Close moves full buckets
 * into their ring and passes them on to the next coarser level.
 */
#include "CalcEnvelope.h"

#include <algorithm>
#include <cmath>

namespace {

// NaN compares false, so it never becomes a bucket's least or greatest value.
void Widen(TCalcEnvelope::Bucket& bucket, double v) {
    bucket.Min = v < bucket.Min ? v : bucket.Min;
    bucket.Max = v > bucket.Max ? v : bucket.Max;
}

constexpr double NoValue = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Drops all that was held. With no channels there are no levels either, and FoldColumns, which
// reads the first level, must not be called.
void TCalcEnvelope::Reset(std::span<const Shape> shapes, std::size_t channels) {
    channels_ = channels;
    count_ = 0;
    levels_.clear();
    last_.assign(channels, NoValue);
    columns_.assign(channels, nullptr);
    if (channels == 0)
        return;
    for (const Shape& shape : shapes) {
        Level level;
        level.Width = shape.Width;
        // The rings wrap when Next reaches Kept after a step, which would never happen with 0.
        level.Kept = std::max<std::size_t>(shape.Kept, 1);
        // A level one scan wide gets no Ring, which Close writes to, so only the first shape may
        // have width 1.
        if (shape.Width == 1)
            level.Values.assign(level.Kept * channels, NoValue);
        else
            level.Ring.resize(level.Kept * channels);
        level.Open.resize(channels);
        levels_.push_back(std::move(level));
    }
}

// The batch goes into the first level of buckets a stretch at a time, each stretch within one
// bucket, a channel after another.
void TCalcEnvelope::FoldColumns(std::size_t scans) {
    const bool keepValues = levels_.front().Width == 1;
    // The index of the first level made of buckets; it equals the number of levels when only plain
    // values are kept.
    const std::size_t fed = keepValues ? 1 : 0;
    if (keepValues) {
        Level& finest = levels_.front();
        for (std::size_t k = 0; k < scans; ++k) {
            double* slot = finest.Values.data() + finest.Next * channels_;
            for (std::size_t c = 0; c < channels_; ++c)
                slot[c] = columns_[c] ? columns_[c][k] : NoValue;
            if (++finest.Next == finest.Kept)
                finest.Next = 0;
        }
        finest.Closed += scans;
    }
    if (fed < levels_.size()) {
        Level& level = levels_[fed];
        for (std::size_t k = 0; k < scans;) {
            // With a width of 16, 10 scans already in the bucket and a batch of 20, the stretches
            // are 6, which closes the bucket, and 14, which stay open.
            const std::size_t stretch =
                std::min<std::uint64_t>(scans - k, level.Width - level.OpenScans);
            for (std::size_t c = 0; c < channels_; ++c) {
                const double* v = columns_[c];
                if (!v)
                    continue;
                // In registers: the bucket and the values are both doubles, which may alias.
                Bucket open = level.Open[c];
                for (std::size_t j = k; j < k + stretch; ++j)
                    Widen(open, v[j]);
                level.Open[c] = open;
            }
            k += stretch;
            level.OpenScans += stretch;
            if (level.OpenScans == level.Width) {
                // k has already moved on, so k - 1 is the bucket's last scan. Last is set only on
                // closing; until then last_ holds the newest value.
                for (std::size_t c = 0; c < channels_; ++c)
                    level.Open[c].Last = columns_[c] ? columns_[c][k - 1] : NoValue;
                Close(fed);
            }
        }
    }
    // Reads the batch's last scan, so a batch must hold at least one.
    for (std::size_t c = 0; c < channels_; ++c)
        last_[c] = columns_[c] ? columns_[c][scans - 1] : NoValue;
    count_ += scans;
}

// Writes over the oldest row of the ring once it is full, then folds that row into the next level,
// which may close in turn.
void TCalcEnvelope::Close(std::size_t index) {
    Level& level = levels_[index];
    Bucket* slot = level.Ring.data() + level.Next * channels_;
    std::copy(level.Open.begin(), level.Open.end(), slot);
    std::fill(level.Open.begin(), level.Open.end(), Bucket{});
    level.OpenScans = 0;
    if (++level.Next == level.Kept)
        level.Next = 0;
    ++level.Closed;
    if (index + 1 == levels_.size())
        return;
    Level& coarser = levels_[index + 1];
    // Reads from the ring's row, because Open has been cleared by now.
    for (std::size_t c = 0; c < channels_; ++c) {
        Bucket& open = coarser.Open[c];
        open.Min = std::min(open.Min, slot[c].Min);
        open.Max = std::max(open.Max, slot[c].Max);
        open.Last = slot[c].Last;
    }
    coarser.OpenScans += level.Width;
    // The test is for equality, so each width must be a multiple of the one before: 16 fills 64 in
    // four steps, but 24 would go from 48 to 72 and never close it.
    if (coarser.OpenScans == coarser.Width)
        Close(index + 1);
}
