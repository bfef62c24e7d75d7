#include "BufferHandoff.h"

#include "MainForm.h"

#include <QCoreApplication>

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
    // Armed after the append and before the post: a drain already under way either took
    // this buffer or disarmed before this store, so no buffer waits with the hook disarmed.
    TApplication::Instance()->SetIdleHook(&state.DrainHook);
    // Qt takes ownership of the posted event.
    QCoreApplication::postEvent(state.NotifyWindow, new QEvent(WM_BUFFERS_READY));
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
