#include "BufferHandoff.h"

#include "InstrumentEvents.h"

#include <utility>

void AdcCallback(std::uint8_t* buffer, std::uint32_t size, std::uint32_t, std::uint32_t) {
    if (size == 0)
        return;
    LoggingState& state = *Logging;
    std::string copy(reinterpret_cast<const char*>(buffer), size);
    {
        std::lock_guard lock(state.BufferMutex);
        state.IncomingBuffers->push_back(std::move(copy));
    }
    // Woken after the append: a drain already under way either took this buffer or disarmed
    // before the wake armed it again, so no buffer waits with the drain disarmed.
    state.NotifyWindow->BuffersWaiting();
}

void SwapLists(BufferList*& a, BufferList*& b) {
    std::swap(a, b);
}

std::size_t TakeBacklog(LoggingState& state) {
    {
        std::lock_guard lock(state.BufferMutex);
        SwapLists(state.IncomingBuffers, state.WorkBuffers);
    }
    return state.WorkBuffers->size();
}
