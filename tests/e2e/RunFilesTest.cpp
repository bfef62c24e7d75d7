// The program's log files as a user meets them: a second copy on the same file, a disk whose
// syncs fail, rates that cannot log.
#include "LogCheck.h"
#include "ProgramRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

constexpr auto Timeout = 60s;

bool HasLine(const ProgramRun& run, const std::string& line) {
    const auto& lines = run.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The second run is refused with one line and the first goes on undisturbed to the end.
TEST(RunFiles, aFileAnotherRunWritesIsRefusedAndThatRunGoesOn) {
    TempDir dir;
    ProgramRun first(dir.Path(), {"START", "HZ=1000", "LOG=x.csv"}, "signal=ramp");
    ASSERT_TRUE(first.WaitForLine(std::regex("Started at .*"), Timeout)) << first.Transcript();
    ProgramRun second(dir.Path(), {"START", "HZ=1000", "LOG=x.csv"}, "signal=ramp");
    const auto code = second.WaitForExit(Timeout);
    ASSERT_TRUE(code) << second.Transcript();
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(second.StatusText(), "Logging to \"x.csv\"\u2026\n"
                                   "Another VESK run is logging to \"x.csv\".\n")
        << second.Transcript();

    // Rows keep coming after the refusal, then the first run ends as usual.
    const auto file = dir.Path() / "x.csv";
    const std::uint64_t atRefusal = CountLines(file);
    ASSERT_TRUE(first.WaitUntil([&] { return CountLines(file) > atRefusal + 1000; }, Timeout));
    first.Signal(SIGTERM);
    ASSERT_EQ(first.WaitForExit(Timeout), 0) << first.Transcript();
    const std::string started = StartTimeOf(first.Lines().at(1));
    const RampRun runs[] = {{started, 1000}};
    const RampLog log = CheckRampLog(file, runs);
    EXPECT_EQ(log.Failure, "");
    ASSERT_EQ(log.BlockRows.size(), 1u);
    EXPECT_GT(log.BlockRows[0], 0u);
}

// Linux tells of data it could not write back only through the next sync: the run says so once
// and does not count as complete.
TEST(RunFiles, aFailedSyncIsShownOnceAndTheRunIsIncomplete) {
    TempDir dir;
    ProgramRun run(dir.Path(), {"START", "HZ=1000", "SCANS=2000", "SYNC=0.05", "LOG=x.csv"},
                   "signal=ramp",
                   {.Environment = {"LD_PRELOAD=" VESK_FAILING_SYNC,
                                    "ASAN_OPTIONS=verify_asan_link_order=0"}});
    const auto code = run.WaitForExit(Timeout);
    ASSERT_TRUE(code) << run.Transcript();
    EXPECT_EQ(*code, 1);
    const std::string failure = "Error syncing log file \"x.csv\": Input/output error";
    EXPECT_TRUE(HasLine(run, failure)) << run.Transcript();
    EXPECT_EQ(std::count(run.Lines().begin(), run.Lines().end(), failure), 1);
    EXPECT_EQ(CountLines(dir.Path() / "x.csv"), 2001u);
}

TEST(RunFiles, aRateBelowOneIsRefusedAndNoFileIsMade) {
    for (const std::string hz : {"0", "-5"}) {
        TempDir dir;
        ProgramRun run(dir.Path(), {"START", "HZ=" + hz, "SCANS=10", "LOG=x.csv"}, "");
        const auto code = run.WaitForExit(Timeout);
        ASSERT_TRUE(code) << run.Transcript();
        EXPECT_EQ(*code, 1) << hz;
        EXPECT_EQ(run.StatusText(), "Scan rate " + hz + " Hz is too low: the lowest is 1 Hz.\n");
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "x.csv")) << hz;
    }
}

} // namespace
