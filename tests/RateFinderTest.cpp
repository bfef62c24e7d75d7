// The scan rate from a CSV log's time column: the rates a table of runs pins down, short runs
// that leave several, and rows no whole rate fits.
#include "RateFinder.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The finder over rows 0 to rows − 1 of a run at `rate`, as the logger shows them.
TRateFinder RunAt(std::int64_t rate, std::int64_t rows) {
    TRateFinder finder;
    for (std::int64_t k = 0; k < rows; ++k)
        finder.Take(k, static_cast<std::int64_t>(static_cast<__int128>(k) * 1000 / rate));
    return finder;
}

TEST(RateFinderTest, aRunOfTwoSecondsTellsItsRate) {
    for (const std::int64_t rate : {1, 3, 200, 1000, 2000, 31250, 100000}) {
        SCOPED_TRACE(rate);
        const TRateRange rates = RunAt(rate, 2 * rate + 1).Rates();
        EXPECT_TRUE(rates.Single());
        EXPECT_EQ(rates.Lowest, rate);
    }
}

TEST(RateFinderTest, shortRunsLeaveTheRatesThatFit) {
    struct Case {
        std::int64_t Rate;
        std::int64_t Rows;
        std::int64_t Lowest;
        std::optional<std::int64_t> Highest;
    };
    const Case cases[] = {
        {1, 1, 1, std::nullopt},       // the first row alone says nothing
        {1, 2, 1, 1},                  // +1.000: only 1 Hz shows that
        {3, 2, 3, 3},                  // +.333
        {200, 2, 167, 200},            // +.005: from 1000/6 up
        {200, 3, 182, 200},            // +.005 twice
        {200, 41, 200, 200},           // 40 increments pin it
        {2000, 2, 1001, std::nullopt}, // an empty time column: above 1000 Hz, no end in sight
        {2000, 3, 1001, 2000},         // then +.001
        {31250, 126, 31001, 31250},    // +.004 after 125 scans
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Rate << " Hz, " << c.Rows << " rows");
        const TRateRange rates = RunAt(c.Rate, c.Rows).Rates();
        EXPECT_EQ(rates.Lowest, c.Lowest);
        EXPECT_EQ(rates.Highest, c.Highest);
        EXPECT_TRUE(rates.Holds(c.Rate));
    }
}

TEST(RateFinderTest, rowsNoWholeRateFitsLeaveNone) {
    // 1000 Hz for a second, then a row that a 1000 Hz run would not have shown.
    TRateFinder finder = RunAt(1000, 1001);
    EXPECT_FALSE(finder.Fits(1001, 1002, 1000));
    EXPECT_TRUE(finder.Fits(1001, 1001, 1000));
    finder.Take(1001, 1002);
    EXPECT_TRUE(finder.Rates().Empty());

    // Between 1000 and 1001 Hz: 2000 scans shown as 1999 ms fit no whole rate.
    TRateFinder between;
    between.Take(1000, 1000);
    between.Take(2000, 1999);
    EXPECT_TRUE(between.Rates().Empty());
}

TEST(RateFinderTest, ratesAboveWhatVeskTakesFitNothing) {
    TRateFinder finder;
    finder.Take(3'000'000'000, 1); // above 2^31 − 1 scans per second
    EXPECT_TRUE(finder.Rates().Empty());
}

} // namespace
