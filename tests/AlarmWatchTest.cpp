// The alarm watch on scans it is handed: the exact scan of each change, whatever the batches, the
// delay in scans, the hysteresis that keeps noise at a limit to one alarm, and the lines.
#include "AlarmWatch.h"
#include "CalcChannels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// The code whose volts are nearest `volts`.
std::uint16_t CodeOf(double volts) {
    return static_cast<std::uint16_t>(std::lround((volts + 5.0) * 6553.6));
}

// Scans whose channels 0 and 1 hold the given volts; the others 0 V.
std::vector<std::byte> ScansOf(const std::vector<double>& ch0,
                               const std::vector<double>& ch1 = {}) {
    std::vector<std::byte> bytes(ch0.size() * ScanBytes);
    for (std::size_t k = 0; k < ch0.size(); ++k)
        for (std::size_t channel = 0; channel < ChannelCount; ++channel) {
            const double volts = channel == 0                     ? ch0[k]
                                 : channel == 1 && k < ch1.size() ? ch1[k]
                                                                  : 0.0;
            const std::uint16_t code = CodeOf(volts);
            std::byte* word = bytes.data() + k * ScanBytes + (2 * channel + 1) * 2;
            word[0] = static_cast<std::byte>(code & 0xFF);
            word[1] = static_cast<std::byte>(code >> 8);
        }
    return bytes;
}

ChannelAlarm Limits(std::optional<double> high, std::optional<double> low, double delay = 0.0,
                    std::optional<double> hysteresis = std::nullopt) {
    return {high, low, delay, hysteresis};
}

// A channel a setup describes without a scaling: in volts, its unit V.
ChannelColumn Volts(std::int32_t channel) {
    ChannelColumn column;
    column.Channel = channel;
    column.Unit = "V";
    return column;
}

std::string ScanAndLine(const AlarmChange& change) {
    return std::to_string(change.Scan) + " " + change.Line;
}

// Every change as `told` tells it, the scans handed over in batches of `batch` scans.
Texts Watch(std::span<const WatchedChannel> channels, std::int32_t rate,
            const std::vector<std::byte>& bytes, std::size_t batch,
            std::string (*told)(const AlarmChange&) = ScanAndLine) {
    Texts seen;
    TAlarmWatch watch(channels, rate,
                      [&](const AlarmChange& change) { seen.push_back(told(change)); });
    const std::size_t scans = bytes.size() / ScanBytes;
    for (std::size_t first = 0; first < scans; first += batch) {
        const std::size_t count = std::min(batch, scans - first);
        watch.Take({std::span(bytes).subspan(first * ScanBytes, count * ScanBytes),
                    static_cast<std::int64_t>(first), 0});
    }
    return seen;
}

struct WatchCase {
    const char* Name;
    ChannelAlarm Alarm;
    std::int32_t Rate;
    std::vector<double> Volts;
    Texts Changes;
};

TEST(AlarmWatch, eachChangeFallsOnTheScanThatDecidesItInAnyBatches) {
    const WatchCase cases[] = {
        {"high, no delay: the first scan beyond, back below the hysteresis (0.1 V)",
         Limits(1.0, {}),
         100,
         {0.0, 0.9, 1.2, 1.0, 0.95, 0.85, 1.05},
         {"2 Alarm: V0 1.200 V above 1 V.", "5 Alarm over: V0 back in range at 0.850 V.",
          "6 Alarm: V0 1.050 V above 1 V."}},
        {"noise at the limit is one alarm",
         Limits(1.0, {}, 0.0, 0.2),
         100,
         {1.01, 0.99, 1.02, 0.95, 1.03, 0.85, 0.79},
         {"0 Alarm: V0 1.010 V above 1 V.", "6 Alarm over: V0 back in range at 0.790 V."}},
        {"low, no delay: the first scan beyond, back above the hysteresis (0.1 V)",
         Limits({}, -1.0),
         100,
         {0.0, -0.9, -1.2, -1.0, -0.95, -0.85, -1.05},
         {"2 Alarm: V0 -1.200 V below -1 V.", "5 Alarm over: V0 back in range at -0.850 V.",
          "6 Alarm: V0 -1.050 V below -1 V."}},
        {"noise at the low limit is one alarm",
         Limits({}, -1.0, 0.0, 0.2),
         100,
         {-1.01, -0.99, -1.02, -0.95, -1.03, -0.85, -0.79},
         {"0 Alarm: V0 -1.010 V below -1 V.", "6 Alarm over: V0 back in range at -0.790 V."}},
        {"low, with a delay of 3 scans: a dip back starts the count again",
         Limits({}, -1.0, 0.03),
         100,
         {-1.5, -1.5, -1.5, -0.5, -1.5, -1.5, -1.5, -1.5, -1.5, 0.0},
         {"7 Alarm: V0 -1.500 V below -1 V.", "9 Alarm over: V0 back in range at 0.000 V."}},
        {"both limits, a jump from one beyond the other",
         Limits(2.0, -2.0),
         100,
         {2.5, -2.5, 0.0},
         {"0 Alarm: V0 2.500 V above 2 V.", "1 Alarm over: V0 back in range at -2.500 V.",
          "1 Alarm: V0 -2.500 V below -2 V.", "2 Alarm over: V0 back in range at 0.000 V."}},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const WatchedChannel channels[] = {{Volts(0), c.Alarm}};
        const std::vector<std::byte> bytes = ScansOf(c.Volts);
        for (const std::size_t batch :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{32}})
            EXPECT_EQ(Watch(channels, c.Rate, bytes, batch), c.Changes) << "batches of " << batch;
    }
}

