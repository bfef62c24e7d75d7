// Flushing a file's data to storage from a thread of its own, so a slow disk never stalls the
// writer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

// Syncs a descriptor it does not own at most once per interval, and only when something was
// written since the last sync; once more when it ends, on the thread that ends it. The thread
// touches nothing but the descriptor. The descriptor must stay open until this ends.
class TDataSync {
public:
    // The call that flushes; fdatasync unless a test counts the calls.
    using SyncFunction = int (*)(int fd);

    // An interval of 0 or less starts no thread and never syncs.
    TDataSync(int fd, std::chrono::milliseconds interval, SyncFunction sync = nullptr);
    // Stops the thread, then syncs once more when something was written since the last sync.
    ~TDataSync();
    TDataSync(const TDataSync&) = delete;
    TDataSync& operator=(const TDataSync&) = delete;

    // Called by the writer after bytes reached the file: one store, nothing that can block.
    void NoteWritten() { written_.store(true, std::memory_order_release); }

private:
    void Run(std::stop_token stop);

    const int fd_;
    const std::chrono::milliseconds interval_;
    const SyncFunction sync_;
    std::atomic<bool> written_{false};
    // Guards nothing but the thread's sleep: the stop request is checked under it, so one that
    // comes between the check and the sleep still wakes the thread.
    std::mutex wakeMutex_;
    std::condition_variable_any wake_;
    // Last, so it starts after everything it uses.
    std::jthread thread_;
};
