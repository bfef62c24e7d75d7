/*
 * Takes whole logging runs through a fake device driver and checks what each leaves behind: driver
 * calls, message lines, rows in the file and the state of the window. A test scripts the driver
 * before the step that makes the call, starts a run, hands it raw scans with Deliver and lets
 * ProcessPendingBuffers, the event loop or Stop drain them. Expected lines read T where a message
 * has a time; tests that need the real time read the memo directly. A scan is 64 bytes, so the
 * 6144-byte buffer at 200 Hz holds 96.
 */
#include "RunFixture.h"

#include "FileSizeLimit.h"
#include "LogFile.h"
#include "RunStatusBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/resource.h>

namespace {

const std::string kHotplug = "please hotplug the device and then click Start again.";

using RunStartTest = RunTest;
using RunStopTest = RunTest;
using DrainRowsTest = RunTest;
using WriteFailureTest = RunTest;

// Both driver calls carry the resolved index 2, and acquisition has to come before the clock. The
// row of scan 0 bears the time given in the message, so the message and the rows share one start
// time.
TEST_F(RunStartTest, defaultRateStartsAcquisitionThenTheClockAfterTakingTheStartTime) {
    fake_kelvor::SetResolvedIndex(2);
    StartRun();
    EXPECT_EQ(CallsAfterConfig(), (Texts{"ADC_BulkContinuousCallbackStart(2,6144,4,0,1)",
                                         "CTR_StartOutputFreq(2,0,1)"}));
    EXPECT_EQ(fake_kelvor::CallsTo("CTR_StartOutputFreq").back().Hz, 200.0);
    EXPECT_EQ(Lines(), (Texts{"Logging to \"" + logFile + "\"" + kEllipsis, "Started at T."}));
    EXPECT_TRUE(Running());
    EXPECT_EQ(Logging->DeviceIndex, 2);
    EXPECT_EQ(form->ScanCtLabel->text(), "");

    fake_kelvor::Deliver({Scans(0, 1)});
    Stop();
    const Texts rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    const std::string started = form->LogMemo->Lines().at(1);
    EXPECT_EQ(started, "Started at " + Fields(rows[0])[0] + ".");
}

// The sizes are half a second of 64-byte scans in blocks of 512 bytes, rounded with ties to even,
// and at least one block. 200 Hz gives 6400 bytes or 12.5 blocks, so 12 blocks and 6144; 24 Hz
// gives 1.5 blocks, so 2 and 1024; 8 Hz gives half a block, which rounds to 0 and is raised to
// 512.
TEST_F(RunStartTest, theRateSetsTheBufferSizeAndTheClockFrequency) {
    const struct {
        const char* Hz;
        std::uint32_t BufferSize;
        double Frequency;
    } cases[] = {{"8", 512, 8},
                 {"24", 1024, 24},
                 {"40", 1024, 40},
                 {"100", 3072, 100},
                 {"200", 6144, 200},
                 {"1000", 31744, 1000},
                 {"+200", 6144, 200},
                 {" 200", 6144, 200},
                 {"$C8", 6144, 200},
                 {"1", 512, 1},
                 {"134217719", 4294966784u, 134217719}};
    for (const auto& c : cases) {
        NewForm();
        StartRun(c.Hz);
        const auto starts = fake_kelvor::CallsTo("ADC_BulkContinuousCallbackStart");
        ASSERT_EQ(starts.size(), 1u) << c.Hz;
        EXPECT_EQ(starts[0].Args.at(1), c.BufferSize) << c.Hz;
        EXPECT_EQ(fake_kelvor::CallsTo("CTR_StartOutputFreq").back().Hz, c.Frequency) << c.Hz;
        EXPECT_TRUE(Running()) << c.Hz;
        Stop();
    }
}

// At 134217720 Hz half a second is 8388607.5 blocks of 512 bytes, which rounds to 8388608 blocks,
// exactly 2^32 bytes; one Hz less still fits. $FFFFFFFF is read as a 32-bit pattern and so means
// -1.
TEST_F(RunStartTest, aRateTooLowOrTooHighIsRefusedBeforeAnythingIsTouched) {
    const struct {
        const char* Hz;
        std::string Line;
    } cases[] = {
        {"0", "Scan rate 0 Hz is too low: the lowest is 1 Hz."},
        {"-5", "Scan rate -5 Hz is too low: the lowest is 1 Hz."},
        {"$FFFFFFFF", "Scan rate -1 Hz is too low: the lowest is 1 Hz."},
        {"134217720", "Scan rate 134217720 Hz is too high: its buffer would not fit in 32 bits."},
    };
    for (const auto& c : cases) {
        NewForm();
        StartRun(c.Hz, 2);
        EXPECT_EQ(Lines(), Texts{c.Line});
        EXPECT_TRUE(fake_kelvor::Calls().empty()) << c.Hz;
        EXPECT_FALSE(std::filesystem::exists(logFile)) << c.Hz;
        EXPECT_TRUE(Idle()) << c.Hz;
        // The behind mode is taken before the rate is judged, so it is 2 although no run starts.
        EXPECT_EQ(Logging->BehindMode, 2) << c.Hz;
        EXPECT_EQ(runsEnded, (std::vector<bool>{false})) << c.Hz;
    }
}

// Text that is no integer fails earlier than a rate out of range: the behind mode stays 0 and the
// message log stays empty. A leading blank is accepted above but a trailing one is not, and
// 2147483648 is one more than a signed 32-bit integer holds.
TEST_F(RunStartTest, aRateThatIsNoIntegerGoesToTheErrorBoxAndTouchesNothing) {
    for (const char* hz : {"abc", "", "12.5", "200 ", "2147483648"}) {
        NewForm();
        errorBoxes.clear();
        StartRun(hz, 2);
        using Box = std::pair<std::string, std::string>;
        EXPECT_EQ(errorBoxes, (std::vector<Box>{{"VESK", "'" + std::string(hz) +
                                                             "' is not a valid integer value"}}));
        EXPECT_TRUE(Lines().empty()) << hz;
        EXPECT_TRUE(fake_kelvor::Calls().empty()) << hz;
        EXPECT_EQ(Logging->BehindMode, 0) << hz;
        EXPECT_TRUE(Idle()) << hz;
        EXPECT_FALSE(std::filesystem::exists(logFile)) << hz;
    }
}

// The log file is opened after the device is selected but before acquisition starts, so a failure
// here leaves a chosen device, no run and no start call.
TEST_F(RunStartTest, aLogFileThatCannotBeOpenedLeavesTheDeviceOpen) {
    const std::string missing = dir.File("missing/run.csv");
    StartRun("200", 0, missing);
    EXPECT_EQ(Lines(), (Texts{"Logging to \"" + missing + "\"" + kEllipsis,
                              "Unable to create/open log file.",
                              "[EFOpenError=Cannot open file " + missing +
                                  ", error 2: No such file or directory]"}));
    EXPECT_EQ(Logging->DeviceIndex, 0);
    EXPECT_EQ(Logging->Run, nullptr);
    // Selection closed every other index; the chosen one stays open.
    EXPECT_TRUE(CallsAfterConfig().empty());
    EXPECT_TRUE(Idle());

    // The next Start selects the device again and runs.
    fake_kelvor::Reset();
    StartRun();
    EXPECT_TRUE(Running());
    EXPECT_EQ(fake_kelvor::CallNames().front(), "GetDevices");
}

// The header is already in the file when the start call fails, and it stays there. The device is
// closed and the clock is not started. The code 0xFFFFFFFF must be printed as 4294967295, without
// a sign.
TEST_F(RunStartTest, acquisitionThatDoesNotStartClosesDeviceAndFileAfterTheHeader) {
    for (const std::uint32_t code : {9u, 0xFFFFFFFFu}) {
        NewForm();
        fake_kelvor::SetResolvedIndex(1);
        fake_kelvor::ScriptResults("ADC_BulkContinuousCallbackStart", {code});
        // Logs are appended to, so each code gets a file of its own for the exact comparison
        // below.
        const std::string file = dir.File("start-" + std::to_string(code) + ".csv");
        StartRun("200", 0, file);
        EXPECT_EQ(Lines(), (Texts{"Logging to \"" + file + "\"" + kEllipsis,
                                  "Error " + std::to_string(code) + "starting. " + kHotplug}));
        EXPECT_EQ(CallsAfterConfig(), (Texts{"ADC_BulkContinuousCallbackStart(1,6144,4,0,1)",
                                             "KELVOR_CloseDevice(1)"}));
        EXPECT_EQ(Logging->DeviceIndex, -1);
        EXPECT_EQ(Logging->Run, nullptr);
        EXPECT_EQ(FileContents(file), kHeader + "\r\n");
        EXPECT_TRUE(Idle());
        EXPECT_EQ(form->ScanCtLabel->text(), "");
    }
}

// The first result, 0, goes to the call that stops the counter during selection; the other two go
// to the start and its one retry. With 5 then 6 both fail, each is named, and the run goes on all
// the same. With 0xFFFFFFFF then 0 the retry works and there is no warning.
TEST_F(RunStartTest, aScanClockThatFailsIsTriedOnceMoreAndTheRunGoesOn) {
    const struct {
        std::vector<std::uint32_t> Results; // the first is the counter stop of the selection
        Texts Lines;
    } cases[] = {
        {{0, 5, 6},
         {"Error 5 from CTR_StartOutputFreq, trying again" + kEllipsis,
          "Warning: error 6 from CTR_StartOutputFreq.", "Started at T."}},
        {{0, 0xFFFFFFFF, 0},
         {"Error 4294967295 from CTR_StartOutputFreq, trying again" + kEllipsis, "Started at T."}},
    };
    for (const auto& c : cases) {
        NewForm();
        fake_kelvor::ScriptResults("CTR_StartOutputFreq", c.Results);
        StartRun();
        Texts lines = Lines();
        ASSERT_FALSE(lines.empty());
        lines.erase(lines.begin());
        EXPECT_EQ(lines, c.Lines);
        EXPECT_EQ(CallsAfterConfig(),
                  (Texts{"ADC_BulkContinuousCallbackStart(0,6144,4,0,1)",
                         "CTR_StartOutputFreq(0,0,1)", "CTR_StartOutputFreq(0,0,1)"}));
        EXPECT_EQ(fake_kelvor::CallsTo("CTR_StartOutputFreq").back().Hz, 200.0);
        EXPECT_TRUE(Running());
        EXPECT_NE(Logging->Run, nullptr);
        Stop();
    }
}

// A second click on Start makes no driver call and no message, but the mode in the radio group is
// still taken over, even -1 for none chosen.
TEST_F(RunStartTest, aStartWhileRunningOnlyTakesTheBehindMode) {
    StartRun("200", 0);
    const Texts lines = Lines();
    const auto calls = fake_kelvor::Calls().size();
    form->BehindMonitorRadios->SetItemIndex(-1);
    form->StartButtonClick();
    EXPECT_EQ(Lines(), lines);
    EXPECT_EQ(fake_kelvor::Calls().size(), calls);
    EXPECT_EQ(Logging->BehindMode, -1);
    EXPECT_TRUE(Running());
}

TEST_F(RunStopTest, aStopWhileIdleDoesNothing) {
    form->StopButtonClick();
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(fake_kelvor::Calls().empty());
    EXPECT_TRUE(Idle());
}

// The second buffer is delivered but not drained, so the 192 rows show that Stop writes what is
// still waiting. The device may be closed only after acquisition has ended.
TEST_F(RunStopTest, stopEndsAcquisitionClosesDeviceAndFileAndReturnsToIdle) {
    fake_kelvor::SetResolvedIndex(3);
    StartRun();
    fake_kelvor::Deliver({Scans(0, 96)});
    form->ProcessPendingBuffers();
    fake_kelvor::Deliver({Scans(96, 96)});
    Stop();
    const Texts calls = CallsAfterConfig();
    EXPECT_EQ(Texts(calls.end() - 2, calls.end()),
              (Texts{"ADC_BulkContinuousEnd(3,1)", "KELVOR_CloseDevice(3)"}));
    EXPECT_EQ(Lines().back(), "Stopped at T.");
    EXPECT_EQ(Lines().size(), 3u);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Logging->DeviceIndex, -1);
    EXPECT_EQ(Logging->Run, nullptr);
    EXPECT_EQ(FileLines(logFile).front(), kHeader);
    EXPECT_EQ(ScanNumbers(Rows()), Counting(0, 192));
    EXPECT_EQ(form->ScanCtLabel->text(), "192");
}

