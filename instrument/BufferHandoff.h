// Where the device library's thread meets the user-interface thread: the callback queues
// each delivered buffer under BufferMutex, and the drain takes the whole backlog at once.
#pragma once

#include "LoggingState.h"

#include <cstddef>
#include <cstdint>

extern "C" {
// Runs on the library's thread: copies the buffer, queues it, and tells NotifyWindow that
// buffers wait, which arms the drain and wakes its loop. Touches no widget.
void AdcCallback(std::uint8_t* buffer, std::uint32_t size, std::uint32_t flags,
                 std::uint32_t context);
}

// Exchanges the two list references; no entry is copied.
void SwapLists(BufferList*& a, BufferList*& b);

// Moves every queued buffer into WorkBuffers (empty before) and returns how many there are.
std::size_t TakeBacklog(LoggingState& state);
