#include "Instrument.h"

#include "AlarmWatch.h"
#include "BufferHandoff.h"
#include "ClockFit.h"
#include "Condition.h"
#include "Convert.h"
#include "DeviceSelection.h"
#include "KELVOR.h"
#include "LogFileNames.h"
#include "LoggingState.h"
#include "PublishText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <span>
#include <utility>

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

// Bytes of delivered buffers one idle pass turns into rows (about 100,000 scans); a larger
// backlog is spread over several passes, so the window answers in between.
constexpr std::size_t DrainSliceBytes = 6'400'000;
constexpr std::size_t NoBudget = static_cast<std::size_t>(-1);

void ForgetWorkBuffers(LoggingState& state) {
    state.WorkBuffers->clear();
    state.Resume = {};
}

// A mark's text stays on the status line it makes: control characters become blanks.
std::string MarkText(std::string_view text) {
    std::string cleaned(text);
    for (char& c : cleaned)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    const std::size_t first = cleaned.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return cleaned.substr(first, cleaned.find_last_not_of(' ') - first + 1);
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

std::string ProgressLine(std::int64_t scans) {
    return "Logged " + IntToStr(scans) + " scans.";
}

TInstrument::TInstrument(TInstrumentEvents& events)
    : events_(events), state_(std::make_unique<LoggingState>()) {
    // Another instrument's acquisition may run; its callback keeps its own lists.
    if (!Logging)
        Logging = state_.get();
    BuildAdcConfig(state_->AdcConfig);
}

TInstrument::~TInstrument() {
    // No callback may outlive the lists it fills; nothing is monitored after the run.
    monitorWanted_ = false;
    Stop();
    EndMonitoring();
    StopPublishing();
    if (Logging == state_.get())
        Logging = nullptr;
    for (std::int32_t index = 0; index <= LastDeviceIndex; ++index)
        LetGoOfDevice(index, state_.get());
}

void TInstrument::SetState(InstrumentState state) {
    const InstrumentState before = std::exchange(session_, state);
    events_.StateChanged(state, before);
}

void TInstrument::SetBehindMode(std::int32_t mode) {
    state_->BehindMode = mode;
}

bool TInstrument::Start(std::int32_t rate, const std::string& fileName) {
    EndMonitoring();
    const bool started = StartRun(rate, fileName);
    // After the run, monitoring goes on at its rate.
    if (started)
        monitorRate_ = rate;
    else
        ResumeMonitoring();
    return started;
}

bool TInstrument::StartRun(std::int32_t rate, const std::string& fileName) {
    if (session_ != InstrumentState::Stopped)
        return false;
    if (rate < LowestRate) {
        Status("Scan rate " + IntToStr(rate) + " Hz is too low: the lowest is " +
               IntToStr(LowestRate) + " Hz.");
        return false;
    }
    const std::optional<std::uint32_t> bufferSize = BufferSizeFor(rate);
    if (!bufferSize) {
        Status("Scan rate " + IntToStr(rate) +
               " Hz is too high: its buffer would not fit in 32 bits.");
        return false;
    }
    // The trigger of several devices names their channels: it is checked once they are chosen.
    if (state_->Settings.Devices) {
        if (!RefuseForDevices())
            return false;
        return StartDeviceRuns(rate, *bufferSize, fileName);
    }
    // Checked against the channels and the rate of this run, before any device call.
    TriggerPlanReading trigger = MakeTriggerPlan(
        state_->Settings, DescribedColumns(state_->Channels), rate, {}, state_->Calculated);
    if (!trigger.Error.empty()) {
        Status(trigger.Error);
        return false;
    }
    if (!BuildCalculated(rate))
        return false;
    SetState(InstrumentState::Starting);
    if (!SelectDevice(*state_, [this](std::string_view line) { Status(line); })) {
        SetState(InstrumentState::Stopped);
        return false;
    }
    return StartLoggingRun(rate, *bufferSize, std::move(trigger.Plan), fileName);
}

RunSetup TInstrument::CommonRunSetup(std::int32_t rate, const std::string& fileName) {
    LoggingState& state = *state_;
    RunSetup setup{state.Settings,  rate,         state.DeviceIndex,
                   state.ProductId, &state.Volts, [this](std::string_view line) { Status(line); }};
    // A log named by a setup from elsewhere, unless the user typed a name of their own since.
    setup.GuardFiles = !state.SetupLog.empty() && fileName == state.SetupLog;
    setup.Calculated = state.Calc.get();
    if (state.Channels.DescribesChannels()) {
        setup.Columns = LoggedColumns(state.Channels);
        setup.Channels = setup.Columns;
        state.Quantities =
            std::make_unique<QuantityText>(setup.Columns, state.Volts.DecimalSeparator());
        setup.Quantities = state.Quantities.get();
    }
    // The broker hears whether the run waits for its trigger or logs a segment.
    setup.SegmentLogging = [this](bool logging, std::int64_t scan) {
        waiting_ = !logging;
        events_.SegmentLogging(logging, scan);
        if (state_->Publishing)
            state_->Publishing->SegmentLogging(logging);
    };
    // A reader of this process would keep the run's writer out of its file. A triggered run
    // opens its file again at each segment.
    setup.BeforeOpen = [this](const std::string& name) {
        if (std::find(runFiles_.begin(), runFiles_.end(), name) == runFiles_.end())
            runFiles_.push_back(name);
        events_.LetGoOfFile(name);
    };
    return setup;
}

bool TInstrument::StartLoggingRun(std::int32_t rate, std::uint32_t bufferSize,
                                  std::optional<TriggerPlan> trigger, const std::string& fileName) {
    LoggingState& state = *state_;
    RunSetup setup = CommonRunSetup(rate, fileName);
    const bool triggered = trigger.has_value();
    setup.Trigger = std::move(trigger);
    rate_ = rate;
    NoteRunForGlance(triggered ? 0 : RunScanLimit(state.Settings, rate), triggered, fileName);
    state.Run = std::make_unique<TRecordingRun>(std::move(setup));
    if (!state.Run->Open(fileName)) {
        state.Run.reset();
        LetGoOfRunFiles();
        SetState(InstrumentState::Stopped);
        return false;
    }
    StartAlarmWatch(rate);
    disk_.emplace(fileName, RunFileBytes(), std::chrono::steady_clock::now());
    // No acquisition runs now, so the list needs no lock.
    state.IncomingBuffers->clear();
    ForgetWorkBuffers(state);
    state.NotifyWindow = &events_;
    // The callback fills the lists of the instrument whose acquisition runs.
    Logging = &state;

    const std::uint32_t result =
        ADC_BulkContinuousCallbackStart(state.DeviceIndex, bufferSize, 4, 0, &AdcCallback);
    if (result != 0) {
        Status("Error " + UIntToStr(result) + "starting. " + kHotplug);
        StopAlarmWatch();
        disk_.reset();
        state.Run->Close();
        state.Run.reset();
        LetGoOfRunFiles();
        CloseDevice(state.DeviceIndex, &state);
        SetState(InstrumentState::Stopped);
        return false;
    }
    const auto startedAt = std::chrono::system_clock::now();
    startedSteady_ = std::chrono::steady_clock::now();
    state.Run->Begin(startedAt);
    startUnixNs_ = UnixNanoseconds(startedAt);
    if (state.Publishing) {
        PublishedRun published{fileName, rate, UnixNanoseconds(startedAt),
                               LoggedColumns(state.Channels), triggered};
        published.Calculated = state.Calc.get();
        // A triggered run's file holds only its segments' scans.
        if (triggered)
            published.LoggedScans = [this] { return state_->Run ? state_->Run->LoggedScans() : 0; };
        state.Publishing->RunStarted(std::move(published));
    }
    StartScanClock(rate, state.DeviceIndex, false);
    Status("Started at " + state.Run->StartTimeText() + ".");
    state.Run->StartWatching();
    state.Run->Device().Start(SilenceLimitFor(rate, bufferSize), std::chrono::steady_clock::now(),
                              startedAt);
    events_.LookForSilenceIn(state.Run->Device().Limit());
    SetState(InstrumentState::Running);
    return true;
}

// A fresh evaluator each run, so windows and integrals start empty; an expression the channels
// or the rate cannot serve refuses the run before any device call.
bool TInstrument::BuildCalculated(std::int32_t rate) {
    LoggingState& state = *state_;
    state.Calc.reset();
    if (state.Calculated.empty())
        return true;
    CalcCompilation compiled =
        CompileCalcChannels(state.Calculated, DescribedColumns(state.Channels), rate,
                            [this](const std::string& line) { Status(line); });
    if (compiled.Fault) {
        Status(CalcFaultLine(state.Calculated[compiled.Fault->Channel], *compiled.Fault));
        return false;
    }
    state.Calc = std::move(compiled.Channels);
    return true;
}

// The counter output is the scan clock; one retry, and the run goes on either way.
void TInstrument::StartScanClock(std::int32_t rate, std::int32_t index, bool named) {
    const auto say = [&](const std::string& line) {
        Status(named ? DeviceLine(index, line) : line);
    };
    double frequency = rate;
    std::uint32_t result = CTR_StartOutputFreq(index, 0, &frequency);
    if (result == 0)
        return;
    say("Error " + UIntToStr(result) + " from CTR_StartOutputFreq, trying again" + kEllipsis);
    result = CTR_StartOutputFreq(index, 0, &frequency);
    if (result != 0)
        say("Warning: error " + UIntToStr(result) + " from CTR_StartOutputFreq.");
}

void TInstrument::Stop() {
    if (session_ != InstrumentState::Running)
        return;
    SetState(InstrumentState::Stopping);
    LoggingState& state = *state_;
    if (!state.Devices.empty()) {
        StopDevices();
        return;
    }

    std::uint32_t ioStatus = 0;
    const std::uint32_t result = ADC_BulkContinuousEnd(state.DeviceIndex, &ioStatus);
    if (result != 0)
        Status("Error " + UIntToStr(result) + " stopping" + kEllipsis);
    else if (ioStatus != 0)
        Status("I/O error " + UIntToStr(ioStatus) + " had occurred during acquisition" + kEllipsis);
    if (result != 0 || ioStatus != 0)
        state.Run->MarkIncomplete();
    CloseDevice(state.DeviceIndex, &state);

    events_.LetMessagesRun();
    FinalFlush();
    // How many scans each calculated channel left empty is told once the last has been seen.
    if (state.Calc)
        for (const std::string& line : state.Calc->NonFiniteLines())
            Status(line);
    if (state.Publishing) {
        state.Publishing->RunEnded(state.Run->LoggedScans());
        // Drops while the broker is still away are told now, with the run they belong to.
        if (const auto dropped = state.Publishing->Publisher().DropLine())
            Status(*dropped);
    }
    // The last line is the run's too, so the files that keep status lines get it before closing.
    const std::string stopped = "Stopped at " + TimeOfDayText(GetLocalTime()) + ".";
    const bool complete = state.Run->Close(stopped);
    StopAlarmWatch();
    state.Run.reset();
    state.Calc.reset();
    disk_.reset();
    LetGoOfRunFiles();
    Status(stopped);
    SetState(InstrumentState::Stopped);
    events_.RunEnded(complete);
    ResumeMonitoring();
}

// No callback follows the end of acquisition, so what is queued now is the rest of the run:
// it goes into the file before the file closes, without the behind monitor.
void TInstrument::FinalFlush() {
    LoggingState& state = *state_;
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

void TInstrument::ProcessPendingBuffers() {
    if (monitor_) {
        DrainMonitor();
        return;
    }
    LoggingState& state = *state_;
    if (!state.Devices.empty()) {
        ProcessDeviceBuffers();
        return;
    }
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
            Status("Behind By " + UIntToStr(state.DrainCount - 1));
            events_.Beep();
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
        Stop();
        return;
    }
    if (state.Run->HeldPastLimit()) {
        // As the behind monitor stops a run; the write error is already shown.
        StopIncomplete();
        return;
    }
    if (unfinished) {
        // The rest waits until the messages that came meanwhile have been handled.
        events_.BuffersWaiting();
        return;
    }
    if (state.BehindMode > 1 && state.DrainCount > 4)
        StopIncomplete();
}

// A stop on a fault (data held too long, the behind monitor): every file of the run is left
// incomplete, and the user hears it.
void TInstrument::StopIncomplete() {
    if (state_->Run)
        state_->Run->MarkIncomplete();
    for (DeviceRun& device : state_->Devices)
        device.Run->MarkIncomplete();
    Stop();
    events_.Beep();
}

bool TInstrument::DrainWorkBuffers(std::size_t budget) {
    LoggingState& state = *state_;
    // The takers of every batch, in the order they take it: the calculated channels first, whose
    // values the live view's fold and the run's rows show; the live view's fold while the
    // batch's few kilobytes are still in the nearest cache, then the run writes it to its file
    // (with a trigger through its watch, which hands it only the segments), then the alarm watch
    // looks at each scan, so its events follow scans in the file; the fold per publish interval
    // comes last. Takers not in use this run are left out.
    TScanSink* const listed[] = {
        state.Calc.get(),
        liveFold_,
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

void TInstrument::SetMonitor(bool on, std::int32_t rate) {
    monitorWanted_ = on;
    monitorRate_ = rate;
    // Another rate takes a new start of the device.
    if (on && Monitoring() && rate != rate_)
        EndMonitoring();
    if (on)
        ResumeMonitoring();
    else
        EndMonitoring();
}

void TInstrument::ResumeMonitoring() {
    if (monitorWanted_ && session_ == InstrumentState::Stopped)
        BeginMonitoring(monitorRate_);
}

// The run's own device selection, hand-off and alarm watch, without a file; a start that
// fails turns monitoring off, so that a window shows it off.
bool TInstrument::BeginMonitoring(std::int32_t rate) {
    LoggingState& state = *state_;
    const auto fail = [this] {
        monitorWanted_ = false;
        SetState(InstrumentState::Stopped);
        return false;
    };
    const std::optional<std::uint32_t> bufferSize =
        rate >= LowestRate ? BufferSizeFor(rate) : std::nullopt;
    if (!bufferSize) {
        Status("Monitor: no scans at " + IntToStr(rate) + " Hz.");
        return fail();
    }
    // Calculated channels as a run has them, so that the live view and their alarms see them.
    if (!BuildCalculated(rate))
        return fail();
    if (!SelectDevice(state, [this](std::string_view line) { Status(line); })) {
        state.Calc.reset();
        return fail();
    }
    rate_ = rate;
    StartAlarmWatch(rate);
    monitor_.emplace();
    state.IncomingBuffers->clear();
    ForgetWorkBuffers(state);
    state.NotifyWindow = &events_;
    Logging = &state;
    const std::uint32_t result =
        ADC_BulkContinuousCallbackStart(state.DeviceIndex, *bufferSize, 4, 0, &AdcCallback);
    if (result != 0) {
        Status("Error " + UIntToStr(result) + "starting. " + kHotplug);
        monitor_.reset();
        StopAlarmWatch();
        state.Calc.reset();
        CloseDevice(state.DeviceIndex, &state);
        return fail();
    }
    startUnixNs_ = UnixNanoseconds(std::chrono::system_clock::now());
    StartScanClock(rate, state.DeviceIndex, false);
    Status("Monitoring at " + IntToStr(rate) + " Hz; nothing is written.");
    monitorDevice_ = std::make_unique<TDeviceWatch>();
    monitorDevice_->Start(SilenceLimitFor(rate, *bufferSize), std::chrono::steady_clock::now(),
                          std::chrono::system_clock::now());
    SetState(InstrumentState::Monitoring);
    events_.LookForSilenceIn(monitorDevice_->Limit());
    return true;
}

void TInstrument::NoteRunForGlance(std::int64_t scanLimit, bool triggered,
                                   const std::string& fileName) {
    scanLimit_ = scanLimit;
    waiting_ = triggered;
    logFile_ = fileName;
    diskLine_.clear();
}

std::chrono::system_clock::time_point TInstrument::ScanTime(std::int64_t scan) const {
    const std::int64_t ns =
        startUnixNs_ +
        (rate_ > 0 ? static_cast<std::int64_t>(static_cast<double>(scan) * 1e9 / rate_) : 0);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(ns)));
}

RunGlance TInstrument::Glance(const std::string& nextLogFile) const {
    RunGlance glance;
    const TRecordingRun* run = Run();
    if (session_ == InstrumentState::Monitoring)
        glance.State = GlanceState::Monitoring;
    else if (run && session_ == InstrumentState::Running)
        glance.State = waiting_ ? GlanceState::Waiting : GlanceState::Logging;
    const std::string& file = run ? logFile_ : nextLogFile;
    if (run && session_ == InstrumentState::Running) {
        glance.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - startedSteady_);
        // A triggered run's limit is each segment's: the time left of the one logged now.
        const std::optional<std::int64_t> end =
            scanLimit_ > 0 ? std::optional(scanLimit_) : run->SegmentEnd();
        if (end && rate_ > 0)
            glance.Remaining = std::chrono::milliseconds(
                std::max<std::int64_t>(*end - run->Scans(), 0) * 1000 / rate_);
        glance.DiskLine = diskLine_;
    }
    if (run) {
        glance.FileBytes = RunFileBytes();
    } else if (!file.empty()) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        if (!error)
            glance.FileBytes = size;
    }
    if (!file.empty())
        glance.FreeBytes = FreeBytesForFile(file);
    return glance;
}