// An error from the end call hides the I/O status: in the first case both are set and only error 3
// is told. The status is reported when the end call itself returned 0.
TEST_F(RunStopTest, theEndOfAcquisitionIsReportedAndTheDeviceAndFileReleasedAnyway) {
    const struct {
        std::vector<std::uint32_t> EndResults;
        std::uint32_t IoStatus;
        Texts Lines;
    } cases[] = {
        {{3}, 2, {"Error 3 stopping" + kEllipsis, "Stopped at T."}},
        {{0xFFFFFFFF}, 0, {"Error 4294967295 stopping" + kEllipsis, "Stopped at T."}},
        {{0}, 2, {"I/O error 2 had occurred during acquisition" + kEllipsis, "Stopped at T."}},
        {{0},
         0xFFFFFFFF,
         {"I/O error 4294967295 had occurred during acquisition" + kEllipsis, "Stopped at T."}},
    };
    int n = 0;
    for (const auto& c : cases) {
        NewForm();
        const std::string file = dir.File("end-" + std::to_string(n++) + ".csv");
        fake_kelvor::ScriptResults("ADC_BulkContinuousEnd", c.EndResults);
        fake_kelvor::SetIoStatus(c.IoStatus);
        StartRun("200", 0, file);
        fake_kelvor::Deliver({Scans(0, 96)});
        Stop();
        Texts lines = Lines();
        lines.erase(lines.begin(), lines.begin() + 2);
        EXPECT_EQ(lines, c.Lines);
        const Texts calls = CallsAfterConfig();
        EXPECT_EQ(calls.back(), "KELVOR_CloseDevice(0)");
        EXPECT_EQ(Logging->DeviceIndex, -1);
        EXPECT_EQ(Logging->Run, nullptr);
        EXPECT_EQ(Rows(file).size(), 96u);
        EXPECT_TRUE(Idle());
    }
}