// A reversed scaling turns a high limit into low codes; the line speaks the channel's quantity.
TEST(AlarmWatch, aScaledChannelIsWatchedAndToldInItsUnit) {
    ChannelColumn pressure = Volts(1);
    pressure.Name = "Inlet pressure";
    pressure.Unit = "bar";
    pressure.Gain = -2.0;
    pressure.Offset = 10.0;
    pressure.Decimals = 2;
    const WatchedChannel channels[] = {{pressure, Limits(8.0, {})}};
    // 0.5 V is 9 bar, 1.5 V is 7 bar; 1 % of the 20 bar range is 0.2 bar.
    const std::vector<std::byte> bytes = ScansOf({0, 0, 0, 0}, {1.5, 0.5, 0.95, 1.15});
    EXPECT_EQ(Watch(channels, 100, bytes, 32),
              (Texts{"1 Alarm: Inlet pressure 9.00 bar above 8 bar.",
                     "3 Alarm over: Inlet pressure back in range at 7.70 bar."}));
}

// Changes of several channels within one batch are told in scan order.
TEST(AlarmWatch, changesOfSeveralChannelsComeInScanOrder) {
    const WatchedChannel channels[] = {{Volts(0), Limits(1.0, {})}, {Volts(1), Limits({}, -1.0)}};
    const std::vector<std::byte> bytes = ScansOf({0, 0, 2, 2}, {0, -2, -2, -2});
    EXPECT_EQ(Watch(channels, 100, bytes, 32),
              (Texts{"1 Alarm: V1 -2.000 V below -1 V.", "2 Alarm: V0 2.000 V above 1 V."}));
}

// Limits no code reaches never fire; a channel without limits is not watched.
TEST(AlarmWatch, limitsBeyondTheDevicesRangeNeverFire) {
    const ChannelColumn columns[] = {Volts(0), Volts(1)};
    const ChannelAlarm alarms[] = {Limits(6.0, -6.0), Limits({}, {})};
    const std::vector<WatchedChannel> watched = WatchedChannels(columns, alarms);
    ASSERT_EQ(watched.size(), 1u);
    EXPECT_TRUE(Watch(watched, 100, ScansOf({-5.0, 4.9999}), 1).empty());
}

