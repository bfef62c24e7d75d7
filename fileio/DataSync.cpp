#include "DataSync.h"

#include <unistd.h>

TDataSync::TDataSync(int fd, std::chrono::milliseconds interval, SyncFunction sync)
    : fd_(fd), interval_(interval), sync_(sync ? sync : &::fdatasync) {
    if (interval_.count() > 0)
        thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

TDataSync::~TDataSync() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    if (interval_.count() > 0 && written_.exchange(false, std::memory_order_acquire))
        sync_(fd_);
}

void TDataSync::Run(std::stop_token stop) {
    std::unique_lock lock(wakeMutex_);
    while (!wake_.wait_for(lock, stop, interval_, [&stop] { return stop.stop_requested(); })) {
        // A failed sync is left to the next one: the writes themselves report the disk's faults.
        if (written_.exchange(false, std::memory_order_acquire))
            sync_(fd_);
    }
}
