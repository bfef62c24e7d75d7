/*
 * Feeds TEnvelope signals that can be computed again for any scan and channel, then compares its
 * buckets with the minimum, maximum and last value worked out from those signals. Scans go in
 * singly through Fold or as batches through Take, after CutIntoScans has joined scans split
 * between buffers. Fold is told no index, so a check holds only if the signal was folded from scan
 * 0 after construction or Reset. Calculated values come from a source that must hold a batch's
 * values before its Take. Marks, alarms and segments are checked as the newest scan moves on.
 */
#include "Envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

using Signal = std::function<std::uint16_t(std::uint64_t scan, std::size_t channel)>;

TEnvelope::Scan ScanAt(const Signal& signal, std::uint64_t k) {
    TEnvelope::Scan words{};
    for (std::size_t n = 0; n < ChannelCount; ++n) {
        // The sample goes into the odd word and a copy with its top bit flipped into the even one.
        // A sample of 1000 gives the pair 33768, 1000, so a lookup that took the wrong word of the
        // pair would fail the comparisons.
        words[2 * n + 1] = signal(k, n);
        words[2 * n] = static_cast<std::uint16_t>(signal(k, n) ^ 0x8000);
    }
    return words;
}

// The range is half-open and k only picks the sample. `from` has to equal the envelope's
// ScanCount, or the buckets' scan numbers no longer agree with the signal.
void FoldScans(TEnvelope& envelope, const Signal& signal, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t k = from; k < to; ++k)
        envelope.Fold(ScanAt(signal, k));
}

// Every span's buckets against the samples themselves: they follow on without a gap, cover the
// span's newest scans, and each holds exactly the minimum, maximum and last of its scans.
void ExpectMatchesBruteForce(const TEnvelope& envelope, const Signal& signal,
                             const std::string& name) {
    const std::uint64_t total = envelope.ScanCount();
    for (std::size_t span = 0; span < TEnvelope::SpanSeconds.size(); ++span) {
        const std::string where = name + ", span " + std::to_string(span);
        // Subtracting only when the run is longer than the span keeps the unsigned difference from
        // wrapping to a huge scan number.
        const std::uint64_t wanted =
            total > envelope.SpanScans(span) ? total - envelope.SpanScans(span) : 0;
        std::uint64_t next = 0;
        bool first = true;
        std::size_t buckets = 0;
        bool ok = true;
        envelope.ForEachBucket(span, [&](std::uint64_t start, std::uint64_t scans,
                                         const TEnvelope::Bucket& bucket) {
            ++buckets;
            if (first) {
                // The oldest bucket may begin before the wanted scan but must contain it. With
                // buckets of 10 scans and 25 wanted, a start of 20 passes while 10 and 30 fail.
                ok &= start <= wanted && start + scans > wanted;
                EXPECT_LE(start, wanted) << where;
                EXPECT_GT(start + scans, wanted) << where;
            } else {
                ok &= start == next;
                EXPECT_EQ(start, next) << where;
            }
            first = false;
            next = start + scans;
            // Once `ok` is false the samples are compared no more, so one wrong bucket gives a few
            // failures instead of thousands. The check for gaps still runs for the buckets after
            // it.
            for (std::size_t n = 0; n < ChannelCount && ok; ++n) {
                // Both begin at the far end of the 16-bit range, so the first sample replaces them
                // whatever its value.
                std::uint16_t low = 0xFFFF;
                std::uint16_t high = 0;
                for (std::uint64_t k = start; k < start + scans; ++k) {
                    low = std::min(low, signal(k, n));
                    high = std::max(high, signal(k, n));
                }
                ok &= TEnvelope::Channel(bucket.Min, n) == low &&
                      TEnvelope::Channel(bucket.Max, n) == high &&
                      TEnvelope::Channel(bucket.Last, n) == signal(start + scans - 1, n);
                EXPECT_EQ(TEnvelope::Channel(bucket.Min, n), low) << where << ", scan " << start;
                EXPECT_EQ(TEnvelope::Channel(bucket.Max, n), high) << where << ", scan " << start;
                EXPECT_EQ(TEnvelope::Channel(bucket.Last, n), signal(start + scans - 1, n))
                    << where << ", scan " << start;
            }
        });
        // Without scans there is no last bucket to reach the total, so the only thing to check is
        // that nothing was told.
        if (total == 0) {
            EXPECT_EQ(buckets, 0u) << where;
            continue;
        }
        // The newest scans count even when their bucket is not yet full: the last bucket told must
        // end exactly at the total.
        EXPECT_EQ(next, total) << where;
        // About 2,000 buckets per span once the span is full; more only where rows are scans.
        EXPECT_LE(buckets, 3u * TEnvelope::BucketsPerSpan) << where;
        if (!ok)
            return;
    }
}

