// The logging session without any window: driven by plain calls against the scripted device
// library, told through its events.
#include "Instrument.h"
#include "AlarmWatch.h"
#include "DiskSpaceWatch.h"
#include "RunRows.h"
#include "ScanRows.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Records what the instrument tells; a remote Start or Stop presses them as a window would.
class RecordedEvents final : public TInstrumentEvents {
public:
    void BuffersWaiting() override { ++Wakes; }
    void NewsWaiting() override {}
    void ShowStatus(std::string_view line) override {
        Lines.push_back(WithoutTimes(std::string(line)));
    }
    void StateChanged(InstrumentState now, InstrumentState) override { States.push_back(now); }
    void ScansLogged(std::int32_t shown) override { Shown = shown; }
    void RunEnded(bool complete) override { Ended.push_back(complete); }
    void AlarmChanged(const AlarmChange& change) override { Alarms.push_back(change.Line); }
    void Marked(std::string_view) override {}
    void SegmentLogging(bool, std::int64_t) override {}
    void LetGoOfFile(const std::string& fileName) override { LetGo.push_back(fileName); }
    void StartPressed() override { Instrument->Start(200, File); }
    void StopPressed() override { Instrument->Stop(); }
    void LetMessagesRun() override {}
    void LookForSilenceIn(std::chrono::milliseconds) override {}
    void Beep() override { Beeps.push_back(Lines.empty() ? "" : Lines.back()); }

    TInstrument* Instrument = nullptr;
    std::string File;
    std::atomic<int> Wakes{0};
    Texts Lines;
    std::vector<InstrumentState> States;
    std::int32_t Shown = -1;
    std::vector<bool> Ended;
    Texts LetGo;
    Texts Beeps;
    Texts Alarms;
};

using State = InstrumentState;

class InstrumentTest : public testing::Test {
protected:
    void SetUp() override {
        fake_kelvor::Reset();
        events.File = logFile;
        instrument = std::make_unique<TInstrument>(events);
        events.Instrument = instrument.get();
        instrument->SetDecimalSeparator(".");
    }

    TempDir dir;
    const std::string logFile = dir.File("run.csv");
    RecordedEvents events;
    std::unique_ptr<TInstrument> instrument;
};

TEST_F(InstrumentTest, aRunWithoutAWindowWritesEveryDeliveredScanAndSaysSo) {
    ASSERT_TRUE(instrument->Start(200, logFile));
    EXPECT_TRUE(instrument->Running());
    fake_kelvor::Deliver({Scans(0, 96), Scans(96, 96)});
    EXPECT_EQ(events.Wakes, 2);
    instrument->ProcessPendingBuffers();
    EXPECT_EQ(events.Shown, 192);
    // Delivered after the last drain: Stop writes them before the file closes.
    fake_kelvor::Deliver({Scans(192, 96)});
    instrument->Stop();

    EXPECT_EQ(events.Lines, (Texts{"Logging to \"" + logFile + "\"" + kEllipsis, "Started at T.",
                                   "Stopped at T."}));
    EXPECT_EQ(events.States,
              (std::vector{State::Starting, State::Running, State::Stopping, State::Stopped}));
    EXPECT_EQ(events.Ended, std::vector{true});
    EXPECT_EQ(events.Shown, 288);
    EXPECT_EQ(events.LetGo, (Texts{logFile, logFile}));
    const Texts lines = FileLines(logFile);
    ASSERT_EQ(lines.size(), 289u);
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_EQ(ScanNumbers(Texts(lines.begin() + 1, lines.end())), Counting(0, 288));
    EXPECT_EQ(CallsAfterConfig(),
              (Texts{"ADC_BulkContinuousCallbackStart(0,6144,4,0,1)", "CTR_StartOutputFreq(0,0,1)",
                     "ADC_BulkContinuousEnd(0,1)", "KELVOR_CloseDevice(0)"}));
    EXPECT_FALSE(instrument->Run());
}

// The silence check looks at the log's disk too: one line while it stays low, none after Stop.
TEST_F(InstrumentTest, theTimerPassSaysOnceThatTheLogsDiskIsNearlyFull) {
    std::vector<std::string> asked;
    SetFreeSpaceSource([&](const std::string& folder) -> std::optional<std::uint64_t> {
        asked.push_back(folder);
        return 500'000'000;
    });
    ASSERT_TRUE(instrument->Start(200, logFile));
    instrument->CheckDeviceSilence();
    instrument->CheckDeviceSilence();
    instrument->Stop();
    instrument->CheckDeviceSilence();
    SetFreeSpaceSource(nullptr);
    EXPECT_EQ(events.Lines,
              (Texts{"Logging to \"" + logFile + "\"" + kEllipsis, "Started at T.",
                     "Only 500 MB free on the disk of \"" + logFile + "\".", "Stopped at T."}));
    EXPECT_EQ(asked, (std::vector<std::string>{dir.Path().string(), dir.Path().string()}));
}

