// Statistics of a span of scans, per channel, from the codes exactly: integer sums, so the mean
// and RMS of a million scans carry no rounding of their own. Without Qt, tested alone.
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr std::size_t StatsChannels = 16;

// One channel's codes so far.
struct TCodeTally {
    std::uint64_t Scans = 0;
    std::uint16_t Min = 0xFFFF;
    std::uint16_t Max = 0;
    std::uint64_t Sum = 0;
    unsigned __int128 SumOfSquares = 0;
};

// In volts, for volts = code × conversion + offset.
struct TChannelStats {
    std::uint64_t Scans = 0;
    double Min = 0;
    double Max = 0;
    double Mean = 0;
    double Rms = 0;
    double PeakToPeak = 0;
};

class TSelectionStats {
public:
    // Scans of 16 codes each, in any order of blocks.
    void Add(std::span<const std::uint16_t> codes);
    const std::array<TCodeTally, StatsChannels>& Tallies() const { return tallies_; }
    TChannelStats Channel(std::size_t channel, double conversion, double offset) const;

private:
    std::array<TCodeTally, StatsChannels> tallies_{};
};

// The same of values that are not codes (a calculated channel's): those that are not finite
// are left out, and Scans counts the others.
class TValueStats {
public:
    void Add(double value);
    TChannelStats Stats() const;

private:
    std::uint64_t scans_ = 0;
    double min_ = 0;
    double max_ = 0;
    long double sum_ = 0;
    long double sumOfSquares_ = 0;
};