void TInstrument::EndMonitoring() {
    if (session_ != InstrumentState::Monitoring)
        return;
    LoggingState& state = *state_;
    std::uint32_t ioStatus = 0;
    const std::uint32_t result = ADC_BulkContinuousEnd(state.DeviceIndex, &ioStatus);
    if (result != 0)
        Status("Error " + UIntToStr(result) + " stopping" + kEllipsis);
    CloseDevice(state.DeviceIndex, &state);
    // No callback follows: what is queued now is dropped with the monitor.
    state.IncomingBuffers->clear();
    ForgetWorkBuffers(state);
    monitor_.reset();
    monitorDevice_.reset();
    StopAlarmWatch();
    state.Calc.reset();
    Status("Monitoring ended.");
    SetState(InstrumentState::Stopped);
}

void TInstrument::DrainMonitor() {
    LoggingState& state = *state_;
    if (TakeBacklog(state) > 0)
        NoteDeviceData();
    // As a run's drain orders them: the calculated values before the fold and the watch that
    // read them.
    TScanSink* const listed[] = {state.Calc.get(), liveFold_, state.Alarms.get()};
    TScanSink* takers[std::size(listed)];
    std::size_t count = 0;
    for (TScanSink* taker : listed)
        if (taker)
            takers[count++] = taker;
    DrainForMonitor(*monitor_, *state.WorkBuffers,
                    UnixNanoseconds(std::chrono::system_clock::now()), std::span(takers, count));
    ForgetWorkBuffers(state);
}

