/*
 * Keeps the recent scans' lowest and highest codes per channel at several bucket widths, so that a
 * span of any offered length can be shown from about as many buckets. Reset sizes the levels for a
 * rate and must come before scans are folded. FoldScans feeds each scan to one level, and a bucket
 * that closes there is merged into the next coarser level by Closed and Gather, which call each
 * other up the levels. Rings overwrite their oldest entry, so memory stays fixed during a run.
 */
#include "Envelope.h"

#include <bit>
#include <cstring>

namespace {

// Eight channels' codes in one vector register: compilers make SSE2 or NEON of these.
using Lanes = std::int16_t __attribute__((vector_size(16)));
using WordLanes = std::uint16_t __attribute__((vector_size(16)));

// The sixteen channels of a scan: the first eight in Low, the others in High.
struct Vectors {
    Lanes Low;
    Lanes High;
};

Vectors Load(const TEnvelope::Codes& codes) {
    Vectors v;
    std::memcpy(&v.Low, codes.data(), sizeof v.Low);
    std::memcpy(&v.High, codes.data() + 8, sizeof v.High);
    return v;
}

void Store(const Vectors& v, TEnvelope::Codes& codes) {
    std::memcpy(codes.data(), &v.Low, sizeof v.Low);
    std::memcpy(codes.data() + 8, &v.High, sizeof v.High);
}

Vectors Min(const Vectors& a, const Vectors& b) {
    // Comparison and choice work lane by lane, so each channel gets its own minimum without a
    // branch.
    return {a.Low < b.Low ? a.Low : b.Low, a.High < b.High ? a.High : b.High};
}

Vectors Max(const Vectors& a, const Vectors& b) {
    return {a.Low > b.Low ? a.Low : b.Low, a.High > b.High ? a.High : b.High};
}

// The odd words of sixteen at `words`, turned into codes as kept.
template <bool LittleEndianBytes> Lanes OddWords(const std::byte* words) {
    WordLanes a;
    WordLanes b;
    std::memcpy(&a, words, sizeof a);
    std::memcpy(&b, words + sizeof a, sizeof b);
    // Words taken as bytes from a batch are little-endian; only a big-endian machine has to swap
    // them.
    if constexpr (LittleEndianBytes && std::endian::native == std::endian::big) {
        a = (a << 8) | (a >> 8);
        b = (b << 8) | (b >> 8);
    }
    const WordLanes odd = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    // Flipping the top bit turns offset binary into signed codes: 0x0000 becomes -32768, 0x8000
    // becomes 0 and 0xFFFF becomes 32767.
    return reinterpret_cast<Lanes>(odd ^ std::uint16_t{0x8000});
}

template <bool LittleEndianBytes> Vectors ScanCodes(const std::byte* scan) {
    // A scan is 64 bytes, two 16-bit words per channel, so channel 8 starts at byte 32.
    return {OddWords<LittleEndianBytes>(scan), OddWords<LittleEndianBytes>(scan + 32)};
}

} // namespace

void TEnvelope::AddEvent(std::int64_t scan, LiveEventKind kind, std::string text) {
    events_.Add(scan, kind, std::move(text));
    ForgetOldEvents();
}

void TEnvelope::Segment(bool logging, std::int64_t scan) {
    events_.Segment(logging, scan);
    ForgetOldEvents();
}

void TEnvelope::ForgetOldEvents() {
    const std::uint64_t kept = SpanScans(SpanSeconds.size() - 1);
    // The test keeps the unsigned subtraction from wrapping while the run is shorter than the last
    // span.
    if (scanCount_ > kept)
        events_.ForgetBefore(scanCount_ - kept);
}

void TEnvelope::Reset(std::int32_t rate, std::size_t calculated) {
    events_.Clear();
    rate_ = std::max(rate, 1);
    scanCount_ = 0;
    ++runs_;
    last_.fill(-32768);
    levels_.clear();
    scans_.clear();
    // Each span's bucket is a whole number of the finer level's buckets, as near to a
    // 2000th of the span as that allows; the ring holds the span and the bucket being filled.
    std::uint64_t finer = 1;
    for (std::size_t span = 0; span < SpanSeconds.size(); ++span) {
        const std::uint64_t scans = SpanScans(span);
        const std::uint64_t perSpan = BucketsPerSpan * finer;
        // Rounds to the nearest multiple of the finer width, at least one. With 2000 buckets per
        // span, 100000 scans after width 1 give (100000 + 1000) / 2000 = 50; 400000 scans after
        // that give 50 * ((400000 + 50000) / 100000) = 200.
        const std::uint64_t width =
            finer * std::max<std::uint64_t>(1, (scans + perSpan / 2) / perSpan);
        const std::size_t needed = static_cast<std::size_t>((scans + width - 1) / width + 2);
        // Spans that come out at the same width share a level, whose ring grows to the larger
        // need.
        if (levels_.empty() || levels_.back().Width != width) {
            Level level;
            level.Width = width;
            level.Open = Empty;
            levels_.push_back(std::move(level));
        }
        Level& level = levels_.back();
        // At width 1 a bucket's lowest, highest and last codes are the same, so plain codes in
        // scans_ replace the level's ring, which stays empty.
        if (width == 1)
            scans_.resize(std::max(scans_.size(), needed));
        else
            level.Ring.resize(std::max(level.Ring.size(), needed));
        levelOfSpan_[span] = levels_.size() - 1;
        finer = width;
    }
    std::vector<TCalcEnvelope::Shape> shapes;
    // Done after the loop, when shared rings have their final sizes, so the calculated channels
    // get matching buckets.
    for (const Level& level : levels_)
        shapes.push_back({level.Width, level.Width == 1 ? scans_.size() : level.Ring.size()});
    calc_.Reset(shapes, calculated);
}

