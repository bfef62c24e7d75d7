// Dating the runs of a CSV log: days that follow from the times of day, the first date from the
// end of the last run, and local times to instants.
#include "RunDates.h"
#include "TimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

constexpr std::int64_t Hour = 3'600'000;

// The process's time zone for one test.
class RunDatesInBerlinTest : public testing::Test {
private:
    const TimeZone zone_{"Europe/Berlin"};
};

TEST(RunDatesTest, runsFollowOneAnotherIntoLaterDays) {
    const struct {
        std::vector<TRunSpan> Runs;
        std::vector<std::int64_t> Starts;
    } cases[] = {
        {{{9 * Hour, Hour}, {11 * Hour, Hour / 2}}, {9 * Hour, 11 * Hour}},
        // Past midnight, then a start after the end: the next day.
        {{{23 * Hour, 2 * Hour}, {Hour + Hour / 2, Hour}}, {23 * Hour, 25 * Hour + Hour / 2}},
        // A start before the end of the run before it: a day later still.
        {{{23 * Hour, 2 * Hour}, {Hour / 2, Hour}}, {23 * Hour, 48 * Hour + Hour / 2}},
        // The same time of day as the run before ended: the same day.
        {{{8 * Hour, Hour}, {9 * Hour, 0}, {7 * Hour, 0}}, {8 * Hour, 9 * Hour, 31 * Hour}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunStartsWallMs(c.Runs), c.Starts);
}

TEST(RunDatesTest, theFirstDateIsTheOneThatEndsTheLastRunNearestItsFile) {
    const std::vector<TRunSpan> runs = {{23 * Hour, 2 * Hour}, {3 * Hour, Hour}};
    const sys_days may1{2024y / May / 1};
    const std::int64_t may2 = (sys_days{2024y / May / 2}.time_since_epoch().count()) * 24 * Hour;
    // The last run ended 2024-05-02 04:00 by its time column; the file was written a little
    // after, or, on a device clock that ran fast, a little before.
    EXPECT_EQ(FirstRunDate(runs, may2 + 4 * Hour + 400), may1);
    EXPECT_EQ(FirstRunDate(runs, may2 + 4 * Hour - 60'000), may1);
    EXPECT_EQ(FirstRunDate(runs, may2 + 14 * Hour), may1);
}

TEST_F(RunDatesInBerlinTest, localTimesBecomeInstantsInTheProcesssZone) {
    const sys_days may1{2024y / May / 1};
    // 09:05:03.020 in Berlin in summer is 07:05:03.020 UTC.
    const std::int64_t expected =
        (sys_days{may1}.time_since_epoch().count() * 86400 + 7 * 3600 + 5 * 60 + 3) *
            1'000'000'000LL +
        20'000'000;
    const std::int64_t wall = ((9 * 60 + 5) * 60 + 3) * 1000 + 20;
    EXPECT_EQ(LocalUnixNs(may1, wall), expected);
    EXPECT_EQ(LocalUnixNs(may1, wall + 24 * Hour), expected + 24 * 3600 * 1'000'000'000LL);
    EXPECT_EQ(LocalWallMs(expected), may1.time_since_epoch().count() * 24 * Hour + wall);
}

// A run's end is its start plus its length in real time: across the autumn change a run of
// 1:30 + 2 h 20 min ends at 02:50 on the clock, and across the spring change a run of 1:30 + 1 h
// ends at 03:30; the next run's date follows from that.
TEST(RunDatesTest, runsAcrossAClockChangeGetTheirTrueDates) {
    constexpr std::int64_t Minute = 60'000;
    const auto utc = [](sys_days day, int hours, int minutes) {
        return (day.time_since_epoch().count() * 86400LL + hours * 3600 + minutes * 60) *
               1'000'000'000LL;
    };
    const struct {
        const char* Zone;
        sys_days Date;
        std::vector<TRunSpan> Runs;
        std::vector<std::int64_t> Starts;
    } cases[] = {
        // 01:30 CEST, then 03:10 CET the same day.
        {"Europe/Berlin",
         2024y / October / 27,
         {{90 * Minute, 140 * Minute}, {190 * Minute, Minute}},
         {utc(2024y / October / 26, 23, 30), utc(2024y / October / 27, 2, 10)}},
        // 01:30 CET, ending 03:30 CEST: 03:10 is the next day's.
        {"Europe/Berlin",
         2024y / March / 31,
         {{90 * Minute, 60 * Minute}, {190 * Minute, Minute}},
         {utc(2024y / March / 31, 0, 30), utc(2024y / April / 1, 1, 10)}},
        // The autumn change south of the equator, in April: 01:30 AEDT, then 03:10 AEST.
        {"Australia/Sydney",
         2024y / April / 7,
         {{90 * Minute, 140 * Minute}, {190 * Minute, Minute}},
         {utc(2024y / April / 6, 14, 30), utc(2024y / April / 6, 17, 10)}},
        // And its spring, in October: 01:30 AEST ending 03:30 AEDT, so 03:10 is the next day's.
        {"Australia/Sydney",
         2024y / October / 6,
         {{90 * Minute, 60 * Minute}, {190 * Minute, Minute}},
         {utc(2024y / October / 5, 15, 30), utc(2024y / October / 6, 16, 10)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Zone) + " " + std::to_string(c.Date.time_since_epoch().count()));
        const TimeZone zone(c.Zone);
        EXPECT_EQ(RunStartsUnixNs(c.Runs, c.Date), c.Starts);
    }
}

TEST(RunDatesTest, datesAreReadStrictly) {
    EXPECT_EQ(ParseDate("2024-05-01"), sys_days{2024y / May / 1});
    EXPECT_EQ(ParseDate("2024-02-29"), sys_days{2024y / February / 29});
    for (const char* bad :
         {"2023-02-29", "2024-13-01", "2024-5-01", "2024-05-01x", "+024-05-01", "2024/05/01", ""})
        EXPECT_EQ(ParseDate(bad), std::nullopt) << bad;
}

} // namespace
