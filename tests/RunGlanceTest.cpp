// The run at a glance without a window: its texts and the alarms going on.
#include "RunGlance.h"
#include "AlarmWatch.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(RunGlance, timesAndSizesReadAsAClockAndDecimalUnits) {
    // Times are cut to whole seconds, so 999 ms still reads as zero, and a negative time reads as
    // zero too. Hours are not wrapped into days: 100,000,000 ms are 100,000 s, which is 27 h and
    // 2,800 s, or 27:46:40.
    const std::pair<std::chrono::milliseconds, const char*> times[] = {{0ms, "0:00:00"},
                                                                       {999ms, "0:00:00"},
                                                                       {65'000ms, "0:01:05"},
                                                                       {100'000'000ms, "27:46:40"},
                                                                       {-5ms, "0:00:00"}};
    for (const auto& [time, text] : times)
        EXPECT_EQ(ClockText(time), text) << time.count();
    // Sizes are cut, not rounded: 3,456 reads 3.4 kB and 999,999 stays at 999 kB. Below ten of a
    // unit one decimal is shown, from ten on none. PB is the largest unit, so the greatest 64-bit
    // value keeps five digits there.
    const std::pair<std::uint64_t, const char*> sizes[] = {{0, "0 B"},
                                                           {999, "999 B"},
                                                           {1000, "1.0 kB"},
                                                           {3'456, "3.4 kB"},
                                                           {99'999, "99 kB"},
                                                           {999'999, "999 kB"},
                                                           {1'000'000, "1.0 MB"},
                                                           {500'000'000, "500 MB"},
                                                           {2'500'000'000'000, "2.5 TB"},
                                                           {UINT64_MAX, "18446 PB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(ByteSizeText(bytes), text) << bytes;
}

// Sets three fields and leaves the rest at their defaults, so a calculated channel's index has to
// be set by the caller afterwards.
AlarmChange Change(std::int32_t channel, AlarmState state, const char* line) {
    AlarmChange change;
    change.Channel = channel;
    change.State = state;
    change.Line = line;
    return change;
}

// One entry a channel, its latest line and time; an end removes it; the count of unseen ones
// never exceeds those going on.
TEST(ActiveAlarms, keepOneEntryAChannelUntilItEndsAndCountWhatIsUnseen) {
    // Fixed times instead of the clock let Since be compared exactly.
    const auto at = [](int s) {
        return std::chrono::system_clock::time_point(std::chrono::seconds(s));
    };
    TActiveAlarms alarms;
    alarms.Changed(Change(2, AlarmState::Above, "high"), at(1));
    alarms.Changed(Change(5, AlarmState::Below, "low"), at(2));
    EXPECT_EQ(alarms.Unacknowledged(), 2u);
    // Seeing the alarms clears the count only; both entries stay in the list, as the size checked
    // below shows.
    alarms.Acknowledge();
    EXPECT_EQ(alarms.Unacknowledged(), 0u);
    // A new state replaces the channel's entry where it stands, so channel 2 stays at index 0,
    // takes the new time and counts as unseen again, while channel 5 remains seen.
    alarms.Changed(Change(2, AlarmState::Below, "now low"), at(3));
    ASSERT_EQ(alarms.List().size(), 2u);
    EXPECT_EQ(alarms.List()[0].Line, "now low");
    EXPECT_EQ(alarms.List()[0].Since, at(3));
    EXPECT_EQ(alarms.Unacknowledged(), 1u);
    alarms.Changed(Change(5, AlarmState::Back, "over"), at(4));
    // Channel 2 is still unseen when it ends, so its share of the count has to go with its entry.
    alarms.Changed(Change(2, AlarmState::Back, "over"), at(5));
    EXPECT_TRUE(alarms.List().empty());
    EXPECT_EQ(alarms.Unacknowledged(), 0u);
    // An end for a channel without an entry must not add one.
    alarms.Changed(Change(7, AlarmState::Back, "never began"), at(6));
    EXPECT_TRUE(alarms.List().empty());
    // Calculated channels share channel -1 and are told apart by their index.
    AlarmChange first = Change(-1, AlarmState::Above, "calc 0");
    first.Calculated = 0;
    AlarmChange second = Change(-1, AlarmState::Above, "calc 1");
    second.Calculated = 1;
    alarms.Changed(first, at(7));
    alarms.Changed(second, at(8));
    EXPECT_EQ(alarms.List().size(), 2u);
    // The end carries channel -1 like both entries; matching by channel alone could remove the
    // wrong one.
    first.State = AlarmState::Back;
    alarms.Changed(first, at(9));
    ASSERT_EQ(alarms.List().size(), 1u);
    EXPECT_EQ(alarms.List()[0].Line, "calc 1");
}

} // namespace
