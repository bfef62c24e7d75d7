// The trigger: conditions read and refused, the watch deciding each scan of the simulator's
// ramp and wave exactly wherever buffers end, hysteresis, pre-trigger, UNTIL, POST and REARM,
// and the segments as runs of CSV logs and recordings, also where a split cuts them into files.
#include "CalcChannels.h"
#include "RecordingFixture.h"
#include "RecordingReader.h"
#include "RecordingRun.h"
#include "ScanRows.h"
#include "SimScans.h"
#include "TempDir.h"
#include "TriggerWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;
constexpr std::int32_t Rate = 1000;
constexpr auto NoBudget = static_cast<std::size_t>(-1);

// Scans [first, first + count) of the simulated device's signal at Rate.
std::string SimScans(SimSignal signal, std::uint64_t first, std::size_t count) {
    std::string bytes(count * kSimScanBytes, '\0');
    SimScanSource(signal).Fill(
        first, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()), Rate);
    return bytes;
}

// `stream` cut at the given byte offsets.
std::vector<std::string> CutAt(const std::string& stream, std::vector<std::size_t> cuts) {
    std::vector<std::string> buffers;
    std::size_t at = 0;
    cuts.push_back(stream.size());
    for (const std::size_t cut : cuts) {
        buffers.push_back(stream.substr(at, cut - at));
        at = cut;
    }
    return buffers;
}

std::uint16_t CodeOf(std::string_view scan, std::size_t channel) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(scan[(2 * channel + 1) * 2]) |
                                      static_cast<unsigned char>(scan[(2 * channel + 1) * 2 + 1])
                                          << 8);
}

// One segment's file as a recorder of the test sees it.
struct SegmentFile {
    std::string Name;
    RecordingStart Start;
    // Channel 0 of each scan: on the ramp 7 times the run's index of the scan.
    std::vector<std::uint16_t> Codes;
    // The first calculated channel's value at each scan, as the file's recorder read it.
    std::vector<double> Calculated;
    Texts Events;
    bool Closed = false;
};

// Counts scans and events from the file's first scan, as a recording does: an event shown while
// the trigger waited comes before it.
class SegmentRecorder final : public TRecorder {
public:
    SegmentRecorder(SegmentFile& file, const TCalcValues* calculated)
        : file_(file), calculated_(calculated) {}
    void Begin(const RecordingStart& start) override {
        file_.Start = start;
        began_ = true;
        for (const auto& [scan, line] : std::exchange(early_, {}))
            Event(scan, {}, line);
    }
    void Take(const ScanBatch& batch) override {
        EXPECT_EQ(batch.First - file_.Start.FirstScan,
                  static_cast<std::int64_t>(file_.Codes.size()));
        for (std::size_t k = 0; k < batch.Count(); ++k)
            file_.Codes.push_back(batch.Code(k, 0));
        if (!calculated_)
            return;
        const std::span<const double> values = calculated_->Values(0);
        for (std::size_t k = 0; k < batch.Count(); ++k) {
            const std::int64_t at =
                batch.First - calculated_->FirstScan() + static_cast<std::int64_t>(k);
            ASSERT_TRUE(at >= 0 && static_cast<std::size_t>(at) < values.size()) << batch.First;
            file_.Calculated.push_back(values[static_cast<std::size_t>(at)]);
        }
    }
    void Flush() override {}
    void Event(std::int64_t scan, std::chrono::system_clock::time_point,
               std::string_view line) override {
        if (!began_) {
            early_.emplace_back(scan, line);
            return;
        }
        file_.Events.push_back(std::to_string(scan - file_.Start.FirstScan) + " " +
                               std::string(line));
    }
    std::size_t HeldScans() const override { return 0; }
    std::size_t HeldBytes() const override { return 0; }
    RecorderEnd Close() override {
        file_.Closed = true;
        return {};
    }

private:
    SegmentFile& file_;
    const TCalcValues* calculated_;
    bool began_ = false;
    std::vector<std::pair<std::int64_t, std::string>> early_;
};

class TriggerTest : public testing::Test {
protected:
    // A run of `settings` waiting for its trigger, its segments given to recorders of the test;
    // with `files`, to the CSV logs or recordings the run makes of `fileName`.
    void StartRun(RunSettings settings, const std::string& fileName = "segments.csv",
                  bool files = false) {
        const TriggerPlanReading plan = MakeTriggerPlan(settings, VoltColumns(), Rate, {}, calcs);
        ASSERT_EQ(plan.Error, "");
        ASSERT_TRUE(plan.Plan);
        RunSetup setup{settings, Rate, 0, 0x8040, &volts, [this](std::string_view line) {
                           lines.emplace_back(line);
                           if (run)
                               run->NoteStatus(line);
                       }};
        setup.Trigger = plan.Plan;
        if (drivenMargin) {
            setup.Trigger->Driven = true;
            setup.Trigger->MarginScans = *drivenMargin;
        }
        setup.TriggerDecided = [this](bool begins, std::int64_t scan) {
            decided.emplace_back(begins, scan);
        };
        run.reset();
        if (!calcs.empty()) {
            CalcCompilation compiled = CompileCalcChannels(calcs, VoltColumns(), Rate);
            ASSERT_FALSE(compiled.Fault);
            calc = std::move(compiled.Channels);
            setup.Calculated = calc.get();
        }
        setup.SegmentLogging = [this](bool logging, std::int64_t scan) {
            segmentLogging.push_back(logging);
            segmentScans.push_back(scan);
        };
        if (!files)
            setup.OpenRecorder =
                [this](const RecorderSetup& recorder) -> std::unique_ptr<TRecorder> {
                SegmentFile& file = segments.emplace_back();
                file.Name = recorder.FileName;
                return std::make_unique<SegmentRecorder>(file, recorder.Calculated);
            };
        run = std::make_unique<TRecordingRun>(std::move(setup));
        ASSERT_TRUE(run->Open(dir.File(fileName)));
        run->Begin(start);
        run->StartWatching();
    }

    // Drains the buffers one drain each, as the window's idle passes do; the drains are taken
    // at takenAt, takenAt + 1, ... nanoseconds.
    void Drain(const std::vector<std::string>& buffers, std::int64_t takenAt = 0) {
        std::vector<TScanSink*> takers = {run.get()};
        if (calc)
            takers.insert(takers.begin(), calc.get());
        for (const std::string& buffer : buffers) {
            BacklogCursor at;
            run->Drain(std::span(&buffer, 1), at, NoBudget, takenAt++, takers);
            run->Flush();
        }
    }