void TInstrument::ShowScanCount() {
    if (const TRecordingRun* run = Run())
        events_.ScansLogged(ShownScanCount(run->LoggedScans()));
}

TDeviceWatch* TInstrument::DeviceWatch() {
    if (session_ == InstrumentState::Monitoring)
        return monitorDevice_.get();
    return state_->Run ? &state_->Run->Device() : nullptr;
}

void TInstrument::NoteDeviceData() {
    TDeviceWatch* device = DeviceWatch();
    if (!device)
        return;
    const bool wasSilent = device->Silent();
    if (const auto line =
            device->NoteData(std::chrono::steady_clock::now(), std::chrono::system_clock::now()))
        Status(*line);
    if (wasSilent)
        events_.LookForSilenceIn(device->Limit());
}

void TInstrument::CheckDeviceSilence() {
    if (!state_->Devices.empty()) {
        CheckDevicesSilence();
        return;
    }
    const bool running = session_ == InstrumentState::Running;
    TDeviceWatch* device = DeviceWatch();
    if (!(running || session_ == InstrumentState::Monitoring) || !device || device->Silent())
        return;
    if (running)
        CheckDiskSpace();
    const auto now = std::chrono::steady_clock::now();
    if (const auto line = device->Check(now))
        Status(*line);
    else
        events_.LookForSilenceIn(device->Wait(now));
}

