// A logging run: Start and Stop, the idle drain of delivered buffers, and the rows.
#include "Beep.h"
#include "BufferHandoff.h"
#include "Convert.h"
#include "CsvHeader.h"
#include "DFileStreams.h"
#include "DeviceSelection.h"
#include "Exceptions.h"
#include "KELVOR.h"
#include "LogFile.h"
#include "LogFileNames.h"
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

// Rows the log file did not take are held up to 30 seconds of scans or 64 MiB, whichever
// comes first; past that the run stops.
constexpr std::int64_t HeldSecondsLimit = 30;
constexpr std::size_t HeldBytesLimit = std::size_t{64} << 20;

constexpr std::int64_t MsPerDay = 86'400'000;

std::int64_t MsOfDay(const LocalTime& time) {
    return ((std::int64_t{time.Hour} * 60 + time.Minute) * 60 + time.Second) * 1000 +
           time.Millisecond;
}

bool ScanLimitReached(const LoggingState& state) {
    return state.ScanLimit > 0 && state.RunScans >= state.ScanLimit;
}

// The next file begins at this scan, once a scan of it is due.
bool SplitDue(const LoggingState& state) {
    return state.SplitEvery > 0 && state.LogStream && state.RunScans % state.SplitEvery == 0 &&
           state.RunScans != state.FileFirstScan;
}

// Bytes from the held scan on that complete the scans before the next limit or split; no bound
// without either.
std::size_t BytesBeforeBoundary(const LoggingState& state) {
    std::int64_t scans = INT64_MAX;
    if (state.ScanLimit > 0)
        scans = state.ScanLimit - state.RunScans;
    if (state.SplitEvery > 0)
        scans = std::min(scans, state.SplitEvery - state.RunScans % state.SplitEvery);
    if (scans > static_cast<std::int64_t>(NoBudget / 2 / ScanWords))
        return NoBudget;
    return static_cast<std::size_t>(scans * ScanWords - state.Scan.ScanFill) * 2;
}