    // Ends the run, its files closed.
    void EndRun() {
        EXPECT_TRUE(run->Close());
        run.reset();
    }

    // The run's index of the trigger scan of segment `n`.
    std::int64_t TriggerScanOf(std::size_t n) const {
        const SegmentFile& file = segments.at(n);
        return file.Start.FirstScan + file.Start.TriggerScan;
    }

    TempDir dir;
    const VoltsText volts{"."};
    const std::chrono::system_clock::time_point start =
        std::chrono::system_clock::from_time_t(1'700'000'000);
    std::deque<SegmentFile> segments;
    Texts lines;
    // What the run told of its segments: true as one began, false as one ended with more to come.
    std::vector<bool> segmentLogging;
    // The scan each was told at: a segment's first, the one after a segment's last.
    std::vector<std::int64_t> segmentScans;
    // Set: the run's watch is driven (FireAt, EndAt) and keeps this margin.
    std::optional<std::int64_t> drivenMargin;
    // What the watch decided: a trigger's scan (true), the scan after the one that met UNTIL.
    std::vector<std::pair<bool, std::int64_t>> decided;
    // Calculated channels of the run, taking each batch before it; none when empty.
    std::vector<CalcDefinition> calcs;
    std::unique_ptr<TCalcChannels> calc;
    std::unique_ptr<TRecordingRun> run;
};

RunSettings Triggered(std::string condition, TriggerOptions options = {}) {
    RunSettings settings;
    settings.Trigger = std::move(options);
    settings.Trigger.Trigger = std::move(condition);
    return settings;
}

// A triggered run opens its file at each segment; a file from elsewhere that is no log, or no
// recording, is refused already at Start, and stays as it was.
TEST_F(TriggerTest, aGuardedFileThatIsNoLogIsRefusedAtStart) {
    RunSettings settings;
    settings.Trigger.Trigger = "V0 > 0";
    const TriggerPlanReading plan = MakeTriggerPlan(settings, VoltColumns(), Rate);
    ASSERT_TRUE(plan.Plan);
    for (const std::string name : {"profile.csv", "profile.h5"}) {
        SCOPED_TRACE(name);
        lines.clear();
        std::ofstream(dir.File(name)) << "export A=1\n";
        RunSetup setup{settings, Rate,
                       0,        0x8040,
                       &volts,   [this](std::string_view line) { lines.emplace_back(line); }};
        setup.Trigger = plan.Plan;
        setup.GuardFiles = true;
        TRecordingRun guarded(std::move(setup));
        EXPECT_FALSE(guarded.Open(dir.File(name)));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], "The log file \"" + dir.File(name) + "\" is not a VESK " +
                                (name.ends_with(".h5") ? "recording" : "log") +
                                "; nothing was written to it.");
        EXPECT_EQ(FileContents(dir.File(name)), "export A=1\n");
    }
}

} // namespace

TEST(Condition, readsEachFormAndRefusesWhatCannotBeUsedWithOneClause) {
    std::vector<ChannelColumn> channels = VoltColumns();
    channels[2].Name = "Inlet pressure";
    channels[2].Unit = "bar";
    channels[5].Name = "T";
    channels[5].Unit = "°C";
    struct Case {
        std::string_view Text;
        std::string_view Shown; // the condition as the status line shows it, or the error
        std::int32_t Channel = -1;
    };
    const Case cases[] = {
        {"V0 > 2.5", "V0 > 2.5 V", 0},
        {"  v15<-1", "V15 < -1 V", 15},
        {"\"Inlet pressure\" > 2.5 bar", "Inlet pressure > 2.5 bar", 2},
        {"\"Inlet pressure\" inside 1..2", "Inlet pressure inside 1..2 bar", 2},
        {"T OUTSIDE -10 .. 40 °C", "T outside -10..40 °C", 5},
        {"V2 > 1", "Inlet pressure > 1 bar", 2},
        {"", "empty"},
        {"Inlet pressure > 2", "no channel named \"Inlet\""},
        {"V16 > 1", "no channel named \"V16\""},
        {"V01 > 1", "no channel named \"V01\""},
        {"\"Inlet pressure > 2", "a name whose quote is not closed"},
        {"V0 = 1", "no comparison: >, <, inside or outside"},
        {"V0 >", "no value"},
        {"V0 > abc", "\"abc\" is not a number"},
        {"V0 >> 1", "\">\" is not a number"},
        {"V0 > nan", "\"nan\" is not a number"},
        {"V0 > 1e999", "\"1e999\" is not a number"},
        {"V0 > 1 bar", "\"bar\" is not the channel's unit V"},
        {"V0 inside 1", "no range LOW..HIGH"},
        {"V0 inside 2..1", "a range whose low end is not below its high end"},
        {"V0 outside 1..", "no range LOW..HIGH"},
    };
    for (const Case& c : cases) {
        const ConditionReading reading = ParseCondition(c.Text, channels);
        if (c.Channel < 0) {
            EXPECT_FALSE(reading.Read) << c.Text;
            EXPECT_EQ(reading.Error, c.Shown) << c.Text;
            continue;
        }
        ASSERT_TRUE(reading.Read) << c.Text << ": " << reading.Error;
        EXPECT_EQ(ConditionText(*reading.Read), c.Shown);
        EXPECT_EQ(reading.Read->Column.Channel, c.Channel);
    }
}

