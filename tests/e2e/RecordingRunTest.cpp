// Recordings as the program writes them: a run of the simulated ramp into an HDF5 file, read
// back as an analyst's tools would, while it is written and after it was killed.
#include "LogCheck.h"
#include "ProgramRun.h"
#include "RecordingFixture.h"
#include "RecordingReader.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto Timeout = 60s;

// Scans [0, count) of run `run` hold the ramp.
void ExpectRamp(TRecordingReader& reader, std::size_t run, std::uint64_t count) {
    std::vector<std::uint16_t> codes(count * 16);
    reader.ReadCodes(run, 0, codes);
    for (std::uint64_t scan = 0; scan < count; ++scan)
        for (int n = 0; n < 16; ++n)
            ASSERT_EQ(codes[scan * 16 + static_cast<std::size_t>(n)], RampCode(scan, n))
                << "run " << run << ", scan " << scan << ", channel " << n;
}

bool HasLine(const ProgramRun& run, const std::string& line) {
    return std::find(run.Lines().begin(), run.Lines().end(), line) != run.Lines().end();
}

int RunToEnd(const fs::path& directory, const std::vector<std::string>& arguments,
             std::string* transcript = nullptr) {
    ProgramRun run(directory, arguments, "signal=ramp");
    const auto code = run.WaitForExit(Timeout);
    if (transcript)
        *transcript = run.Transcript();
    return code.value_or(-1);
}

// Every scan, exact, with the run's attributes and its status lines; a second run appends a
// group as a second CSV run appends rows.
TEST(RecordingRun, aRampBecomesTheExactCodesOfOneRunGroupARun) {
    TempDir dir;
    std::string transcript;
    ASSERT_EQ(RunToEnd(dir.Path(), {"START", "HZ=1000", "SCANS=3000", "LOG=ramp.h5"}, &transcript),
              0)
        << transcript;
    ASSERT_EQ(RunToEnd(dir.Path(), {"START", "HZ=200", "SCANS=500", "LOG=ramp.h5"}, &transcript), 0)
        << transcript;
    TRecordingReader reader((dir.Path() / "ramp.h5").string(), "ramp.h5");
    ASSERT_EQ(reader.Runs().size(), 2u);
    const TRunInfo& first = reader.Runs()[0];
    EXPECT_EQ(first.Name, "run_0001");
    EXPECT_EQ(first.Scans, 3000u);
    EXPECT_EQ(first.ScanRateHz, 1000);
    EXPECT_EQ(first.DeviceIndex, 0);
    EXPECT_EQ(first.DeviceProductId, 0x8040);
    ExpectRamp(reader, 0, 3000);
    EXPECT_EQ(reader.Runs()[1].Scans, 500u);
    EXPECT_EQ(reader.Runs()[1].ScanRateHz, 200);
    ExpectRamp(reader, 1, 500);

    const std::vector<TEvent> events = reader.ReadEvents(0);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().Text, "Logging to \"ramp.h5\"\u2026");
    EXPECT_EQ(events.front().ScanIndex, 0);
    EXPECT_EQ(events.back().ScanIndex, 3000);
    EXPECT_EQ(events.back().Text.rfind("Stopped at ", 0), 0u);
    const std::vector<TClockPair> clock = reader.ReadClock(0);
    ASSERT_FALSE(clock.empty());
    EXPECT_EQ(clock.front().ScanIndex, 0);
    EXPECT_GE(clock.front().UnixNs, first.StartTimeUnixNs);
}

