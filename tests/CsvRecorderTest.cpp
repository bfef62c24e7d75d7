// The recorder interface through its CSV format.
#include "CsvRecorder.h"
#include "CsvHeader.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string Header =
    "\"Time\",\"V0\",\"V1\",\"V2\",\"V3\",\"V4\",\"V5\",\"V6\",\"V7\",\"V8\",\"V9\",\"V10\","
    "\"V11\",\"V12\",\"V13\",\"V14\",\"V15\"\r\n";

// These counters are plain globals because the recorder is handed bare function pointers, which
// can carry no state of their own. A failing write is counted too, since the count rises before
// the error is chosen.
int writes = 0;
int failWritesWith = 0;
std::atomic<int> failSyncsWith{0};

ssize_t CountedWrite(int fd, const void* data, std::size_t size) {
    ++writes;
    if (failWritesWith != 0) {
        errno = failWritesWith;
        return -1;
    }
    return ::write(fd, data, size);
}

int ScriptedSync(int fd) {
    // Zero means no scripted error, so the call falls through to a real fdatasync.
    if (const int error = failSyncsWith.load()) {
        errno = error;
        return -1;
    }
    return ::fdatasync(fd);
}

const LogFileCalls Calls{&CountedWrite, &::ftruncate, &ScriptedSync, &::close};

// Scans whose channel n carries code 0x8000 + n: 0.000, 0.000, 0.000, 0.000, 0.001, ...
std::vector<std::byte> ScanBytesOf(std::size_t scans) {
    std::vector<std::byte> bytes;
    for (std::size_t k = 0; k < scans; ++k) {
        for (int word = 0; word < ScanWords; ++word) {
            // Odd words carry the channels, 8 codes apart: word 7 is channel 3 and gets 0x8000 +
            // 24 = 0x8018, stored low byte first as 18 80. Even words get 0x1234, which has no
            // place in the expected rows.
            const std::uint16_t w =
                word % 2 ? static_cast<std::uint16_t>(0x8000 + 8 * (word / 2)) : 0x1234;
            bytes.push_back(static_cast<std::byte>(w & 0xFF));
            bytes.push_back(static_cast<std::byte>(w >> 8));
        }
    }
    return bytes;
}

// The voltage text of one scan from ScanBytesOf. Channel 15 reads 0.018, so a channel step is
// about 0.0012 V, and rounding to three places makes the text skip 0.003 and 0.008.
const std::string Values = ",0.000,0.001,0.002,0.004,0.005,0.006,0.007,0.009,0.010,0.011,0.012,"
                           "0.013,0.015,0.016,0.017,0.018";

class CsvRecorderTest : public testing::Test {
protected:
    void SetUp() override {
        writes = 0;
        failWritesWith = 0;
        failSyncsWith = 0;
    }

    RecorderSetup SetupFor(std::chrono::milliseconds sync = 0ms) {
        RecorderSetup setup;
        setup.FileName = path;
        setup.Rate = 200;
        setup.SyncInterval = sync;
        setup.Volts = &volts;
        // The callback captures the fixture and Volts points into it, so a recorder must not
        // outlive the test body that creates it.
        setup.Report = [this](RecorderNews news, std::string_view line) {
            news_.emplace_back(news, std::string(line));
        };
        return setup;
    }

    // Declared before path, which is initialised from it.
    TempDir dir;
    const std::string path = dir.File("log.csv");
    const VoltsText volts{"."};
    std::vector<std::pair<RecorderNews, std::string>> news_;
};

TEST_F(CsvRecorderTest, aRunAppendsItsHeaderAndEachFlushWritesItsRowsWithOneWrite) {
    std::ofstream(path, std::ios::binary) << "old\r\n";
    TCsvRecorder recorder(SetupFor(), Calls);
    EXPECT_EQ(CsvHeaderRow(), Header);
    recorder.Begin({{}, "9:05:07.042", 0});
    const auto bytes = ScanBytesOf(5);
    const std::span<const std::byte> all(bytes);
    // Counting restarts after Begin, so that writing the header is left out of the figures below.
    writes = 0;
    recorder.Take({all.first(3 * ScanBytes), 0});
    // The second argument is the index of the block's first scan: three scans went before, so this
    // block starts at 3.
    recorder.Take({all.subspan(3 * ScanBytes), 3});
    EXPECT_EQ(FileContents(path), "old\r\n" + Header);
    recorder.Flush();
    EXPECT_EQ(writes, 1);
    // With no rows held, a flush must not reach write at all.
    recorder.Flush();
    EXPECT_EQ(writes, 1);
    const RecorderEnd end = recorder.Close();
    EXPECT_EQ(end.ScansNotWritten, 0u);
    EXPECT_FALSE(end.Incomplete);
    std::string expected = "old\r\n" + Header + "9:05:07.042" + Values + "\r\n";
    // Only the first row has the full start time. At a rate of 200, later rows are 1/200 = 0.005 s
    // apart and show that step.
    for (int row = 1; row < 5; ++row)
        expected += "+.005" + Values + "\r\n";
    EXPECT_EQ(FileContents(path), expected);
    EXPECT_TRUE(news_.empty());
}

TEST_F(CsvRecorderTest, rowsTheFileDoesNotTakeAreToldOnceAndCountedAtClose) {
    TCsvRecorder recorder(SetupFor(), Calls);
    recorder.Begin({{}, "9:05:07.042", 0});
    const auto bytes = ScanBytesOf(4);
    // Set after Begin so the header still lands, which is why the file ends up holding the header
    // alone.
    failWritesWith = ENOSPC;
    recorder.Take({bytes, 0});
    recorder.Flush();
    EXPECT_EQ(recorder.HeldScans(), 4u);
    EXPECT_GT(recorder.HeldBytes(), 0u);
    const RecorderEnd end = recorder.Close();
    EXPECT_EQ(end.ScansNotWritten, 4u);
    EXPECT_TRUE(end.Incomplete);
    using News = std::pair<RecorderNews, std::string>;
    const News failure{RecorderNews::WriteFailure,
                       "Error writing log file \"" + path + "\": No space left on device"};
    // One failed Flush and one failed Close leave two equal notices in all.
    EXPECT_EQ(news_, (std::vector<News>{failure, failure}));
    EXPECT_EQ(FileContents(path), Header);
}

// The sync thread finds the failure; the next flush tells it, once.
TEST_F(CsvRecorderTest, aFailedSyncIsToldOnceAsAFailureOfStorage) {
    failSyncsWith = EIO;
    TCsvRecorder recorder(SetupFor(1ms), Calls);
    recorder.Begin({{}, "9:05:07.042", 0});
    const auto bytes = ScanBytesOf(1);
    recorder.Take({bytes, 0});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The sync runs on its own thread at its own time, so the test keeps flushing until the notice
    // arrives, with a deadline to stop it hanging.
    while (news_.empty() && std::chrono::steady_clock::now() < deadline) {
        recorder.Flush();
        std::this_thread::yield();
    }
    ASSERT_FALSE(news_.empty()) << "the failed sync was not told within 30 s";
    // Syncs still fail here, yet another scan, flush and close must add no second notice.
    recorder.Take({bytes, 1});
    recorder.Flush();
    recorder.Close();
    using News = std::pair<RecorderNews, std::string>;
    EXPECT_EQ(news_,
              (std::vector<News>{{RecorderNews::StorageFailure,
                                  "Error syncing log file \"" + path + "\": Input/output error"}}));
}

} // namespace
