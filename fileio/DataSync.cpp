/*
 * Flushes a descriptor from a background thread that sleeps for an interval or until it is woken.
 * The writer raises an atomic flag, whoever syncs next clears it, and the first failure stays in
 * an atomic error code. Stopping joins the thread before the last sync, so two syncs never
 * overlap.
 */
#include "DataSync.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

TDataSync::TDataSync(int fd, std::chrono::milliseconds interval, SyncFunction sync)
    : fd_(fd), interval_(std::min(interval, LongestInterval)), sync_(sync ? sync : &::fdatasync) {
    if (interval_.count() > 0)
        thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

TDataSync::~TDataSync() {
    Stop();
}

int TDataSync::Stop() {
    if (stopped_)
        return FirstError();
    stopped_ = true;
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    if (interval_.count() > 0)
        SyncIfWritten();
    return FirstError();
}

void TDataSync::SyncIfWritten() {
    // Cleared before the sync, not after it, so bytes written while it runs raise the flag again
    // and get a sync of their own.
    if (!written_.exchange(false, std::memory_order_acquire))
        return;
    if (sync_(fd_) != 0) {
        int none = 0;
        firstError_.compare_exchange_strong(none, errno != 0 ? errno : EIO,
                                            std::memory_order_acq_rel);
    }
}

void TDataSync::SyncSoon() {
    written_.store(true, std::memory_order_release);
    soon_.store(true, std::memory_order_release);
    wake_.notify_one();
}

void TDataSync::Run(std::stop_token stop) {
    std::unique_lock lock(wakeMutex_);
    while (true) {
        wake_.wait_for(lock, stop, interval_,
                       [this] { return soon_.load(std::memory_order_acquire); });
        if (stop.stop_requested())
            return;
        soon_.store(false, std::memory_order_release);
        lock.unlock();
        SyncIfWritten();
        passes_.fetch_add(1, std::memory_order_release);
        lock.lock();
    }
}