// A batch whose codes all lie where no limit waits is passed over whole; one code just beyond a
// limit, on any channel and at any place in the batch, is still found, and one just inside is not.
TEST(AlarmWatch, theBatchThatSkipsQuietCodesMissesNoCodeAtALimit) {
    std::vector<WatchedChannel> watched;
    for (std::int32_t channel = 0; channel < ChannelCount; ++channel)
        watched.push_back({Volts(channel), Limits(1.0, -1.0)});
    struct Case {
        std::uint16_t Code;
        std::string_view Change; // after "Alarm: Vn "
    };
    // 1 V is code 39321.6 and -1 V code 26214.4: the first codes beyond are 39322 and 26214.
    const Case cases[] = {
        {39322, "1.000 V above 1 V."},
        {39321, ""},
        {26214, "-1.000 V below -1 V."},
        {26215, ""},
    };
    for (const Case& c : cases)
        for (std::size_t channel = 0; channel < ChannelCount; ++channel)
            for (const std::size_t at : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
                std::vector<std::byte> bytes = ScansOf(std::vector<double>(32, 0.0));
                std::byte* word = bytes.data() + at * ScanBytes + (2 * channel + 1) * 2;
                word[0] = static_cast<std::byte>(c.Code & 0xFF);
                word[1] = static_cast<std::byte>(c.Code >> 8);
                const Texts seen = Watch(watched, 100, bytes, 32);
                const std::string where = "code " + std::to_string(c.Code) + " on channel " +
                                          std::to_string(channel) + " at scan " +
                                          std::to_string(at);
                if (c.Change.empty()) {
                    EXPECT_EQ(seen, Texts{}) << where;
                    continue;
                }
                ASSERT_FALSE(seen.empty()) << where;
                EXPECT_EQ(seen.front(), std::to_string(at) + " Alarm: V" + std::to_string(channel) +
                                            " " + std::string(c.Change))
                    << where;
            }
}

// One limit as the model below reads it.
struct ModelLimit {
    std::size_t Channel;
    bool High;
    double Value;
    double Hysteresis;
    std::int64_t DelayScans;
};

// The alarm rule read plainly, a scan at a time and sharing nothing with the watch: a limit goes
// on at the scan that is beyond it for more than its delay's scans in a row, and is back at the
// first scan past the limit by the hysteresis. Changes as "scan Vn above|below|back", each scan's
// in the order of the limits.
Texts ModelChanges(const std::vector<ModelLimit>& limits, const std::vector<std::byte>& bytes) {
    Texts changes;
    std::vector<bool> on(limits.size(), false);
    std::vector<std::int64_t> beyond(limits.size(), 0);
    for (std::size_t k = 0; k < bytes.size() / ScanBytes; ++k)
        for (std::size_t l = 0; l < limits.size(); ++l) {
            const ModelLimit& limit = limits[l];
            const std::byte* word = bytes.data() + k * ScanBytes + (2 * limit.Channel + 1) * 2;
            const auto code = static_cast<unsigned>(word[0]) | static_cast<unsigned>(word[1]) << 8;
            const double volts = code * 10.0 / 65536 - 5.0;
            const double past = limit.High ? volts - limit.Value : limit.Value - volts;
            std::string state;
            if (on[l] && past <= -limit.Hysteresis)
                state = "back";
            else if (!on[l] && past > 0 && ++beyond[l] > limit.DelayScans)
                state = limit.High ? "above" : "below";
            else if (!on[l] && past <= 0)
                beyond[l] = 0;
            if (state.empty())
                continue;
            on[l] = state != "back";
            beyond[l] = 0;
            changes.push_back(std::to_string(k) + " V" + std::to_string(limit.Channel) + " " +
                              state);
        }
    return changes;
}

std::string ScanChannelAndState(const AlarmChange& change) {
    const char* const states[] = {"above", "below", "back"};
    return std::to_string(change.Scan) + " V" + std::to_string(change.Channel) + " " +
           states[static_cast<int>(change.State)];
}

// A noisy signal wandering across both limits of two channels, with a delay: whole batches
// passed over or looked at scan by scan, the changes are those the model finds.
TEST(AlarmWatch, batchesOfAnySizeFindTheChangesTheRuleGives) {
    std::vector<double> ch0;
    std::vector<double> ch1;
    std::uint32_t seed = 12345;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
    };
    for (std::size_t k = 0; k < 4000; ++k) {
        const double slow = 2.5 * std::sin(static_cast<double>(k) / 97.0);
        ch0.push_back(slow + 0.3 * noise());
        ch1.push_back(-slow + (k % 300 < 5 ? 3.0 : 0.0) + 0.05 * noise());
    }
    const WatchedChannel channels[] = {{Volts(0), Limits(2.0, -2.0, 0.03, 0.1)},
                                       {Volts(1), Limits(1.5, -2.2, 0.0)}};
    // The delay of 0.03 s is 3 scans at 100 Hz; channel 1's hysteresis is 1 % of its 10 V.
    const std::vector<ModelLimit> limits = {{0, true, 2.0, 0.1, 3},
                                            {0, false, -2.0, 0.1, 3},
                                            {1, true, 1.5, 0.1, 0},
                                            {1, false, -2.2, 0.1, 0}};
    const std::vector<std::byte> bytes = ScansOf(ch0, ch1);
    const Texts expected = ModelChanges(limits, bytes);
    ASSERT_GT(expected.size(), 40u);
    for (const std::string state : {" above", " below", " back"})
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                                [&](const std::string& change) { return change.ends_with(state); }))
            << "no change to" << state;
    for (const std::size_t batch :
         {std::size_t{1}, std::size_t{7}, std::size_t{32}, std::size_t{100}})
        EXPECT_EQ(Watch(channels, 100, bytes, batch, ScanChannelAndState), expected)
            << "batches of " << batch;
}

} // namespace

