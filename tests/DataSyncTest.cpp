#include "DataSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The descriptors the counting sync was called with, one call at a time, and the errno it
// fails with (0: it succeeds).
std::atomic<int> syncs{0};
std::atomic<int> lastFd{-1};
std::atomic<int> failWith{0};

int CountingSync(int fd) {
    lastFd = fd;
    ++syncs;
    if (const int error = failWith.load()) {
        errno = error;
        return -1;
    }
    return 0;
}

class DataSyncTest : public testing::Test {
protected:
    void SetUp() override {
        syncs = 0;
        lastFd = -1;
        failWith = 0;
    }

    // Waits until `condition` holds; false after a generous deadline.
    static bool Eventually(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return condition();
    }
};

// Passes of the thread that found nothing written make no sync.
TEST_F(DataSyncTest, writesAreSyncedByTheThreadAndNothingIsSyncedWithoutThem) {
    TDataSync sync(7, 1ms, &CountingSync);
    ASSERT_TRUE(Eventually([&] { return sync.Passes() >= 3; }));
    EXPECT_EQ(syncs, 0);
    sync.NoteWritten();
    ASSERT_TRUE(Eventually([] { return syncs >= 1; }));
    EXPECT_EQ(lastFd, 7);
    const std::uint64_t after = sync.Passes();
    ASSERT_TRUE(Eventually([&] { return sync.Passes() >= after + 3; }));
    EXPECT_EQ(syncs, 1);
    sync.NoteWritten();
    ASSERT_TRUE(Eventually([] { return syncs >= 2; }));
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

// With no thread there is nothing to wait for: the end alone shows that nothing syncs.
TEST_F(DataSyncTest, anIntervalOfZeroNeverSyncs) {
    TDataSync sync(5, 0ms, &CountingSync);
    sync.NoteWritten();
    EXPECT_EQ(sync.Stop(), 0);
    EXPECT_EQ(syncs, 0);
    EXPECT_EQ(sync.Passes(), 0u);
}

// The first failure is kept for the writer, whether the thread or the end met it.
TEST_F(DataSyncTest, theFirstFailedSyncIsKept) {
    failWith = EIO;
    {
        TDataSync sync(5, 1ms, &CountingSync);
        sync.NoteWritten();
        ASSERT_TRUE(Eventually([&] { return sync.FirstError() != 0; }));
        EXPECT_EQ(sync.FirstError(), EIO);
        failWith = ENOSPC;
        sync.NoteWritten();
        EXPECT_EQ(sync.Stop(), EIO);
    }
    failWith = ENOSPC;
    TDataSync atTheEnd(5, 1h, &CountingSync);
    atTheEnd.NoteWritten();
    EXPECT_EQ(atTheEnd.Stop(), ENOSPC);
    EXPECT_EQ(atTheEnd.Stop(), ENOSPC);
}

// Intervals beyond any sane setting are cut to the longest one, so no deadline overflows and
// the thread sleeps instead of spinning.
TEST_F(DataSyncTest, aHugeIntervalNeitherOverflowsNorSpins) {
    TDataSync sync(5, std::chrono::milliseconds(10'000'000'000'000), &CountingSync);
    sync.NoteWritten();
    std::this_thread::yield();
    EXPECT_EQ(sync.Passes(), 0u);
    EXPECT_EQ(sync.Stop(), 0);
    EXPECT_EQ(syncs, 1);
}

} // namespace