std::uint64_t TInstrument::RunFileBytes() const {
    std::uint64_t bytes = 0;
    for (const std::string& file : runFiles_) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        if (!error)
            bytes += size;
    }
    return bytes;
}

void TInstrument::CheckDiskSpace() {
    if (!disk_)
        return;
    if (const auto line = disk_->Check(RunFileBytes(), std::chrono::steady_clock::now())) {
        diskLine_ = *line;
        Status(*line);
    }
}

void TInstrument::ReportProgress() {
    if (const TRecordingRun* run = Run())
        Status(ProgressLine(run->LoggedScans()));
}

void TInstrument::MakeMark(std::string_view text) {
    if (!Run())
        return;
    const std::string cleaned = MarkText(text);
    std::string line = "Mark " + std::to_string(++marks_) + " at " + TimeOfDayText(GetLocalTime());
    if (!cleaned.empty())
        line += ": " + cleaned;
    // At the last scan the drain has taken: the scans still queued came after the press.
    Status(line);
    events_.Marked(line);
}

void TInstrument::StartAlarmWatch(std::int32_t rate) {
    LoggingState& state = *state_;
    marks_ = 0;
    activeAlarms_.Clear();
    const std::vector<WatchedChannel> watched =
        WatchedChannels(DescribedColumns(state.Channels), ChannelAlarms(state.Channels));
    const bool calculatedLimits =
        std::any_of(state.Calculated.begin(), state.Calculated.end(),
                    [](const CalcDefinition& calc) { return calc.Alarm.Set(); });
    if (!watched.empty() || (state.Calc && calculatedLimits))
        state.Alarms = std::make_unique<TAlarmWatch>(
            watched, rate,
            [this](const AlarmChange& change) {
                activeAlarms_.Changed(change, ScanTime(change.Scan));
                StatusAt(change.Scan, change.Line);
                events_.AlarmChanged(change);
            },
            state.Calc.get());
}

void TInstrument::StopAlarmWatch() {
    state_->Alarms.reset();
    activeAlarms_.Clear();
}

void TInstrument::LetGoOfRunFiles() {
    for (const std::string& file : std::exchange(runFiles_, {}))
        events_.LetGoOfFile(file);
}

void TInstrument::Status(std::string_view line) {
    // Files that keep the run's status lines get each one; every device's, so marks go to all.
    for (TRecordingRun* run : Runs())
        run->NoteStatus(line);
    if (state_->Publishing)
        state_->Publishing->Event(line, UnixNanoseconds(std::chrono::system_clock::now()));
    events_.ShowStatus(line);
}

void TInstrument::StatusAt(std::int64_t scan, std::string_view line) {
    for (TRecordingRun* run : Runs())
        run->NoteStatusAt(scan, line);
    if (state_->Publishing)
        state_->Publishing->Event(line, UnixNanoseconds(std::chrono::system_clock::now()));
    events_.ShowStatus(line);
}

// A run of several devices shows the first device's run: its scans are the run's time base.
const TRecordingRun* TInstrument::Run() const {
    if (!state_->Devices.empty())
        return state_->Devices.front().Run.get();
    return state_->Run.get();
}

std::vector<TRecordingRun*> TInstrument::Runs() const {
    std::vector<TRecordingRun*> runs;
    if (state_->Run)
        runs.push_back(state_->Run.get());
    for (const DeviceRun& device : state_->Devices)
        if (device.Run && !device.Out)
            runs.push_back(device.Run.get());
    return runs;
}

const TAlarmWatch* TInstrument::Alarms() const {
    if (!state_->Devices.empty())
        return state_->Devices.front().Alarms.get();
    return state_->Alarms.get();
}

const VoltsText& TInstrument::Volts() const {
    return state_->Volts;
}

void TInstrument::SetDecimalSeparator(const std::string& separator) {
    state_->Volts = VoltsText(separator);
}

std::vector<ChosenDevice> TInstrument::AttachedDevices() const {
    if (session_ != InstrumentState::Stopped)
        return {};
    return ::AttachedDevices();
}

RunSettings& TInstrument::Settings() {
    return state_->Settings;
}

const ChannelSetup& TInstrument::Channels() const {
    return state_->Channels;
}

const std::string& TInstrument::SetupFile() const {
    return state_->SetupFile;
}

void TInstrument::TakeSetup(ChannelSetup setup, const std::string& fileName) {
    state_->Calculated = setup.Calculated;
    state_->Channels = std::move(setup);
    state_->SetupFile = fileName;
    RewatchWhileMonitoring();
}

void TInstrument::SetCalculated(std::vector<CalcDefinition> calcs) {
    state_->Calculated = std::move(calcs);
    RewatchWhileMonitoring();
}