// The driver may still deliver during the end call, so Stop has to drain after it. Five buffers
// bring scans 96 to 575; the sixth is cut to 100 bytes, scan 576 and 36 bytes of the next, so 577
// rows result. Six buffers wait at once, yet the monitor must neither beep nor add a line.
TEST_F(RunStopTest, buffersDeliveredWhileAcquisitionEndsAreAllWrittenWithoutTheBehindMonitor) {
    StartRun("200", 2);
    fake_kelvor::Deliver({Scans(0, 96)});
    form->ProcessPendingBuffers();
    // Five buffers and a last one ending in half a scan arrive while the device stops.
    fake_kelvor::SetOnEnd([] {
        std::vector<Bytes> last;
        for (int b = 0; b < 5; ++b)
            last.push_back(Scans(96 + b * 96, 96));
        Bytes tail = Scans(576, 2);
        tail.resize(64 + 36);
        last.push_back(tail);
        fake_kelvor::Deliver(last);
    });
    Stop();
    EXPECT_EQ(ScanNumbers(Rows()), Counting(0, 577));
    EXPECT_EQ(form->ScanCtLabel->text(), "577");
    EXPECT_EQ(Lines().back(), "Stopped at T.");
    EXPECT_EQ(Lines().size(), 3u);
    EXPECT_TRUE(beeps.empty());
    EXPECT_EQ(fake_kelvor::CallsTo("ADC_BulkContinuousEnd").size(), 1u);
    EXPECT_TRUE(Idle());

    // The hook the last deliveries armed finds nothing left.
    EXPECT_TRUE(
        RunLoopUntil([] { return TApplication::Instance()->CurrentIdleHook() == nullptr; }));
    EXPECT_EQ(Lines().size(), 3u);
    EXPECT_TRUE(beeps.empty());
    EXPECT_EQ(Rows().size(), 577u);
}