// The text written for a condition reads back as the same condition, whatever the name holds.
TEST(Condition, theEntryTextReadsBackAsTheSameCondition) {
    std::vector<ChannelColumn> channels = VoltColumns();
    const char* const names[] = {"Inlet pressure", "T", "p<1", "\"x", "a \"b\"", ""};
    for (std::size_t i = 0; i < std::size(names); ++i)
        channels[i].Name = names[i];
    const struct {
        std::size_t Channel;
        ConditionKind Kind;
        const char* Text;
    } cases[] = {
        {0, ConditionKind::Above, "\"Inlet pressure\" > 0.7"},
        {1, ConditionKind::Below, "T < 0.7"},
        {2, ConditionKind::Inside, "\"p<1\" inside 0.7..2"},
        {3, ConditionKind::Outside, "V3 outside 0.7..2"},
        {4, ConditionKind::Above, "V4 > 0.7"},
        {5, ConditionKind::Below, "V5 < 0.7"},
    };
    for (const auto& c : cases) {
        Condition condition;
        condition.Column = channels[c.Channel];
        condition.Kind = c.Kind;
        condition.LowText = "0.7";
        condition.HighText = "2";
        const std::string text = ConditionEntry(condition);
        EXPECT_EQ(text, c.Text);
        const ConditionReading reading = ParseCondition(text, channels);
        ASSERT_TRUE(reading.Read) << text << ": " << reading.Error;
        EXPECT_EQ(reading.Read->Column.Channel, channels[c.Channel].Channel) << text;
        EXPECT_EQ(reading.Read->Kind, c.Kind) << text;
    }
}

// Each code's state is the value in the unit compared, with a scaling that turns the codes round.
TEST(Condition, codeStatesCompareTheQuantityWithItsHysteresis) {
    ChannelColumn column = VoltColumns()[0];
    column.Name = "Level";
    column.Unit = "mm";
    column.Gain = -100.0; // 500 mm at -5 V, -500 mm at +5 V
    const Condition above = *ParseCondition("Level > 0", std::span(&column, 1)).Read;
    const std::vector<CodeState> states = CodeStates(above, 10.0);
    // code × (-1000 / 65536) + 500: 0 mm at 32768, -10 mm at 33423.4.
    EXPECT_EQ(states[32767], CodeState::True);
    EXPECT_EQ(states[32768], CodeState::Near);
    EXPECT_EQ(states[33423], CodeState::Near);
    EXPECT_EQ(states[33424], CodeState::Arms);
    EXPECT_DOUBLE_EQ(DefaultHysteresis(column), 10.0);
    EXPECT_EQ(UselessTrigger(states), std::nullopt);
    const Condition never = *ParseCondition("Level > 600", std::span(&column, 1)).Read;
    EXPECT_EQ(UselessTrigger(CodeStates(never, 1.0)), "never true in the channel's range");
    const Condition wide = *ParseCondition("Level outside -1..1", std::span(&column, 1)).Read;
    EXPECT_EQ(UselessTrigger(CodeStates(wide, 5.0)),
              "never false by the hysteresis in the channel's range");
}

// Each kind's states over all codes as runs: where true begins, where it is near and where it
// arms again, on both sides of each limit. Volts are code / 6553.6 - 5; every limit and the
// hysteresis of 0.3125 V (2048 codes) fall on whole codes, so each inclusive end is one code.
TEST(Condition, eachKindIsTrueNearAndArmsAgainOnItsOwnSideOfEachLimit) {
    using Runs = std::vector<std::pair<std::int32_t, CodeState>>;
    constexpr auto T = CodeState::True, N = CodeState::Near, A = CodeState::Arms;
    struct Case {
        std::string_view Text;
        Runs Expected; // the first code of each run and its state
    };
    const Case cases[] = {
        // 0 V is code 32768: true above it, armed at or below 30720.
        {"V0 > 0", {{0, A}, {30721, N}, {32769, T}}},
        // -2.5 V is code 16384: true below it, armed at or above 18432.
        {"V0 < -2.5", {{0, T}, {16384, N}, {18432, A}}},
        // Codes 32768..49152, both ends true; armed below 30720 or above 51200.
        {"V0 inside 0..2.5", {{0, A}, {30720, N}, {32768, T}, {49153, N}, {51201, A}}},
        // Codes 24576..40960, both ends false; armed from 26624 to 38912.
        {"V0 outside -1.25..1.25", {{0, T}, {24576, N}, {26624, A}, {38913, N}, {40961, T}}},
    };
    for (const Case& c : cases) {
        const ConditionReading reading = ParseCondition(c.Text, VoltColumns());
        ASSERT_TRUE(reading.Read) << c.Text << ": " << reading.Error;
        const std::vector<CodeState> states = CodeStates(*reading.Read, 0.3125);
        ASSERT_EQ(states.size(), 65536u);
        Runs runs;
        for (std::size_t code = 0; code < states.size(); ++code)
            if (runs.empty() || runs.back().second != states[code])
                runs.emplace_back(static_cast<std::int32_t>(code), states[code]);
        EXPECT_EQ(runs, c.Expected) << c.Text;
    }
}