// Limits on calculated channels are decided on their values, beside the channels' limits and in
// scan order with them; a scan without a finite value neither enters an alarm nor ends one.
TEST(AlarmWatch, calculatedChannelsLimitsAreWatchedOnTheirValues) {
    struct Case {
        const char* Name;
        CalcDefinition Calc;
        ChannelAlarm Measured;
        std::vector<double> Volts;
        Texts Changes;
    };
    const Case cases[] = {
        {"high with a hysteresis of 0.3",
         {"twice", "V", "2 * V0", 2, 0, Limits(2.0, {}, 0.0, 0.3)},
         {},
         {0.0, 0.9, 1.2, 0.9, 0.8, 1.05},
         {"2 Alarm: twice 2.40 V above 2 V.", "4 Alarm over: twice back in range at 1.60 V.",
          "5 Alarm: twice 2.10 V above 2 V."}},
        {"low with a delay of 3 scans at 100 Hz",
         {"twice", "V", "2 * V0", std::nullopt, 0, Limits({}, -2.0, 0.03)},
         {},
         {-1.5, -1.5, -1.5, 0.0, -1.5, -1.5, -1.5, -1.5, 0.0},
         {"7 Alarm: twice -3.000 V below -2 V.", "8 Alarm over: twice back in range at 0.000 V."}},
        {"no finite value (the log of a negative) keeps the alarm as it was",
         {"level", "", "log(V0)", 2, 0, Limits({}, 0.0)},
         {},
         {2.0, 0.5, -1.0, -1.0, 2.0},
         {"1 Alarm: level -0.69 below 0.", "4 Alarm over: level back in range at 0.69."}},
        {"a channel's alarm and a calculated one's, in scan order",
         {"twice", "V", "2 * V0", 1, 0, Limits(3.0, {})},
         Limits(1.0, {}),
         {0.0, 1.2, 1.6, 0.0},
         {"1 Alarm: V0 1.200 V above 1 V.", "2 Alarm: twice 3.2 V above 3 V.",
          "3 Alarm over: V0 back in range at 0.000 V.",
          "3 Alarm over: twice back in range at 0.0 V."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<std::byte> bytes = ScansOf(c.Volts);
        const std::size_t scans = bytes.size() / ScanBytes;
        for (const std::size_t batch : {std::size_t{1}, std::size_t{3}, std::size_t{32}}) {
            CalcCompilation compiled =
                CompileCalcChannels(std::span(&c.Calc, 1), VoltColumns(), 100);
            ASSERT_FALSE(compiled.Fault);
            std::vector<WatchedChannel> channels;
            if (c.Measured.Set())
                channels.push_back({Volts(0), c.Measured});
            Texts seen;
            TAlarmWatch watch(
                channels, 100,
                [&](const AlarmChange& change) {
                    EXPECT_EQ(change.Calculated.has_value(), change.Channel < 0);
                    seen.push_back(ScanAndLine(change));
                },
                compiled.Channels.get());
            for (std::size_t first = 0; first < scans; first += batch) {
                const std::size_t count = std::min(batch, scans - first);
                const ScanBatch taken{
                    std::span(bytes).subspan(first * ScanBytes, count * ScanBytes),
                    static_cast<std::int64_t>(first), 0};
                compiled.Channels->Take(taken);
                watch.Take(taken);
            }
            EXPECT_EQ(seen, c.Changes) << batch;
        }
    }
}