// A run takes the channels at Start; monitoring watches them as they are set now.
void TInstrument::RewatchWhileMonitoring() {
    if (!Monitoring())
        return;
    StopAlarmWatch();
    BuildCalculated(rate_);
    StartAlarmWatch(rate_);
}

const TCalcValues* TInstrument::CalcValues() const {
    return state_->Calc.get();
}

const std::vector<CalcDefinition>& TInstrument::Calculated() const {
    return state_->Calculated;
}

void TInstrument::SetSetupLog(std::string fileName) {
    state_->SetupLog = std::move(fileName);
}

void TInstrument::TakeChannels(const ChannelSetup& setup) {
    state_->Channels.Channels = setup.Channels;
    RewatchWhileMonitoring();
}

std::string TInstrument::SetTrigger(const TriggerOptions& trigger, std::int32_t rate) {
    RunSettings settings = state_->Settings;
    settings.Trigger = trigger;
    const TriggerPlanReading plan =
        settings.Devices
            ? [&] {
                  DeviceTriggerReading devices = MakeDeviceTriggerPlan(
                      settings, ChoiceChannels(*settings.Devices,
                                     [&](std::int32_t index) {
                                         return DescribedColumns(
                                             DeviceSetup(state_->Channels, index));
                                     }), rate);
                  return TriggerPlanReading{std::move(devices.Plan), std::move(devices.Error)};
              }()
            : MakeTriggerPlan(settings, DescribedColumns(state_->Channels), rate, {},
                              state_->Calculated);
    if (!plan.Error.empty())
        return plan.Error;
    state_->Settings = std::move(settings);
    Status(plan.Plan ? "Trigger: " + ConditionText(plan.Plan->Trigger) + "."
                     : std::string("No trigger: runs log from Start."));
    return {};
}

void TInstrument::SetAlarmCommand(std::string program) {
    state_->AlarmCommand = std::move(program);
}

const std::string& TInstrument::AlarmCommand() const {
    return state_->AlarmCommand;
}

void TInstrument::StartPublishing(const MqttSettings& settings) {
    LoggingState& state = *state_;
    if (state.Publishing && state.Publishing->Settings() == settings)
        return;
    // The old connection says goodbye before the new one says hello.
    StopPublishing();
    PasswordReading password =
        ReadBrokerPassword(std::getenv("VESK_MQTT_PASSWORD"), settings.PasswordFile);
    if (!password.Error.empty())
        Status(password.Error);
    // Called on a network thread: it only wakes the thread that drives the instrument, as the
    // device's buffers do; the publisher's thread ends before the instrument does.
    auto wake = [this] { events_.NewsWaiting(); };
    state.Publishing = std::make_unique<TPublishedLogger>(
        PublisherSetup{settings, std::move(password.Password), std::move(wake)});
    if (state.Run && Running())
        Status("MQTT: the run going on is published from the next Start on.");
    TakePublishedNews();
}

void TInstrument::StopPublishing() {
    if (!state_->Publishing)
        return;
    // Taken out first, so that these lines are not offered to the connection they are about.
    const std::unique_ptr<TPublishedLogger> publishing = std::move(state_->Publishing);
    for (const std::string& line : publishing->Publisher().Close())
        Status(line);
}

const TPublishedLogger* TInstrument::Publishing() const {
    return state_->Publishing.get();
}

void TInstrument::TakePublishedNews() {
    if (!state_->Publishing)
        return;
    TMqttPublisher& publisher = state_->Publishing->Publisher();
    for (const std::string& line : publisher.TakeLines())
        Status(line);
    for (const std::string& command : publisher.TakeCommands())
        RemoteCommand(command);
}

// The buttons' own handlers, as a click would run them; anything else is one line. The text
// comes from the network: CommandText cuts it short and clears it before it shows.
void TInstrument::RemoteCommand(std::string_view command) {
    const std::string text = CommandText(command);
    if (text == "start") {
        events_.StartPressed();
    } else if (text == "stop") {
        events_.StopPressed();
    } else if (text.starts_with("mark ")) {
        MakeMark(std::string_view(text).substr(5));
    } else {
        Status("MQTT: unknown command \"" + text + "\".");
    }
}

// A run of several devices. Each device has a run of its own, fed from its own hand-off; the
// first device's scans are the run's time base, and every device's file places its scans on it
// through the two devices' clock fits.

namespace {

constexpr std::uint32_t NotConnected = 1167;

// A driven device's pre-trigger keeps a tenth of a second more: its drain waits for the
// deciding device's, so a trigger falls behind its last scan only as the fits move.
constexpr std::int32_t MarginDivisor = 10;

// Where `to` was, in its scans, at the instant `from` took its scan `scan`, on their clock fits;
// the same index while either has no pair yet.
double ScanAtSameInstant(const TClockFit& from, const TClockFit& to, std::int64_t scan) {
    const std::optional<TClockLine> fromLine = from.Line();
    const std::optional<TClockLine> toLine = to.Line();
    if (!fromLine || !toLine)
        return static_cast<double>(scan);
    return static_cast<double>(HostNsOfScan(*fromLine, scan) - toLine->ScanZeroNs) /
           toLine->NsPerScan;
}

// A device's file: its own CSV log, or the recording every device of the run writes a group of.
std::string DeviceFileOf(const std::string& fileName, std::int32_t index) {
    return IsRecordingFileName(fileName) ? fileName : DeviceFileName(fileName, index);
}

// "D2.V5" for a channel the setup does not name, so that the devices' columns differ.
std::vector<ChannelColumn> DeviceColumns(std::vector<ChannelColumn> columns, std::int32_t index) {
    for (ChannelColumn& column : columns)
        if (column.Name.empty())
            column.Name = "D" + IntToStr(index) + ".V" + IntToStr(column.Channel);
    return columns;
}

} // namespace

bool TInstrument::RefuseForDevices() {
    if (!state_->Calculated.empty()) {
        Status("Calculated channels cannot be used with several devices (DEVICES=) yet.");
        return false;
    }
    return true;
}