TEST(TriggerPlan, refusesOptionsThatCannotBeUsedWithOneLineNamingThem) {
    struct Case {
        RunSettings Settings;
        std::string_view Line;
    };
    RunSettings pre = Triggered("V0 > 1", {.PreMs = 4'194'305});
    const Case cases[] = {
        {Triggered("V0 >> 1"), "Error: Invalid trigger TRIGGER=V0 >> 1 on the command line: "
                               "\">\" is not a number."},
        {Triggered("V0 > 9"),
         "Error: Invalid trigger TRIGGER=V0 > 9 on the command line: never true in the "
         "channel's range."},
        {Triggered("V0 > 1", {.Until = "V1 >"}),
         "Error: Invalid condition UNTIL=V1 > on the command line: no value."},
        {Triggered("V0 > 1", {.Until = "V1 < -5"}),
         "Error: Invalid condition UNTIL=V1 < -5 on the command line: never true in the "
         "channel's range."},
        {Triggered("V0 > 1", {.PostMs = 1500}),
         "Error: Invalid post-trigger time POST=1.5s on the command line: it needs UNTIL=."},
        {Triggered("", {.Until = "V1 > 1"}),
         "Error: Invalid option UNTIL=V1 > 1 on the command line: it needs TRIGGER=."},
        {Triggered("", {.Rearm = 0}),
         "Error: Invalid option REARM=0 on the command line: it needs TRIGGER=."},
        {pre, "Error: Invalid pre-trigger time PRE=4194.305s on the command line: at 1000 Hz its "
              "scans need more than the 256 MiB it may take."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeTriggerPlan(c.Settings, VoltColumns(), Rate, " on the command line").Error,
                  c.Line);
    // 256 MiB exactly is allowed; without any trigger option there is no plan and no error.
    EXPECT_TRUE(
        MakeTriggerPlan(Triggered("V0 > 1", {.PreMs = 4'194'304}), VoltColumns(), Rate).Plan);
    const TriggerPlanReading none = MakeTriggerPlan({}, VoltColumns(), Rate);
    EXPECT_FALSE(none.Plan);
    EXPECT_EQ(none.Error, "");
}

// A calculated channel is named as a measured one, in its own unit; the pre-trigger keeps its
// values too, so its bound counts 8 bytes more a scan for each.
// With several devices a condition names one device's channel: D<N>.V<M>, or a setup's name
// that no other device has; the device it names decides, and the others' plans are driven.
TEST(TriggerPlan, aRunOfSeveralDevicesTakesTheDeviceWhoseChannelTheConditionNames) {
    std::vector<DeviceChannels> devices = {
        {0, VoltColumns()}, {2, VoltColumns()}, {5, VoltColumns()}};
    for (DeviceChannels& device : devices)
        device.Columns[1].Name = "Count";
    devices[1].Columns[5] = {5, "Outlet", "l/min", 3.0, 0.0, 3};
    const std::string invalid = "Error: Invalid trigger TRIGGER=";
    const struct {
        std::string Trigger;
        std::string Until;
        std::size_t Decider;
        std::string Error;
    } cases[] = {
        {"D2.V15 > 4", "", 1, ""},
        {"D5.V0 > 4 V", "D5.V0 < 1", 2, ""},
        {"Outlet > 3 l/min", "D2.V3 < 1", 1, ""},
        {"D2.V5 > 3 l/min", "", 1, ""},
        {"D7.V5 > 1", "", 0, invalid + "D7.V5 > 1: device 7 is not in the run."},
        {"V5 > 1", "", 0,
         invalid + "V5 > 1: a channel of more than one device: name it as D<N>.V<M>."},
        {"Count > 1", "", 0,
         invalid + "Count > 1: a channel of more than one device: name it as D<N>.V<M>."},
        {"D0.V5 > 1", "D2.V5 < 1", 0,
         "Error: Invalid condition UNTIL=D2.V5 < 1: it must name a channel of the trigger's "
         "device 0."},
        {"D0.V5 > 1 l/min", "", 0,
         invalid + "D0.V5 > 1 l/min: \"l/min\" is not the channel's unit V."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Trigger);
        RunSettings settings = Triggered(c.Trigger, {.Until = c.Until});
        const DeviceTriggerReading reading = MakeDeviceTriggerPlan(settings, devices, Rate);
        EXPECT_EQ(reading.Error, c.Error);
        EXPECT_EQ(reading.Plan.has_value(), c.Error.empty());
        if (!reading.Plan)
            continue;
        EXPECT_EQ(reading.Decider, c.Decider);
        EXPECT_FALSE(reading.Plan->Driven);
        EXPECT_EQ(reading.Plan->Until.has_value(), !c.Until.empty());
    }
    // The channel's own scaling decides: 3 l/min is 1 V on device 2's channel 5.
    const DeviceTriggerReading outlet =
        MakeDeviceTriggerPlan(Triggered("Outlet > 3 l/min"), devices, Rate);
    ASSERT_TRUE(outlet.Plan);
    EXPECT_EQ(outlet.Plan->Trigger.Column.Channel, 5);
    EXPECT_EQ(outlet.Plan->TriggerStates[39322], CodeState::True);
    EXPECT_EQ(outlet.Plan->TriggerStates[39321], CodeState::Near);
}

TEST(TriggerPlan, namesCalculatedChannelsInTheirUnitAndCountTheirValuesInThePreTrigger) {
    const std::vector<CalcDefinition> calcs = {{"power", "W", "V0 * V1", std::nullopt, 0}};
    const auto error = [&](RunSettings settings) {
        return MakeTriggerPlan(settings, VoltColumns(), Rate, "", calcs).Error;
    };
    EXPECT_EQ(error(Triggered("power > 1 V")),
              "Error: Invalid trigger TRIGGER=power > 1 V: \"V\" is not the channel's unit W.");
    EXPECT_EQ(error(Triggered("powr > 1")),
              "Error: Invalid trigger TRIGGER=powr > 1: no channel named \"powr\".");
    EXPECT_EQ(error(Triggered("V0 > 1", {.Until = "\"power\" < 2 W"})), "");
    EXPECT_EQ(error(Triggered("power > 99", {.PreMs = 3'728'270})), "");
    EXPECT_EQ(error(Triggered("power > 99", {.PreMs = 3'728'271})),
              "Error: Invalid pre-trigger time PRE=3728.271s: at 1000 Hz its scans need more "
              "than the 256 MiB it may take.");
    const TriggerPlanReading read = MakeTriggerPlan(Triggered("power > 1", {.Hysteresis = 0.5}),
                                                    VoltColumns(), Rate, "", calcs);
    ASSERT_TRUE(read.Plan);
    EXPECT_EQ(read.Plan->Trigger.Calculated, 0u);
    EXPECT_EQ(read.Plan->TriggerHysteresis, 0.5);
    EXPECT_EQ(ConditionText(read.Plan->Trigger), "power > 1 W");
}

// On the ramp, channel 0's code of scan k is 7k mod 65536 (volts = code / 6553.6 - 5), and the
// default hysteresis is 0.1 V. The buffers end inside the trigger scan, inside the scan before
// it, or on whole scans of 100.
TEST_F(TriggerTest, firesOnTheExactScanOfTheRampWhereverBuffersEnd) {
    struct Case {
        std::string_view Condition;
        std::int64_t Scan;
    };
    const Case cases[] = {
        // 7k > 32768 first at k = 4682.
        {"V0 > 0", 4682},
        // True from the start; false by 0.1 V from k = 1030; true again after the wrap at 9363.
        {"V0 < -4", 9363},
        // 39321.6 <= 7k <= 45875.2 first at k = 5618.
        {"V0 inside 1..2", 5618},
        // True from the start; inside -0.9..0.9 from k = 3839; above 1 V at k = 5618.
        {"V0 outside -1..1", 5618},
    };
    const std::string stream = SimScans(SimSignal::Ramp, 0, 12'000);
    for (const Case& c : cases) {
        const auto at = static_cast<std::size_t>(c.Scan) * ScanBytes;
        for (const std::vector<std::size_t>& cuts :
             {std::vector<std::size_t>{at + 10}, {at - 30}, {6400, 12800, at - at % 6400}}) {
            segments.clear();
            lines.clear();
            StartRun(Triggered(std::string(c.Condition)));
            Drain(CutAt(stream, cuts));
            ASSERT_EQ(segments.size(), 1u) << c.Condition;
            EXPECT_EQ(TriggerScanOf(0), c.Scan) << c.Condition << " cut at " << cuts[0];
            EXPECT_EQ(segments[0].Codes.at(0), static_cast<std::uint16_t>(7 * c.Scan));
            EXPECT_EQ(run->LoggedScans(), 12'000 - c.Scan);
        }
    }
}

// The wave's channel 3 swings 4 V about 0.5 V every 3.7 s with noise: the trigger scan is the
// first whose value is above 2 V after one at or below 2 V less the hysteresis.
TEST_F(TriggerTest, firesOnTheExactScanOfTheWaveAndTheLinesSayWhen) {
    const std::size_t count = 4000;
    const std::string stream = SimScans(SimSignal::Wave, 0, count);
    const double threshold = (2.0 + 5.0) * 6553.6;
    const double armsAt = (2.0 - 0.1 + 5.0) * 6553.6;
    std::int64_t expected = -1;
    bool armed = false;
    for (std::size_t k = 0; k < count && expected < 0; ++k) {
        const double code = CodeOf(std::string_view(stream).substr(k * ScanBytes), 3);
        armed = armed || code <= armsAt;
        if (armed && code > threshold)
            expected = static_cast<std::int64_t>(k);
    }
    ASSERT_GT(expected, 0);
    StartRun(Triggered("V3 > 2"));
    Drain(CutAt(stream, {1000, 64 * 999 + 2, 64 * 2000}));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(TriggerScanOf(0), expected);
    EXPECT_EQ(lines.at(1), "Waiting for the trigger: V3 > 2 V.");
    EXPECT_EQ(lines.at(2), "Triggered at " + TimeOfDayText(MsOfDay(LocalTimeOf(start)) + expected) +
                               ": V3 rose above 2 V.");
}

// Noise about the threshold fires the trigger once with the hysteresis; without it every
// crossing fires a segment anew.
TEST_F(TriggerTest, hysteresisKeepsNoiseAtTheThresholdFromFiringAgain) {
    // Channel 0 at -0.42 V, then dithering ±20 codes (±3 mV) about 1 V (code 39321.6).
    std::string stream;
    for (std::int64_t k = 0; k < 6000; ++k) {
        const std::int64_t code = k < 1000 ? 30000 : 39322 + (k * 7919 % 41) - 20;
        std::string scan(ScanBytes, '\0');
        scan[2] = static_cast<char>(code & 0xFF);
        scan[3] = static_cast<char>(code >> 8);
        stream += scan;
    }
    for (const std::optional<double> hysteresis : {std::optional<double>(), std::optional(0.0)}) {
        segments.clear();
        RunSettings settings = Triggered("V0 > 1", {.Rearm = 0, .Hysteresis = hysteresis});
        settings.Scans = 10;
        StartRun(settings);
        Drain(CutAt(stream, {64 * 1500, 64 * 3000}));
        if (hysteresis)
            EXPECT_GT(segments.size(), 100u);
        else
            EXPECT_EQ(segments.size(), 1u);
        EXPECT_FALSE(run->LimitReached());
    }
}

// Segments of 50 scans, the limit counted from the trigger scan, with 20 scans of pre-trigger:
// the first fires sooner than that and says so; after each the trigger waits to be armed again.
TEST_F(TriggerTest, rearmedSegmentsHoldTheirPreTriggerAndLimitAndSayTheirEnds) {
    RunSettings settings = Triggered("V0 > 0", {.PreMs = 20, .Rearm = 3});
    settings.Scans = 50;
    StartRun(settings);
    const std::string stream = SimScans(SimSignal::Ramp, 0, 30'000);
    Drain(CutAt(stream, {64 * 4000 + 6, 64 * 4690, 64 * 20000}));
    ASSERT_EQ(segments.size(), 3u);
    // 4682, then each 9362 or 9363 scans later as the ramp wraps.
    const std::int64_t triggers[] = {4682, 14044, 23406};
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(TriggerScanOf(n), triggers[n]);
        EXPECT_EQ(segments[n].Start.TriggerScan, 20);
        EXPECT_EQ(segments[n].Codes.size(), 70u);
        EXPECT_EQ(segments[n].Codes.front(), static_cast<std::uint16_t>(7 * (triggers[n] - 20)));
        EXPECT_TRUE(segments[n].Closed);
        EXPECT_EQ(segments[n].Start.Trigger, "V0 > 0 V");
        EXPECT_EQ(segments[n].Start.TimeOfDayText,
                  TimeOfDayText(MsOfDay(LocalTimeOf(start)) + triggers[n] - 20));
    }
    EXPECT_EQ(run->LoggedScans(), 210);
    EXPECT_TRUE(run->LimitReached());
    const std::string end = TimeOfDayText(MsOfDay(LocalTimeOf(start)) + 23406 + 50);
    EXPECT_EQ(lines.back(), "Segment 3 ended at " + end + ": 70 scans.");
    // Shown as segment 1 ended, at the end of the drain's batch that held its last scan (4690 +
    // 2 × 32): before segment 2's first scan, not at it.
    EXPECT_EQ(segments[1].Events.front(),
              std::to_string(4754 - (triggers[1] - 20)) + " Waiting for the trigger: V0 > 0 V.");
    EXPECT_EQ(segments[1].Events.at(1).substr(0, 16), "20 Triggered at ");
    EXPECT_EQ(segments[1].Events.back().substr(0, 22), "70 Segment 2 ended at ");
    // No return to waiting after the last segment: the run is over.
    EXPECT_EQ(segmentLogging, (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(segmentScans, (std::vector<std::int64_t>{4662, 4732, 14024, 14094, 23386}));
}

TEST_F(TriggerTest, aTriggerSoonerThanThePreTriggerLogsWhatThereWasAndSaysHowMuch) {
    StartRun(Triggered("V0 > 0", {.PreMs = 10'000}));
    Drain(CutAt(SimScans(SimSignal::Ramp, 0, 5000), {64 * 77}));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].Start.FirstScan, 0);
    EXPECT_EQ(segments[0].Start.TriggerScan, 4682);
    EXPECT_EQ(segments[0].Codes.size(), 5000u);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Pre-trigger: 4682 of 10000 scans; the trigger came sooner."),
              lines.end());
}

// UNTIL ends the segment on its scan, which is logged; POST logs that many more after it. The
// ramp rises above 0 V at 4682 and above 0.5 V (7k > 36044.8) at 5150.
TEST_F(TriggerTest, untilEndsTheSegmentAndPostLogsMoreAfterIt) {
    for (const std::int64_t postMs : {0, 100}) {
        segments.clear();
        lines.clear();
        StartRun(Triggered("V0 > 0", {.Until = "V0 > 0.5", .PostMs = postMs}));
        Drain(CutAt(SimScans(SimSignal::Ramp, 0, 8000), {64 * 5000 + 6, 64 * 5150 + 10}));
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].Codes.size(), static_cast<std::size_t>(5150 - 4682 + 1 + postMs));
        EXPECT_EQ(segments[0].Codes.back(), static_cast<std::uint16_t>(7 * (5150 + postMs)));
        EXPECT_EQ(run->LoggedScans(), 5150 - 4682 + 1 + postMs);
        EXPECT_TRUE(run->LimitReached());
        // The line is kept at the scan that met UNTIL, 468 in the segment.
        EXPECT_EQ(segments[0].Events.at(3), "468 Until at " +
                                                TimeOfDayText(MsOfDay(LocalTimeOf(start)) + 5150) +
                                                ": V0 rose above 0.5 V.");
    }
}

// The watch that decides for other devices tells each trigger's scan and where UNTIL was met.
TEST_F(TriggerTest, theDecidingWatchTellsTheScansOfItsTriggerAndOfUntil) {
    StartRun(Triggered("V0 > 0", {.Until = "V0 > 0.5", .PostMs = 10}));
    Drain(CutAt(SimScans(SimSignal::Ramp, 0, 8000), {64 * 5000 + 6}));
    EXPECT_EQ(decided, (std::vector<std::pair<bool, std::int64_t>>{{true, 4682}, {false, 5151}}));
}

// A driven watch looks at no condition: it begins and ends where it is told, whether the scans
// of that instant are still to come or were taken already (then its ring has kept them), and
// says nothing, since the deciding device speaks for the run.
TEST_F(TriggerTest, aDrivenWatchBeginsAndEndsItsSegmentsWhereItIsTold) {
    struct Segment {
        std::int64_t First;
        std::int64_t Trigger;
        std::int64_t End;
    };
    // Drains to a scan in buffers of 100 scans ('d'), fires ('f') or ends ('e') at a scan.
    struct Step {
        char What;
        std::int64_t Scan;
    };
    const struct {
        std::string Name;
        std::int64_t Scans;
        std::vector<Step> Steps;
        std::vector<Segment> Segments;
    } cases[] = {
        {"both still to come",
         0,
         {{'d', 200}, {'f', 350}, {'d', 400}, {'e', 500}, {'d', 1000}},
         {{330, 350, 510}}},
        {"both taken already",
         0,
         {{'d', 200}, {'f', 180}, {'d', 400}, {'e', 300}, {'d', 1000}},
         {{160, 180, 400}}},
        // The ring holds the pre-trigger and the margin, 70 scans: [130, 200).
        {"before the ring's scans, to its limit",
         100,
         {{'d', 200}, {'f', 100}, {'d', 1000}},
         {{130, 130, 230}}},
        {"two told while behind",
         0,
         {{'d', 200}, {'f', 300}, {'e', 320}, {'f', 400}, {'e', 420}, {'d', 1000}},
         {{280, 300, 330}, {380, 400, 430}}},
    };
    drivenMargin = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        segments.clear();
        RunSettings settings =
            Triggered("V0 > 4", {.Until = "V0 < -4.9", .PreMs = 20, .PostMs = 10, .Rearm = 2});
        settings.Scans = c.Scans;
        StartRun(settings);
        lines.clear();
        const std::string stream = SimScans(SimSignal::Ramp, 0, 1000);
        std::int64_t drained = 0;
        for (const Step& step : c.Steps) {
            if (step.What == 'f')
                run->FireAt(step.Scan);
            else if (step.What == 'e')
                run->EndAt(step.Scan);
            for (; drained < step.Scan && step.What == 'd'; drained += 100)
                Drain({stream.substr(static_cast<std::size_t>(drained) * 64, 6400)});
        }
        ASSERT_EQ(segments.size(), c.Segments.size());
        for (std::size_t n = 0; n < segments.size(); ++n) {
            const Segment& expected = c.Segments[n];
            EXPECT_EQ(segments[n].Start.FirstScan, expected.First) << n;
            EXPECT_EQ(TriggerScanOf(n), expected.Trigger) << n;
            ASSERT_EQ(segments[n].Codes.size(),
                      static_cast<std::size_t>(expected.End - expected.First))
                << n;
            EXPECT_EQ(segments[n].Codes.front(), static_cast<std::uint16_t>(7 * expected.First));
            EXPECT_TRUE(segments[n].Closed) << n;
        }
        EXPECT_EQ(lines, Texts{});
        EXPECT_EQ(decided, (std::vector<std::pair<bool, std::int64_t>>{}));
        EndRun();
    }
}

// Each segment is a run of its own: in a CSV log a header row and rows from the time of day of
// its first scan; in a recording a run group with the trigger's attributes, whose status lines
// shown while the trigger waited keep their scans, before the group's first.
TEST_F(TriggerTest, segmentsAreHeaderBlocksOfACsvLogAndRunGroupsOfARecording) {
    RunSettings settings = Triggered("V0 > 0", {.PreMs = 5, .Rearm = 2});
    settings.Scans = 10;
    const std::string stream = SimScans(SimSignal::Ramp, 0, 15'000);
    for (const std::string name : {"segments.csv", "segments.h5"}) {
        StartRun(settings, name, true);
        Drain(CutAt(stream, {64 * 9000}));
        EndRun();
    }
    const std::string text = FileContents(dir.File("segments.csv"));
    const std::int64_t startMs = MsOfDay(LocalTimeOf(start));
    std::size_t headers = 0;
    for (std::size_t at = text.find("\"Time\""); at != std::string::npos;
         at = text.find("\"Time\"", at + 1))
        ++headers;
    EXPECT_EQ(headers, 2u);
    EXPECT_NE(text.find("\r\n" + TimeOfDayText(startMs + 4677) + ","), std::string::npos);
    EXPECT_NE(text.find("\r\n" + TimeOfDayText(startMs + 14039) + ","), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 30);

    using namespace recording_test;
    {
        const THid file = OpenForReading(dir.File("segments.h5"));
        for (const auto& [run, first] :
             {std::pair{"run_0001", 4677}, std::pair{"run_0002", 14039}}) {
            const std::vector<std::uint16_t> codes = ReadCodes(file.Get(), run);
            ASSERT_EQ(codes.size(), 15u * 16);
            EXPECT_EQ(codes[0], static_cast<std::uint16_t>(7 * first));
            const THid group(H5Gopen2(file.Get(), run, H5P_DEFAULT), run);
            EXPECT_EQ(ReadStringAttribute(group.Get(), "trigger"), "V0 > 0 V");
            EXPECT_EQ(ReadIntegerAttribute(group.Get(), "trigger_scan"), 5);
            EXPECT_EQ(ReadIntegerAttribute(group.Get(), "pre_trigger_scans"), 5);
        }
    }
    TRecordingReader reader(dir.File("segments.h5"), "segments.h5");
    ASSERT_EQ(reader.Runs().size(), 2u);
    std::vector<std::int64_t> waited;
    for (std::size_t r = 0; r < 2; ++r)
        for (const TEvent& event : reader.ReadEvents(r))
            if (event.Text == "Waiting for the trigger: V0 > 0 V.")
                waited.push_back(event.ScanIndex);
    // At Start, scan 0 of the run; after the first segment, a drain's batch after its end
    // (4687, within the buffer that ends at 9000) and long before the second's first, 14039.
    ASSERT_EQ(waited.size(), 2u);
    EXPECT_EQ(waited[0], -4677);
    EXPECT_GT(waited[1], 4687 - 14039);
    EXPECT_LT(waited[1], 9000 - 14039);
}

// A split cuts files by the run's scans from Start as in any run, but only the intervals that
// segments fall in make files, numbered one after the other. A segment the split cuts goes on
// in the next file as a run of its own, its trigger scan counted from that file's first. On the
// ramp the segments of 50 scans after 20 of pre-trigger fire at 4682, 14044 and 23406.
TEST_F(TriggerTest, aSplitCutsSegmentsIntoRunsOfConsecutiveFiles) {
    struct Part {
        std::string_view File;
        std::int64_t First;
        std::size_t Scans;
        std::int64_t TriggerScan;
        std::int64_t PreTriggerScans;
        bool Continued;
    };
    struct Case {
        std::string_view What;
        std::int64_t SplitMs;
        std::int64_t Rearm;
        std::vector<Part> Parts;
    };
    const Case cases[] = {
        {"a file an interval with a segment, none for those without",
         1000,
         3,
         {{"seg.csv", 4662, 70, 20, 20, false},
          {"seg_0002.csv", 14024, 70, 20, 20, false},
          {"seg_0003.csv", 23386, 70, 20, 20, false}}},
        {"segments of one interval share its file",
         20'000,
         3,
         {{"seg.csv", 4662, 70, 20, 20, false},
          {"seg.csv", 14024, 70, 20, 20, false},
          {"seg_0002.csv", 23386, 70, 20, 20, false}}},
        {"a split after the trigger scan",
         4700,
         1,
         {{"seg.csv", 4662, 38, 20, 20, false}, {"seg_0002.csv", 4700, 32, -18, 0, true}}},
        {"a split in the pre-trigger",
         4670,
         1,
         {{"seg.csv", 4662, 8, 20, 8, false}, {"seg_0002.csv", 4670, 62, 12, 12, true}}},
        {"a split on the segment's first scan", 4662, 1, {{"seg.csv", 4662, 70, 20, 20, false}}},
    };
    const std::string stream = SimScans(SimSignal::Ramp, 0, 30'000);
    for (const Case& c : cases) {
        segments.clear();
        lines.clear();
        segmentLogging.clear();
        RunSettings settings = Triggered("V0 > 0", {.PreMs = 20, .Rearm = c.Rearm});
        settings.Scans = 50;
        settings.SplitMs = c.SplitMs;
        StartRun(settings, "seg.csv");
        Drain(CutAt(stream, {64 * 4665 + 6, 64 * 4690, 64 * 20000}));
        ASSERT_EQ(segments.size(), c.Parts.size()) << c.What;
        std::size_t announced = 0;
        for (std::size_t n = 0; n < c.Parts.size(); ++n) {
            const Part& part = c.Parts[n];
            const SegmentFile& file = segments[n];
            EXPECT_EQ(file.Name, dir.File(std::string(part.File))) << c.What << " " << n;
            EXPECT_EQ(file.Start.FirstScan, part.First) << c.What << " " << n;
            EXPECT_EQ(file.Start.TimeOfDayText,
                      TimeOfDayText(MsOfDay(LocalTimeOf(start)) + part.First));
            ASSERT_EQ(file.Codes.size(), part.Scans) << c.What << " " << n;
            EXPECT_EQ(file.Codes.front(), static_cast<std::uint16_t>(7 * part.First));
            EXPECT_EQ(file.Start.TriggerScan, part.TriggerScan) << c.What << " " << n;
            EXPECT_EQ(file.Start.PreTriggerScans, part.PreTriggerScans) << c.What << " " << n;
            EXPECT_EQ(file.Start.Continued, part.Continued) << c.What << " " << n;
            EXPECT_TRUE(file.Closed);
            if (n > 0 && file.Name != segments[n - 1].Name) {
                ++announced;
                const std::string logging = "0 Logging to \"" + file.Name + "\"\u2026";
                EXPECT_NE(std::find(file.Events.begin(), file.Events.end(), logging),
                          file.Events.end())
                    << c.What << " " << n;
            }
        }
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("Logging to "); }),
            static_cast<std::ptrdiff_t>(announced + 1))
            << c.What;
        EXPECT_EQ(run->LoggedScans(), 70 * c.Rearm) << c.What;
        // A file the split starts is not a segment: the run never seems to wait inside one.
        std::vector<bool> logging;
        for (std::int64_t n = 0; n < c.Rearm; ++n) {
            if (n > 0)
                logging.push_back(false);
            logging.push_back(true);
        }
        EXPECT_EQ(segmentLogging, logging) << c.What;
        EXPECT_TRUE(run->LimitReached());
        EXPECT_TRUE(run->Close());
    }
}

// The same through CSV logs and recordings: a segment the split cuts after its trigger scan is a
// header block and a run group in each file, rows and codes as unsplit, and the later group
// counts its clock pairs and events from its own first scan.
TEST_F(TriggerTest, aSegmentCutBySplitIsARunOfEachFile) {
    RunSettings settings = Triggered("V0 > 0", {.PreMs = 5});
    settings.Scans = 10;
    settings.SplitMs = 4685;
    const std::string stream = SimScans(SimSignal::Ramp, 0, 6000);
    for (const std::string name : {"cut.csv", "cut.h5"}) {
        StartRun(settings, name, true);
        Drain(CutAt(stream, {64 * 4683, 64 * 4690}), 1000);
        EndRun();
    }
    const std::int64_t startMs = MsOfDay(LocalTimeOf(start));
    const std::string first = FileContents(dir.File("cut.csv"));
    const std::string second = FileContents(dir.File("cut_0002.csv"));
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1 + 8);
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1 + 7);
    EXPECT_NE(first.find("\r\n" + TimeOfDayText(startMs + 4677) + ","), std::string::npos);
    EXPECT_NE(second.find("\r\n" + TimeOfDayText(startMs + 4685) + ","), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.File("cut_0003.csv")));

    using namespace recording_test;
    struct Group {
        std::string_view File;
        std::int64_t First;
        std::size_t Scans;
        std::int64_t TriggerScan;
        std::int64_t PreTriggerScans;
        bool Continued;
    };
    for (const Group& g :
         {Group{"cut.h5", 4677, 8, 5, 5, false}, Group{"cut_0002.h5", 4685, 7, -3, 0, true}}) {
        const std::string path = dir.File(std::string(g.File));
        {
            const THid file = OpenForReading(path);
            const std::vector<std::uint16_t> codes = ReadCodes(file.Get(), "run_0001");
            ASSERT_EQ(codes.size(), g.Scans * 16) << g.File;
            EXPECT_EQ(codes[0], static_cast<std::uint16_t>(7 * g.First));
            const THid group(H5Gopen2(file.Get(), "run_0001", H5P_DEFAULT), "run_0001");
            EXPECT_EQ(ReadIntegerAttribute(group.Get(), "trigger_scan"), g.TriggerScan);
            EXPECT_EQ(ReadIntegerAttribute(group.Get(), "pre_trigger_scans"), g.PreTriggerScans);
            EXPECT_EQ(H5Aexists(group.Get(), "continued") > 0, g.Continued) << g.File;
        }
        TRecordingReader reader(path, std::string(g.File));
        ASSERT_EQ(reader.Runs().size(), 1u);
        const std::vector<TClockPair> pairs = reader.ReadClock(0);
        ASSERT_FALSE(pairs.empty()) << g.File;
        for (const TClockPair& pair : pairs) {
            EXPECT_GE(pair.ScanIndex, 0) << g.File;
            EXPECT_LT(pair.ScanIndex, static_cast<std::int64_t>(g.Scans)) << g.File;
        }
        const std::vector<TEvent> events = reader.ReadEvents(0);
        ASSERT_FALSE(events.empty()) << g.File;
        for (const TEvent& event : events)
            EXPECT_LE(event.ScanIndex, static_cast<std::int64_t>(g.Scans)) << event.Text;
    }
    // The drain that took scans 4683 to 4689 is the second file's first clock pair.
    TRecordingReader reader(dir.File("cut_0002.h5"), "cut_0002.h5");
    const std::vector<TClockPair> pairs = reader.ReadClock(0);
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs.front().ScanIndex, 0);
    EXPECT_EQ(pairs.front().UnixNs, 1001);
}

