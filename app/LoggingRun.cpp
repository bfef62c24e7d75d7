// A logging run's control: Start and Stop, the idle drain of delivered buffers, the behind
// monitor and the watch on a silent device. What becomes of the scans is the run's own.
#include "Beep.h"
#include "BufferHandoff.h"
#include "Convert.h"
#include "DeviceSelection.h"
#include "KELVOR.h"
#include "LoggingState.h"
#include "MainForm.h"
#include "RadioGroup.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <span>

namespace {

const std::string kHotplug = "please hotplug the device and then click Start again.";
// U+2026, one character.
const std::string kEllipsis = "\xE2\x80\xA6";

// Runs its action when the scope ends, however it ends.
template <class Action> class AtScopeExit {
public:
    explicit AtScopeExit(Action action) : action_(std::move(action)) {}
    ~AtScopeExit() { action_(); }
    AtScopeExit(const AtScopeExit&) = delete;
    AtScopeExit& operator=(const AtScopeExit&) = delete;

private:
    Action action_;
};

TApplication& App() {
    return *TApplication::Instance();
}

// Bytes of delivered buffers one idle pass turns into rows (about 100,000 scans); a larger
// backlog is spread over several passes, so the window answers in between.
constexpr std::size_t DrainSliceBytes = 6'400'000;
constexpr std::size_t NoBudget = static_cast<std::size_t>(-1);

void ForgetWorkBuffers(LoggingState& state) {
    state.WorkBuffers->clear();
    state.Resume = {};
}

} // namespace

std::optional<std::uint32_t> BufferSizeFor(std::int32_t rate) {
    // nearbyint rounds halves to even in the default rounding mode; rate / 16 is exact.
    const auto scansOver8 = static_cast<std::int64_t>(std::nearbyint(rate * 0.0625));
    const std::int64_t size = 512 * std::max<std::int64_t>(1, scansOver8);
    if (size > 0xFFFFFFFFLL)
        return std::nullopt;
    return static_cast<std::uint32_t>(size);
}

