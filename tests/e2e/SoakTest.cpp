// A long run at a high rate: every scan the device produced is in the file, in order, the
// program never falls behind (not asked under ThreadSanitizer), and its memory does not grow.
// VESK_SOAK_SECONDS sets the length (30 s unless given; 600 s for the long run).
#include "LogCheck.h"
#include "ProgramRun.h"
#include "Sanitizers.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace {

using namespace std::chrono_literals;

// AddressSanitizer holds freed memory back in its quarantine, so the resident size grows
// without any leak; its own leak check covers that build instead.
constexpr bool kResidentSizeMeaningful = !AddressSanitized;

// ThreadSanitizer slows every memory access many times over, so on a small shared machine
// whether the program keeps up tells nothing about the program. Every scan in the file, in
// order, still does.
constexpr bool kKeepingUpMeaningful = !ThreadSanitized;

int SoakSeconds() {
    const char* text = std::getenv("VESK_SOAK_SECONDS");
    int seconds = 30;
    if (text) {
        const std::string_view value(text);
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (error != std::errc() || end != value.data() + value.size() || seconds <= 0)
            ADD_FAILURE() << "VESK_SOAK_SECONDS=" << value << " is no positive number of seconds";
    }
    return seconds;
}

// Reads the program's status lines until `until`; every wait of the soak ends by then.
void RunUntil(ProgramRun& program, ProgramRun::Clock::time_point until) {
    program.WaitUntil([&] { return ProgramRun::Clock::now() >= until; },
                      until - ProgramRun::Clock::now() + 1s);
}

TEST(SoakTest, longRunLogsEveryScanWithoutFallingBehindOrGrowing) {
    constexpr std::int32_t Hz = 20000;
    const int seconds = SoakSeconds();
    TempDir dir;
    ProgramRun program(dir.Path(), {"START", "HZ=20000", "B=1", "LOG=soak.csv"},
                       "signal=ramp;stats=stats.txt");
    const auto started = program.WaitForLine(std::regex("Started at .*"), 60s);
    ASSERT_TRUE(started) << program.Transcript();
    const auto start = program.LineTime(*started);

    RunUntil(program, start + std::chrono::seconds(seconds) / 10);
    const std::optional<long> early = program.ResidentKilobytes();
    RunUntil(program, start + std::chrono::seconds(seconds));
    const std::optional<long> late = program.ResidentKilobytes();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(120s), 0) << program.Transcript();

    const std::vector<RampRun> runs{{StartTimeOf(program.Lines()[*started]), Hz}};
    const RampLog log = CheckRampLog(dir.File("soak.csv"), runs);
    const std::optional<SimStats> stats = ReadSimStats(dir.File("stats.txt"));
    const std::uint64_t rows = log.BlockRows.empty() ? 0 : log.BlockRows[0];
    std::cout << "soak of " << seconds << " s at " << Hz << " Hz: " << rows << " rows, device "
              << (stats ? stats->Scans : 0) << " scans in " << (stats ? stats->Buffers : 0)
              << " buffers; resident memory " << early.value_or(-1) << " kB after "
              << seconds / 10.0 << " s, " << late.value_or(-1) << " kB at the end\n";

    EXPECT_EQ(log.Failure, "");
    ASSERT_TRUE(stats);
    EXPECT_EQ(log.BlockRows, std::vector<std::uint64_t>{stats->Scans});
    EXPECT_GT(rows, 0U);
    if (kKeepingUpMeaningful)
        EXPECT_EQ(program.StatusText().find("Behind By"), std::string::npos)
            << program.Transcript();
    else
        std::cout << "falling behind not checked under ThreadSanitizer\n";
    ASSERT_TRUE(early && late);
    if (!kResidentSizeMeaningful) {
        std::cout << "resident memory not compared under AddressSanitizer\n";
        return;
    }
    // Growth is what would show a leak; shrinking is harmless.
    EXPECT_LE(*late, *early + *early / 10);
}

} // namespace