namespace {

// The ramp's channel 0 in volts at a code, as the calculated channels scale it.
double VoltsOf(std::uint16_t code) {
    const CodeScaling scaling = CodeScalingOf(VoltColumns()[0]);
    return code * scaling.Conversion + scaling.Offset;
}

} // namespace

// Conditions on calculated channels, decided on their values scan by scan: "twice" crosses 0 V
// where V0 does (4682) and 1 V where V0 crosses 0.5 V (5150); a mean over 10 scans crosses 0 V
// when the window's middle does (7 × 4681.5 > 32768 at 4686) and 0.2 V at 4873. The pre-trigger's
// scans came in earlier batches and earlier buffers than the trigger scan, yet each has its
// calculated value.
TEST_F(TriggerTest, conditionsOnCalculatedChannelsFireOnTheirScanAndThePreTriggerKeepsTheirValues) {
    struct Case {
        std::string Trigger;
        std::string Until;
        std::int64_t TriggerScan;
        std::int64_t LastScan;
    };
    const Case cases[] = {
        {"twice > 0", "twice > 1", 4682, 5150},
        {"twice > 0 V", "V0 > 0.5", 4682, 5150},
        {"smooth > 0", "twice > 1", 4686, 5150},
        {"V0 > 0", "smooth inside 0.2..0.3", 4682, 4873},
    };
    calcs = {{"twice", "V", "2 * V0", std::nullopt, 0},
             {"smooth", "V", "mean(V0, 0.01)", std::nullopt, 0}};
    const std::string stream = SimScans(SimSignal::Ramp, 0, 8000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Trigger + " until " + c.Until);
        segments.clear();
        StartRun(Triggered(c.Trigger, {.Until = c.Until, .PreMs = 30}));
        Drain(CutAt(stream, {64 * 4660 + 6, 64 * 4670, 64 * 4690}));
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(TriggerScanOf(0), c.TriggerScan);
        const SegmentFile& file = segments[0];
        EXPECT_EQ(file.Start.FirstScan, c.TriggerScan - 30);
        EXPECT_EQ(file.Start.FirstScan + static_cast<std::int64_t>(file.Codes.size()) - 1,
                  c.LastScan);
        ASSERT_EQ(file.Calculated.size(), file.Codes.size());
        for (std::size_t k = 0; k < file.Codes.size(); ++k)
            ASSERT_EQ(file.Calculated[k], 2 * VoltsOf(file.Codes[k])) << k;
        EndRun();
    }
}
