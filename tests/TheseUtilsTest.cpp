/*
 * Checks string and floating-point helpers against tables of cases. One table of splits serves two
 * tests: the first gives the helper separate outputs, the second passes the input string itself as
 * the left and then the right output. Positions count from 1 throughout, so 0 can mean "not
 * found".
 */
#include "TheseUtils.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace {

struct SplitCase {
    const char* S;
    const char* Left;
    const char* Right;
    std::int32_t Result;
};

// Without a separator the whole text goes left, the right part is emptied and the result is 0;
// "=7" gives 1, since the separator is the first character.
const SplitCase kSplitCases[] = {
    {"HZ=500", "HZ", "500", 3},
    {"START", "START", "", 0},
    {"LOG=a=b.csv", "LOG", "a=b.csv", 4},
    {"B=", "B", "", 2},
    {"=7", "", "7", 1},
    {"", "", "", 0},
    {"a=", "a", "", 2},
    {"hz=1=2=3", "hz", "1=2=3", 3},
};

TEST(SplitAt, cutsAtTheFirstOccurrenceOnly) {
    for (const auto& c : kSplitCases) {
        // Both outputs start non-empty, so an empty part passes only if the helper really
        // overwrites it.
        std::string left = "old", right = "old";
        EXPECT_EQ(SplitAt(c.S, '=', left, right), c.Result) << c.S;
        EXPECT_EQ(left, c.Left) << c.S;
        EXPECT_EQ(right, c.Right) << c.S;
    }
}

TEST(SplitAt, takesBothPartsFromTheTextOnEntryWhenSIsAlsoAnOutput) {
    for (const auto& c : kSplitCases) {
        std::string s = c.S, right;
        SplitAt(s, '=', s, right);
        EXPECT_EQ(s, c.Left) << c.S;
        EXPECT_EQ(right, c.Right) << c.S;

        std::string left, t = c.S;
        SplitAt(t, '=', left, t);
        EXPECT_EQ(left, c.Left) << c.S;
        EXPECT_EQ(t, c.Right) << c.S;
    }
}

// Start itself is searched: in "a=b=c" a search from 3 finds the "=" at 4, while one from 5 finds
// none.
TEST(PosFrom, searchesFromStartToTheEnd) {
    struct Case {
        char Ch;
        const char* S;
        std::int32_t Start, Result;
    } const cases[] = {
        {'=', "", 1, 0},      {'=', "abc", 1, 0}, {'=', "a=b=c", 1, 2}, {'=', "a=b=c", 3, 4},
        {'=', "a=b=c", 5, 0}, {'c', "abc", 3, 3}, {'c', "abc", 4, 0},   {'A', "abc", 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PosFrom(c.Ch, c.S, c.Start), c.Result) << c.S << " from " << c.Start;
}

TEST(SameAsNaN, matchesOnlyTheSentinelBitPattern) {
    EXPECT_TRUE(SameAsNaN(std::bit_cast<double>(NaNSentinel)));
    const double others[] = {
        std::bit_cast<double>(NaNSentinel & ~(1ULL << 63)), // same NaN, sign clear
        std::bit_cast<double>(NaNSentinel | 1),             // low word differs
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        0.0,
        -0.0,
        -5.0,
    };
    for (const double x : others)
        EXPECT_FALSE(SameAsNaN(x)) << std::bit_cast<std::uint64_t>(x);
}

} // namespace