TEST_F(InstrumentTest, aStartThatLeadsToNoRunSaysWhyAndLeavesTheSessionStopped) {
    const struct {
        std::int32_t Rate;
        std::int32_t Device;
        std::string File;
        Texts Lines;
        std::vector<State> States;
    } cases[] = {
        {0, 0, "run.csv", {"Scan rate 0 Hz is too low: the lowest is 1 Hz."}, {}},
        {200, -1, "run.csv", {"No device found."}, {State::Starting, State::Stopped}},
        {200,
         0,
         "missing/run.csv",
         {"Logging to \"" + dir.File("missing/run.csv") + "\"" + kEllipsis},
         {State::Starting, State::Stopped}},
    };
    for (const auto& c : cases) {
        fake_kelvor::Reset();
        fake_kelvor::SetResolvedIndex(c.Device);
        RecordedEvents told;
        TInstrument alone(told);
        EXPECT_FALSE(alone.Start(c.Rate, dir.File(c.File))) << c.Rate << c.File;
        // A file that cannot be opened says why after the line that names it.
        const Texts first(told.Lines.begin(),
                          told.Lines.begin() + std::min(told.Lines.size(), c.Lines.size()));
        EXPECT_EQ(first, c.Lines) << c.File;
        EXPECT_EQ(told.States, c.States) << c.File;
        EXPECT_EQ(alone.State(), State::Stopped);
        EXPECT_TRUE(fake_kelvor::CallsTo("ADC_BulkContinuousCallbackStart").empty());
        EXPECT_TRUE(told.Ended.empty());
    }
}

// The behind monitor's stop comes from the drain itself, with no window to press Stop.
TEST_F(InstrumentTest, theDrainStopsARunThatFellTooFarBehind) {
    instrument->SetBehindMode(2);
    ASSERT_TRUE(instrument->Start(200, logFile));
    std::vector<Bytes> buffers;
    for (int b = 0; b < 5; ++b)
        buffers.push_back(Scans(b * 96, 96));
    fake_kelvor::Deliver(buffers);
    instrument->ProcessPendingBuffers();
    EXPECT_EQ(Texts(events.Lines.begin() + 2, events.Lines.end()),
              (Texts{"Behind By 4", "Stopped at T."}));
    EXPECT_EQ(events.Beeps, (Texts{"Behind By 4", "Stopped at T."}));
    EXPECT_EQ(events.Ended, std::vector{false});
    EXPECT_EQ(instrument->State(), State::Stopped);
    EXPECT_EQ(FileLines(logFile).size(), 1u + 5 * 96);
}

TEST_F(InstrumentTest, remoteCommandsStartMarkAndStopTheRun) {
    instrument->RemoteCommand("start");
    ASSERT_TRUE(instrument->Running());
    instrument->RemoteCommand("mark \x01 valve open\x7f");
    instrument->RemoteCommand("pause\n");
    instrument->RemoteCommand("stop");
    EXPECT_EQ(events.Lines, (Texts{"Logging to \"" + logFile + "\"" + kEllipsis, "Started at T.",
                                   "Mark 1 at T: valve open", "MQTT: unknown command \"pause \".",
                                   "Stopped at T."}));
    EXPECT_EQ(events.Ended, std::vector{true});
    // Without a run a mark is nothing.
    instrument->RemoteCommand("mark late");
    EXPECT_EQ(events.Lines.size(), 5u);
}

