// The scan rate of a CSV log's run, worked out from its time column. After k scans the column
// has shown floor(k × 1000 / rate) whole milliseconds, so every row bounds the rate: with M the
// milliseconds shown up to row k, M ≤ k × 1000 / rate < M + 1. The rates that fit every row form
// an interval; a long enough run leaves one whole number in it.
#pragma once

#include <cstdint>
#include <optional>

// The whole rates that fit every row so far: Lowest to Highest, or from Lowest on without end.
// Empty when Lowest > Highest.
struct TRateRange {
    std::int64_t Lowest = 1;
    std::optional<std::int64_t> Highest;

    bool Empty() const { return Highest && *Highest < Lowest; }
    bool Single() const { return Highest && *Highest == Lowest; }
    bool Holds(std::int64_t rate) const { return rate >= Lowest && (!Highest || rate <= *Highest); }
};

class TRateFinder {
public:
    // Row `scan` (0 for the run's first row) with `shownMs` milliseconds shown up to it.
    void Take(std::int64_t scan, std::int64_t shownMs);
    // Whether `rate` would have shown exactly `shownMs` at row `scan`, and every row taken.
    bool Fits(std::int64_t scan, std::int64_t shownMs, std::int64_t rate) const;
    // VESK's rates are whole numbers from 1 to 2^31 − 1.
    TRateRange Rates() const;

private:
    // The rate lies above low_ = lowScans_ × 1000 / lowMs_ and at or below high_; both kept as
    // fractions, compared exactly.
    std::int64_t lowScans_ = 0;
    std::int64_t lowMs_ = 1;
    std::int64_t highScans_ = 0;
    std::int64_t highMs_ = 0; // 0: no upper bound yet
};