std::size_t TEnvelope::BucketCapacity() const {
    // Nothing is counted twice: a level of width 1 has an empty ring, and its scans are in scans_.
    std::size_t total = scans_.size();
    for (const Level& level : levels_)
        total += level.Ring.size();
    return total;
}

void TEnvelope::Fold(const Scan& scan) {
    // Words of a Scan are in the machine's own order, hence no swap. The calculated channels are
    // not advanced here, as they are in Take.
    FoldScans(1, [&scan](std::size_t) {
        return ScanCodes<false>(reinterpret_cast<const std::byte*>(scan.data()));
    });
}

void TEnvelope::Take(const ScanBatch& batch) {
    const std::byte* scans = batch.Bytes.data();
    FoldScans(batch.Count(),
              [scans](std::size_t k) { return ScanCodes<true>(scans + k * ScanBytes); });
    if (calc_.Channels() == 0)
        return;
    // Values of another batch, or of channels other than Reset's, fold as none.
    const TCalcValues* values = calcSource_ ? calcSource_() : nullptr;
    if (values && (values->FirstScan() != batch.First || values->Count() != calc_.Channels()))
        values = nullptr;
    // Called even without values, so that the calculated channels' buckets advance by the same
    // number of scans as the measured ones.
    calc_.Fold(batch.Count(), [values](std::size_t calc) {
        return values ? values->Values(calc) : std::span<const double>();
    });
}

// The open bucket that every scan goes into is kept in registers for the whole batch and
// written back only when it closes.
template <class LoadFn> void TEnvelope::FoldScans(std::size_t count, const LoadFn& load) {
    // An empty batch must stop here, or the zeroed codes would be stored as the last scan.
    if (count == 0)
        return;
    const bool keepScans = levels_.front().Width == 1;
    // The level fed scan by scan is the finest one that has real buckets: level 1 when level 0
    // keeps plain scans, else level 0. If level 0 is the only level and keeps scans, nothing is
    // gathered.
    const std::size_t fed = keepScans ? 1 : 0;
    const bool gathers = fed < levels_.size();
    Level& finest = levels_.front();
    Vectors low{};
    Vectors high{};
    std::uint64_t open = 0;
    std::uint64_t width = 0;
    if (gathers) {
        low = Load(levels_[fed].Open.Min);
        high = Load(levels_[fed].Open.Max);
        open = levels_[fed].OpenScans;
        width = levels_[fed].Width;
    }
    // Closing a bucket of the fed level never touches the finest ring.
    Codes* const ring = scans_.data();
    const std::size_t ringSize = scans_.size();
    std::size_t next = finest.Next;
    Vectors codes{};
    for (std::size_t k = 0; k < count; ++k) {
        codes = load(k);
        if (keepScans) {
            Store(codes, ring[next]);
            if (++next == ringSize)
                next = 0;
        }
        if (!gathers)
            continue;
        low = Min(low, codes);
        high = Max(high, codes);
        // A bucket may span batches: the count goes on from OpenScans, so with width 50 and 30
        // scans open, the 20th scan of this batch closes it.
        if (++open == width) {
            Level& level = levels_[fed];
            Bucket& slot = NextSlot(level);
            Store(low, slot.Min);
            Store(high, slot.Max);
            Store(codes, slot.Last);
            low = Load(Empty.Min);
            high = Load(Empty.Max);
            open = 0;
            // Runs after the slot is filled, since coarser levels read their minimum, maximum and
            // last codes from it.
            Closed(fed, slot);
        }
    }
    // Only in this case is the local position the true one. Otherwise NextSlot has moved
    // finest.Next itself, and writing the old copy back would undo that.
    if (keepScans) {
        finest.Next = next;
        finest.Closed += count;
    }
    if (gathers) {
        Level& level = levels_[fed];
        Store(low, level.Open.Min);
        Store(high, level.Open.Max);
        level.OpenScans = open;
    }
    Store(codes, last_);
    scanCount_ += count;
}

// Merges a closed bucket of the level below, `scans` long, into this level's open one.
void TEnvelope::Gather(std::size_t index, const Bucket& finer, std::uint64_t scans) {
    Level& level = levels_[index];
    Store(Min(Load(level.Open.Min), Load(finer.Min)), level.Open.Min);
    Store(Max(Load(level.Open.Max), Load(finer.Max)), level.Open.Max);
    level.OpenScans += scans;
    // Equality is enough because each width is a multiple of the finer one: at width 200, the
    // fourth bucket of 50 closes it exactly.
    if (level.OpenScans != level.Width)
        return;
    Bucket& slot = NextSlot(level);
    // The newest finer bucket ends where this one does, so its last codes are this bucket's too.
    slot = {level.Open.Min, level.Open.Max, finer.Last};
    level.Open = Empty;
    level.OpenScans = 0;
    Closed(index, slot);
}

TEnvelope::Bucket& TEnvelope::NextSlot(Level& level) {
    // The slot still holds the oldest bucket once the ring has gone round, so the caller must
    // overwrite all of it.
    Bucket& slot = level.Ring[level.Next];
    if (++level.Next == level.Ring.size())
        level.Next = 0;
    return slot;
}

void TEnvelope::Closed(std::size_t index, const Bucket& slot) {
    ++levels_[index].Closed;
    // The coarsest level has nothing above it, which ends the chain of calls.
    if (index + 1 < levels_.size())
        Gather(index + 1, slot, levels_[index].Width);
}
