/*
 * Reduces samples to count, extremes, mean and RMS, fed a piece at a time so that a long span
 * never has to be in memory at once. TSelectionStats tallies interleaved codes as integers and
 * applies the scaling only when a channel is asked for, so one tally serves whatever conversion is
 * given. TValueStats does the same for single floating-point values, which need no scaling.
 */
#include "SelectionStats.h"

#include <algorithm>
#include <cmath>

// A scan's codes lie side by side, so channel n is every sixteenth code from n. Codes past the
// last whole scan are ignored: 35 codes count as two scans.
void TSelectionStats::Add(std::span<const std::uint16_t> codes) {
    const std::size_t scans = codes.size() / StatsChannels;
    for (std::size_t n = 0; n < StatsChannels; ++n) {
        TCodeTally& tally = tallies_[n];
        // Summed in 64 bits within a block, so the wider addition to SumOfSquares happens once a
        // block, not once a scan.
        std::uint64_t sum = 0;
        std::uint64_t squares = 0;
        for (std::size_t scan = 0; scan < scans; ++scan) {
            const std::uint16_t code = codes[scan * StatsChannels + n];
            tally.Min = std::min(tally.Min, code);
            tally.Max = std::max(tally.Max, code);
            sum += code;
            // At most 2^32 a scan: a chunk of up to 2^31 scans cannot overflow 64 bits.
            squares += std::uint64_t{code} * code;
        }
        tally.Scans += scans;
        tally.Sum += sum;
        tally.SumOfSquares += squares;
    }
}

TChannelStats TSelectionStats::Channel(std::size_t channel, double conversion,
                                       double offset) const {
    const TCodeTally& tally = tallies_.at(channel);
    TChannelStats stats;
    stats.Scans = tally.Scans;
    // Without scans the tally still has its starting Min of 0xFFFF and Max of 0, and the mean
    // would divide by zero; the zeros of a new TChannelStats are returned instead.
    if (tally.Scans == 0)
        return stats;
    const auto scans = static_cast<long double>(tally.Scans);
    const long double meanCode = static_cast<long double>(tally.Sum) / scans;
    const long double meanSquare = static_cast<long double>(tally.SumOfSquares) / scans;
    // Example: codes 2 and 4 with k = 0.5 and o = 1 are 2 V and 3 V; 0.25 · 10 + 2 · 0.5 · 3 + 1 =
    // 6.5, the mean of 4 and 9.
    const long double k = conversion;
    const long double o = offset;
    // mean(v²) for v = k·c + o, from the exact sums of c and c².
    const long double meanVoltsSquared = k * k * meanSquare + 2 * k * o * meanCode + o * o;
    // A negative conversion turns the order round: codes 10 and 20 at -0.5 give -5 and -10, so the
    // greatest code is the least voltage.
    stats.Min = std::min(tally.Min * conversion + offset, tally.Max * conversion + offset);
    stats.Max = std::max(tally.Min * conversion + offset, tally.Max * conversion + offset);
    stats.Mean = static_cast<double>(k * meanCode + o);
    // Rounding can bring a mean square near zero slightly below it, and the root would then be
    // NaN.
    stats.Rms = static_cast<double>(std::sqrt(std::max(meanVoltsSquared, 0.0L)));
    stats.PeakToPeak = stats.Max - stats.Min;
    return stats;
}

void TValueStats::Add(double value) {
    // One NaN or infinity would stay in the sums for good.
    if (!std::isfinite(value))
        return;
    // The first value replaces the initial 0, which would otherwise pass for the minimum of
    // all-positive values.
    min_ = scans_ == 0 ? value : std::min(min_, value);
    max_ = scans_ == 0 ? value : std::max(max_, value);
    sum_ += value;
    sumOfSquares_ += static_cast<long double>(value) * value;
    ++scans_;
}

TChannelStats TValueStats::Stats() const {
    TChannelStats stats;
    stats.Scans = scans_;
    if (scans_ == 0)
        return stats;
    const auto n = static_cast<long double>(scans_);
    stats.Min = min_;
    stats.Max = max_;
    stats.Mean = static_cast<double>(sum_ / n);
    stats.Rms = static_cast<double>(std::sqrt(sumOfSquares_ / n));
    stats.PeakToPeak = max_ - min_;
    return stats;
}
