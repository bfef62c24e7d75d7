// Runs of several devices without a window, against the scripted device library: which devices
// a Start takes, all or none, and what each device's file holds.
#include "Instrument.h"
#include "RecordingReader.h"
#include "RunRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace {

class DeviceEvents final : public TInstrumentEvents {
public:
    void BuffersWaiting() override {}
    void NewsWaiting() override {}
    void ShowStatus(std::string_view line) override {
        Lines.push_back(WithoutTimes(std::string(line)));
    }
    void StateChanged(InstrumentState, InstrumentState) override {}
    void ScansLogged(std::int32_t) override {}
    void RunEnded(bool complete) override { Ended.push_back(complete); }
    void AlarmChanged(const AlarmChange&) override {}
    void Marked(std::string_view) override {}
    void SegmentLogging(bool, std::int64_t) override {}
    void LetGoOfFile(const std::string&) override {}
    void StartPressed() override {}
    void StopPressed() override {}
    void LetMessagesRun() override {}
    void LookForSilenceIn(std::chrono::milliseconds) override {}
    void Beep() override {}

    Texts Lines;
    std::vector<bool> Ended;
};

class DeviceRunsTest : public testing::Test {
protected:
    void SetUp() override {
        fake_kelvor::Reset();
        fake_kelvor::SetAttached({0, 2, 3});
        fake_kelvor::SetProductIdAt(3, 0x8050);
        instrument = std::make_unique<TInstrument>(events);
        instrument->SetDecimalSeparator(".");
    }

    bool StartWith(const std::string& devices, const std::string& log = "run.csv") {
        instrument->Settings().Devices = ParseDeviceChoice(devices);
        return instrument->Start(200, dir.File(log));
    }

    std::string LoggingTo(int index) const {
        return "Logging to \"" + dir.File("run_D" + std::to_string(index) + ".csv") + "\"" +
               kEllipsis;
    }

    TempDir dir;
    const std::string logFile = dir.File("run.csv");
    DeviceEvents events;
    std::unique_ptr<TInstrument> instrument;
};

Texts CallsNamed(std::string_view function) {
    Texts calls;
    for (const auto& call : fake_kelvor::CallsTo(function))
        calls.push_back(Describe(call));
    return calls;
}

