#include "DiskSpaceWatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t MB = 1'000'000;
constexpr std::uint64_t GB = 1'000 * MB;

// One look at the disk: free bytes on it, the log's bytes, seconds since the run began, and the
// line expected ("" for none).
struct Look {
    std::uint64_t Free;
    std::uint64_t FileBytes;
    int Seconds;
    std::string Line;
};

struct FillingRun {
    const char* Name;
    std::uint64_t BytesAtStart;
    std::vector<Look> Looks;
};

class DiskSpaceWatchTest : public testing::Test {
protected:
    void SetUp() override {
        SetFreeSpaceSource([this](const std::string& folder) -> std::optional<std::uint64_t> {
            asked.push_back(folder);
            return free;
        });
    }
    void TearDown() override { SetFreeSpaceSource(nullptr); }

    std::optional<std::uint64_t> free;
    std::vector<std::string> asked;
};

TEST_F(DiskSpaceWatchTest, eachThresholdIsToldOnceAsTheDiskFills) {
    const std::string on = " the disk of \"logs/x.csv\"";
    const FillingRun runs[] = {
        // 1 MB a second: under 1 GB free is the first line, then five minutes and one.
        {"1 MB/s",
         0,
         {{100 * GB, 10 * MB, 10, ""},
          {2 * GB, 20 * MB, 20, ""},
          {900 * MB, 30 * MB, 30, "Only 900 MB free on" + on + "."},
          {800 * MB, 40 * MB, 40, ""},
          {540 * MB, 50 * MB, 50, ""},
          {290 * MB, 60 * MB, 60, "Only 4 minutes of logging fit on" + on + " (290 MB free)."},
          {100 * MB, 70 * MB, 70, ""},
          {50 * MB, 80 * MB, 80, "Less than a minute of logging fits on" + on + " (50 MB free)."},
          {1 * MB, 90 * MB, 90, ""}}},
        // 100 MB a second on a large disk: ten minutes comes long before 1 GB.
        {"100 MB/s",
         0,
         {{50 * GB, 1 * GB, 10, "Only 8 minutes of logging fit on" + on + " (50.0 GB free)."},
          {40 * GB, 2 * GB, 20, ""},
          {9 * GB, 3 * GB, 30, "Only 1 minute of logging fits on" + on + " (9.0 GB free)."},
          {5 * GB, 4 * GB, 40, "Less than a minute of logging fits on" + on + " (5.0 GB free)."}}},
        // The rate is the growth since Start, not the bytes an appended log had before.
        {"appended", 500 * GB, {{20 * GB, 500 * GB + 10 * MB, 10, ""}}},
        // A waiting trigger writes nothing: only the gigabyte counts, and all at once.
        {"no growth",
         0,
         {{2 * GB, 0, 10, ""},
          {1200 * MB, 0, 20, ""},
          {999 * MB, 0, 30, "Only 999 MB free on" + on + "."},
          {1 * MB, 0, 40, ""}}},
        // The first seconds' burst tells no rate; ten seconds later it does.
        {"burst",
         0,
         {{5 * GB, 1 * GB, 2, ""},
          {5 * GB, 2 * GB, 10, "Less than a minute of logging fits on" + on + " (5.0 GB free)."}}},
        // Straight to the last threshold: one line, not three.
        {"jump",
         0,
         {{100 * GB, 10 * MB, 10, ""},
          {30 * MB, 20 * MB, 20, "Less than a minute of logging fits on" + on + " (30 MB free)."},
          {20 * MB, 30 * MB, 30, ""}}},
    };
    for (const FillingRun& run : runs) {
        SCOPED_TRACE(run.Name);
        const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        TDiskSpaceWatch watch("logs/x.csv", run.BytesAtStart, start);
        for (const Look& look : run.Looks) {
            SCOPED_TRACE(look.Seconds);
            free = look.Free;
            EXPECT_EQ(watch.Check(look.FileBytes, start + std::chrono::seconds(look.Seconds))
                          .value_or(""),
                      look.Line);
        }
    }
    EXPECT_EQ(asked.front(), "logs");
}

TEST_F(DiskSpaceWatchTest, aDiskThatCannotBeToldSaysNothing) {
    const auto start = std::chrono::steady_clock::time_point{};
    TDiskSpaceWatch watch("x.csv", 0, start);
    free = std::nullopt;
    EXPECT_EQ(watch.Check(GB, start + std::chrono::seconds(1)), std::nullopt);
    // A bare name's disk is the working folder's.
    free = 1 * MB;
    EXPECT_NE(watch.Check(GB, start + std::chrono::seconds(2)), std::nullopt);
    EXPECT_EQ(asked.back(), ".");
}

TEST(DiskSpaceTest, theFileSystemTellsTheFreeBytesOfAnExistingFolder) {
    EXPECT_NE(FreeBytesOn("."), std::nullopt);
    EXPECT_EQ(FreeBytesOn("/nonexistent folder of no disk"), std::nullopt);
}

} // namespace