// The time of day `ms` after the run's start, as the first row of a later file shows it.
std::string TimeOfDayAfterStart(const LoggingState& state, std::int64_t ms) {
    const std::int64_t of = (state.StartMsOfDay + ms) % MsPerDay;
    LocalTime time{};
    time.Hour = static_cast<int>(of / 3'600'000);
    time.Minute = static_cast<int>(of / 60'000 % 60);
    time.Second = static_cast<int>(of / 1000 % 60);
    time.Millisecond = static_cast<int>(of % 1000);
    return TimeOfDayText(time);
}

void ForgetWorkBuffers(LoggingState& state) {
    state.WorkBuffers->clear();
    state.ResumeBuffer = 0;
    state.ResumeOffset = 0;
}

void ReportWriteFailure(LoggingState& state, int error) {
    if (state.WriteFailureReported)
        return;
    state.WriteFailureReported = true;
    LogStatus("Error writing log file \"" + state.LogStream->FileName() +
              "\": " + SysErrorText(static_cast<std::uint32_t>(error)));
}

// Writes rows held from earlier, then `text`; what the file does not take is held. The first
// failure of a run is reported once, and later batches are still tried.
void WriteToLog(LoggingState& state, std::string_view text, std::size_t scans) {
    if (!state.LogStream->Write(text, scans))
        ReportWriteFailure(state, state.LogStream->LastWriteError());
}

bool HeldPastLimit(const LoggingState& state) {
    if (!state.LogStream)
        return false;
    const std::int64_t scans = HeldSecondsLimit * std::max(1, state.Scan.ScanHz);
    return state.LogStream->HeldBytes() > HeldBytesLimit ||
           static_cast<std::int64_t>(state.LogStream->HeldScans()) > scans;
}

std::string TimeOfDayText(std::chrono::system_clock::time_point time) {
    return TimeOfDayText(LocalTimeOf(time));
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

std::string TimeOfDayText(const LocalTime& time) {
    return IntToStr(time.Hour) + ':' + ZeroPadded(time.Minute, 2) + ':' +
           ZeroPadded(time.Second, 2) + '.' + ZeroPadded(time.Millisecond, 3);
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
    const std::optional<std::uint32_t> bufferSize = BufferSizeFor(rate);
    if (!bufferSize) {
        LogStatus("Scan rate " + IntToStr(rate) +
                  " Hz is too high: its buffer would not fit in 32 bits.");
        return;
    }
    StartButton->setEnabled(false);
    if (!SelectDevice(*Logging)) {
        StartButton->setEnabled(true);
        return;
    }
    StartLoggingRun(rate, *bufferSize);
}

void TMainForm::StartLoggingRun(std::int32_t rate, std::uint32_t bufferSize) {
    LoggingState& state = *Logging;
    const std::string fileName = LogFNEdit->text().toStdString();
    LogStatus("Logging to \"" + fileName + "\"" + kEllipsis);
    state.WriteFailureReported = false;
    if (!OpenLogFile(fileName)) {
        StartButton->setEnabled(true);
        return;
    }

    state.Scan.ResetForRun(rate);
    state.ScanLimit = RunScanLimit(state.Settings, rate);
    state.RunScans = 0;
    state.RunFault = false;
    state.SplitEvery = ScansIn(state.Settings.SplitMs, rate);
    state.FirstFileName = fileName;
    state.FileNumber = 1;
    state.FileFirstScan = 0;
    state.Envelope.Reset(rate);
    // No acquisition runs now, so the list needs no lock.
    state.IncomingBuffers->clear();
    ScanCtLabel->clear();
    state.NotifyWindow = this;

    const std::uint32_t result =
        ADC_BulkContinuousCallbackStart(state.DeviceIndex, bufferSize, 4, 0, &AdcCallback);
    if (result != 0) {
        LogStatus("Error " + UIntToStr(result) + "starting. " + kHotplug);
        CloseLogFile();
        KELVOR_CloseDevice(state.DeviceIndex);
        state.DeviceIndex = NoDevice;
        StartButton->setEnabled(true);
        return;
    }
    const auto startedAt = std::chrono::system_clock::now();
    const LocalTime started = LocalTimeOf(startedAt);
    state.Scan.StartTimeText = TimeOfDayText(started);
    state.StartMsOfDay = MsOfDay(started);
    state.Scan.FirstScanPending = true;
    StartScanClock();
    LogStatus("Started at " + state.Scan.StartTimeText + ".");
    state.LastDataAt = std::chrono::steady_clock::now();
    state.LastDataTime = startedAt;
    state.DeviceSilent = false;
    state.SilenceLimit = SilenceLimitFor(rate, bufferSize);
    ArmSilenceTimer(state.SilenceLimit);
    StartProgressReports();

    LogFNEdit->setEnabled(false);
    HzEdit->setEnabled(false);
    StopButton->setEnabled(true);
    StopButton->setFocus();
}

bool TMainForm::OpenLogFile(const std::string& fileName) {
    LoggingState& state = *Logging;
    const auto fail = [&](std::string_view className, std::string_view message) {
        state.LogStream.reset();
        LogStatus("Unable to create/open log file.");
        LogStatus("[" + std::string(className) + "=" + std::string(message) + "]");
        return false;
    };
    try {
        state.LogStream =
            std::make_unique<TLogFile>(fileName, std::chrono::milliseconds(state.Settings.SyncMs));
        // A row torn by a crash is completed, so the header starts a line of its own.
        if (state.LogStream->TornTail()) {
            LogStatus("The log file did not end with a line end; one was added before the header.");
            WriteToLog(state, "\r\n", 0);
        }
        WriteCsvHeader();
    } catch (const Exception& error) {
        return fail(error.ClassName(), error.Message());
    } catch (const std::exception& error) {
        return fail("Exception", error.what());
    }
    return true;
}

void TMainForm::WriteCsvHeader() {
    WriteToLog(*Logging, CsvHeaderRow(), 0);
}

void TMainForm::CloseLogFile() {
    LoggingState& state = *Logging;
    if (!state.LogStream)
        return;
    // Bytes still held at the end never reach the file: the run is incomplete.
    if (state.LogStream->HeldBytes() > 0)
        state.RunFault = true;
    if (const std::size_t lost = state.LogStream->CutBack()) {
        LogStatus(UIntToStr(lost) + (lost == 1 ? " scan" : " scans") +
                  " could not be written to the log file.");
    }
    // Closing flushes the data to storage once more.
    state.LogStream.reset();
}

// The counter output is the scan clock; one retry, and the run goes on either way.
void TMainForm::StartScanClock() {
    LoggingState& state = *Logging;
    double frequency = state.Scan.ScanHz;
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
        state.RunFault = true;
    StopProgressReports();
    KELVOR_CloseDevice(state.DeviceIndex);
    state.DeviceIndex = NoDevice;
    silenceTimer_->stop();

    App().ProcessMessages();
    FinalFlush();
    CloseLogFile();
    LogStatus("Stopped at " + TimeOfDayText(GetLocalTime()) + ".");

    LogFNEdit->setEnabled(true);
    HzEdit->setEnabled(true);
    StartButton->setEnabled(true);
    StartButton->setFocus();
    ReportRunEnded(!state.RunFault);
}

// No callback follows the end of acquisition, so what is queued now is the rest of the run:
// it goes into the file before the file closes, without the behind monitor.
void TMainForm::FinalFlush() {
    LoggingState& state = *Logging;
    const AtScopeExit emptyLists([&] {
        ForgetWorkBuffers(state);
        state.PendingRows.Clear();
    });
    // The rows made so far are written; a drain left unfinished goes on where it stopped.
    state.PendingRows.Clear();
    RowsFromWorkBuffers(NoBudget);
    ForgetWorkBuffers(state);
    TakeBacklog(state);
    RowsFromWorkBuffers(NoBudget);
    WritePendingRows();
    ShowScanCount();
}

void TMainForm::ProcessPendingBuffers() {
    App().ClearIdleHook();
    LoggingState& state = *Logging;
    bool unfinished = false;
    const AtScopeExit emptyLists([&] {
        state.PendingRows.Clear();
        if (!unfinished)
            ForgetWorkBuffers(state);
    });
    // WorkBuffers holds buffers between passes only while a drain is spread over several.
    if (state.WorkBuffers->empty()) {
        state.DrainCount = TakeBacklog(state);
        if (state.DrainCount > 0)
            NoteDeviceData();
        if (state.BehindMode > 0 && state.DrainCount > 1) {
            LogStatus("Behind By " + UIntToStr(state.DrainCount - 1));
            Beep();
        }
    }
    unfinished = !RowsFromWorkBuffers(DrainSliceBytes);
    WritePendingRows();
    ShowScanCount();
    // At the limit, or with no file to write to after a split could not open the next one.
    if (ScanLimitReached(state) || (StopButton->isEnabled() && !state.LogStream)) {
        PressStopButton();
        return;
    }
    if (HeldPastLimit(state)) {
        // As the behind monitor stops a run; the write error is already shown.
        state.RunFault = true;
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
        state.RunFault = true;
        PressStopButton();
        Beep();
    }
}

bool TMainForm::RowsFromWorkBuffers(std::size_t budget) {
    LoggingState& state = *Logging;
    const BufferList& buffers = *state.WorkBuffers;
    const auto logScan = [this] { LogScan(); };
    while (state.ResumeBuffer < buffers.size() && !ScanLimitReached(state)) {
        const auto rest =
            std::as_bytes(std::span(buffers[state.ResumeBuffer])).subspan(state.ResumeOffset);
        // The next file is opened only once a scan of it completes, so no file stays empty.
        if (SplitDue(state) && state.Scan.ScanFill + rest.size() / 2 >= ScanWords)
            SplitLogFile();
        std::size_t take = std::min(rest.size(), BytesBeforeBoundary(state));
        const bool sliced = take > budget;
        // An even cut keeps every word whole; a held scan carries over as between buffers.
        if (sliced)
            take = budget & ~std::size_t{1};
        state.RunScans += (state.Scan.ScanFill + static_cast<std::int64_t>(take / 2)) / ScanWords;
        FoldAndCut(state.Envelope, state.Scan, rest.first(take), logScan);
        budget -= take;
        state.ResumeOffset += take;
        if (state.ResumeOffset >= buffers[state.ResumeBuffer].size()) {
            ++state.ResumeBuffer;
            state.ResumeOffset = 0;
        }
        if (sliced)
            return false;
    }
    return true;
}

// Rows so far go to the file they belong to; the next file starts with the time of day of its
// first scan, while the time column's arithmetic goes on as in one file.
void TMainForm::SplitLogFile() {
    LoggingState& state = *Logging;
    WritePendingRows();
    state.PendingRows.Clear();
    CloseLogFile();
    ++state.FileNumber;
    state.FileFirstScan = state.RunScans;
    const std::string fileName = SplitFileName(state.FirstFileName, state.FileNumber);
    LogStatus("Logging to \"" + fileName + "\"" + kEllipsis);
    if (!OpenLogFile(fileName)) {
        state.RunFault = true;
        return;
    }
    std::array<char, 16> scratch;
    NextTimeText(state.Scan, scratch);
    // What the time column has added up to this scan: its increments drop only fractions.
    state.Scan.StartTimeText =
        TimeOfDayAfterStart(state, state.RunScans * 1000 / state.Scan.ScanHz);
    state.Scan.FirstScanPending = true;
}

void TMainForm::WritePendingRows() {
    LoggingState& state = *Logging;
    if (state.LogStream && (!state.PendingRows.Empty() || state.LogStream->HeldBytes() > 0))
        WriteToLog(state, state.PendingRows.Text(), state.PendingRows.RowCount());
}

void TMainForm::NoteDeviceData() {
    LoggingState& state = *Logging;
    state.LastDataAt = std::chrono::steady_clock::now();
    state.LastDataTime = std::chrono::system_clock::now();
    if (!state.DeviceSilent)
        return;
    state.DeviceSilent = false;
    LogStatus("Data from the device again at " + TimeOfDayText(state.LastDataTime) + ".");
    ArmSilenceTimer(state.SilenceLimit);
}

// A timer takes at most 2^31 - 1 ms; a longer wait is taken up again when it fires.
void TMainForm::ArmSilenceTimer(std::chrono::milliseconds wait) {
    silenceTimer_->start(
        std::min<std::chrono::milliseconds>(wait, std::chrono::milliseconds(INT32_MAX)));
}

void TMainForm::CheckDeviceSilence() {
    LoggingState& state = *Logging;
    if (!StopButton->isEnabled() || state.DeviceSilent)
        return;
    const auto quiet = std::chrono::steady_clock::now() - state.LastDataAt;
    if (quiet < state.SilenceLimit) {
        ArmSilenceTimer(std::chrono::ceil<std::chrono::milliseconds>(state.SilenceLimit - quiet));
        return;
    }
    state.DeviceSilent = true;
    LogStatus("No data from the device since " + TimeOfDayText(state.LastDataTime) + ".");
}

void TMainForm::ShowScanCount() {
    ScanState& scan = Logging->Scan;
    if (scan.ScanCount < 0)
        scan.ScanCount &= 0x7FFFFFFF;
    ScanCtLabel->setText(QString::number(scan.ScanCount));
}

void TMainForm::LogScan() {
    LoggingState& state = *Logging;
    if (!state.LogStream)
        return;
    if (const auto failure = LogScanRow(state.Scan, state.Volts, state.PendingRows))
        LogStatus(*failure);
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