// Channels stand at levels of their own, 1000, 5099, 9198 and so on, so a value read from a
// neighbour's place is noticed.
std::uint16_t Constant(std::uint64_t, std::size_t n) {
    return static_cast<std::uint16_t>(1000 + 4099 * n);
}

struct SignalCase {
    const char* Name;
    std::int32_t Rate;
    std::uint64_t Scans;
    // Called again and again for the same scan, while folding and while checking, so it must
    // depend on its two arguments alone.
    Signal Samples;
};

TEST(Envelope, bucketsHoldTheMinimumMaximumAndLastOfTheirScans) {
    // At 4,000 Hz the shortest span, one second, holds scans 5,000 to 8,999 of the 9,000, so the
    // spike is still inside it.
    constexpr std::uint64_t spikeAt = 5'003;
    // The rates and lengths pick the states of the rings: 37 scans leave them nearly empty, while
    // 5,000 scans at 7 Hz outrun even the 600 s span, which is 4,200 scans long.
    const SignalCase cases[] = {
        {"constant", 200, 7'000, Constant},
        {"one-scan spike", 4'000, 9'000,
         [](std::uint64_t k, std::size_t n) {
             return k == spikeAt && n == 3 ? std::uint16_t{0xFFFF} : Constant(k, n);
         }},
        {"ramp", 4'000, 30'000,
         [](std::uint64_t k, std::size_t n) {
             // The cast wraps the ramp at 65536, on channel 0 first at scan 9,363, so a bucket
             // there has its maximum before its last scan and a minimum near 0.
             return static_cast<std::uint16_t>(7 * k + 4099 * n);
         }},
        {"fewer scans than buckets", 200, 37, Constant},
        {"no scan", 1'000, 0, Constant},
        {"rings wrapped", 7, 5'000,
         [](std::uint64_t k, std::size_t n) {
             // The product is 64 bits wide and the cast keeps its low 16 bits after the shift.
             // Neighbouring scans differ widely, so minimum and maximum fall anywhere in a bucket;
             // channels eight apart carry the same values.
             return static_cast<std::uint16_t>((k * 2654435761u) >> (n % 8));
         }},
        {"a rate of zero counts as one", 0, 100, Constant},
    };
    for (const auto& c : cases) {
        TEnvelope envelope(c.Rate);
        FoldScans(envelope, c.Samples, 0, c.Scans);
        EXPECT_EQ(envelope.ScanCount(), c.Scans) << c.Name;
        ExpectMatchesBruteForce(envelope, c.Samples, c.Name);
    }
}

TEST(Envelope, aSpikeOfOneScanShowsInEverySpanThatHoldsIt) {
    const Signal spike = [](std::uint64_t k, std::size_t n) {
        // Channel 9 otherwise stands at 37891, so a minimum of 0 can come only from this one scan.
        return k == 123'457 && n == 9 ? std::uint16_t{0} : Constant(k, n);
    };
    TEnvelope envelope(20'000);
    // The one-second span then begins at scan 110,000, so the spike lies within the shortest span
    // as well as the longer ones.
    FoldScans(envelope, spike, 0, 130'000);
    for (std::size_t span = 0; span < TEnvelope::SpanSeconds.size(); ++span) {
        int holding = 0;
        envelope.ForEachBucket(
            span, [&](std::uint64_t start, std::uint64_t scans, const TEnvelope::Bucket& bucket) {
                const bool inside = start <= 123'457 && 123'457 < start + scans;
                EXPECT_EQ(TEnvelope::Channel(bucket.Min, 9) == 0, inside) << span << " " << start;
                holding += inside;
            });
        // Exactly one: none would mean the spike was lost, two that neighbouring buckets overlap.
        EXPECT_EQ(holding, 1) << span;
    }
}

TEST(Envelope, aRampAcrossABucketEdgeSplitsThere) {
    const Signal ramp = [](std::uint64_t k, std::size_t) { return static_cast<std::uint16_t>(k); };
    TEnvelope envelope(20'000); // ten scans to the finest bucket
    // The expected list below rests on this width, so the test stops here if it differs.
    ASSERT_EQ(envelope.BucketWidth(0), 10u);
    // The sample equals the scan number, so 25 scans give two full buckets and a third with the
    // five scans 20 to 24, told although it is unfinished.
    FoldScans(envelope, ramp, 0, 25);
    std::vector<std::array<std::uint64_t, 5>> seen;
    envelope.ForEachBucket(
        0, [&](std::uint64_t start, std::uint64_t scans, const TEnvelope::Bucket& b) {
            seen.push_back({start, scans, TEnvelope::Channel(b.Min, 0),
                            TEnvelope::Channel(b.Max, 0), TEnvelope::Channel(b.Last, 0)});
        });
    const std::vector<std::array<std::uint64_t, 5>> expected{
        {0, 10, 0, 9, 9}, {10, 10, 10, 19, 19}, {20, 5, 20, 24, 24}};
    EXPECT_EQ(seen, expected);
}

TEST(Envelope, eachSpanHasItsOwnBucketWidthAndAResetForgetsTheRun) {
    TEnvelope envelope(1'000'000);
    // The widths match rate × span / 2,000 for spans of 1, 10, 60 and 600 s: 1,000,000 × 60 /
    // 2,000 = 30,000.
    const std::uint64_t widths[] = {500, 5'000, 30'000, 300'000};
    for (std::size_t span = 0; span < 4; ++span)
        EXPECT_EQ(envelope.BucketWidth(span), widths[span]) << span;
    // Less than a second of scans, so no span is full. The longest has two full buckets of 300,000
    // and one with the remaining 100,000.
    FoldScans(envelope, Constant, 0, 700'000);
    ExpectMatchesBruteForce(envelope, Constant, "1 MHz");

    // A span change reads another level: the same scans, at their own width.
    const Signal ramp = [](std::uint64_t k, std::size_t n) {
        return static_cast<std::uint16_t>(k / 3 + n);
    };
    envelope.Reset(200);
    EXPECT_EQ(envelope.ScanCount(), 0u);
    // At 200 Hz the shortest span would come to a tenth of a scan; a bucket never holds less than
    // one, so the first two spans share a width.
    const std::uint64_t lowWidths[] = {1, 1, 6, 60};
    for (std::size_t span = 0; span < 4; ++span)
        EXPECT_EQ(envelope.BucketWidth(span), lowWidths[span]) << span;
    // These 75 seconds overrun the three shorter spans but not the longest, so both kinds are
    // checked after the reset.
    FoldScans(envelope, ramp, 0, 15'000);
    ExpectMatchesBruteForce(envelope, ramp, "after a reset to 200 Hz");
    EXPECT_EQ(TEnvelope::Channel(envelope.LastScan(), 2), ramp(14'999, 2));
}

// The drain hands on pieces of whole scans, and buffers may end inside a scan: every completed
// scan is folded once, in order, whether it came whole or across two buffers.
TEST(Envelope, buffersCutAnywhereFoldEveryScanOnceInOrder) {
    const Signal hashed = [](std::uint64_t k, std::size_t n) {
        return static_cast<std::uint16_t>((k * 2654435761u) >> (n % 8));
    };
    const std::uint64_t scans = 9'000;
    std::vector<std::byte> stream;
    for (std::uint64_t k = 0; k < scans; ++k) {
        for (const std::uint16_t word : ScanAt(hashed, k)) {
            // Words go into the stream low byte first, the order in which the batches are read
            // back.
            stream.push_back(static_cast<std::byte>(word & 0xFF));
            stream.push_back(static_cast<std::byte>(word >> 8));
        }
    }
    struct CutCase {
        const char* Name;
        std::int32_t Rate;
        std::vector<std::size_t> Sizes; // taken in turn until the stream ends
    };
    // The sizes are even, so a cut may fall inside a scan but not inside a word.
    const CutCase cases[] = {
        {"whole scans", 200, {6'144}},
        {"a word at a time", 200, {2}},
        {"across scan edges", 200, {62, 66, 64, 130, 6'146}},
        {"wide finest buckets", 40'000, {66, 31'746, 2}},
    };
    for (const auto& c : cases) {
        TEnvelope envelope(c.Rate);
        // Carries the beginning of a cut scan over to the next buffer, so it lives as long as the
        // stream and starts anew with each case.
        HeldScan held;
        std::uint64_t cut = 0;
        std::size_t at = 0;
        for (std::size_t turn = 0; at < stream.size(); ++turn) {
            // The last piece is shortened to what is left, so `at` ends exactly at the stream's
            // size and the loop stops.
            const std::size_t size = std::min(c.Sizes[turn % c.Sizes.size()], stream.size() - at);
            const auto buffer = std::span<const std::byte>(stream).subspan(at, size);
            // Inside the callback `scans` is a piece's bytes and hides the number of scans
            // outside. A piece may hold several scans, hence the sum of Count().
            CutIntoScans(held, buffer, 32, [&](std::span<const std::byte> scans) {
                const ScanBatch batch{scans};
                envelope.Take(batch);
                cut += batch.Count();
            });
            at += size;
        }
        // Counted apart from the envelope, so a scan lost in the cutting can be told from one lost
        // in the folding.
        EXPECT_EQ(cut, scans) << c.Name;
        EXPECT_EQ(envelope.ScanCount(), scans) << c.Name;
        ExpectMatchesBruteForce(envelope, hashed, c.Name);
    }
}

// A batch's calculated values as the calculated channels' taker leaves them.
class BatchValues final : public TCalcValues {
public:
    std::size_t Count() const override { return values.size(); }
    const CalcDefinition& Definition(std::size_t) const override { return definition; }
    std::int64_t FirstScan() const override { return first; }
    // The view points into the vector, which the test clears and refills for the next batch, so it
    // is good only until then.
    std::span<const double> Values(std::size_t calc) const override { return values[calc]; }

    CalcDefinition definition;
    std::int64_t first = 0;
    std::vector<std::vector<double>> values;
};

TEST(Envelope, calculatedValuesFoldIntoBucketsOfTheCodesScansSkippingThoseNotFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Channel 0 hashed; channel 1 not finite at every fifth scan and for a whole stretch.
    const auto value = [nan](std::uint64_t k, std::size_t c) {
        const double hashed = static_cast<double>((k * 2654435761u) % 10007) / 7.0 - 700.0;
        // Scan 9,000, the last one, is a multiple of five, so the run ends on a value that is not
        // finite in channel 1.
        if (c == 1 && (k % 5 == 0 || (k >= 3'000 && k < 3'400)))
            return nan;
        return c == 0 ? hashed : -hashed;
    };
    const std::uint64_t scans = 9'001;
    // Batches of the run whose values were not made for them (another run's) fold as none.
    const std::uint64_t strayFrom = 6'000;
    const std::uint64_t strayTo = 6'032;
    // Kept scan by scan because batches do not line up with the stray range. The sizes repeat
    // every 108 scans, so the one batch starting within it covers 6,011 to 6,042, and those are
    // the scans expected to have no value.
    std::vector<bool> strayScans(scans);
    const auto expected = [&](std::uint64_t k, std::size_t c) {
        return strayScans[k] ? nan : value(k, c);
    };
    // At 200 Hz the finest bucket is a single scan; at 40,000 Hz it is 20, so batches of up to 32
    // scans cross bucket edges.
    for (const std::int32_t rate : {200, 40'000}) {
        SCOPED_TRACE(rate);
        TEnvelope envelope;
        envelope.Reset(rate, 2);
        BatchValues values;
        values.values.resize(2);
        envelope.SetCalcSource([&values] { return &values; });
        // The codes stay zero, as only the calculated values are looked at here.
        std::vector<std::byte> bytes(32 * ScanBytes);
        const std::size_t sizes[] = {1, 7, 32, 31, 32, 5};
        for (std::uint64_t k = 0, turn = 0; k < scans; ++turn) {
            const std::size_t count = std::min<std::uint64_t>(sizes[turn % 6], scans - k);
            const std::uint64_t batchEnd = k + count;
            const bool stray = k >= strayFrom && k < strayTo;
            // For a stray batch the values claim to begin one scan later than the batch does,
            // which is enough for them not to be its own.
            values.first = static_cast<std::int64_t>(stray ? k + 1 : k);
            std::fill(strayScans.begin() + static_cast<std::ptrdiff_t>(k),
                      strayScans.begin() + static_cast<std::ptrdiff_t>(batchEnd), stray);
            for (std::size_t c = 0; c < 2; ++c) {
                values.values[c].clear();
                for (std::uint64_t j = k; j < batchEnd; ++j)
                    values.values[c].push_back(value(j, c));
            }
            envelope.Take(
                ScanBatch{std::span(bytes).first(count * ScanBytes), static_cast<std::int64_t>(k)});
            k = batchEnd;
        }
        ASSERT_EQ(envelope.Calculated().Channels(), 2u);
        EXPECT_TRUE(std::isnan(envelope.Calculated().Last(1))) << "scan 9000 is a fifth";
        EXPECT_EQ(envelope.Calculated().Last(0), value(scans - 1, 0));
        for (std::size_t span = 0; span < TEnvelope::SpanSeconds.size(); ++span)
            for (std::size_t c = 0; c < 2; ++c) {
                std::uint64_t next = 0;
                bool ok = true;
                envelope.ForEachCalcBucket(
                    span, c,
                    [&](std::uint64_t first, std::uint64_t count,
                        const TCalcEnvelope::Bucket& bucket) {
                        if (!ok)
                            return;
                        // `next` is 0 only before the first bucket, which may start anywhere once
                        // the span is full; from then on each bucket must follow the one before.
                        if (next != 0)
                            ok &= first == next;
                        next = first + count;
                        // A bucket without a finite value is expected to keep these: minimum plus
                        // infinity, maximum minus infinity. At 200 Hz the finest buckets of
                        // channel 1 do so at every fifth scan.
                        double low = std::numeric_limits<double>::infinity();
                        double high = -low;
                        for (std::uint64_t k = first; k < first + count; ++k)
                            if (std::isfinite(expected(k, c))) {
                                low = std::min(low, expected(k, c));
                                high = std::max(high, expected(k, c));
                            }
                        const double last = expected(first + count - 1, c);
                        // Last is the final scan's value even when that is not finite, though
                        // minimum and maximum skip such values. NaN equals nothing, itself
                        // included, so it needs its own comparison.
                        ok &= bucket.Min == low && bucket.Max == high &&
                              (std::isnan(last) ? std::isnan(bucket.Last) : bucket.Last == last);
                        EXPECT_TRUE(ok)
                            << "span " << span << ", channel " << c << ", scans " << first << " to "
                            << first + count << ": " << bucket.Min << " " << bucket.Max << " "
                            << bucket.Last << " against " << low << " " << high << " " << last;
                    });
                EXPECT_EQ(next, scans) << "span " << span << ", channel " << c;
            }
    }
}

TEST(Envelope, memoryStaysBoundedAtAnyRate) {
    // The highest rate is the largest 32-bit number; times 600 s it needs more than 32 bits.
    // Nothing is folded, as the capacity is already there after construction.
    for (const std::int32_t rate : {1, 7, 200, 2'999, 3'001, 20'000, 1'000'000, 2'147'483'647}) {
        const TEnvelope envelope(rate);
        EXPECT_LE(envelope.BucketCapacity(), 4u * 3'002) << rate;
    }
}

// Events are kept as long as the longest span can show them, a segment until it ended that long
// ago, however old its start; at most the newest MostKept; none after Reset.
TEST(EnvelopeEvents, keepsWhatTheLongestSpanCanShowAndForgetsItAtANewRun) {
    constexpr std::int32_t Rate = 10;
    const std::uint64_t longest = 600 * Rate;
    TEnvelope envelope(Rate);
    const Signal flat = [](std::uint64_t, std::size_t) -> std::uint16_t { return 0; };
    envelope.SetStartUnixNs(7);
    envelope.AddEvent(-5, LiveEventKind::Mark, "before");
    envelope.Segment(true, 10);
    // This end lies before the segment's start at 10. Either scan is older than 25, where the
    // longest span begins once 6,025 scans are folded, so the segment must be gone.
    envelope.Segment(false, 5);
    envelope.Segment(true, 20);
    FoldScans(envelope, flat, 0, longest + 25);
    // Given no scan, the event is placed at the current count, 6,025.
    envelope.AddEvent(LiveEventKind::Alarm, "now");
    const TLiveEvents& events = envelope.Events();
    ASSERT_EQ(events.Events().size(), 1u) << "scan 0 is off the longest span";
    EXPECT_EQ(events.Events()[0].Scan, longest + 25);
    EXPECT_EQ(events.Events()[0].Kind, LiveEventKind::Alarm);
    ASSERT_EQ(events.Segments().size(), 1u) << "the one that ended is off the span";
    EXPECT_EQ(events.Segments()[0].First, 20u);
    EXPECT_FALSE(events.Segments()[0].End) << "open, it stays however old its start";
    // One told to begin while one is open ends that one there.
    envelope.Segment(true, static_cast<std::int64_t>(longest + 30));
    ASSERT_EQ(envelope.Events().Segments().size(), 2u);
    EXPECT_EQ(envelope.Events().Segments()[0].End, longest + 30);

    // `events` still refers to the envelope's own record, so what is added below shows through it.
    const std::uint64_t changes = events.Changes();
    for (std::size_t k = 0; k < TLiveEvents::MostKept + 5; ++k)
        envelope.AddEvent(LiveEventKind::Mark, std::to_string(k));
    // The change count goes on rising while the number of events stands still at MostKept, so a
    // reader has to watch the count and not the size.
    EXPECT_GT(events.Changes(), changes);
    EXPECT_EQ(events.Events().size(), TLiveEvents::MostKept);
    EXPECT_EQ(events.Events().back().Text, std::to_string(TLiveEvents::MostKept + 4));

    envelope.Reset(Rate);
    EXPECT_TRUE(envelope.Events().Events().empty());
    EXPECT_TRUE(envelope.Events().Segments().empty());
    EXPECT_EQ(envelope.Events().StartUnixNs(), 0);
}

} // namespace