TEST_F(DeviceRunsTest, aStartTakesEveryChosenDeviceOrNoneWithTheLineOfTheOneThatFailed) {
    const std::string hotplug = "please hotplug the device and then click Start again.";
    const struct {
        std::string Devices;
        std::vector<std::uint32_t> StartResults;
        bool Started;
        Texts Lines;
        // Started and then ended again.
        Texts Ended;
    } cases[] = {
        // Index 3 is a device of another kind: "all" leaves it out.
        {"all", {}, true, {LoggingTo(0), LoggingTo(2), "Started at T."}, {}},
        {"2,0", {}, true, {LoggingTo(2), LoggingTo(0), "Started at T."}, {}},
        {"0,5", {}, false, {"Device 5: No device found."}, {}},
        {"0,3",
         {},
         false,
         {"Device 3: A device was found(PID 8050), but it was not a 16-channel TEVRAN* device."},
         {}},
        {"0,2",
         {0, 7},
         false,
         {LoggingTo(0), LoggingTo(2), "Device 2: Error 7starting. " + hotplug},
         {"ADC_BulkContinuousEnd(0,0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Devices);
        SetUp();
        fake_kelvor::ScriptResults("ADC_BulkContinuousCallbackStart", c.StartResults);
        EXPECT_EQ(StartWith(c.Devices), c.Started);
        EXPECT_EQ(instrument->Running(), c.Started);
        EXPECT_EQ(events.Lines, c.Lines);
        if (!c.Started) {
            EXPECT_EQ(CallsNamed("ADC_BulkContinuousEnd"), c.Ended);
            // Each chosen device, held or not, is closed once: none stays open.
            const Texts closes = CallsNamed("KELVOR_CloseDevice");
            const DeviceChoice chosen = *ParseDeviceChoice(c.Devices);
            for (const std::int32_t index : chosen.Indices)
                EXPECT_EQ(std::count(closes.begin(), closes.end(),
                                     "KELVOR_CloseDevice(" + std::to_string(index) + ")"),
                          1)
                    << index;
        }
        instrument->Stop();
        events.Lines.clear();
    }
}

// What several devices cannot do yet is refused before any device call, never done wrong.
TEST_F(DeviceRunsTest, calculatedChannelsAreRefusedWithSeveralDevices) {
    instrument->Settings().Devices = ParseDeviceChoice("0,2");
    instrument->SetCalculated({CalcDefinition{"twice", "V", "2 * V0", 3, 0}});
    EXPECT_FALSE(instrument->Start(200, logFile));
    EXPECT_EQ(events.Lines,
              Texts{"Calculated channels cannot be used with several devices (DEVICES=) yet."});
    EXPECT_TRUE(fake_kelvor::Calls().empty());
}

// A trigger names the channels of the devices chosen, "all" among them: one it cannot place
// stops the Start with its line, every device let go and none started.
TEST_F(DeviceRunsTest, aTriggerOnADeviceNotInTheRunOrOnNoOneDeviceIsRefusedAtStart) {
    const struct {
        std::string Devices;
        std::string Trigger;
        std::string Line;
    } cases[] = {
        {"all", "D3.V0 > 1",
         "Error: Invalid trigger TRIGGER=D3.V0 > 1: device 3 is not in the run."},
        {"0,2", "V0 > 1",
         "Error: Invalid trigger TRIGGER=V0 > 1: a channel of more than one device: name it as "
         "D<N>.V<M>."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Trigger);
        SetUp();
        events.Lines.clear();
        instrument->Settings().Trigger.Trigger = c.Trigger;
        EXPECT_FALSE(StartWith(c.Devices));
        EXPECT_EQ(events.Lines, Texts{c.Line});
        EXPECT_TRUE(CallsNamed("ADC_BulkContinuousCallbackStart").empty());
        const Texts closes = CallsNamed("KELVOR_CloseDevice");
        for (const std::string index : {"0", "2"})
            EXPECT_NE(std::find(closes.begin(), closes.end(), "KELVOR_CloseDevice(" + index + ")"),
                      closes.end())
                << index;
        EXPECT_FALSE(std::filesystem::exists(dir.File("run_D0.csv")));
    }
    // The same trigger on one device of the run starts it, waiting.
    SetUp();
    events.Lines.clear();
    instrument->Settings().Trigger.Trigger = "D2.V0 > 1";
    ASSERT_TRUE(StartWith("0,2"));
    EXPECT_EQ(events.Lines, (Texts{LoggingTo(0), LoggingTo(2), "Started at T.",
                                   "Waiting for the trigger: D2.V0 > 1 V."}));
    instrument->Stop();
}

// A recording is one file: each device writes its own group of the run into it.
TEST_F(DeviceRunsTest, aRecordingOfSeveralDevicesHoldsAGroupOfEachDevice) {
    const std::string recording = dir.File("run.h5");
    ASSERT_TRUE(StartWith("2,0", "run.h5"));
    // One file, told once.
    EXPECT_EQ(events.Lines,
              (Texts{"Logging to \"" + recording + "\"" + kEllipsis, "Started at T."}));
    fake_kelvor::DeliverTo(0, {Scans(0, 96)});
    fake_kelvor::DeliverTo(2, {Scans(0, 96), Scans(96, 96)});
    instrument->ProcessPendingBuffers();
    instrument->Stop();
    EXPECT_EQ(events.Ended, std::vector{true});

    TRecordingReader reader(recording, "run.h5", TReaderPlace::InProcess);
    ASSERT_EQ(reader.Runs().size(), 2u);
    std::vector<std::pair<std::int32_t, std::uint64_t>> devices;
    for (const TRunInfo& run : reader.Runs()) {
        ASSERT_TRUE(run.Device);
        devices.emplace_back(static_cast<std::int32_t>(run.DeviceIndex.value_or(-1)), run.Scans);
    }
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(devices, (std::vector<std::pair<std::int32_t, std::uint64_t>>{{0, 96}, {2, 192}}));
}

TEST_F(DeviceRunsTest, aScanClockThatWillNotStartIsToldForItsDeviceAndTheRunGoesOn) {
    // Each device's configuration stops its clock first (results unused), then the clocks start.
    fake_kelvor::ScriptResults("CTR_StartOutputFreq", {0, 0, 0, 9, 9});
    ASSERT_TRUE(StartWith("0,2"));
    EXPECT_EQ(events.Lines,
              (Texts{LoggingTo(0), LoggingTo(2),
                     "Device 2: Error 9 from CTR_StartOutputFreq, trying again" + kEllipsis,
                     "Device 2: Warning: error 9 from CTR_StartOutputFreq.", "Started at T."}));
    EXPECT_TRUE(instrument->Running());
}

TEST_F(DeviceRunsTest, aDeviceInOneRunCannotBeClaimedByAnother) {
    ASSERT_TRUE(StartWith("0,2"));
    DeviceEvents otherEvents;
    TInstrument other(otherEvents);
    other.Settings().Devices = ParseDeviceChoice("2");
    EXPECT_FALSE(other.Start(200, dir.File("other.csv")));
    // Nor does a run of one device take it, or close it as another index.
    fake_kelvor::SetResolvedIndex(2);
    other.Settings().Devices.reset();
    EXPECT_FALSE(other.Start(200, dir.File("other.csv")));
    EXPECT_EQ(otherEvents.Lines,
              (Texts{"Device 2 is held by another run.", "Device 2 is held by another run."}));
    const Texts closes = CallsNamed("KELVOR_CloseDevice");
    EXPECT_EQ(std::count(closes.begin(), closes.end(), "KELVOR_CloseDevice(2)"), 0);
    EXPECT_TRUE(instrument->Running());
    instrument->Stop();
    // Let go at Stop.
    EXPECT_TRUE(other.Start(200, dir.File("other.csv")));
    other.Stop();
}

TEST_F(DeviceRunsTest, aSetupNamesScalesAndWatchesEachDevicesChannelsOfItsOwn) {
    const SetupReading reading = ParseSetup(R"(
[channel.1]
name = "Count"
[device.2.channel.5]
name = "Outlet"
unit = "l/min"
gain = 3
alarm_high = -1
)",
                                            "rig.toml");
    ASSERT_TRUE(reading.Setup) << reading.Error;
    instrument->TakeSetup(*reading.Setup, "rig.toml");
    ASSERT_TRUE(StartWith("0,2"));
    fake_kelvor::DeliverTo(0, {Scans(0, 96)});
    fake_kelvor::DeliverTo(2, {Scans(0, 96)});
    instrument->ProcessPendingBuffers();
    instrument->Stop();

    const Texts first = Fields(FileLines(dir.File("run_D0.csv"))[0]);
    const Texts second = Fields(FileLines(dir.File("run_D2.csv"))[0]);
    ASSERT_EQ(first.size(), 17u);
    ASSERT_EQ(second.size(), 17u);
    EXPECT_EQ(first[1], "\"D0.V0\"");
    EXPECT_EQ(first[2], "\"Count [V]\"");
    EXPECT_EQ(first[6], "\"D0.V5\"");
    EXPECT_EQ(second[2], "\"Count [V]\"");
    EXPECT_EQ(second[6], "\"Outlet [l/min]\"");
    // 0 V on the channel, 0 l/min: above its limit from the first scan.
    EXPECT_EQ(
        std::count_if(events.Lines.begin(), events.Lines.end(),
                      [](const std::string& line) { return line.starts_with("Alarm: Outlet"); }),
        1);
}

// Everything of a row but its time.
std::string Values(const std::string& row) {
    return row.substr(row.find(','));
}

TEST_F(DeviceRunsTest, eachDeviceWritesItsOwnFileWithTheRowsAOneDeviceRunWouldWrite) {
    // The same buffers through a run of one device.
    ASSERT_TRUE(instrument->Start(200, dir.File("alone.csv")));
    fake_kelvor::Deliver({Scans(0, 96), Scans(96, 96)});
    instrument->Stop();
    const Texts alone = FileLines(dir.File("alone.csv"));
    ASSERT_EQ(alone.size(), 193u);

    ASSERT_TRUE(StartWith("0,2"));
    fake_kelvor::DeliverTo(0, {Scans(0, 96)});
    fake_kelvor::DeliverTo(2, {Scans(0, 96), Scans(96, 96)});
    instrument->ProcessPendingBuffers();
    // Delivered after the last drain: Stop writes them before the files close.
    fake_kelvor::DeliverTo(0, {Scans(96, 96)});
    instrument->Stop();
    EXPECT_EQ(events.Ended, (std::vector{true, true}));

    for (const int index : {0, 2}) {
        SCOPED_TRACE(index);
        const Texts lines = FileLines(dir.File("run_D" + std::to_string(index) + ".csv"));
        ASSERT_EQ(lines.size(), alone.size());
        std::string header = kHeader;
        for (std::size_t at = 0; (at = header.find("\"V", at)) != std::string::npos; at += 4)
            header.replace(at, 2, "\"D" + std::to_string(index) + ".V");
        EXPECT_EQ(lines[0], header);
        for (std::size_t row = 1; row < lines.size(); ++row)
            ASSERT_EQ(Values(lines[row]), Values(alone[row])) << row;
    }
    // The first device is the run's time base: its scans are at k / rate exactly.
    const Texts first = FileLines(dir.File("run_D0.csv"));
    EXPECT_EQ(first[1].substr(0, first[1].find(',')), "0.000000");
    EXPECT_EQ(first[2].substr(0, first[2].find(',')), "0.005000");
    EXPECT_EQ(first[192].substr(0, first[192].find(',')), "0.955000");
}

TEST_F(DeviceRunsTest, eachDevicesFileSplitsUnderItsOwnName) {
    instrument->Settings().SplitMs = 500; // 100 scans a file at 200 scans/s
    ASSERT_TRUE(StartWith("0,2"));
    for (const int index : {0, 2})
        fake_kelvor::DeliverTo(index, {Scans(0, 96), Scans(96, 96)});
    instrument->ProcessPendingBuffers();
    instrument->Stop();
    for (const std::string name : {"run_D0", "run_D2"}) {
        SCOPED_TRACE(name);
        const Texts first = FileLines(dir.File(name + ".csv"));
        const Texts second = FileLines(dir.File(name + "_0002.csv"));
        ASSERT_EQ(first.size(), 101u);
        ASSERT_EQ(second.size(), 93u);
        EXPECT_EQ(ScanNumberOf(second[1]), 100);
    }
    // The second file's time goes on from the first's.
    const Texts second = FileLines(dir.File("run_D0_0002.csv"));
    EXPECT_EQ(second[1].substr(0, second[1].find(',')), "0.500000");
}

} // namespace
