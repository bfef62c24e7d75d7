// The logging session without a widget: the device, the run going on, the setup in force, the
// alarm watch, the publisher and the status lines. Driven by plain calls (Start, Stop, the drain
// pass, Mark, the setup, remote commands) on one thread; it tells what happened through
// TInstrumentEvents, which the main window implements and a test can too.
#pragma once

#include "ChannelSetup.h"
#include "DeviceSelection.h"
#include "DiskSpaceWatch.h"
#include "InstrumentEvents.h"
#include "MonitorCut.h"
#include "RunGlance.h"
#include "ScanAccounting.h"
#include "TriggerWatch.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TAlarmWatch;
class TCalcValues;
class TDeviceWatch;
struct DeviceRun;
struct LoggingState;
struct RunSetup;
class TPublishedLogger;
struct PublishedRun;
class TRecordingRun;
class TScanSink;
class VoltsText;
struct MqttSettings;

// Slower scan rates are refused at Start: at 0 no time passes between scans, below it none come.
inline constexpr std::int32_t LowestRate = 1;

// Bytes per buffer at `rate` scans per second: 512 × max(1, rate / 16 rounded half to even);
// nothing when that does not fit in 32 bits.
std::optional<std::uint32_t> BufferSizeFor(std::int32_t rate);

// How long a run waits for a buffer before saying the device is silent: 5 seconds or ten
// buffer periods of bufferSize / 64 scans at `rate`, whichever is longer.
std::chrono::milliseconds SilenceLimitFor(std::int32_t rate, std::uint32_t bufferSize);

// "Logged N scans.", as a headless run reports its progress.
std::string ProgressLine(std::int64_t scans);

// One per process: it owns the logging state the device library's callback fills.
class TInstrument {
public:
    explicit TInstrument(TInstrumentEvents& events);
    // A run still going on is stopped first; publishing ends with its lines.
    ~TInstrument();
    TInstrument(const TInstrument&) = delete;
    TInstrument& operator=(const TInstrument&) = delete;

    InstrumentState State() const { return session_; }
    bool Running() const { return session_ == InstrumentState::Running; }
    bool Monitoring() const { return session_ == InstrumentState::Monitoring; }

    // The behind monitor's choice for the next Start: 0, 1, 2, or -1 for none.
    void SetBehindMode(std::int32_t mode);
    // Selects the device, opens `fileName` and starts acquisition at `rate`; false after the
    // status lines that say why no run started. Monitoring ends first and comes back after
    // the run, or when no run started.
    bool Start(std::int32_t rate, const std::string& fileName);
    // Monitor on: the device runs at `rate` while no run does, its scans going only to the live
    // fold and the alarm watch; again at another rate starts it anew. Off ends it. On during a
    // run, monitoring begins at its Stop.
    void SetMonitor(bool on, std::int32_t rate);
    // Whether monitoring is wanted between runs (a failed start turns it off).
    bool MonitorWanted() const { return monitorWanted_; }
    // Ends acquisition, writes every delivered scan, closes the files; nothing without a run.
    void Stop();
    // The idle pass: takes the waiting buffers and hands them to the run (the loop has disarmed
    // it already); may stop the run at its limit or on falling behind.
    void ProcessPendingBuffers();
    // Looked at once LookForSilenceIn's wait is over, while a run goes on or the device is
    // monitored; a run's log disk is looked at too.
    void CheckDeviceSilence();
    // Whether the device running now has fallen silent: the run's watch, or the monitor's; none
    // when the device is not running.
    TDeviceWatch* DeviceWatch();
    // "Logged N scans." during a run.
    void ReportProgress();
    // Marks the run's present scan: "Mark N at H:MM:SS.mmm: TEXT". Nothing without a run.
    void MakeMark(std::string_view text);

    // A status line: kept by the run's files, told to the broker, shown.
    void Status(std::string_view line);
    // The same for a line that belongs to the run's scan `scan`.
    void StatusAt(std::int64_t scan, std::string_view line);