bool TInstrument::StartDeviceRuns(std::int32_t rate, std::uint32_t bufferSize,
                                  const std::string& fileName) {
    LoggingState& state = *state_;
    state.Calc.reset();
    SetState(InstrumentState::Starting);
    const std::vector<ChosenDevice> chosen =
        SelectDevices(*state.Settings.Devices, state.AdcConfig, &state,
                      [this](std::string_view line) { Status(line); });
    if (chosen.empty()) {
        SetState(InstrumentState::Stopped);
        return false;
    }
    for (const ChosenDevice& device : chosen) {
        DeviceRun& run = state.Devices.emplace_back();
        run.Index = device.Index;
        run.ProductId = device.ProductId;
        run.Clock = std::make_unique<TClockFit>(rate);
    }
    rate_ = rate;
    std::optional<TriggerPlan> trigger;
    if (!PlanDeviceTrigger(rate, trigger) || !OpenDeviceRuns(rate, fileName, trigger) ||
        !StartDeviceAcquisition(bufferSize)) {
        AbandonDeviceRuns();
        SetState(InstrumentState::Stopped);
        return false;
    }
    const auto startedAt = std::chrono::system_clock::now();
    startedSteady_ = std::chrono::steady_clock::now();
    for (DeviceRun& device : state.Devices)
        device.Run->Begin(startedAt);
    startUnixNs_ = UnixNanoseconds(startedAt);
    const bool triggered = trigger.has_value();
    NoteRunForGlance(triggered ? 0 : RunScanLimit(state.Settings, rate), triggered, fileName);
    if (state.Publishing)
        state.Publishing->RunStarted(PublishedDeviceRun(fileName, rate, startUnixNs_, triggered));
    // The scan clocks one after another, as close together as the library lets them be.
    for (const DeviceRun& device : state.Devices)
        StartScanClock(rate, device.Index, true);
    Status("Started at " + Run()->StartTimeText() + ".");
    for (DeviceRun& device : state.Devices)
        device.Run->StartWatching();
    const auto limit = SilenceLimitFor(rate, bufferSize);
    for (DeviceRun& device : state.Devices)
        device.Run->Device().Start(limit, std::chrono::steady_clock::now(), startedAt);
    events_.LookForSilenceIn(limit);
    SetState(InstrumentState::Running);
    return true;
}

// Each device's intervals at the common time of their last scan, through the two clock fits as
// its file places its scans; the first device's are its nominal times.
PublishedRun TInstrument::PublishedDeviceRun(const std::string& fileName, std::int32_t rate,
                                             std::int64_t startNs, bool triggered) const {
    const LoggingState& state = *state_;
    PublishedRun published{fileName, rate, startNs, {}, triggered};
    // A triggered run's file holds only its segments' scans.
    if (triggered)
        published.LoggedScans = [this] { return Run() ? Run()->LoggedScans() : 0; };
    const TClockFit* reference = state.Devices.front().Clock.get();
    for (const DeviceRun& device : state.Devices) {
        PublishedDevice& out = published.Devices.emplace_back();
        out.Index = device.Index;
        out.Columns = LoggedColumns(DeviceSetup(state.Channels, device.Index));
        if (&device == &state.Devices.front())
            continue;
        out.ScanNs = [own = device.Clock.get(), reference, rate,
                      startNs](std::int64_t scan) -> std::int64_t {
            const auto referenceLine = reference->Line();
            const auto ownLine = own->Line();
            if (!referenceLine || !ownLine)
                return NominalNs(startNs, scan, rate);
            return startNs +
                   std::llround(CommonSeconds(*referenceLine, rate, *ownLine, scan) * 1e9);
        };
    }
    return published;
}

std::vector<std::int32_t> TInstrument::DeviceIndices() const {
    std::vector<std::int32_t> indices;
    for (const DeviceRun& device : state_->Devices)
        indices.push_back(device.Index);
    return indices;
}

std::optional<double> TInstrument::DeviceSeconds(std::size_t position, std::uint64_t scan) const {
    const std::vector<DeviceRun>& devices = state_->Devices;
    if (position >= devices.size())
        return std::nullopt;
    const auto reference = devices.front().Clock->Line();
    const auto own = devices[position].Clock->Line();
    if (!reference || !own)
        return std::nullopt;
    return CommonSeconds(*reference, rate_, *own, static_cast<std::int64_t>(scan));
}

bool TInstrument::PlanDeviceTrigger(std::int32_t rate, std::optional<TriggerPlan>& plan) {
    LoggingState& state = *state_;
    triggerDevice_.reset();
    std::vector<DeviceChannels> devices;
    for (const DeviceRun& device : state.Devices)
        devices.push_back(
            {device.Index, DescribedColumns(DeviceSetup(state.Channels, device.Index))});
    DeviceTriggerReading reading = MakeDeviceTriggerPlan(state.Settings, devices, rate);
    if (!reading.Error.empty()) {
        Status(reading.Error);
        return false;
    }
    plan = std::move(reading.Plan);
    if (plan)
        triggerDevice_ = reading.Decider;
    return true;
}

void TInstrument::DriveDevices(bool begins, std::int64_t scan) {
    LoggingState& state = *state_;
    const DeviceRun& decider = state.Devices[*triggerDevice_];
    for (DeviceRun& device : state.Devices) {
        if (&device == &decider || device.Out)
            continue;
        const std::int64_t at =
            std::llround(ScanAtSameInstant(*decider.Clock, *device.Clock, scan));
        if (begins)
            device.Run->FireAt(at);
        else
            device.Run->EndAt(at);
    }
}

std::int64_t TInstrument::ScanCapOf(const DeviceRun& device) const {
    if (!triggerDevice_)
        return INT64_MAX;
    const DeviceRun& decider = state_->Devices[*triggerDevice_];
    if (&device == &decider || decider.Out || decider.Run->LimitReached())
        return INT64_MAX;
    const double at = ScanAtSameInstant(*decider.Clock, *device.Clock, decider.Run->Scans());
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(at)));
}

template <class Action> void TInstrument::EachDeviceDeciderFirst(Action action) {
    LoggingState& state = *state_;
    DeviceRun* decider = triggerDevice_ ? &state.Devices[*triggerDevice_] : nullptr;
    if (decider)
        action(*decider);
    for (DeviceRun& device : state.Devices)
        if (&device != decider)
            action(device);
}