// Two buffers are undrained when the window closes; closing has to end the run as Stop does, so
// that they still reach the file.
TEST_F(RunStopTest, closingTheWindowDuringARunStopsItAndCompletesTheFile) {
    fake_kelvor::SetResolvedIndex(4);
    StartRun();
    fake_kelvor::Deliver({Scans(0, 96), Scans(96, 96)});
    EXPECT_TRUE(form->close());
    const Texts calls = CallsAfterConfig();
    EXPECT_EQ(Texts(calls.end() - 2, calls.end()),
              (Texts{"ADC_BulkContinuousEnd(4,1)", "KELVOR_CloseDevice(4)"}));
    EXPECT_EQ(Lines().back(), "Stopped at T.");
    EXPECT_EQ(Logging->Run, nullptr);
    EXPECT_EQ(ScanNumbers(Rows()), Counting(0, 192));
}

// The memo is gone with the form, so the proof lies in the driver's calls and the file. The
// application object outlives the form, so an idle hook left behind would call into a destroyed
// window.
TEST_F(RunStopTest, destroyingTheWindowDuringARunStopsItAndCompletesTheFile) {
    StartRun();
    fake_kelvor::Deliver({Scans(0, 96)});
    form.reset();
    EXPECT_EQ(fake_kelvor::CallNames().back(), "KELVOR_CloseDevice");
    EXPECT_EQ(TApplication::Instance()->CurrentIdleHook(), nullptr);
    EXPECT_EQ(ScanNumbers(Rows()), Counting(0, 96));
}

// Each run adds a header and 8 rows, so with the old line there are 19 lines and the second header
// is at index 10. The second run's scans are numbered from 8, which tells the two blocks apart.
TEST_F(RunStopTest, eachRunAppendsItsHeaderAndRowsToTheFile) {
    std::ofstream(logFile, std::ios::binary) << "old\r\n";
    for (int run = 0; run < 2; ++run) {
        StartRun();
        fake_kelvor::Deliver({Scans(run * 8, 8)});
        Stop();
    }
    const Texts lines = FileLines(logFile);
    ASSERT_EQ(lines.size(), 1u + 2 * 9);
    EXPECT_EQ(lines[0], "old");
    EXPECT_EQ(lines[1], kHeader);
    EXPECT_EQ(ScanNumbers(Texts(lines.begin() + 2, lines.begin() + 10)), Counting(0, 8));
    EXPECT_EQ(lines[10], kHeader);
    EXPECT_EQ(ScanNumbers(Texts(lines.begin() + 11, lines.end())), Counting(8, 8));
}

// An empty file or one ending in CR LF is left as it is; a bare LF or a bare CR gets a CR LF
// added, so that the header starts a line of its own.
TEST_F(RunStartTest, aFileNotEndingInCrLfGetsOneBeforeTheHeaderAndTheOldBytesStay) {
    const std::string torn = "The log file did not end with a line end; one was added before "
                             "the header.";
    const struct {
        std::string Before;
        bool Torn;
    } cases[] = {{"", false},     {"a,b\r\n", false}, {"0.1,2.", true},
                 {"a,b\n", true}, {"\r", true},       {"x", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Before));
        NewForm();
        std::filesystem::remove(logFile);
        if (!c.Before.empty())
            std::ofstream(logFile, std::ios::binary) << c.Before;
        StartRun();
        fake_kelvor::Deliver({Scans(0, 1)});
        Stop();
        const std::string added = c.Torn ? "\r\n" : "";
        const std::string contents = FileContents(logFile);
        // Compares from the first byte through the header's own CR LF, so both the old bytes and
        // what was put after them are checked.
        EXPECT_EQ(contents.substr(0, c.Before.size() + added.size() + kHeader.size() + 2),
                  c.Before + added + kHeader + "\r\n");
        EXPECT_EQ(ScanNumbers(Rows()).back(), 0);
        Texts expected{"Logging to \"" + logFile + "\"" + kEllipsis, "Started at T.",
                       "Stopped at T."};
        if (c.Torn)
            expected.insert(expected.begin() + 1, torn);
        EXPECT_EQ(Lines(), expected);
    }
}