// Each file of a split run has its run group, starting at the nominal time of its first scan.
TEST(RecordingRun, eachFileOfASplitRunHasItsOwnRunGroup) {
    TempDir dir;
    std::string transcript;
    ASSERT_EQ(RunToEnd(dir.Path(), {"START", "HZ=1000", "SCANS=2500", "SPLIT=1", "LOG=day.h5"},
                       &transcript),
              0)
        << transcript;
    std::int64_t start = 0;
    const std::pair<const char*, std::uint64_t> files[] = {
        {"day.h5", 1000}, {"day_0002.h5", 1000}, {"day_0003.h5", 500}};
    for (std::size_t k = 0; k < std::size(files); ++k) {
        const auto& [name, scans] = files[k];
        TRecordingReader reader((dir.Path() / name).string(), name);
        ASSERT_EQ(reader.Runs().size(), 1u) << name;
        EXPECT_EQ(reader.Runs()[0].Scans, scans) << name;
        std::vector<std::uint16_t> codes(16);
        reader.ReadCodes(0, 0, codes);
        EXPECT_EQ(codes[1], RampCode(k * 1000, 1)) << name;
        if (k == 0)
            start = reader.Runs()[0].StartTimeUnixNs;
        EXPECT_EQ(reader.Runs()[0].StartTimeUnixNs,
                  start + static_cast<std::int64_t>(k) * 1'000'000'000)
            << name;
    }
}

// A reader that opens the file while the program writes it sees the run grow, flush by flush;
// killed, the program leaves every flushed scan, and the next run repairs the file and appends.
TEST(RecordingRun, aLiveReaderSeesTheRunGrowAndAKilledRunKeepsWhatItFlushed) {
    TempDir dir;
    const std::string path = (dir.Path() / "live.h5").string();
    ProgramRun writer(dir.Path(), {"START", "HZ=1000", "SYNC=0.2", "LOG=live.h5"}, "signal=ramp");
    ASSERT_TRUE(writer.WaitForLine(std::regex("Started at .*"), Timeout)) << writer.Transcript();
    std::optional<TRecordingReader> reader;
    ASSERT_TRUE(writer.WaitUntil(
        [&] {
            try {
                reader.emplace(path, "live.h5");
                return !reader->Runs().empty() && reader->Runs()[0].Scans > 0;
            } catch (const ERecordingError&) {
                return false;
            }
        },
        Timeout));
    const std::uint64_t first = reader->Runs()[0].Scans;
    ASSERT_TRUE(writer.WaitUntil(
        [&] { return reader->Refresh().NewScans && reader->Runs()[0].Scans > first + 500; },
        Timeout));
    const std::uint64_t flushed = reader->Runs()[0].Scans;
    ExpectRamp(*reader, 0, flushed);
    reader.reset();

    writer.Signal(SIGKILL);
    ASSERT_EQ(writer.WaitForExit(Timeout), 128 + SIGKILL);
    std::string transcript;
    ASSERT_EQ(RunToEnd(dir.Path(), {"START", "HZ=1000", "SCANS=100", "LOG=live.h5"}, &transcript),
              0)
        << transcript;
    TRecordingReader after(path, "live.h5");
    ASSERT_EQ(after.Runs().size(), 2u);
    EXPECT_GE(after.Runs()[0].Scans, flushed);
    ExpectRamp(after, 0, after.Runs()[0].Scans);
    EXPECT_EQ(after.Runs()[1].Scans, 100u);
}

TEST(RecordingRun, aFileThatIsNoRecordingIsRefusedAndLeftAsItWas) {
    TempDir dir;
    const fs::path file = dir.Path() / "old.h5";
    const std::string csv = "\"Time\",\"V0\"\r\n9:00:00.000,1.250\r\n";
    std::ofstream(file, std::ios::binary) << csv;
    ProgramRun run(dir.Path(), {"START", "HZ=1000", "SCANS=100", "LOG=old.h5"}, "signal=ramp");
    ASSERT_EQ(run.WaitForExit(Timeout), 1) << run.Transcript();
    EXPECT_EQ(run.StatusText(),
              "Logging to \"old.h5\"\u2026\n"
              "The log file \"old.h5\" is not a VESK recording; nothing was written "
              "to it.\n");
    EXPECT_EQ(FileContents(file.string()), csv);
}

// Where the file system keeps no locks the claim that keeps a second writer out cannot be held,
// and a repair on a guess could rewrite a file another VESK writes: the run is refused.
TEST(RecordingRun, aClaimThatCannotBeTakenRefusesTheRun) {
    TempDir dir;
    const fs::path file = dir.Path() / "nfs.h5";
    recording_test::WriteRamp(file.string(), 10);
    const std::string before = FileContents(file.string());
    ProgramRun run(
        dir.Path(), {"START", "HZ=1000", "SCANS=100", "LOG=nfs.h5"}, "signal=ramp",
        {.Environment = {"LD_PRELOAD=" VESK_NO_LOCKS, "ASAN_OPTIONS=verify_asan_link_order=0"}});
    ASSERT_EQ(run.WaitForExit(Timeout), 1) << run.Transcript();
    EXPECT_EQ(run.StatusText(), "Logging to \"nfs.h5\"\u2026\n"
                                "Cannot lock \"nfs.h5\" (No locks available), so another writer "
                                "could not be kept out; nothing was written to it.\n");
    EXPECT_EQ(FileContents(file.string()), before);
}

// A file size limit makes the recording's writes fail: the run says so once, counts what never
// reached the file, ends as not complete; the next run repairs the file and appends.
TEST(RecordingRun, aWriteFailureIsShownAndTheNextRunGoesOn) {
    TempDir dir;
    std::optional<ProgramRun> limited;
    {
        rlimit previous{};
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = 96 * 1024;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            GTEST_SKIP() << "RLIMIT_FSIZE cannot be set";
        // The child keeps the limit; the test itself goes on without it.
        limited.emplace(
            dir.Path(),
            std::vector<std::string>{"START", "HZ=1000", "SCANS=8000", "SYNC=0.2", "LOG=full.h5"},
            "signal=ramp");
        ::setrlimit(RLIMIT_FSIZE, &previous);
    }
    ASSERT_EQ(limited->WaitForExit(Timeout), 1) << limited->Transcript();
    EXPECT_TRUE(HasLine(*limited, "Error writing log file \"full.h5\": File too large"))
        << limited->Transcript();
    EXPECT_TRUE(std::any_of(limited->Lines().begin(), limited->Lines().end(), [](const auto& l) {
        return l.ends_with(" scans could not be written to the log file.");
    })) << limited->Transcript();

    std::string transcript;
    ASSERT_EQ(RunToEnd(dir.Path(), {"START", "HZ=1000", "SCANS=100", "LOG=full.h5"}, &transcript),
              0)
        << transcript;
    TRecordingReader after((dir.Path() / "full.h5").string(), "full.h5");
    ASSERT_EQ(after.Runs().size(), 2u);
    ExpectRamp(after, 0, after.Runs()[0].Scans);
    EXPECT_LT(after.Runs()[0].Scans, 8000u);
    EXPECT_EQ(after.Runs()[1].Scans, 100u);
    ExpectRamp(after, 1, 100);
}

} // namespace