bool TInstrument::OpenDeviceRuns(std::int32_t rate, const std::string& fileName,
                                 const std::optional<TriggerPlan>& trigger) {
    LoggingState& state = *state_;
    marks_ = 0;
    lastOpened_.clear();
    activeAlarms_.Clear();
    const TClockFit* reference = state.Devices.front().Clock.get();
    const RunSetup common = CommonRunSetup(rate, fileName);
    // The recorder of each device's file: a CSV log's own, or a group of the shared recording.
    state.SharedRecording = std::make_unique<TSharedRecording>();
    // Each device has texts of its own channels.
    state.Quantities.reset();
    for (std::size_t position = 0; position < state.Devices.size(); ++position) {
        DeviceRun& device = state.Devices[position];
        const ChannelSetup channels = DeviceSetup(state.Channels, device.Index);
        RunSetup setup = common;
        setup.DeviceIndex = device.Index;
        setup.ProductId = device.ProductId;
        setup.Columns = DeviceColumns(LoggedColumns(channels), device.Index);
        setup.Channels = {};
        setup.Quantities = nullptr;
        if (channels.DescribesChannels()) {
            setup.Channels = setup.Columns;
            device.Quantities =
                std::make_unique<QuantityText>(setup.Columns, state.Volts.DecimalSeparator());
            setup.Quantities = device.Quantities.get();
        }
        setup.OpenRecorder = state.SharedRecording->Maker();
        // The devices of a recording share its file: the user hears once where it logs.
        setup.Status = [this](std::string_view line) {
            if (line.starts_with("Logging to ") && line == std::exchange(lastOpened_, line))
                return;
            Status(line);
        };
        setup.Device = DeviceInRun{device.Index,         device.ProductId,   position,
                                   state.Devices.size(), device.Clock.get(), reference};
        if (trigger) {
            setup.Trigger = trigger;
            if (position == *triggerDevice_) {
                setup.TriggerDecided = [this](bool begins, std::int64_t scan) {
                    DriveDevices(begins, scan);
                };
            } else {
                setup.Trigger->Driven = true;
                setup.Trigger->MarginScans = rate / MarginDivisor + 1;
                // The deciding device says for the run whether it waits or logs.
                setup.SegmentLogging = {};
            }
        }
        device.Run = std::make_unique<TRecordingRun>(std::move(setup));
        const std::vector<WatchedChannel> watched = WatchedChannels(
            DeviceColumns(DescribedColumns(channels), device.Index), ChannelAlarms(channels));
        if (!watched.empty())
            device.Alarms =
                std::make_unique<TAlarmWatch>(watched, rate, [this](const AlarmChange& change) {
                    activeAlarms_.Changed(change, ScanTime(change.Scan));
                    StatusAt(change.Scan, change.Line);
                    events_.AlarmChanged(change);
                });
        if (!device.Run->Open(DeviceFileOf(fileName, device.Index)))
            return false;
    }
    disk_.emplace(fileName, RunFileBytes(), std::chrono::steady_clock::now());
    return true;
}

bool TInstrument::StartDeviceAcquisition(std::uint32_t bufferSize) {
    for (DeviceRun& device : state_->Devices) {
        device.Handoff->NotifyWindow = &events_;
        ConnectDeviceCallback(device.Index, device.Handoff.get());
        const std::uint32_t result = ADC_BulkContinuousCallbackStart(device.Index, bufferSize, 4, 0,
                                                                     DeviceCallback(device.Index));
        if (result != 0) {
            Status(
                DeviceLine(device.Index, "Error " + UIntToStr(result) + "starting. " + kHotplug));
            ConnectDeviceCallback(device.Index, nullptr);
            return false;
        }
        device.Acquiring = true;
    }
    return true;
}

void TInstrument::AbandonDeviceRuns() {
    LoggingState& state = *state_;
    for (DeviceRun& device : state.Devices) {
        if (device.Acquiring) {
            ADC_BulkContinuousEnd(device.Index, nullptr);
            ConnectDeviceCallback(device.Index, nullptr);
        }
        if (device.Run)
            device.Run->Close();
        CloseDevice(device.Index, &state);
    }
    state.Devices.clear();
    triggerDevice_.reset();
    state.SharedRecording.reset();
    disk_.reset();
    LetGoOfRunFiles();
}

// Pairs are added as the drain takes the buffers: each names the last whole scan the host had
// when the buffer's callback came.
void TInstrument::TakeDeviceBacklog(DeviceRun& device) {
    DeviceHandoff& handoff = *device.Handoff;
    const std::size_t kept = handoff.Work->size();
    device.DrainCount = ::TakeDeviceBacklog(handoff);
    device.DrainTakenAtNs = UnixNanoseconds(std::chrono::system_clock::now());
    for (std::size_t k = kept; k < handoff.Work->size(); ++k) {
        device.TakenBytes += (*handoff.Work)[k].size();
        const auto scans = static_cast<std::int64_t>(device.TakenBytes / 64);
        if (scans > 0)
            device.Clock->Add(scans - 1, (*handoff.WorkStamps)[k]);
    }
}

bool TInstrument::DrainDevice(DeviceRun& device, std::size_t budget, std::int64_t scanCap) {
    LoggingState& state = *state_;
    // Each device feeds its own live fold and its own fold of the broker, writes its own file and
    // has its own alarm watch.
    const auto position = static_cast<std::size_t>(&device - state.Devices.data());
    TScanSink* const listed[] = {
        position == 0                            ? liveFold_
        : position - 1 < deviceLiveFolds_.size() ? deviceLiveFolds_[position - 1]
                                                 : nullptr,
        device.Run.get(),
        device.Alarms.get(),
        state.Publishing ? state.Publishing->Fold(position) : nullptr,
    };
    TScanSink* takers[std::size(listed)];
    std::size_t count = 0;
    for (TScanSink* taker : listed)
        if (taker)
            takers[count++] = taker;
    return device.Run->Drain(*device.Handoff->Work, device.Resume, budget, device.DrainTakenAtNs,
                             std::span(takers, count), scanCap);
}

