// The logging session without any window: driven by plain calls against the scripted device
// library, told through its events.
#include "Instrument.h"
#include "AlarmWatch.h"
#include "DiskSpaceWatch.h"
#include "RecordingRun.h"
#include "RunRows.h"
#include "ScanRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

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
    void LookForSilenceIn(std::chrono::milliseconds wait) override { SilenceWaits.push_back(wait); }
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
    std::vector<std::chrono::milliseconds> SilenceWaits;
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

// A triggered run's time to go is its segment's: none while it waits, then what the segment's
// limit leaves (v crosses 0.1 at scan 82; half a second is 100 scans).
TEST_F(InstrumentTest, aTriggeredRunsRemainingTimeIsThatOfTheSegmentLoggedNow) {
    instrument->SetCalculated({{"v", "V", "V0 + 5", 4, 0}});
    instrument->Settings().DurationMs = 500;
    ASSERT_EQ(instrument->SetTrigger({.Trigger = "v > 0.1"}, 200), "");
    ASSERT_TRUE(instrument->Start(200, logFile));
    fake_kelvor::Deliver({Scans(0, 70)});
    instrument->ProcessPendingBuffers();
    RunGlance glance = instrument->Glance({});
    EXPECT_EQ(glance.State, GlanceState::Waiting);
    EXPECT_FALSE(glance.Remaining);
    fake_kelvor::Deliver({Scans(70, 50)});
    instrument->ProcessPendingBuffers();
    glance = instrument->Glance({});
    EXPECT_EQ(glance.State, GlanceState::Logging);
    EXPECT_EQ(glance.Remaining, std::chrono::milliseconds((182 - 120) * 1000 / 200));
    instrument->Stop();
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

namespace {

// Counts the scans a taker is handed and keeps the first index of each batch.
class CountingFold final : public TScanSink {
public:
    void Take(const ScanBatch& batch) override {
        if (Scans == 0)
            First = batch.First;
        Scans += static_cast<std::int64_t>(batch.Count());
    }
    std::int64_t Scans = 0;
    std::int64_t First = -1;
};

} // namespace

// Monitoring runs the device for the live fold and the alarm watch and writes nothing; Start
// leaves it for a run, and the run's end returns to it at the run's rate.
TEST_F(InstrumentTest, monitoringWatchesWithoutAFileAndComesBackAfterARun) {
    const SetupReading reading =
        ParseSetup("[channel.2]\nalarm_high = -1\n[calc.lifted]\nexpr = \"V2 + 1\"\n"
                   "alarm_high = 0.5\n",
                   "s.toml");
    ASSERT_TRUE(reading.Setup);
    instrument->TakeSetup(*reading.Setup, "s.toml");
    CountingFold fold;
    instrument->SetLiveFold(&fold);
    instrument->SetMonitor(true, 100);
    ASSERT_TRUE(instrument->Monitoring());
    fake_kelvor::Deliver({Scans(0, 40), Scans(40, 56)});
    instrument->ProcessPendingBuffers();
    EXPECT_EQ(fold.Scans, 96);
    EXPECT_TRUE(instrument->Alarms() && instrument->Alarms()->InAlarm(2));
    // The calculated channel is worked out too, and watched.
    EXPECT_EQ(instrument->ActiveAlarms().List().size(), 2u);
    // Channels set while monitoring are watched at once: here without the calculated one.
    ChannelSetup plain = *reading.Setup;
    instrument->TakeSetup(plain, "s.toml");
    instrument->SetCalculated({});
    EXPECT_TRUE(instrument->ActiveAlarms().List().empty());
    fake_kelvor::Deliver({Scans(96, 8)});
    instrument->ProcessPendingBuffers();
    ASSERT_EQ(instrument->ActiveAlarms().List().size(), 1u);
    EXPECT_EQ(instrument->ActiveAlarms().List()[0].Channel, 2);
    EXPECT_FALSE(instrument->Run());
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    EXPECT_EQ(events.Shown, -1) << "no scan count without a run";

    ASSERT_TRUE(instrument->Start(200, logFile));
    fake_kelvor::Deliver({Scans(0, 96)});
    instrument->ProcessPendingBuffers();
    instrument->Stop();
    EXPECT_TRUE(instrument->Monitoring());
    instrument->SetMonitor(false, 0);
    EXPECT_EQ(instrument->State(), State::Stopped);

    const Texts rows = FileLines(logFile);
    ASSERT_EQ(rows.size(), 97u) << "the monitor's scans are not written";
    EXPECT_EQ(events.States,
              (std::vector{State::Monitoring, State::Stopped, State::Starting, State::Running,
                           State::Stopping, State::Stopped, State::Monitoring, State::Stopped}));
    const Texts lines = events.Lines;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "Monitoring at 100 Hz; nothing is written.");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Monitoring at 200 Hz; nothing is written."),
              lines.end());
    EXPECT_EQ(lines.back(), "Monitoring ended.");
    EXPECT_EQ(events.Ended, std::vector{true});
    const auto starts = fake_kelvor::CallsTo("ADC_BulkContinuousCallbackStart");
    const auto ends = fake_kelvor::CallsTo("ADC_BulkContinuousEnd");
    EXPECT_EQ(starts.size(), 3u);
    EXPECT_EQ(ends.size(), 3u);
    instrument->SetLiveFold(nullptr);
}

