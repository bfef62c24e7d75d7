// The state of logging runs that the instrument, the device library's callback and the drain
// share. One per instrument; the callback fills the one whose acquisition runs.
#pragma once

#include "AlarmWatch.h"
#include "CalcChannels.h"
#include "ChannelSetup.h"
#include "ClockFit.h"
#include "DeviceHandoff.h"
#include "PublishedLogger.h"
#include "RecordingRun.h"
#include "ScanRows.h"
#include "SharedRecording.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TInstrumentEvents;

// Delivered buffers, oldest first; each entry holds one buffer's bytes as delivered.
using BufferList = std::vector<std::string>;

// One device of a run of several: its hand-off, its clock fit and its own run with its files.
struct DeviceRun {
    std::int32_t Index = -1;
    std::uint32_t ProductId = 0;
    std::unique_ptr<DeviceHandoff> Handoff = std::make_unique<DeviceHandoff>();
    // Fed on the drain's thread from the stamps of the buffers it takes; outlives the run.
    std::unique_ptr<TClockFit> Clock;
    // The CSV texts of the device's described channels, null without; outlives the run.
    std::unique_ptr<QuantityText> Quantities;
    std::unique_ptr<TRecordingRun> Run;
    // The watch on the limits of the device's channels; null without limits.
    std::unique_ptr<TAlarmWatch> Alarms;
    // As LoggingState's for the one device: where a spread drain goes on, its buffers and when.
    BacklogCursor Resume;
    std::size_t DrainCount = 0;
    std::int64_t DrainTakenAtNs = 0;
    // The bytes the drain has taken so far: the scan each clock pair names.
    std::uint64_t TakenBytes = 0;
    // The last drain stopped where the deciding device of a trigger had not reached yet.
    bool Paced = false;
    // Acquisition started and not ended yet.
    bool Acquiring = false;
    // Taken out of the run (it fell silent): acquisition ended, its files closed.
    bool Out = false;
};

struct LoggingState {
    // The library's index of the device in use, -1 while none is held, and its product id.
    std::int32_t DeviceIndex = -1;
    std::uint32_t ProductId = 0;
    // The analog-input configuration block, built once and only read afterwards.
    std::vector<std::uint8_t> AdcConfig;

    // Guards IncomingBuffers: which list it names and that list's contents. Held only to
    // append one buffer or to swap the two list pointers.
    std::mutex BufferMutex;
    // The two lists; the pointers trade places so the drain takes the backlog without copying.
    std::array<BufferList, 2> BufferLists;
    BufferList* IncomingBuffers = &BufferLists[0];
    // The drain's backlog; user-interface thread only, empty between drains.
    BufferList* WorkBuffers = &BufferLists[1];
    // Where a drain spread over several idle passes goes on, the number of buffers that drain
    // took and when it took them (nanoseconds since 1970). User-interface thread only.
    BacklogCursor Resume;
    std::size_t DrainCount = 0;
    std::int64_t DrainTakenAtNs = 0;

    // The value texts under the regional decimal separator; rebuilt when it changes.
    VoltsText Volts;
    // The options of unattended runs, from the command line.
    RunSettings Settings;
    // What the channels of the next run measure, from SETUP=, Open Setup… or the Channels
    // dialog, and the setup's file ("" for none).
    ChannelSetup Channels;
    std::string SetupFile;
    // The log file a setup named, "" for none: while the run's log is this name, the run
    // appends only to a regular file that is a log already (RunSetup::GuardFiles).
    std::string SetupLog;
    // The described channels' CSV texts, built at Start for the run going on.
    std::unique_ptr<QuantityText> Quantities;
    // The calculated channels in force for the next runs: the setup's and the command line's.
    std::vector<CalcDefinition> Calculated;
    // Their evaluator for the run going on, built at Start; null without any. Declared before
    // the run, whose files read its values, so that it outlives them.
    std::unique_ptr<TCalcChannels> Calc;
    // The run going on, from Start until Stop has closed its files; null between runs and in a
    // run of several devices, whose runs are in Devices.
    std::unique_ptr<TRecordingRun> Run;
    // The recording the devices of a run of several share, when it logs to one; declared before
    // them, so that it outlives their runs.
    std::unique_ptr<TSharedRecording> SharedRecording;
    // The devices of a run of several, in their order (the first is the time base); empty
    // otherwise.
    std::vector<DeviceRun> Devices;
    // The watch on the alarm limits of the run going on; null without limits or a run.
    std::unique_ptr<TAlarmWatch> Alarms;
    // ALARM_COMMAND's program, "" for none.
    std::string AlarmCommand;

    // What the broker is told, from MQTT= on; null without one. Goes before the run's state.
    std::unique_ptr<TPublishedLogger> Publishing;

    // Who the callback wakes (the window, through the instrument's events); written before
    // acquisition starts, then only read.
    TInstrumentEvents* NotifyWindow = nullptr;
    // Item index of the behind monitor taken at Start: 0, 1, 2, or -1 for none.
    std::int32_t BehindMode = 0;
};

// The process's logging state, the one the device library's callback fills: the instrument's,
// null while there is none.
extern LoggingState* Logging;