// The limit is ten buffers of 64-byte scans at the given rate, but at least 5000 ms. For 23 Hz and
// 1024 bytes that is 160 scans, 6956.5 ms, given as 6957; for 200 Hz it is 960 scans or 4800 ms,
// so the floor holds. A rate of 0 or less gives the floor too. The last case goes beyond 32 bits.
TEST(SilenceLimitTest, fiveSecondsOrTenBufferPeriodsWhicheverIsLonger) {
    const struct {
        std::int32_t Hz;
        std::uint32_t BufferSize;
        std::int64_t Ms;
    } cases[] = {{200, 6144, 5000}, {1000, 31744, 5000}, {1000000, 32000000, 5000},
                 {23, 1024, 6957},  {8, 512, 10000},     {1, 512, 80000},
                 {0, 512, 5000},    {-5, 512, 5000},     {3, 4294966784u, 223696186667}};
    for (const auto& c : cases)
        EXPECT_EQ(SilenceLimitFor(c.Hz, c.BufferSize).count(), c.Ms) << c.Hz;
}

// The timer calls CheckDeviceSilence once the limit has passed; here the limit is 0.
TEST_F(RunStartTest, aSilentDeviceIsReportedOnceAndAgainWhenItsDataComesBack) {
    StartRun();
    const std::string started = form->LogMemo->Lines().at(1);
    Logging->Run->Device().SetLimit(std::chrono::milliseconds(0));
    form->Instrument()->CheckDeviceSilence();
    form->Instrument()->CheckDeviceSilence();
    ASSERT_EQ(form->LogMemo->Lines().size(), 3u);
    // The first 11 characters are "Started at "; what remains is the time and the full stop.
    // Before any data has come, silence counts from the start of the run.
    EXPECT_EQ(form->LogMemo->Lines().at(2), "No data from the device since " + started.substr(11));

    // The first buffer brings the message that data is back; the second must not bring another.
    // The check that follows finds a new silence, because the limit is still 0, and tells it anew.
    fake_kelvor::Deliver({Scans(0, 96)});
    form->ProcessPendingBuffers();
    fake_kelvor::Deliver({Scans(96, 96)});
    form->ProcessPendingBuffers();
    form->Instrument()->CheckDeviceSilence();
    Stop();
    Texts lines = Lines();
    lines.erase(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(lines, (Texts{"No data from the device since T.", "Data from the device again at T.",
                            "No data from the device since T.", "Stopped at T."}));
    EXPECT_EQ(ScanNumbers(Rows()), Counting(0, 192));
}

// An unfinished scan has to be kept from one drain to the next. The first 100 bytes are scan 0 and
// 36 bytes of scan 1, so one row comes out.
TEST_F(DrainRowsTest, aScanSplitAcrossBuffersAndDrainsBecomesOneRow) {
    StartRun();
    Bytes first = Scans(0, 2);
    first.resize(100);
    Bytes second(first.end() - 36, first.end());
    fake_kelvor::Deliver({first});
    form->ProcessPendingBuffers();
    EXPECT_EQ(Rows().size(), 1u);

    // The 14 words that finish scan 1, then scans 2 to 96 and 18 words of scan 97.
    const Bytes rest = Scans(1, 97);
    // Starts 36 bytes into scan 1, where the first buffer broke off. The 6144 bytes are 28 to
    // finish scan 1, 95 whole scans and 36 bytes of scan 97, so 96 rows join the one already
    // there.
    fake_kelvor::Deliver({Bytes(rest.begin() + 36, rest.begin() + 36 + 6144)});
    form->ProcessPendingBuffers();
    EXPECT_EQ(ScanNumbers(Rows()), Counting(0, 97));
    EXPECT_EQ(form->ScanCtLabel->text(), "97");

    // The unfinished scan is no scan: Stop drops it.
    Stop();
    EXPECT_EQ(Rows().size(), 97u);
}

// With a trigger the file gets only the segment: channel 0 rises above 0 V at scan 4097, ten
// scans of pre-trigger (0.05 s at 200 Hz) and twenty from it; the counter counts those, and the
// run ends by itself after its one segment.
TEST_F(DrainRowsTest, aTriggeredRunLogsOnlyItsSegmentAndCountsItsScans) {
    ASSERT_EQ(form->SetTrigger({"V0 > 0", "", 0, 0, 1, std::nullopt}), "");
    Logging->Settings.Trigger.PreMs = 50;
    Logging->Settings.Scans = 20;
    StartRun();
    // Trigger and end fall into one batch, scans 4032 to 4127, as the segment is 4087 to 4116.
    // Running() turns false there and ends the loop; 4800 bounds it should the run not stop.
    for (int first = 0; first < 4800 && Running(); first += 96) {
        fake_kelvor::Deliver({Scans(first, 96)});
        form->ProcessPendingBuffers();
        // Scans taken in while waiting are not counted. The last batch checked here is 3936 to
        // 4031.
        if (first + 96 < 4097) {
            EXPECT_EQ(form->ScanCtLabel->text(), "0");
        }
    }
    EXPECT_TRUE(Idle());
    EXPECT_EQ(ScanNumbers(Rows()), Counting(4087, 30));
    EXPECT_EQ(form->ScanCtLabel->text(), "30");
    const Texts lines = Lines();
    EXPECT_EQ(Texts(lines.end() - 4, lines.end()),
              (Texts{"Waiting for the trigger: V0 > 0 V.", "Triggered at T: V0 rose above 0 V.",
                     "Segment 1 ended at T: 30 scans.", "Stopped at T."}));
    EXPECT_EQ(runsEnded, std::vector<bool>{true});
    // The live view tints the segment from its first scan, on the run's clock.
    const TLiveEvents& live = MainForm->Envelope().Events();
    ASSERT_EQ(live.Segments().size(), 1u);
    // Counted from the run's first scan, not from the first row in the file: 4097 less the ten of
    // pre-trigger.
    EXPECT_EQ(live.Segments()[0].First, 4087u);
    EXPECT_NE(live.StartUnixNs(), 0);
}

// A log file that takes no byte: the header and every batch fail, reported once per run, and
// every scan is counted as not written when the run ends.
TEST_F(WriteFailureTest, aFullDeviceIsReportedOnceAndEveryScanIsCountedAsNotWritten) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string full = "/dev/full";
    const std::string failure = "Error writing log file \"/dev/full\": No space left on device";
    for (int run = 0; run < 2; ++run) {
        StartRun("200", 0, full);
        fake_kelvor::Deliver({Scans(0, 96)});
        form->ProcessPendingBuffers();
        fake_kelvor::Deliver({Scans(96, 96)});
        form->ProcessPendingBuffers();
        EXPECT_TRUE(Running());
        EXPECT_EQ(form->ScanCtLabel->text(), "192");
        Stop();
    }
    EXPECT_EQ(runsEnded, (std::vector<bool>{false, false}));
    const Texts run = {"Logging to \"/dev/full\"" + kEllipsis, failure, "Started at T.",
                       "192 scans could not be written to the log file.", "Stopped at T."};
    Texts both = run;
    both.insert(both.end(), run.begin(), run.end());
    EXPECT_EQ(Lines(), both);
}