// The monitor watches the device for silence as a run does: one line when no buffer has come
// for the limit (here 0), one when data comes again; nothing once monitoring has ended.
TEST_F(InstrumentTest, aSilentDeviceWhileMonitoringIsToldOnceAndAgainWhenItsDataComesBack) {
    instrument->SetMonitor(true, 100);
    ASSERT_TRUE(instrument->Monitoring());
    EXPECT_EQ(events.SilenceWaits, std::vector{SilenceLimitFor(100, *BufferSizeFor(100))});
    ASSERT_NE(instrument->DeviceWatch(), nullptr);
    instrument->DeviceWatch()->SetLimit(std::chrono::milliseconds(0));
    instrument->CheckDeviceSilence();
    instrument->CheckDeviceSilence();
    fake_kelvor::Deliver({Scans(0, 8)});
    instrument->ProcessPendingBuffers();
    instrument->SetMonitor(false, 0);
    instrument->CheckDeviceSilence();
    EXPECT_EQ(instrument->DeviceWatch(), nullptr);
    EXPECT_EQ(events.Lines, (Texts{"Monitoring at 100 Hz; nothing is written.",
                                   "No data from the device since T.",
                                   "Data from the device again at T.", "Monitoring ended."}));
}

// A monitor that cannot start says why and is off again, so that a window shows it off; a run
// that cannot start goes back to monitoring.
TEST_F(InstrumentTest, aMonitorThatCannotStartIsOffAndARefusedRunMonitorsAgain) {
    fake_kelvor::SetResolvedIndex(-1);
    instrument->SetMonitor(true, 200);
    EXPECT_FALSE(instrument->MonitorWanted());
    EXPECT_EQ(instrument->State(), State::Stopped);
    EXPECT_EQ(events.Lines, Texts{"No device found."});

    fake_kelvor::Reset();
    instrument->SetMonitor(true, 50);
    ASSERT_TRUE(instrument->Monitoring());
    EXPECT_FALSE(instrument->Start(0, logFile));
    EXPECT_TRUE(instrument->Monitoring());
    EXPECT_EQ(events.Lines.back(), "Monitoring at 50 Hz; nothing is written.");
    EXPECT_FALSE(std::filesystem::exists(logFile));
    instrument->SetMonitor(true, 50);
    EXPECT_EQ(events.Lines.back(), "Monitoring at 50 Hz; nothing is written.");
    instrument->SetMonitor(true, 80);
    EXPECT_EQ(events.Lines.back(), "Monitoring at 80 Hz; nothing is written.");
    EXPECT_EQ(fake_kelvor::CallsTo("ADC_BulkContinuousCallbackStart").size(), 3u);
    // Ended during a run, the session does not go back to monitoring for nobody.
    ASSERT_TRUE(instrument->Start(80, logFile));
    instrument.reset();
    EXPECT_EQ(fake_kelvor::CallsTo("ADC_BulkContinuousCallbackStart").size(), 4u);
    EXPECT_EQ(fake_kelvor::CallsTo("ADC_BulkContinuousEnd").size(), 4u);
}
