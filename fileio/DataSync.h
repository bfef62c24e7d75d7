// Flushing a file's data to storage from a thread of its own, so a slow disk never stalls the
// writer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

// Syncs a descriptor it does not own at most once per interval, and only when something was
// written since the last sync; once more when it stops, on the thread that stops it. The thread
// touches nothing but the descriptor and two atomics. The descriptor must stay open until this
// has stopped.
class TDataSync {
public:
    // The call that flushes: 0 on success, else -1 with errno set; fdatasync unless a test
    // scripts it.
    using SyncFunction = int (*)(int fd);
    // Longer intervals are taken as this, so no deadline can overflow the clock.
    static constexpr std::chrono::milliseconds LongestInterval{std::chrono::hours(24 * 366)};

    // An interval of 0 or less starts no thread and never syncs.
    TDataSync(int fd, std::chrono::milliseconds interval, SyncFunction sync = nullptr);
    // Stops, unless Stop() already did.
    ~TDataSync();
    TDataSync(const TDataSync&) = delete;
    TDataSync& operator=(const TDataSync&) = delete;

    // Called by the writer after bytes reached the file: one store, nothing that can block.
    void NoteWritten() { written_.store(true, std::memory_order_release); }
    // As NoteWritten, and the thread syncs at once rather than at the end of its interval; a
    // wake that comes while it is busy syncing waits for the next interval. Never blocks.
    void SyncSoon();

    // Ends the thread, then syncs once more when something was written since the last sync.
    // Returns FirstError(); later calls do nothing more.
    int Stop();
    // The errno of the first sync that failed, 0 while none has. Linux reports data it could not
    // write back only through the next sync of the file, so this is the writer's one chance to
    // learn of it.
    int FirstError() const { return firstError_.load(std::memory_order_acquire); }
    // Intervals the thread has finished, whether it synced or had nothing to sync.
    std::uint64_t Passes() const { return passes_.load(std::memory_order_acquire); }

private:
    void Run(std::stop_token stop);
    void SyncIfWritten();

    const int fd_;
    const std::chrono::milliseconds interval_;
    const SyncFunction sync_;
    std::atomic<bool> written_{false};
    std::atomic<bool> soon_{false};
    std::atomic<int> firstError_{0};
    std::atomic<std::uint64_t> passes_{0};
    bool stopped_ = false;
    // Guards nothing but the thread's sleep: the stop request is checked under it, so one that
    // comes between the check and the sleep still wakes the thread. Not held while syncing.
    std::mutex wakeMutex_;
    std::condition_variable_any wake_;
    // Last, so it starts after everything it uses.
    std::jthread thread_;
};