// The calculated channels' fields follow the measured ones in every row, a window's state going on
// across drains; a value that is not finite is the empty field, said once.
TEST_F(InstrumentTest, aRunLogsItsCalculatedChannelsAfterTheMeasuredOnes) {
    std::vector<CalcDefinition> calcs = {
        {"p", "W", "V0*V1", std::nullopt, 0},
        {"m", "V", "mean(V0, 0.05)", 6, 0},
        {"n", "", "log(V2)", 2, 0},
    };
    instrument->SetCalculated(calcs);
    ASSERT_TRUE(instrument->Start(200, logFile));
    fake_kelvor::Deliver({Scans(0, 96), Scans(96, 7)});
    instrument->ProcessPendingBuffers();
    fake_kelvor::Deliver({Scans(103, 89)});
    instrument->Stop();

    EXPECT_EQ(
        events.Lines,
        (Texts{"Logging to \"" + logFile + "\"" + kEllipsis, "Started at T.",
               "Calculated channel \"n\" has no finite value at scan 0; such scans are left "
               "empty.",
               "Calculated channel \"n\": 192 scans without a finite value.", "Stopped at T."}));
    const Texts lines = FileLines(logFile);
    ASSERT_EQ(lines.size(), 193u);
    EXPECT_EQ(lines[0], kHeader + ",\"p [W]\",\"m [V]\",\"n\"");
    // Channel 0 carries the scan's number in steps of 8 codes, channel 1 code 0 (-5 V).
    const auto volts0 = [](int scan) { return scan * kCodeStep * 10.0 / 65536.0 - 5.0; };
    for (int scan = 0; scan < 192; ++scan) {
        const std::vector<std::string> fields = Fields(lines[1 + scan]);
        ASSERT_EQ(fields.size(), 20u) << lines[1 + scan];
        const std::string& row = lines[1 + scan];
        const std::size_t calculated =
            fields[17].size() + fields[18].size() + fields[19].size() + 3;
        EXPECT_EQ(ScanNumberOf(row.substr(0, row.size() - calculated)), scan);
        double sum = 0;
        const int from = std::max(0, scan - 9);
        for (int k = from; k <= scan; ++k)
            sum += volts0(k);
        EXPECT_EQ(fields[17], FormatFixed(volts0(scan) * -5.0, 3, ".")) << scan;
        EXPECT_EQ(fields[18], FormatFixed(sum / (scan - from + 1), 6, ".")) << scan;
        EXPECT_EQ(fields[19], "") << scan;
    }

    // The next run's window starts empty, and its line is said again.
    events.Lines.clear();
    ASSERT_TRUE(instrument->Start(200, logFile));
    fake_kelvor::Deliver({Scans(50, 2)});
    instrument->Stop();
    const Texts again = FileLines(logFile);
    ASSERT_EQ(again.size(), 193u + 3);
    EXPECT_EQ(Fields(again[194])[18], FormatFixed(volts0(50), 6, "."));
    EXPECT_EQ(Fields(again[195])[18], FormatFixed((volts0(50) + volts0(51)) / 2, 6, "."));
    EXPECT_EQ(events.Lines[2], "Calculated channel \"n\" has no finite value at scan 0; such "
                               "scans are left empty.");
    EXPECT_EQ(events.Lines[3], "Calculated channel \"n\": 2 scans without a finite value.");
}

// A calculated channel's alarm and a trigger on it, the pre-trigger's scans drained before the
// trigger came: v = V0 + 5 V = scan × 80 / 65536 crosses 0.05 at scan 41 and 0.1 at 82.
TEST_F(InstrumentTest, aCalculatedChannelAlarmsAndTriggersAndThePreTriggerRowsHaveItsValues) {
    CalcDefinition v{"v", "V", "V0 + 5", 4, 0};
    v.Alarm.High = 0.05;
    instrument->SetCalculated({v});
    ASSERT_EQ(instrument->SetTrigger({.Trigger = "v > 0.1", .PreMs = 100}, 200), "");
    ASSERT_TRUE(instrument->Start(200, logFile));
    fake_kelvor::Deliver({Scans(0, 70)});
    instrument->ProcessPendingBuffers();
    fake_kelvor::Deliver({Scans(70, 50)});
    instrument->Stop();

    EXPECT_EQ(events.Alarms, Texts{"Alarm: v 0.0500 V above 0.05 V."});
    const Texts lines = FileLines(logFile);
    ASSERT_EQ(lines.size(), 1u + 120 - 62);
    EXPECT_EQ(lines[0], kHeader + ",\"v [V]\"");
    const auto volts0 = [](int scan) { return scan * kCodeStep * 10.0 / 65536.0 - 5.0; };
    for (int scan = 62; scan < 120; ++scan)
        EXPECT_EQ(Fields(lines[1 + scan - 62]).at(17), FormatFixed(volts0(scan) + 5, 4, "."))
            << scan;
}

TEST_F(InstrumentTest, aCalculatedChannelThatCannotBeWorkedOutRefusesTheRunBeforeTheDevice) {
    instrument->SetCalculated({{"q", "", "V0 * X", std::nullopt, 0}});
    EXPECT_FALSE(instrument->Start(200, logFile));
    ASSERT_EQ(events.Lines.size(), 1u);
    EXPECT_NE(events.Lines[0].find("\"q\""), std::string::npos) << events.Lines[0];
    EXPECT_TRUE(fake_kelvor::CallsTo("ADC_BulkContinuousCallbackStart").empty());
    EXPECT_EQ(instrument->State(), State::Stopped);
}

} // namespace