// Scans 0 to 7 are in the file; scans 8 to 199 arrive while it takes only 1000 more bytes,
// which ends the first of those batches in the middle of a row.
class LimitedFileTest : public RunTest {
protected:
    // The limit is measured from a file that already holds the header and eight rows, and is set
    // before the batch that overruns it. A skip in SetUp skips the test body too.
    void SetUp() override {
        RunTest::SetUp();
        StartRun();
        fake_kelvor::Deliver({Scans(0, 8)});
        form->ProcessPendingBuffers();
        limit = std::filesystem::file_size(logFile) + 1000;
        limited.emplace(limit);
        if (!limited->Applied())
            GTEST_SKIP() << "RLIMIT_FSIZE cannot be set";
        fake_kelvor::Deliver({Scans(8, 96)});
        form->ProcessPendingBuffers();
        fake_kelvor::Deliver({Scans(104, 96)});
        form->ProcessPendingBuffers();
    }

    // Built while the fixture is constructed, before SetUp runs, so it relies on logFile having
    // its value by then.
    const std::string failure = "Error writing log file \"" + logFile + "\": File too large";
    std::uintmax_t limit = 0;
    // Optional, so that the limit can be set in mid-run and lifted with reset(). RLIMIT_FSIZE
    // holds for the whole process, so it must not outlast the test.
    std::optional<FileSizeLimit> limited;
};

