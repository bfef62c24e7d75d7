/*
 * Matches one NaN by its bits and finds or cuts text at a character, SplitAt relying on PosFrom's
 * 1-based result with 0 for not found.
 */
#include "TheseUtils.h"

#include <bit>
#include <utility>

bool SameAsNaN(double X) {
    const auto bits = std::bit_cast<std::uint64_t>(X);
    return (bits >> 32) == (NaNSentinel >> 32) &&
           (bits & 0xFFFFFFFFULL) == (NaNSentinel & 0xFFFFFFFFULL);
}

std::int32_t PosFrom(char Ch, std::string_view S, std::int32_t Start) {
    const auto length = static_cast<std::int64_t>(S.size());
    for (std::int64_t pos = Start; pos <= length; ++pos) {
        if (S[static_cast<std::size_t>(pos - 1)] == Ch)
            return static_cast<std::int32_t>(pos);
    }
    return 0;
}

std::int32_t SplitAt(const std::string& S, char Ch, std::string& Left, std::string& Right) {
    const std::int32_t P = PosFrom(Ch, S, 1);
    // Both parts are built before either output is written, since S may be one of them.
    std::string left = P == 0 ? S : S.substr(0, static_cast<std::size_t>(P - 1));
    // P is 1-based, so it is also the 0-based index just after Ch: "Hz=100" cut at "=" gives P =
    // 3, "Hz" and "100". Ch at the very end leaves Right empty.
    std::string right = P == 0 ? std::string() : S.substr(static_cast<std::size_t>(P));
    Left = std::move(left);
    Right = std::move(right);
    return P;
}
