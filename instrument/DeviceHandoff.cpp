/*
 * Carries each device's buffers from the library's thread to the thread that drains them. A
 * template makes one callback per index, and each looks up its hand-off in a shared table of
 * atomic pointers. The hand-off has to be filled in and connected before acquisition starts, since
 * a callback that finds null drops its buffer.
 */
#include "DeviceHandoff.h"

#include "InstrumentEvents.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <utility>

namespace {

constexpr std::size_t CallbackCount = 32;

std::array<std::atomic<DeviceHandoff*>, CallbackCount> handoffs{};

template <std::size_t Index>
void CallbackOf(std::uint8_t* buffer, std::uint32_t size, std::uint32_t, std::uint32_t) {
    // Stamped first, so that the time is as near to the buffer's arrival as it can be.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    // Acquire pairs with the release store in ConnectDeviceCallback, so fields set before
    // connecting, such as NotifyWindow, are seen here.
    DeviceHandoff* const handoff = handoffs[Index].load(std::memory_order_acquire);
    if (size == 0 || !handoff)
        return;
    std::string copy(reinterpret_cast<const char*>(buffer), size);
    {
        std::lock_guard lock(handoff->Mutex);
        handoff->Incoming->push_back(std::move(copy));
        // Pushed under the same lock as the bytes, so entry k of both lists belongs to one buffer.
        handoff->IncomingStamps->push_back(now);
    }
    handoff->NotifyWindow->BuffersWaiting();
}

template <std::size_t... Index>
constexpr std::array<KELVOR_AdcCallback, CallbackCount>
MakeCallbacks(std::index_sequence<Index...>) {
    return {&CallbackOf<Index>...};
}

constexpr std::array<KELVOR_AdcCallback, CallbackCount> callbacks =
    MakeCallbacks(std::make_index_sequence<CallbackCount>{});

} // namespace

KELVOR_AdcCallback DeviceCallback(std::int32_t index) {
    // A negative index turns into a huge unsigned one, so at() throws for it too.
    return callbacks.at(static_cast<std::size_t>(index));
}

void ConnectDeviceCallback(std::int32_t index, DeviceHandoff* handoff) {
    handoffs.at(static_cast<std::size_t>(index)).store(handoff, std::memory_order_release);
}

std::size_t TakeDeviceBacklog(DeviceHandoff& handoff) {
    std::lock_guard lock(handoff.Mutex);
    if (handoff.Work->empty()) {
        std::swap(handoff.Incoming, handoff.Work);
        std::swap(handoff.IncomingStamps, handoff.WorkStamps);
        // Counts only new buffers: with 3 kept and 2 incoming, Work ends with 5 and the result is
        // 2.
        return handoff.Work->size();
    }
    // A drain that waits for another device keeps its backlog: the new buffers go after it.
    const std::size_t count = handoff.Incoming->size();
    std::move(handoff.Incoming->begin(), handoff.Incoming->end(),
              std::back_inserter(*handoff.Work));
    handoff.WorkStamps->insert(handoff.WorkStamps->end(), handoff.IncomingStamps->begin(),
                               handoff.IncomingStamps->end());
    // Moving leaves the emptied strings in the list, and they would be handed over again without
    // this.
    handoff.Incoming->clear();
    handoff.IncomingStamps->clear();
    return count;
}