// The file is full to the byte; scans 104 to 199 and part of the batch before are held, hence more
// than 96. Once the limit is gone the rest of the broken row has to go first, or that row would
// stay torn. Nothing is lost in the end, so the run counts as a good one.
TEST_F(LimitedFileTest, rowsTheFileDidNotTakeAreWrittenFirstOnceItTakesThemAgain) {
    EXPECT_EQ(std::filesystem::file_size(logFile), limit);
    EXPECT_EQ(Lines().back(), failure);
    EXPECT_GT(Logging->Run->HeldScans(), 96u);
    limited.reset();
    fake_kelvor::Deliver({Scans(200, 96)});
    form->ProcessPendingBuffers();
    EXPECT_EQ(Logging->Run->HeldBytes(), 0u);
    EXPECT_EQ(ScanNumbers(Rows()), Counting(0, 296));
    fake_kelvor::Deliver({Scans(296, 8)});
    Stop();
    EXPECT_EQ(ScanNumbers(Rows()), Counting(0, 304));
    EXPECT_EQ(FileLines(logFile).size(), 305u);
    Texts lines = Lines();
    lines.erase(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(lines, (Texts{WithoutTimes(failure), "Stopped at T."}));
    EXPECT_EQ(runsEnded, std::vector<bool>{true});
}

// The limit is still in force at Stop, so the torn row is cut off, which leaves the file smaller
// than the limit. A row half written counts as lost: the loss is 200 less the rows that stayed.
TEST_F(LimitedFileTest, rowsStillHeldAtStopAreCountedAndTheFileEndsWithItsLastWholeRow) {
    Stop();
    // FileLines marks a last line without CR LF as unterminated, which no scan number decodes.
    const Texts rows = Rows();
    ASSERT_GT(rows.size(), 9u);
    EXPECT_EQ(ScanNumbers(rows), Counting(0, static_cast<int>(rows.size())));
    EXPECT_LT(std::filesystem::file_size(logFile), limit);
    Texts lines = Lines();
    lines.erase(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(lines, (Texts{WithoutTimes(failure),
                            std::to_string(200 - rows.size()) +
                                " scans could not be written to the log file.",
                            "Stopped at T."}));
    EXPECT_EQ(runsEnded, std::vector<bool>{false});
}

// Held rows stop the run past 30 seconds of scans (at least 30) or past 64 MiB.
TEST_F(WriteFailureTest, heldRowsPastThirtySecondsOfScansStopTheRunAsTheBehindMonitorDoes) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // At 200 Hz the bound is 30 x 200 = 6000 scans; at 1 Hz it is 30. Exactly the bound is still
    // allowed, and one scan more ends the run.
    const struct {
        const char* Hz;
        int Bound;
    } cases[] = {{"200", 6000}, {"1", 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Hz);
        NewForm();
        StartRun(c.Hz, 0, "/dev/full");
        fake_kelvor::Deliver({Scans(0, c.Bound)});
        form->ProcessPendingBuffers();
        EXPECT_TRUE(Running());
        fake_kelvor::Deliver({Scans(c.Bound, 1)});
        form->ProcessPendingBuffers();
        EXPECT_TRUE(Idle());
        Texts lines = Lines();
        // Drops the file's name and the write failure, which comes before the start because the
        // header fails first.
        lines.erase(lines.begin(), lines.begin() + 2);
        EXPECT_EQ(lines, (Texts{"Started at T.",
                                std::to_string(c.Bound + 1) +
                                    " scans could not be written to the log file.",
                                "Stopped at T."}));
        // This stop, which no click asked for, beeps with the same line as the memo.
        EXPECT_EQ(beeps, Texts{"Stopped at T."});
        beeps.clear();
    }
}

TEST_F(WriteFailureTest, heldRowsPast64MiBStopTheRunBeforeThirtySecondsOfScans) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // At this rate thirty seconds are 30,000,000 scans, far more than 64 MiB of rows, so the byte
    // bound is reached first. The loop's end at 2,000,000 scans is for a run that does not stop.
    StartRun("1000000", 0, "/dev/full");
    // About 1 MiB of rows each.
    constexpr int batch = 10'000;
    int delivered = 0;
    std::size_t heldBefore = 0;
    while (Running() && delivered < 2'000'000) {
        // Read before each delivery, since the run's held rows cannot be asked for once it has
        // stopped. The last value is from before the batch that went over: at most 64 MiB and,
        // with batches of about 1 MiB, more than 62.
        heldBefore = Logging->Run->HeldBytes();
        fake_kelvor::Deliver({Scans(delivered, batch)});
        delivered += batch;
        form->ProcessPendingBuffers();
    }
    EXPECT_TRUE(Idle());
    EXPECT_LE(heldBefore, std::size_t{64} << 20);
    EXPECT_GT(heldBefore, std::size_t{62} << 20);
    EXPECT_EQ(Lines().at(Lines().size() - 2),
              std::to_string(delivered) + " scans could not be written to the log file.");
}

// Closing the window during a run asks first where someone can answer: Cancel keeps the run
// and the window, Stop and Quit ends the run and closes. Offscreen nothing asks.
TEST_F(RunStopTest, closingDuringARunAsksFirstWhereSomeoneCanAnswer) {
    const struct {
        const char* Name;
        bool Ask;
        std::optional<QMessageBox::StandardButton> Answer;
        bool Closed;
    } cases[] = {
        {"cancelled", true, QMessageBox::Cancel, false},
        {"stopped", true, QMessageBox::Yes, true},
        {"offscreen", false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        form->show();
        form->SetAskBeforeClosing(c.Ask);
        StartRun();
        ASSERT_TRUE(form->StopButton->isEnabled());
        std::string question;
        std::string stopText;
        // Set before close(), which does not return while the question is open: the box runs its
        // own event loop, and the timer fires in it to read the texts and click.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            question = box->text().toStdString();
            stopText = box->button(QMessageBox::Yes)->text().toStdString();
            // No answer means that no question is expected. Should one come up, Cancel keeps the
            // window open, so the case fails and does not hang.
            box->button(c.Answer.value_or(QMessageBox::Cancel))->click();
        });
        EXPECT_EQ(form->close(), c.Closed);
        EXPECT_EQ(question, c.Answer ? "A run is logging. Stop it and quit?" : "");
        EXPECT_EQ(stopText, c.Answer ? "Stop and Quit" : "");
        EXPECT_EQ(form->StopButton->isEnabled(), !c.Closed);
        EXPECT_EQ(form->isVisible(), !c.Closed);
        EXPECT_EQ(Lines().back(), c.Closed ? "Stopped at T." : "Started at T.");
        // The cancelled case leaves its run going, and a Start during a run would not begin the
        // next one.
        if (!c.Closed)
            Stop();
    }
    // With no run going on, closing asks nothing.
    form->show();
    form->SetAskBeforeClosing(true);
    bool asked = false;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = true;
            // Clicked so that an unexpected box cannot block close() for good.
            box->button(QMessageBox::Yes)->click();
        }
    });
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(asked);
}

} // namespace

namespace {

using RunStatusTest = RunTest;

// Any style sheet that mentions a color counts as red, so a widget back to its normal look must
// have none.
bool Red(const QWidget& widget) {
    return widget.styleSheet().contains(QStringLiteral("color"));
}

} // namespace

