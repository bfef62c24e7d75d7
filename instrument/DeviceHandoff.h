// The hand-off of one device of a run of several: the library's callback names no device, so
// each index has a callback of its own, which queues the buffer with the host time it came at
// under that device's mutex.
#pragma once

#include "KELVOR.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TInstrumentEvents;

struct DeviceHandoff {
    // Guards the incoming lists: which ones they are and their contents.
    std::mutex Mutex;
    // A buffer's bytes as delivered and the steady clock's nanoseconds when its callback came,
    // entry by entry; the pointers trade places so the drain takes the backlog without copying.
    std::array<std::vector<std::string>, 2> Lists;
    std::array<std::vector<std::int64_t>, 2> Stamps;
    std::vector<std::string>* Incoming = &Lists[0];
    std::vector<std::int64_t>* IncomingStamps = &Stamps[0];
    // The drain's backlog; the drain's thread only.
    std::vector<std::string>* Work = &Lists[1];
    std::vector<std::int64_t>* WorkStamps = &Stamps[1];
    // Who the callback wakes; set before acquisition starts, then only read.
    TInstrumentEvents* NotifyWindow = nullptr;
};

// The callback of device `index` (0 to 31), which fills the hand-off given to it.
KELVOR_AdcCallback DeviceCallback(std::int32_t index);
// Points index's callback at `handoff` before acquisition starts; null once it has ended.
void ConnectDeviceCallback(std::int32_t index, DeviceHandoff* handoff);

// Moves every queued buffer and its stamp to the end of the work lists; how many.
std::size_t TakeDeviceBacklog(DeviceHandoff& handoff);
