#include "RateFinder.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t HighestRate = std::numeric_limits<std::int32_t>::max();

using Wide = __int128;

// a / b < c / d for positive denominators, exactly.
bool Less(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    return Wide{a} * d < Wide{c} * b;
}

} // namespace

void TRateFinder::Take(std::int64_t scan, std::int64_t shownMs) {
    if (scan <= 0 || shownMs < 0)
        return;
    // rate > scan × 1000 / (shownMs + 1)
    if (Less(lowScans_, lowMs_, scan, shownMs + 1)) {
        lowScans_ = scan;
        lowMs_ = shownMs + 1;
    }
    // rate ≤ scan × 1000 / shownMs
    if (shownMs > 0 && (highMs_ == 0 || Less(scan, shownMs, highScans_, highMs_))) {
        highScans_ = scan;
        highMs_ = shownMs;
    }
}

bool TRateFinder::Fits(std::int64_t scan, std::int64_t shownMs, std::int64_t rate) const {
    return Rates().Holds(rate) && rate > 0 && Wide{scan} * 1000 / rate == shownMs;
}

TRateRange TRateFinder::Rates() const {
    TRateRange range;
    // The least whole number above lowScans_ × 1000 / lowMs_.
    range.Lowest =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::min<Wide>(
                                      Wide{lowScans_} * 1000 / lowMs_ + 1, HighestRate + 1)));
    const Wide highest = highMs_ == 0
                             ? Wide{HighestRate}
                             : std::min<Wide>(Wide{highScans_} * 1000 / highMs_, HighestRate);
    // Past VESK's highest rate nothing bounds it: say so only when the rows did.
    if (highMs_ != 0 || range.Lowest > HighestRate)
        range.Highest = static_cast<std::int64_t>(highest);
    return range;
}
