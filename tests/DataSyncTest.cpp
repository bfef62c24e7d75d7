#include "DataSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The descriptors the counting sync was called with, one call at a time.
std::atomic<int> syncs{0};
std::atomic<int> lastFd{-1};

int CountingSync(int fd) {
    lastFd = fd;
    ++syncs;
    return 0;
}

class DataSyncTest : public testing::Test {
protected:
    void SetUp() override {
        syncs = 0;
        lastFd = -1;
    }

    // Waits until `count` syncs came; false after a generous deadline.
    static bool SyncsReach(int count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (syncs < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return syncs >= count;
    }
};

TEST_F(DataSyncTest, writesAreSyncedByTheThreadAndNothingIsSyncedWithoutThem) {
    TDataSync sync(7, 1ms, &CountingSync);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(syncs, 0);
    sync.NoteWritten();
    ASSERT_TRUE(SyncsReach(1));
    EXPECT_EQ(lastFd, 7);
    sync.NoteWritten();
    ASSERT_TRUE(SyncsReach(2));
}

// An hour-long interval: only the end can sync.
TEST_F(DataSyncTest, theEndSyncsOnceMoreOnlyWhenSomethingWasWrittenSinceTheLastSync) {
    { TDataSync sync(5, 1h, &CountingSync); }
    EXPECT_EQ(syncs, 0);
    {
        TDataSync sync(5, 1h, &CountingSync);
        sync.NoteWritten();
        sync.NoteWritten();
    }
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(lastFd, 5);
}

TEST_F(DataSyncTest, anIntervalOfZeroNeverSyncs) {
    {
        TDataSync sync(5, 0ms, &CountingSync);
        sync.NoteWritten();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(syncs, 0);
}

} // namespace