void TInstrument::ProcessDeviceBuffers() {
    LoggingState& state = *state_;
    bool unfinished = false;
    std::size_t behind = 0;
    for (DeviceRun& device : state.Devices) {
        if (device.Out)
            continue;
        if (device.Handoff->Work->empty() || device.Paced) {
            TakeDeviceBacklog(device);
            if (device.DrainCount > 0)
                if (const auto line = device.Run->Device().NoteData(
                        std::chrono::steady_clock::now(), std::chrono::system_clock::now()))
                    Status(DeviceLine(device.Index, *line));
            behind = std::max(behind, device.DrainCount);
        }
    }
    if (state.BehindMode > 0 && behind > 1) {
        Status("Behind By " + UIntToStr(behind - 1));
        events_.Beep();
    }
    bool limitReached = true;
    bool broken = false;
    bool heldPastLimit = false;
    // The devices share one pass's slice, so that the window answers as often as with one.
    const auto active = static_cast<std::size_t>(std::count_if(
        state.Devices.begin(), state.Devices.end(), [](const DeviceRun& d) { return !d.Out; }));
    const std::size_t budget =
        std::max<std::size_t>(DrainSliceBytes / std::max<std::size_t>(active, 1), 64 * 1024);
    EachDeviceDeciderFirst([&](DeviceRun& device) {
        if (device.Out)
            return;
        const std::int64_t cap = ScanCapOf(device);
        const bool done = DrainDevice(device, budget, cap);
        // A drain that waits for the deciding device is not behind: it goes on after its next.
        device.Paced = !done && device.Run->Scans() >= cap;
        if (done) {
            device.Handoff->Work->clear();
            device.Handoff->WorkStamps->clear();
            device.Resume = {};
        }
        unfinished = unfinished || (!done && !device.Paced);
        device.Run->Flush();
        limitReached = limitReached && device.Run->LimitReached();
        broken = broken || device.Run->Broken();
        heldPastLimit = heldPastLimit || device.Run->HeldPastLimit();
    });
    ShowScanCount();
    // A run of several devices ends at its limit, or its last segment, once every device still
    // in has reached it.
    if ((limitReached && (triggerDevice_ || RunScanLimit(state.Settings, rate_) > 0)) || broken) {
        Stop();
        return;
    }
    if (heldPastLimit) {
        StopIncomplete();
        return;
    }
    if (unfinished) {
        events_.BuffersWaiting();
        return;
    }
    if (state.BehindMode > 1 && behind > 4)
        StopIncomplete();
}

bool TInstrument::EndDeviceAcquisition(DeviceRun& device) {
    if (!std::exchange(device.Acquiring, false))
        return true;
    std::uint32_t ioStatus = 0;
    const std::uint32_t result = ADC_BulkContinuousEnd(device.Index, &ioStatus);
    ConnectDeviceCallback(device.Index, nullptr);
    if (result != 0)
        Status(DeviceLine(device.Index, "Error " + UIntToStr(result) + " stopping" + kEllipsis));
    else if (ioStatus != 0)
        Status(DeviceLine(device.Index, "I/O error " + UIntToStr(ioStatus) +
                                            " had occurred during acquisition" + kEllipsis));
    const bool ended = result == 0 && ioStatus == 0;
    if (!ended)
        device.Run->MarkIncomplete();
    CloseDevice(device.Index, state_.get());
    return ended;
}

// No callback follows the end of the device's acquisition: what is queued is the rest of it.
void TInstrument::FinalFlushDevice(DeviceRun& device) {
    DeviceHandoff& handoff = *device.Handoff;
    DrainDevice(device, NoBudget);
    handoff.Work->clear();
    handoff.WorkStamps->clear();
    device.Resume = {};
    TakeDeviceBacklog(device);
    DrainDevice(device, NoBudget);
    handoff.Work->clear();
    handoff.WorkStamps->clear();
    device.Run->Flush();
}

void TInstrument::TakeOutDevice(DeviceRun& device, std::string_view silentLine) {
    std::uint32_t ioStatus = 0;
    const std::uint32_t result = ADC_BulkContinuousEnd(device.Index, &ioStatus);
    device.Acquiring = false;
    ConnectDeviceCallback(device.Index, nullptr);
    std::string line(silentLine);
    if (!line.empty() && line.back() == '.')
        line.pop_back();
    line += result == NotConnected ? ": it is not connected any more"
            : result != 0          ? ": error " + UIntToStr(result) + " ending its acquisition"
                                   : std::string(": its acquisition is ended");
    Status(DeviceLine(device.Index, line + "; its file is closed, the other devices go on."));
    CloseDevice(device.Index, state_.get());
    FinalFlushDevice(device);
    device.Run->MarkIncomplete();
    device.Run->Close();
    device.Out = true;
}

void TInstrument::CheckDevicesSilence() {
    LoggingState& state = *state_;
    if (session_ != InstrumentState::Running)
        return;
    CheckDiskSpace();
    const auto now = std::chrono::steady_clock::now();
    for (DeviceRun& device : state.Devices)
        if (!device.Out)
            if (const auto line = device.Run->Device().Check(now))
                TakeOutDevice(device, *line);
    std::optional<std::chrono::milliseconds> wait;
    for (const DeviceRun& device : state.Devices)
        if (!device.Out)
            wait = std::min(wait.value_or(device.Run->Device().Wait(now)),
                            device.Run->Device().Wait(now));
    // With every device out, nothing is left to log.
    if (!wait) {
        Stop();
        return;
    }
    events_.LookForSilenceIn(*wait);
}

void TInstrument::StopDevices() {
    LoggingState& state = *state_;
    for (DeviceRun& device : state.Devices)
        if (!device.Out)
            EndDeviceAcquisition(device);
    events_.LetMessagesRun();
    bool complete = true;
    EachDeviceDeciderFirst([&](DeviceRun& device) {
        if (!device.Out)
            FinalFlushDevice(device);
    });
    ShowScanCount();
    if (state.Publishing) {
        state.Publishing->RunEnded(Run()->LoggedScans());
        if (const auto dropped = state.Publishing->Publisher().DropLine())
            Status(*dropped);
    }
    const std::string stopped = "Stopped at " + TimeOfDayText(GetLocalTime()) + ".";
    for (DeviceRun& device : state.Devices) {
        if (!device.Out)
            complete = device.Run->Close(stopped) && complete;
        else
            complete = false;
    }
    state.Devices.clear();
    triggerDevice_.reset();
    state.SharedRecording.reset();
    activeAlarms_.Clear();
    disk_.reset();
    LetGoOfRunFiles();
    Status(stopped);
    SetState(InstrumentState::Stopped);
    events_.RunEnded(complete);
    ResumeMonitoring();
}