    // The live view's fold, a taker of every batch after the calculated channels; null for none.
    void SetLiveFold(TScanSink* fold) { liveFold_ = fold; }
    // The live folds of a run's devices after the first, in their order; empty for none.
    void SetDeviceLiveFolds(std::vector<TScanSink*> folds) { deviceLiveFolds_ = std::move(folds); }
    // The devices of a run of several, in their order (the first's time is the common time);
    // empty otherwise.
    std::vector<std::int32_t> DeviceIndices() const;
    // Scan `scan` of the device at `position` on the common time, in seconds since the first
    // device's scan 0, by the two clock fits; none before they have pairs or after the run.
    std::optional<double> DeviceSeconds(std::size_t position, std::uint64_t scan) const;
    // The run's calculated channels, which take each batch before the live fold; null between
    // runs and in a run without them.
    const TCalcValues* CalcValues() const;
    // The run going on (from Start until Stop has closed its files) and its rate; null between.
    const TRecordingRun* Run() const;
    std::int32_t Rate() const { return rate_; }
    // When the run's acquisition started, nanoseconds since 1970.
    std::int64_t StartUnixNs() const { return startUnixNs_; }
    const TAlarmWatch* Alarms() const;
    // The run at a glance now; between runs of `nextLogFile`, the log the next Start would use.
    RunGlance Glance(const std::string& nextLogFile) const;
    // The alarms going on in the run or while monitoring; seen once acknowledged.
    const TActiveAlarms& ActiveAlarms() const { return activeAlarms_; }
    void AcknowledgeAlarms() { activeAlarms_.Acknowledge(); }

    // The value texts under the regional decimal separator; their readers keep a reference.
    const VoltsText& Volts() const;
    void SetDecimalSeparator(const std::string& separator);

    // The devices attached now, each with its index and product id, for a choice of several;
    // none while a run goes on, which holds its devices.
    std::vector<ChosenDevice> AttachedDevices() const;

    // The options of the next runs.
    RunSettings& Settings();
    const ChannelSetup& Channels() const;
    const std::string& SetupFile() const;
    // The setup's channels for the next Start, and the file it came from.
    void TakeSetup(ChannelSetup setup, const std::string& fileName);
    // The calculated channels of the next runs, in place of the setup's (a setup's with the
    // command line's).
    void SetCalculated(std::vector<CalcDefinition> calcs);
    const std::vector<CalcDefinition>& Calculated() const;
    // The log a setup from elsewhere named ("" for none): a run logging to it appends only to
    // a regular file that is a log already.
    void SetSetupLog(std::string fileName);
    // Only the channels, as the Channels dialog sets them. While monitoring, these three take
    // effect at once: the alarms and the calculated channels are watched anew.
    void TakeChannels(const ChannelSetup& setup);
    // The trigger of the next runs, checked against the channels and `rate`: "" and one status
    // line when taken, otherwise the line that says why not.
    std::string SetTrigger(const TriggerOptions& trigger, std::int32_t rate);
    // ALARM_COMMAND's program for the next runs, "" for none.
    void SetAlarmCommand(std::string program);
    const std::string& AlarmCommand() const;