// The status bar through a run with a limit: the state, the time to go, the file's size and the
// free space on its disk, then the free-disk check's line in red; after Stop, the next log's.
TEST_F(RunStatusTest, theStatusBarShowsTheRunAtAGlance) {
    TRunStatusBar& bar = *form->RunStatus;
    // The source below refers to this variable, so a later assignment changes what the bar is
    // told. For the same reason the source is taken away before the test returns.
    std::uint64_t free = 2'500'000'000'000;
    SetFreeSpaceSource([&](const std::string&) { return std::optional<std::uint64_t>(free); });
    form->ShowRunStatus();
    EXPECT_EQ(bar.StateLabel->text(), "Stopped");
    EXPECT_EQ(bar.DiskLabel->text(), "2.5 TB free");
    EXPECT_FALSE(bar.FileLabel->isVisible() && !bar.FileLabel->text().isEmpty());

    Logging->Settings.Scans = 400;
    StartRun();
    fake_kelvor::Deliver({Scans(0, 96)});
    ASSERT_TRUE(RunLoopUntil([this] { return form->ScanCtLabel->text() == "96"; }));
    form->ShowRunStatus();
    EXPECT_EQ(bar.StateLabel->text(), "Logging");
    // 304 scans at 200 Hz.
    EXPECT_TRUE(bar.TimeLabel->text().endsWith(", 0:00:01 to go"))
        << bar.TimeLabel->text().toStdString();
    EXPECT_EQ(bar.FileLabel->text().toStdString(),
              "File " + ByteSizeText(std::filesystem::file_size(logFile)));
    EXPECT_FALSE(Red(*bar.DiskLabel));

    free = 500'000'000;
    form->Instrument()->CheckDeviceSilence();
    form->ShowRunStatus();
    // 500,000,000 bytes read as 500 MB, so the sizes count in powers of ten.
    EXPECT_EQ(bar.DiskLabel->text().toStdString(),
              "Only 500 MB free on the disk of \"" + logFile + "\".");
    EXPECT_TRUE(Red(*bar.DiskLabel));

    Stop();
    // The free space is still 500 MB, but the warning goes with the run and the short text comes
    // back.
    EXPECT_EQ(bar.StateLabel->text(), "Stopped");
    EXPECT_TRUE(bar.TimeLabel->text().isEmpty());
    EXPECT_EQ(bar.DiskLabel->text(), "500 MB free");
    EXPECT_FALSE(Red(*bar.DiskLabel));
    SetFreeSpaceSource(nullptr);
}

TEST_F(RunStatusTest, aTriggeredRunWaitsThenLogsAndMonitoringSaysSo) {
    // Nothing in this test calls ShowRunStatus, so the bar has to follow the run and the
    // monitoring by itself.
    TRunStatusBar& bar = *form->RunStatus;
    ASSERT_EQ(form->SetTrigger({"V0 > 0", "", 0, 0, 1, std::nullopt}), "");
    StartRun();
    EXPECT_EQ(bar.StateLabel->text(), "Waiting for the trigger");
    EXPECT_TRUE(bar.TimeLabel->text().indexOf("to go") < 0);
    // Channel 0 climbs from -5 V: past 0 V at scan 4096.
    fake_kelvor::Deliver({Scans(0, 4200)});
    ASSERT_TRUE(RunLoopUntil([&] { return bar.StateLabel->text() == "Logging"; }));
    Stop();
    form->MonitorAction->trigger();
    EXPECT_EQ(bar.StateLabel->text(), "Monitoring");
    form->MonitorAction->trigger();
    EXPECT_EQ(bar.StateLabel->text(), "Stopped");
}

// The alarms going on: a count, red until their list has been shown; the list says since when.
TEST_F(RunStatusTest, theAlarmCountIsRedUntilItsListIsShown) {
    // Two channels have limits but one alarm is expected: channel 2 is above its limit of -1,
    // while channel 3 stays between -9 and 9 and must not be counted.
    const SetupReading reading =
        ParseSetup("[channel.2]\nname = \"Flow\"\nalarm_high = -1\n[channel.3]\nalarm_low = -9\n"
                   "alarm_high = 9\n",
                   "s");
    ASSERT_TRUE(reading.Setup);
    Logging->Channels = *reading.Setup;
    TRunStatusBar& bar = *form->RunStatus;
    EXPECT_EQ(bar.AlarmButton->text(), "No alarms");
    StartRun();
    fake_kelvor::Deliver({Scans(0, 96)});
    ASSERT_TRUE(RunLoopUntil([&] { return bar.AlarmButton->text() == "1 alarm"; }));
    EXPECT_TRUE(Red(*bar.AlarmButton));

    // Showing the list marks the alarm as seen, so the red goes although the alarm is still on.
    bar.AlarmButton->click();
    QMenu* list = bar.AlarmList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->actions().size(), 1);
    const std::string entry = list->actions()[0]->text().toStdString();
    EXPECT_TRUE(entry.starts_with("Since ")) << entry;
    EXPECT_NE(entry.find(": Alarm: Flow "), std::string::npos) << entry;
    EXPECT_FALSE(Red(*bar.AlarmButton));
    // A refresh must not forget that the alarm was seen and turn the button red again.
    form->ShowRunStatus();
    EXPECT_FALSE(Red(*bar.AlarmButton)) << "seen";
    list->close();
    Stop();
    // The alarms end with the run, with no reading back inside its limits.
    EXPECT_EQ(bar.AlarmButton->text(), "No alarms");
}
