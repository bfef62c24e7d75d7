// Small text and number helpers shared by the command line and the row formatter.
// Positions are 1-based; characters compare byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Bit pattern 0xFFF8000000000000: a quiet NaN with the sign bit set.
inline constexpr std::uint64_t NaNSentinel = 0xFFF8000000000000ULL;

// True only for the exact bit pattern of NaNSentinel; never a floating-point compare.
bool SameAsNaN(double X);

// Position of the first Ch in S at or after Start (>= 1), or 0.
std::int32_t PosFrom(char Ch, std::string_view S, std::int32_t Start);

// Cuts S at its first Ch: Left gets what precedes it, Right what follows.
// Without Ch, Left is all of S and Right is empty. S may alias Left or Right.
std::int32_t SplitAt(const std::string& S, char Ch, std::string& Left, std::string& Right);
