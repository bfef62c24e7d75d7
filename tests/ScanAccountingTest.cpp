/*
 * Checks how scans are counted against a run's limit and file length, and how such counts become
 * file numbers, times of day and a limit in scans. Count moves the total on and the boundary
 * queries read it; NextFile then clears a due split. Zero for the limit or the file length turns
 * that bound off.
 */
#include "ScanAccounting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(ScanAccounting, boundariesOfTheLimitAndTheFilesAsScansAreCounted) {
    // With both bounds set the nearer one counts: after 120 scans the limit of 150 is 30 away, the
    // file's end at 200 is 80. A split shows when the total lands on a file's end, and the
    // distance then already runs to the next end, so it is 100; at the limit it is 0.
    const struct {
        const char* Name;
        std::int64_t Limit, Every;
        std::int64_t Counted;
        std::int64_t ToBoundary;
        bool SplitDue, LimitReached;
    } cases[] = {
        {"nothing set", 0, 0, 500, std::numeric_limits<std::int64_t>::max(), false, false},
        {"before the limit", 150, 0, 96, 54, false, false},
        {"at the limit", 150, 0, 150, 0, false, true},
        {"inside a file", 0, 100, 96, 4, false, false},
        {"at a file's end", 0, 100, 100, 100, true, false},
        {"the limit before the file's end", 150, 100, 120, 30, false, false},
        {"the file's end before the limit", 150, 100, 60, 40, false, false},
    };
    for (const auto& c : cases) {
        TScanAccounting accounting(c.Limit, c.Every);
        accounting.Count(c.Counted);
        EXPECT_EQ(accounting.ScansToBoundary(), c.ToBoundary) << c.Name;
        EXPECT_EQ(accounting.SplitDue(), c.SplitDue) << c.Name;
        EXPECT_EQ(accounting.LimitReached(), c.LimitReached) << c.Name;
    }
}

TEST(ScanAccounting, theNextFileIsDueOnceAndEachScanBelongsToItsFile) {
    TScanAccounting accounting(0, 100);
    EXPECT_FALSE(accounting.SplitDue());
    accounting.Count(100);
    ASSERT_TRUE(accounting.SplitDue());
    accounting.NextFile();
    EXPECT_FALSE(accounting.SplitDue());
    EXPECT_EQ(accounting.FileNumber(), 2);
    EXPECT_EQ(accounting.FileFirstScan(), 100);
    EXPECT_EQ(accounting.FileOf(0), 1);
    EXPECT_EQ(accounting.FileOf(99), 1);
    EXPECT_EQ(accounting.FileOf(100), 2);
    // The scan number alone decides: 250 / 100 + 1 is 3, although NextFile ran once.
    EXPECT_EQ(accounting.FileOf(250), 3);
    EXPECT_EQ(TScanAccounting(0, 0).FileOf(1'000'000), 1);
}

TEST(ScanAccounting, aLaterFilesTimeIsTheNominalTimeOfTheScansBeforeIt) {
    // Part milliseconds are cut off, so 2 scans at 3 Hz give 666, and the clock wraps at midnight.
    const struct {
        std::int64_t StartMs;
        std::int64_t Scan;
        std::int32_t Rate;
        const char* Text;
    } cases[] = {
        {9 * 3'600'000 + 5 * 60'000 + 7'042, 200, 200, "9:05:08.042"},
        {0, 1, 3, "0:00:00.333"},
        {0, 2, 3, "0:00:00.666"},
        {0, 3, 3, "0:00:01.000"},
        {86'399'999, 1, 1000, "0:00:00.000"},
        {23 * 3'600'000, 7'200, 1, "1:00:00.000"},
        // A year at a million scans a second: no product overflows.
        {0, 31'536'000'000'000, 1'000'000, "0:00:00.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeOfDayText(c.StartMs + TScanAccounting::NominalMs(c.Scan, c.Rate)), c.Text)
            << c.Scan << " scans at " << c.Rate << " Hz";
}

TEST(ScanAccounting, aRunsLimitIsTheSmallerOfScansAndRateTimesDuration) {
    struct LimitCase {
        RunSettings Settings;
        std::int32_t Hz;
        std::int64_t Limit;
    };
    // A limit of 0 means none, so 100 ms at 3 Hz, 0.3 of a scan, must give 1. A product beyond 64
    // bits stays at the largest value.
    const LimitCase cases[] = {
        {{}, 1000, 0},
        {{.Scans = 2500}, 1000, 2500},
        {{.DurationMs = 60'000}, 1000, 60'000},
        {{.DurationMs = 1'500}, 200, 300},
        {{.DurationMs = 100}, 3, 1},
        {{.Scans = 700, .DurationMs = 60'000}, 1000, 700},
        {{.Scans = 70'000, .DurationMs = 60'000}, 1000, 60'000},
        {{.DurationMs = 3'600'000}, 1'000'000, 3'600'000'000},
        {{.DurationMs = 9'223'372'036'854'775'807}, 2'000'000'000, 9'223'372'036'854'775'807},
        {{.DurationMs = 1'000}, 0, 0},
    };
    for (const LimitCase& c : cases)
        EXPECT_EQ(RunScanLimit(c.Settings, c.Hz), c.Limit)
            << c.Settings.Scans << " scans, " << c.Settings.DurationMs << " ms at " << c.Hz;
}

} // namespace
