// What the instrument tells whoever shows it (the main window; a test; a program without a
// window): one small interface, so that the logging session knows no widget.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

struct AlarmChange;

// Where the logging session is: Start selects and opens before acquisition runs, Stop ends
// acquisition and closes the files before the session is stopped again. Monitoring: the device
// runs for the live view and the alarm watch, and nothing is written.
enum class InstrumentState { Stopped, Starting, Running, Stopping, Monitoring };

class TInstrumentEvents {
public:
    // Called on other threads (the device library's, the publisher's): they may only arm the
    // drain or wake the loop that calls back, never touch a widget.
    //
    // Buffers wait: arm the idle pass that calls TInstrument::ProcessPendingBuffers and wake
    // the loop.
    virtual void BuffersWaiting() = 0;
    // The publisher has lines or commands: TInstrument::TakePublishedNews soon, on this thread.
    virtual void NewsWaiting() = 0;

    // The rest on the thread that drives the instrument.
    //
    // A status line to show (the run and the broker have it already).
    virtual void ShowStatus(std::string_view line) = 0;
    virtual void StateChanged(InstrumentState now, InstrumentState before) = 0;
    // The run's count of logged scans, as the window shows it.
    virtual void ScansLogged(std::int32_t shown) = 0;
    // A run has ended, after its last status line: `complete` when ended by Stop, a signal or
    // its limit with every scan written.
    virtual void RunEnded(bool complete) = 0;
    // A channel's alarm changed; its status line is shown already.
    virtual void AlarmChanged(const AlarmChange& change) = 0;
    // A mark was made; its status line `line` is shown already.
    virtual void Marked(std::string_view line) = 0;
    // A triggered run's segment began (`logging`) or ended with the run waiting again, at the
    // run's scan `scan`.
    virtual void SegmentLogging(bool logging, std::int64_t scan) = 0;
    // The run opens `fileName` next, or is done with it: readers of this process let go of it.
    virtual void LetGoOfFile(const std::string& fileName) = 0;
    // A remote command presses Start or Stop, as a click would.
    virtual void StartPressed() = 0;
    virtual void StopPressed() = 0;
    // Stop has ended acquisition: the messages waiting now are handled before the last drain.
    virtual void LetMessagesRun() = 0;
    // TInstrument::CheckDeviceSilence is wanted after `wait`, instead of any earlier wish.
    virtual void LookForSilenceIn(std::chrono::milliseconds wait) = 0;
    // Falling behind or a stop on a fault.
    virtual void Beep() = 0;

protected:
    ~TInstrumentEvents() = default;
};