std::chrono::milliseconds SilenceLimitFor(std::int32_t rate, std::uint32_t bufferSize) {
    constexpr std::chrono::milliseconds atLeast{5000};
    if (rate <= 0)
        return atLeast;
    // Ten buffer periods of bufferSize / 64 scans each, rounded up to whole milliseconds.
    const std::int64_t tenPeriods = (std::int64_t{bufferSize} * 10'000 / 64 + rate - 1) / rate;
    return std::max(atLeast, std::chrono::milliseconds(tenPeriods));
}

void TMainForm::StartButtonClick() {
    const std::int32_t rate = StrToInt(HzEdit->text().toStdString());
    Logging->BehindMode = BehindMonitorRadios->ItemIndex();
    if (!StartButton->isEnabled())
        return;
    if (rate < LowestRate) {
        LogStatus("Scan rate " + IntToStr(rate) + " Hz is too low: the lowest is " +
                  IntToStr(LowestRate) + " Hz.");
        return;
    }
    const std::optional<std::uint32_t> bufferSize = BufferSizeFor(rate);
    if (!bufferSize) {
        LogStatus("Scan rate " + IntToStr(rate) +
                  " Hz is too high: its buffer would not fit in 32 bits.");
        return;
    }
    // Checked against the channels and the rate of this run, before any device call.
    TriggerPlanReading trigger =
        MakeTriggerPlan(Logging->Settings, DescribedColumns(Logging->Channels), rate);
    if (!trigger.Error.empty()) {
        LogStatus(trigger.Error);
        return;
    }
    StartButton->setEnabled(false);
    if (!SelectDevice(*Logging, LogStatus)) {
        StartButton->setEnabled(true);
        return;
    }
    StartLoggingRun(rate, *bufferSize, std::move(trigger.Plan));
}

void TMainForm::StartLoggingRun(std::int32_t rate, std::uint32_t bufferSize,
                                std::optional<TriggerPlan> trigger) {
    LoggingState& state = *Logging;
    RunSetup setup{state.Settings,  rate,         state.DeviceIndex,
                   state.ProductId, &state.Volts, &LogStatus};
    // A log named by a setup from elsewhere, unless the user typed a name of their own since.
    setup.GuardFiles = !state.SetupLog.empty() && LogFNEdit->text().toStdString() == state.SetupLog;
    if (state.Channels.DescribesChannels()) {
        setup.Columns = LoggedColumns(state.Channels);
        setup.Channels = setup.Columns;
        state.Quantities =
            std::make_unique<QuantityText>(setup.Columns, state.Volts.DecimalSeparator());
        setup.Quantities = state.Quantities.get();
    }
    const bool triggered = trigger.has_value();
    setup.Trigger = std::move(trigger);
    // The broker hears whether the run waits for its trigger or logs a segment.
    setup.SegmentLogging = [](bool logging, std::int64_t scan) {
        if (Logging)
            Logging->Envelope.Segment(logging, scan);
        if (Logging && Logging->Publishing)
            Logging->Publishing->SegmentLogging(logging);
    };
    // A recording window of this process would keep the run's writer out of its file. A
    // triggered run opens its file again at each segment.
    setup.BeforeOpen = [this](const std::string& fileName) {
        if (std::find(runFiles_.begin(), runFiles_.end(), fileName) == runFiles_.end())
            runFiles_.push_back(fileName);
        LetGoOfRecording(fileName);
    };
    state.Run = std::make_unique<TRecordingRun>(std::move(setup));
    if (!state.Run->Open(LogFNEdit->text().toStdString())) {
        state.Run.reset();
        LetGoOfRunFiles();
        StartButton->setEnabled(true);
        return;
    }
    state.Envelope.Reset(rate);
    DescribeEnvelope(true);
    StartAlarmWatch(rate);
    // No acquisition runs now, so the list needs no lock.
    state.IncomingBuffers->clear();
    ForgetWorkBuffers(state);
    ScanCtLabel->clear();
    state.NotifyWindow = this;

    const std::uint32_t result =
        ADC_BulkContinuousCallbackStart(state.DeviceIndex, bufferSize, 4, 0, &AdcCallback);
    if (result != 0) {
        LogStatus("Error " + UIntToStr(result) + "starting. " + kHotplug);
        StopAlarmWatch();
        state.Run->Close();
        state.Run.reset();
        LetGoOfRunFiles();
        KELVOR_CloseDevice(state.DeviceIndex);
        state.DeviceIndex = NoDevice;
        StartButton->setEnabled(true);
        return;
    }
    const auto startedAt = std::chrono::system_clock::now();
    state.Run->Begin(startedAt);
    state.Envelope.SetStartUnixNs(UnixNanoseconds(startedAt));
    if (state.Publishing) {
        PublishedRun published{LogFNEdit->text().toStdString(), rate, UnixNanoseconds(startedAt),
                               LoggedColumns(state.Channels), triggered};
        // A triggered run's file holds only its segments' scans.
        if (triggered)
            published.LoggedScans = [] {
                return Logging && Logging->Run ? Logging->Run->LoggedScans() : 0;
            };
        state.Publishing->RunStarted(std::move(published));
    }
    StartScanClock(rate);
    LogStatus("Started at " + state.Run->StartTimeText() + ".");
    state.Run->StartWatching();
    state.Run->Device().Start(SilenceLimitFor(rate, bufferSize), std::chrono::steady_clock::now(),
                              startedAt);
    ArmSilenceTimer(state.Run->Device().Limit());
    StartProgressReports();

    LogFNEdit->setEnabled(false);
    HzEdit->setEnabled(false);
    StopButton->setEnabled(true);
    StopButton->setFocus();
}

// The counter output is the scan clock; one retry, and the run goes on either way.
void TMainForm::StartScanClock(std::int32_t rate) {
    LoggingState& state = *Logging;
    double frequency = rate;
    std::uint32_t result = CTR_StartOutputFreq(state.DeviceIndex, 0, &frequency);
    if (result == 0)
        return;
    LogStatus("Error " + UIntToStr(result) + " from CTR_StartOutputFreq, trying again" + kEllipsis);
    result = CTR_StartOutputFreq(state.DeviceIndex, 0, &frequency);
    if (result != 0)
        LogStatus("Warning: error " + UIntToStr(result) + " from CTR_StartOutputFreq.");
}

void TMainForm::StopButtonClick() {
    if (!StopButton->isEnabled())
        return;
    StopButton->setEnabled(false);
    LoggingState& state = *Logging;

    std::uint32_t ioStatus = 0;
    const std::uint32_t result = ADC_BulkContinuousEnd(state.DeviceIndex, &ioStatus);
    if (result != 0)
        LogStatus("Error " + UIntToStr(result) + " stopping" + kEllipsis);
    else if (ioStatus != 0)
        LogStatus("I/O error " + UIntToStr(ioStatus) + " had occurred during acquisition" +
                  kEllipsis);
    if (result != 0 || ioStatus != 0)
        state.Run->MarkIncomplete();
    StopProgressReports();
    KELVOR_CloseDevice(state.DeviceIndex);
    state.DeviceIndex = NoDevice;
    silenceTimer_->stop();

    App().ProcessMessages();
    FinalFlush();
    if (state.Publishing) {
        state.Publishing->RunEnded(state.Run->LoggedScans());
        // Drops while the broker is still away are told now, with the run they belong to.
        if (const auto dropped = state.Publishing->Publisher().DropLine())
            LogStatus(*dropped);
    }
    // The last line is the run's too, so the files that keep status lines get it before closing.
    const std::string stopped = "Stopped at " + TimeOfDayText(GetLocalTime()) + ".";
    const bool complete = state.Run->Close(stopped);
    StopAlarmWatch();
    state.Run.reset();
    LetGoOfRunFiles();
    LogStatus(stopped);

    LogFNEdit->setEnabled(true);
    HzEdit->setEnabled(true);
    StartButton->setEnabled(true);
    StartButton->setFocus();
    ReportRunEnded(complete);
}

// No callback follows the end of acquisition, so what is queued now is the rest of the run:
// it goes into the file before the file closes, without the behind monitor.
void TMainForm::FinalFlush() {
    LoggingState& state = *Logging;
    const AtScopeExit emptyList([&] { ForgetWorkBuffers(state); });
    // A drain left unfinished goes on where it stopped.
    DrainWorkBuffers(NoBudget);
    ForgetWorkBuffers(state);
    TakeBacklog(state);
    state.DrainTakenAtNs = UnixNanoseconds(std::chrono::system_clock::now());
    DrainWorkBuffers(NoBudget);
    state.Run->Flush();
    ShowScanCount();
}

void TMainForm::ProcessPendingBuffers() {
    App().ClearIdleHook();
    LoggingState& state = *Logging;
    bool unfinished = false;
    const AtScopeExit emptyList([&] {
        if (!unfinished)
            ForgetWorkBuffers(state);
    });
    // WorkBuffers holds buffers between passes only while a drain is spread over several.
    if (state.WorkBuffers->empty()) {
        state.DrainCount = TakeBacklog(state);
        state.DrainTakenAtNs = UnixNanoseconds(std::chrono::system_clock::now());
        if (state.DrainCount > 0)
            NoteDeviceData();
        if (state.BehindMode > 0 && state.DrainCount > 1) {
            LogStatus("Behind By " + UIntToStr(state.DrainCount - 1));
            Beep();
        }
    }
    // Buffers that come after Stop have no run to go to.
    if (!state.Run)
        return;
    unfinished = !DrainWorkBuffers(DrainSliceBytes);
    state.Run->Flush();
    ShowScanCount();
    // At the limit, or with no file to write to after a split could not open the next one.
    if (state.Run->LimitReached() || state.Run->Broken()) {
        PressStopButton();
        return;
    }
    if (state.Run->HeldPastLimit()) {
        // As the behind monitor stops a run; the write error is already shown.
        state.Run->MarkIncomplete();
        PressStopButton();
        Beep();
        return;
    }
    if (unfinished) {
        // The rest waits until the messages that came meanwhile have been handled.
        App().SetIdleHook(&state.DrainHook);
        QCoreApplication::postEvent(this, new QEvent(WM_BUFFERS_READY));
        return;
    }
    if (state.BehindMode > 1 && state.DrainCount > 4) {
        state.Run->MarkIncomplete();
        PressStopButton();
        Beep();
    }
}

bool TMainForm::DrainWorkBuffers(std::size_t budget) {
    LoggingState& state = *Logging;
    // The takers of every batch, in the order they take it: the live view's envelope folds it
    // while its few kilobytes are still in the nearest cache, then the run writes it to its file
    // (with a trigger through its watch, which hands it only the segments), then the alarm watch
    // looks at each scan, so its events follow scans in the file; the fold per publish interval
    // comes last. Takers not in use this run are left out.
    TScanSink* const listed[] = {
        &state.Envelope,
        state.Run.get(),
        state.Alarms.get(),
        state.Publishing ? state.Publishing->Fold() : nullptr,
    };
    TScanSink* takers[std::size(listed)];
    std::size_t count = 0;
    for (TScanSink* taker : listed)
        if (taker)
            takers[count++] = taker;
    return state.Run->Drain(*state.WorkBuffers, state.Resume, budget, state.DrainTakenAtNs,
                            std::span(takers, count));
}

void TMainForm::NoteDeviceData() {
    TRecordingRun* run = Logging->Run.get();
    if (!run)
        return;
    const bool wasSilent = run->Device().Silent();
    if (const auto line = run->Device().NoteData(std::chrono::steady_clock::now(),
                                                 std::chrono::system_clock::now()))
        LogStatus(*line);
    if (wasSilent)
        ArmSilenceTimer(run->Device().Limit());
}

// A timer takes at most 2^31 - 1 ms; a longer wait is taken up again when it fires.
void TMainForm::ArmSilenceTimer(std::chrono::milliseconds wait) {
    silenceTimer_->start(
        std::min<std::chrono::milliseconds>(wait, std::chrono::milliseconds(INT32_MAX)));
}

void TMainForm::CheckDeviceSilence() {
    TRecordingRun* run = Logging->Run.get();
    if (!StopButton->isEnabled() || !run || run->Device().Silent())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (const auto line = run->Device().Check(now))
        LogStatus(*line);
    else
        ArmSilenceTimer(run->Device().Wait(now));
}

void TMainForm::ShowScanCount() {
    if (Logging->Run)
        ScanCtLabel->setText(QString::number(ShownScanCount(Logging->Run->LoggedScans())));
}

void TMainForm::AutoStartIdle() {
    App().ClearIdleHook();
    PressStartButton();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (StopButton->isEnabled())
        PressStopButton();
    QWidget::closeEvent(event);
}