    // Connects to the broker of `settings`, unless connected to it already.
    void StartPublishing(const MqttSettings& settings);
    // Closes the connection, with the lines for data that never reached the broker.
    void StopPublishing();
    const TPublishedLogger* Publishing() const;
    // The publisher's lines shown and its commands run.
    void TakePublishedNews();
    // "start", "stop", "mark TEXT"; anything else is one line. The text comes from the network.
    void RemoteCommand(std::string_view command);

private:
    void SetState(InstrumentState state);
    // What every run of this Start shares: the settings, rate, channels and the hooks.
    RunSetup CommonRunSetup(std::int32_t rate, const std::string& fileName);
    bool StartRun(std::int32_t rate, const std::string& fileName);
    bool BeginMonitoring(std::int32_t rate);
    void EndMonitoring();
    // Monitoring again when it is wanted and nothing else runs.
    void ResumeMonitoring();
    void DrainMonitor();
    void RewatchWhileMonitoring();
    void NoteRunForGlance(std::int64_t scanLimit, bool triggered, const std::string& fileName);
    // When the scan `scan` of the run or the monitor was taken, by the rate since its start.
    std::chrono::system_clock::time_point ScanTime(std::int64_t scan) const;
    bool StartLoggingRun(std::int32_t rate, std::uint32_t bufferSize,
                         std::optional<TriggerPlan> trigger, const std::string& fileName);
    // A run of several devices (DEVICES=): one device run each, started all or none.
    bool RefuseForDevices();
    bool StartDeviceRuns(std::int32_t rate, std::uint32_t bufferSize, const std::string& fileName);
    bool OpenDeviceRuns(std::int32_t rate, const std::string& fileName,
                        const std::optional<TriggerPlan>& trigger);
    // The trigger of a run of several devices checked against the devices chosen; false after
    // the line that says why it cannot be used.
    bool PlanDeviceTrigger(std::int32_t rate, std::optional<TriggerPlan>& plan);
    // The deciding device's segment begins (ends) at its scan `scan`: every other device's at
    // its own scan nearest that instant.
    void DriveDevices(bool begins, std::int64_t scan);
    // Scans of `device` from this index on wait until the deciding device has drained the
    // scans of their instant.
    std::int64_t ScanCapOf(const DeviceRun& device) const;
    PublishedRun PublishedDeviceRun(const std::string& fileName, std::int32_t rate,
                                    std::int64_t startNs, bool triggered) const;
    bool StartDeviceAcquisition(std::uint32_t bufferSize);
    // Every device released and every run of several closed without a word after a failed Start.
    void AbandonDeviceRuns();
    void ProcessDeviceBuffers();
    void TakeDeviceBacklog(DeviceRun& device);
    bool DrainDevice(DeviceRun& device, std::size_t budget, std::int64_t scanCap = INT64_MAX);
    // The deciding device first, so that the others' scans of an instant follow its decision.
    template <class Action> void EachDeviceDeciderFirst(Action action);
    void FinalFlushDevice(DeviceRun& device);
    // Ends the device's acquisition; false after the line that says it failed.
    bool EndDeviceAcquisition(DeviceRun& device);
    // A device that fell silent: its acquisition ended, its files closed, the others go on.
    void TakeOutDevice(DeviceRun& device, std::string_view silentLine);
    void CheckDevicesSilence();
    void StopDevices();
    // The runs going on: the one device's, or each device's of several that is still in.
    std::vector<TRecordingRun*> Runs() const;
    bool BuildCalculated(std::int32_t rate);
    // The scan clock of device `index`; with `named` its lines say which device.
    void StartScanClock(std::int32_t rate, std::int32_t index, bool named);
    // Hands WorkBuffers to the run from where the last pass stopped, at most `budget` bytes;
    // true once every buffer is done.
    bool DrainWorkBuffers(std::size_t budget);
    void FinalFlush();
    void StopIncomplete();
    void ShowScanCount();
    // The drain took buffers: the device is delivering, or delivering again.
    void NoteDeviceData();
    void StartAlarmWatch(std::int32_t rate);
    void StopAlarmWatch();
    // A window that took a run's file up again while the run wrote it lets go of it.
    void LetGoOfRunFiles();
    // The bytes of every file the run has opened.
    std::uint64_t RunFileBytes() const;
    void CheckDiskSpace();

    TInstrumentEvents& events_;
    std::unique_ptr<LoggingState> state_;
    InstrumentState session_ = InstrumentState::Stopped;
    TScanSink* liveFold_ = nullptr;
    std::vector<TScanSink*> deviceLiveFolds_;
    std::int32_t rate_ = 0;
    std::int64_t startUnixNs_ = 0;
    // The files the run going on has opened.
    std::vector<std::string> runFiles_;
    std::optional<TDiskSpaceWatch> disk_;
    // Marks made in the run going on.
    std::int32_t marks_ = 0;
    bool monitorWanted_ = false;
    std::int32_t monitorRate_ = 0;
    // The scans cut while monitoring; empty otherwise.
    std::optional<MonitorCut> monitor_;
    // The silence watch while monitoring, as a run has its own.
    std::unique_ptr<TDeviceWatch> monitorDevice_;
    // What the run at a glance tells: the alarms going on, whether a triggered run waits, the
    // run's first file, its scan limit (0: none), when it began and the disk check's last line.
    TActiveAlarms activeAlarms_;
    bool waiting_ = false;
    std::string logFile_;
    std::int64_t scanLimit_ = 0;
    std::chrono::steady_clock::time_point startedSteady_{};
    std::string diskLine_;
    // The last "Logging to" line a device run of a run of several devices said.
    std::string lastOpened_;
    // In a triggered run of several devices, the place of the device whose channel the trigger
    // names.
    std::optional<std::size_t> triggerDevice_;
};
