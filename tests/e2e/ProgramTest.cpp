// The program as its users run it: started with options against the simulated device library,
// its status lines read from standard error, stopped by signals, its log file read back.
// A headless program has no window manager to close its window; SIGTERM and SIGINT close it
// the same way (form.close()), so the runs stopped by a signal cover closing during a run.
#include "LogCheck.h"
#include "ProgramRun.h"
#include "Sanitizers.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: the program may run under ThreadSanitizer on a busy machine.
constexpr auto LineTimeout = 60s;
constexpr auto ExitTimeout = 60s;

const std::string TimeOfDay = R"(\d{1,2}:\d\d:\d\d\.\d\d\d)";

// `text` as a regular expression matching exactly it, followed by a line end.
std::string Line(std::string_view text) {
    std::string pattern;
    for (char c : text) {
        if (std::string_view(R"(\^$.|?*+()[]{})").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern + '\n';
}

std::string LoggingTo(std::string_view name) {
    return Line("Logging to \"" + std::string(name) + "\"\u2026");
}
const std::string Started = "Started at " + TimeOfDay + "\\.\n";
const std::string Stopped = "Stopped at " + TimeOfDay + "\\.\n";
const std::string Hotplug = "please hotplug the device and then click Start again.";

// Regular expressions are compiled before the test threads start: compiling fills a cache of
// the locale's that ThreadSanitizer sees as shared.
const std::regex StartedLine("Started at .*");
const std::regex StoppedLine("Stopped at .*");
const std::regex LoggedLine(R"(Logged \d+ scans\.)");
const std::regex StartedAndStopped(LoggingTo("x.csv") + Started + Stopped);

// Runs body(0) … body(count - 1) on a few threads at once: the cases spend their time waiting
// for the program, so together they take little longer than the longest.
void RunInParallel(std::size_t count, const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&] {
            for (std::size_t index; (index = next++) < count;)
                body(index);
        });
}

std::size_t CountMatching(const std::vector<std::string>& lines, const std::regex& pattern) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& l) { return std::regex_match(l, pattern); }));
}

// Where the program is after the case has played out.
enum class State {
    NoRun,            // Start failed or was refused: the program ended by itself
    Running,          // a run goes on until the signal stops it
    StoppedByMonitor, // the behind monitor stopped the run, and the program ended by itself
};

enum class LogFile {
    Absent,               // never created
    HeaderOnly,           // one header row and nothing else
    NoScans,              // a header row, and the device produced nothing
    EveryScan,            // the ramp from scan 0, one row for every scan the device produced
    EveryDeliveredBuffer, // the ramp from scan 0, one row for every scan it delivered
    NotChecked,
};

struct ProgramCase {
    std::string Name{};
    std::string KelvorSim{};              // added to the ramp signal and the stats file
    std::vector<std::string> Arguments{}; // after START LOG=... HZ=1000
    std::string SettleLine{};             // the case has played out once this line came,
    std::chrono::milliseconds RunFor{};   // and this much longer
    State After = State::NoRun;
    std::string Status{}; // every status line, as one regular expression
    int ExitCode = 1;
    LogFile File = LogFile::Absent;
    std::string LogName = "x.csv";
    std::int32_t Hz = 1000;
    std::uint64_t ScansPerBuffer = 496;
    int Signal = SIGTERM;
    // No runtime directory is given, so the program makes its own under the case's TMPDIR; none
    // may be left there at the end.
    bool OwnRuntimeDirectory = false;
    std::function<void(const fs::path&)> Prepare{};
    // Run without overriding file permissions, as root too.
    bool NoFileOverride = false;
};

void CheckLogFile(const ProgramCase& c, const fs::path& dir, const std::string& startTime) {
    const fs::path log = dir / c.LogName;
    const fs::path statsFile = dir / "stats.txt";
    if (c.File == LogFile::NotChecked)
        return;
    if (c.File == LogFile::Absent) {
        EXPECT_FALSE(fs::exists(log)) << c.LogName << " was created";
        return;
    }
    const std::vector<RampRun> runs{{startTime, c.Hz}};
    const RampLog found = CheckRampLog(log, runs);
    ASSERT_EQ(found.Failure, "");
    ASSERT_EQ(found.BlockRows.size(), 1U);
    const std::uint64_t rows = found.BlockRows[0];
    if (c.File == LogFile::HeaderOnly) {
        EXPECT_EQ(rows, 0U);
        return;
    }
    const std::optional<SimStats> stats = ReadSimStats(statsFile);
    ASSERT_TRUE(stats) << "no stats file from the device";
    switch (c.File) {
    case LogFile::NoScans:
        EXPECT_EQ(stats->Scans, 0U);
        EXPECT_EQ(rows, 0U);
        break;
    case LogFile::EveryScan:
        EXPECT_GT(rows, 0U);
        EXPECT_EQ(rows, stats->Scans) << stats->Buffers << " buffers delivered";
        break;
    case LogFile::EveryDeliveredBuffer:
        EXPECT_GT(rows, 0U);
        EXPECT_EQ(rows, stats->Buffers * c.ScansPerBuffer);
        EXPECT_LE(rows, stats->Scans);
        break;
    default:
        break;
    }
}

// The case's settling line and status lines, compiled.
struct CasePatterns {
    std::regex SettleLine;
    std::regex Status;
};

CasePatterns Compiled(const ProgramCase& c) {
    return {std::regex(c.SettleLine), std::regex(c.Status)};
}

void PlayCase(const ProgramCase& c, const CasePatterns& patterns) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    if (c.Prepare)
        c.Prepare(dir.Path());
    std::vector<std::string> arguments{"START", "LOG=" + c.LogName, "HZ=1000"};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    std::string sim = "signal=ramp;stats=stats.txt";
    if (!c.KelvorSim.empty())
        sim += ";" + c.KelvorSim;
    const fs::path temporary = dir.Path() / "tmp";
    ProgramSetup setup;
    if (c.OwnRuntimeDirectory) {
        fs::create_directory(temporary);
        setup = {.RuntimeDirectory = false, .Environment = {"TMPDIR=" + temporary.string()}};
    }
    setup.NoFileOverride = c.NoFileOverride;
    ProgramRun program(dir.Path(), arguments, sim, setup);

    const auto settled = program.WaitForLine(patterns.SettleLine, LineTimeout);
    ASSERT_TRUE(settled) << "no line " << c.SettleLine << "\n" << program.Transcript();
    if (c.RunFor > 0ms) {
        const auto until = program.LineTime(*settled) + c.RunFor;
        program.WaitUntil([&] { return ProgramRun::Clock::now() >= until; }, c.RunFor);
    }
    if (c.After == State::Running) {
        EXPECT_EQ(CountMatching(program.Lines(), StoppedLine), 0U) << "stopped before the signal\n"
                                                                   << program.Transcript();
        program.Signal(c.Signal);
    }
    EXPECT_EQ(program.WaitForExit(ExitTimeout), c.ExitCode) << program.Transcript();
    if (c.OwnRuntimeDirectory) {
        EXPECT_TRUE(fs::is_empty(temporary)) << "the runtime directory was left behind";
    }

    EXPECT_TRUE(std::regex_match(program.StatusText(), patterns.Status))
        << "status lines:\n"
        << program.Transcript() << "expected:\n"
        << c.Status;
    std::string startTime;
    for (const std::string& line : program.Lines())
        if (startTime.empty())
            startTime = StartTimeOf(line);
    CheckLogFile(c, dir.Path(), startTime);
}

// A signal during a run stops it as Stop does, every scan written, and the runtime directory the
// program made for itself is gone.
ProgramCase StoppedBy(std::string name, int signal) {
    return {.Name = std::move(name),
            .SettleLine = "Started at .*",
            .RunFor = 700ms,
            .After = State::Running,
            .Status = LoggingTo("x.csv") + Started + Stopped,
            .ExitCode = 0,
            .File = LogFile::EveryScan,
            .Signal = signal,
            .OwnRuntimeDirectory = true};
}

std::vector<ProgramCase> FaultCases() {
    const std::string logging = LoggingTo("x.csv");
    const std::string behind = R"(Behind By [1-9]\d*)";
    return {
        {.Name = "no device attached",
         .KelvorSim = "devices=0",
         .SettleLine = "No device found\\.",
         .Status = Line("No device found.")},
        {.Name = "a device of another kind",
         .KelvorSim = "pid=0x1234",
         .SettleLine = "A device was found.*",
         .Status = Line("A device was found(PID 1234), but it was not a 16-channel TEVRAN* "
                        "device.")},
        {.Name = "the device query fails",
         .KelvorSim = "fail.QueryDeviceInfo=7",
         .SettleLine = "Error 7querying.*",
         .Status = Line("Error 7querying device. " + Hotplug)},
        {.Name = "configuring fails with all bits set",
         .KelvorSim = "fail.ADC_SetConfig=4294967295",
         .SettleLine = "Error 4294967295 configuring.*",
         .Status = Line("Error 4294967295 configuring device; " + Hotplug)},
        {.Name = "acquisition does not start",
         .KelvorSim = "fail.ADC_BulkContinuousCallbackStart=9",
         .SettleLine = "Error 9starting.*",
         .Status = logging + Line("Error 9starting. " + Hotplug),
         .File = LogFile::HeaderOnly},
        {.Name = "the scan clock starts at the second try",
         .KelvorSim = "fail.CTR_StartOutputFreq=5",
         .SettleLine = "Started at .*",
         .RunFor = 700ms,
         .After = State::Running,
         .Status = logging + Line("Error 5 from CTR_StartOutputFreq, trying again\u2026") +
                   Started + Stopped,
         .ExitCode = 0,
         .File = LogFile::EveryScan},
        {.Name = "the scan clock never starts",
         .KelvorSim = "fail.CTR_StartOutputFreq=5,6",
         .SettleLine = "Started at .*",
         .RunFor = 700ms,
         .After = State::Running,
         .Status = logging + Line("Error 5 from CTR_StartOutputFreq, trying again\u2026") +
                   Line("Warning: error 6 from CTR_StartOutputFreq.") + Started + Stopped,
         .ExitCode = 0,
         .File = LogFile::NoScans},
        {.Name = "ending acquisition fails",
         .KelvorSim = "fail.ADC_BulkContinuousEnd=3",
         .SettleLine = "Started at .*",
         .RunFor = 700ms,
         .After = State::Running,
         .Status = logging + Started + Line("Error 3 stopping\u2026") + Stopped,
         .File = LogFile::EveryScan},
        {.Name = "an I/O error during acquisition",
         .KelvorSim = "iostatus=2",
         .SettleLine = "Started at .*",
         .RunFor = 700ms,
         .After = State::Running,
         .Status = logging + Started + Line("I/O error 2 had occurred during acquisition\u2026") +
                   Stopped,
         .File = LogFile::EveryScan},
        // The device goes away 1 s after acquisition began; the signal comes later still.
        {.Name = "the device is unplugged",
         .KelvorSim = "unplug=1",
         .SettleLine = "Started at .*",
         .RunFor = 1300ms,
         .After = State::Running,
         .Status = logging + Started + Line("Error 1167 stopping\u2026") + Stopped,
         .File = LogFile::EveryDeliveredBuffer},
        // No buffer for 5 s (ten buffer periods are 4.96 s at 1000 Hz) after the last one.
        {.Name = "the device falls silent",
         .KelvorSim = "unplug=1",
         .SettleLine = "No data from the device since .*",
         .After = State::Running,
         .Status = logging + Started + "No data from the device since " + TimeOfDay + "\\.\n" +
                   Line("Error 1167 stopping\u2026") + Stopped,
         .File = LogFile::EveryDeliveredBuffer},
        // Eight buffers at once, of 8 scans each at 23 Hz: a burst every 2.8 s, taken whole by
        // one drain.
        {.Name = "falling behind with a warning",
         .KelvorSim = "burst=8",
         .Arguments = {"B=1", "HZ=23"},
         .SettleLine = behind,
         .After = State::Running,
         .Status = logging + Started + "(?:" + behind + "\n)+" + Stopped,
         .ExitCode = 0,
         .File = LogFile::EveryScan,
         .Hz = 23},
        {.Name = "falling behind stops the run",
         .KelvorSim = "burst=8",
         .Arguments = {"B=2", "HZ=23"},
         .SettleLine = "Stopped at .*",
         .After = State::StoppedByMonitor,
         .Status = logging + Started + "(?:" + behind + "\n)*" + R"(Behind By (?:[4-9]|[1-9]\d+))" +
                   "\n" + Stopped,
         .File = LogFile::EveryScan,
         .Hz = 23},
        {.Name = "a full disk",
         .SettleLine = "Started at .*",
         .RunFor = 1100ms,
         .After = State::Running,
         .Status = LoggingTo("/dev/full") +
                   Line("Error writing log file \"/dev/full\": No space left on device") + Started +
                   R"([1-9]\d* scans could not be written to the log file\.)" + "\n" + Stopped,
         .File = LogFile::NotChecked,
         .LogName = "/dev/full"},
        {.Name = "a log file in a missing directory",
         .SettleLine = R"(\[EFOpenError=.*)",
         .Status = LoggingTo("missing/x.csv") + Line("Unable to create/open log file.") +
                   Line("[EFOpenError=Cannot open file missing/x.csv, error 2: No such file "
                        "or directory]"),
         .LogName = "missing/x.csv"},
        {.Name = "a log file under a regular file",
         .SettleLine = R"(\[EFOpenError=.*)",
         .Status = LoggingTo("file/x.csv") + Line("Unable to create/open log file.") +
                   Line("[EFOpenError=Cannot open file file/x.csv, error 20: Not a directory]"),
         .LogName = "file/x.csv",
         .Prepare = [](const fs::path& dir) { std::ofstream(dir / "file") << "kept"; }},
        // With no device attached, any device call would add "No device found.".
        {.Name = "a rate whose buffer exceeds 32 bits",
         .KelvorSim = "devices=0",
         .Arguments = {"HZ=134217720"},
         .SettleLine = "Scan rate .*",
         .Status = Line("Scan rate 134217720 Hz is too high: its buffer would not fit in 32 "
                        "bits.")},
        StoppedBy("SIGINT during a run", SIGINT),
        StoppedBy("SIGTERM during a run", SIGTERM),
        StoppedBy("SIGHUP during a run: the terminal or the ssh session closed", SIGHUP),
    };
}

TEST(ProgramTest, faultsLeaveTheStatusTheStateAndTheLogFileAsTheyShould) {
    const std::vector<ProgramCase> cases = FaultCases();
    std::vector<CasePatterns> patterns;
    for (const ProgramCase& c : cases)
        patterns.push_back(Compiled(c));
    RunInParallel(cases.size(), [&](std::size_t i) { PlayCase(cases[i], patterns[i]); });
}

TEST(ProgramTest, logFileWithoutWritePermissionIsRefused) {
    const ProgramCase readOnly{
        .Name = "a read-only log file",
        .SettleLine = R"(\[EFOpenError=.*)",
        .Status = LoggingTo("x.csv") + Line("Unable to create/open log file.") +
                  Line("[EFOpenError=Cannot open file x.csv, error 13: Permission denied]"),
        .File = LogFile::NotChecked,
        .Prepare =
            [](const fs::path& dir) {
                std::ofstream(dir / "x.csv") << "kept";
                fs::permissions(dir / "x.csv", fs::perms::owner_read);
            },
        .NoFileOverride = true};
    PlayCase(readOnly, Compiled(readOnly));
}

// The rows of a ramp log that follow `prefix`, as a file of their own for CheckRampLog.
fs::path RampAfter(const fs::path& log, const std::string& prefix, const fs::path& rest) {
    const std::string text = FileContents(log.string());
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
    std::ofstream(rest, std::ios::binary) << text.substr(std::min(prefix.size(), text.size()));
    return rest;
}

TEST(ProgramTest, aTornLastRowGetsALineEndBeforeTheHeader) {
    TempDir dir;
    const std::string old = "0:00:01.000,1.000,2.0";
    std::ofstream(dir.File("x.csv"), std::ios::binary) << old;
    ProgramRun program(dir.Path(), {"START", "LOG=x.csv", "HZ=1000"}, "signal=ramp");
    const auto started = program.WaitForLine(StartedLine, LineTimeout);
    ASSERT_TRUE(started) << program.Transcript();
    program.WaitUntil([] { return false; }, 700ms);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(ExitTimeout), 0) << program.Transcript();
    EXPECT_TRUE(std::regex_match(
        program.StatusText(),
        std::regex(LoggingTo("x.csv") +
                   Line("The log file did not end with a line end; one was added before the "
                        "header.") +
                   Started + Stopped)))
        << program.Transcript();
    const std::vector<RampRun> runs{{StartTimeOf(program.Lines()[*started]), 1000}};
    const RampLog found =
        CheckRampLog(RampAfter(dir.File("x.csv"), old + "\r\n", dir.File("rest.csv")), runs);
    EXPECT_EQ(found.Failure, "");
    ASSERT_EQ(found.BlockRows.size(), 1U);
    EXPECT_GT(found.BlockRows[0], 0U);
}

// Calculated channels from the command line are logged after the ramp's measured columns: a
// product exactly (integer arithmetic on the codes, halves away from zero), a mean over 10 scans
// to its last decimal, and a value never finite as the empty field, said once, and counted as
// the run stops.
TEST(ProgramTest, calculatedChannelsAreLoggedBesideTheMeasuredOnes) {
    TempDir dir;
    ProgramRun program(dir.Path(),
                       {"START", "LOG=x.csv", "HZ=1000", "SCANS=600", "CALC=p[W]=V0*V1",
                        "CALC=m=mean(V0, 0.01)", "CALC=n=log(V2 - V2)"},
                       "signal=ramp");
    ASSERT_EQ(program.WaitForExit(ExitTimeout), 0) << program.Transcript();
    EXPECT_TRUE(std::regex_match(
        program.StatusText(),
        std::regex(LoggingTo("x.csv") + Started +
                   Line("Calculated channel \"n\" has no finite value at scan 0; such scans are "
                        "left empty.") +
                   Line("Calculated channel \"n\": 600 scans without a finite value.") +
                   Stopped)))
        << program.Transcript();

    std::ifstream file(dir.File("x.csv"), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 601u);
    std::string header = "\"Time\"";
    for (int channel = 0; channel < 16; ++channel)
        header += ",\"V" + std::to_string(channel) + '"';
    EXPECT_EQ(lines[0], header + ",\"p [W]\",\"m\",\"n\"\r");
    // A code's volts are (code - 32768) × 5 / 32768.
    const auto centred = [](std::uint64_t scan, int channel) {
        return std::int64_t{RampCode(scan, channel)} - 32768;
    };
    const auto thousandths = [](std::int64_t numerator, std::int64_t denominator) {
        const std::int64_t whole = (2 * std::abs(numerator) + denominator) / (2 * denominator);
        const std::string digits = std::to_string(whole + 1000);
        return std::string(numerator < 0 && whole != 0 ? "-" : "") + std::to_string(whole / 1000) +
               "." + digits.substr(digits.size() - 3);
    };
    for (std::uint64_t scan = 0; scan < 600; ++scan) {
        const std::string& row = lines[1 + scan];
        ASSERT_TRUE(row.ends_with(",\r")) << row;
        const std::size_t mStart = row.rfind(',', row.size() - 3);
        const std::size_t pStart = row.rfind(',', mStart - 1);
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 19) << row;
        EXPECT_EQ(
            row.substr(pStart + 1, mStart - pStart - 1),
            thousandths(centred(scan, 0) * centred(scan, 1) * 25 * 1000, std::int64_t{1} << 30))
            << scan;
        std::int64_t sum = 0;
        const std::uint64_t from = scan < 9 ? 0 : scan - 9;
        for (std::uint64_t k = from; k <= scan; ++k)
            sum += centred(k, 0);
        const double mean = std::stod(row.substr(mStart + 1, row.size() - 2 - mStart - 1));
        const double exact =
            static_cast<double>(sum) * 5.0 / 32768.0 / static_cast<double>(scan - from + 1);
        EXPECT_NEAR(mean, exact, 0.0005 + 1e-12) << scan;
    }
}

// Two devices, one unplugged after a second: its file closed whole with the rows it delivered,
// the other's going on to the run's limit, and the run incomplete. The limit waits for every
// device still in the run, so the run ends only once the silent one is taken out.
TEST(ProgramTest, aRunOfSeveralDevicesEndsIncompleteWhenOneIsUnplugged) {
    TempDir dir;
    ProgramRun program(dir.Path(), {"START", "LOG=x.csv", "HZ=1000", "DURATION=2", "DEVICES=all"},
                       "devices=2;signal=ramp;unplug.1=1.2");
    ASSERT_EQ(program.WaitForExit(ExitTimeout), 1) << program.Transcript();
    EXPECT_TRUE(std::regex_match(
        program.StatusText(),
        std::regex(LoggingTo("x_D0.csv") + LoggingTo("x_D1.csv") + Started +
                   "Device 1: No data from the device since " + TimeOfDay +
                   Line(": it is not connected any more; its file is closed, the other devices "
                        "go on.") +
                   Stopped)))
        << program.Transcript();
    // The header and the rows: the second device's two buffers of 496 scans before the unplug.
    EXPECT_EQ(CountLines(dir.File("x_D0.csv")), 1u + 2000);
    EXPECT_EQ(CountLines(dir.File("x_D1.csv")), 1u + 2 * 496);
}

// The file size limit of the running program is set just above the file's size, so a write
// ends in the middle of a row and the next ones fail; once it is lifted, the held rows follow.
// SIGXFSZ is ignored here and so in the child, which then sees EFBIG as on a full disk.
TEST(ProgramTest, aWriteFailureThatClearsLeavesNoTornRowAndNoHole) {
    TempDir dir;
    const fs::path log = dir.File("x.csv");
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ProgramRun program(dir.Path(), {"START", "LOG=x.csv", "HZ=1000"},
                       "signal=ramp;stats=stats.txt");
    std::signal(SIGXFSZ, previousHandler);
    const auto started = program.WaitForLine(StartedLine, LineTimeout);
    ASSERT_TRUE(started) << program.Transcript();
    ASSERT_TRUE(program.WaitUntil([&] { return CountLines(log) > 1000; }, LineTimeout));

    rlimit unlimited{};
    ASSERT_EQ(::prlimit(program.Pid(), RLIMIT_FSIZE, nullptr, &unlimited), 0);
    rlimit limited = unlimited;
    limited.rlim_cur = fs::file_size(log) + 20'000;
    if (::prlimit(program.Pid(), RLIMIT_FSIZE, &limited, nullptr) != 0)
        GTEST_SKIP() << "the program's file size limit cannot be set";
    const std::regex failure(R"(Error writing log file "x\.csv": File too large)");
    ASSERT_TRUE(program.WaitForLine(failure, LineTimeout)) << program.Transcript();
    // A few passes more are held.
    program.WaitUntil([] { return false; }, 1200ms);
    ASSERT_EQ(::prlimit(program.Pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);
    program.WaitUntil([] { return false; }, 1000ms);

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(ExitTimeout), 0) << program.Transcript();
    EXPECT_TRUE(std::regex_match(
        program.StatusText(),
        std::regex(LoggingTo("x.csv") + Started +
                   Line("Error writing log file \"x.csv\": File too large") + Stopped)))
        << program.Transcript();
    const std::vector<RampRun> runs{{StartTimeOf(program.Lines()[*started]), 1000}};
    const RampLog found = CheckRampLog(log, runs);
    EXPECT_EQ(found.Failure, "");
    const std::optional<SimStats> stats = ReadSimStats(dir.File("stats.txt"));
    ASSERT_TRUE(stats);
    EXPECT_EQ(found.BlockRows, std::vector<std::uint64_t>{stats->Scans});
}

struct RampCase {
    std::int32_t Hz;
    std::uint64_t Scans;          // the device's whole output
    std::uint64_t ScansPerBuffer; // all but the last partial buffer arrive during the run
    int Runs;                     // runs appending to the same file
};

// Every run waits for the device's whole output: all full buffers in the file, and the time of
// the last scan passed, so that Stop hands over the partial buffer with the rest.
void PlayRampRuns(const RampCase& c) {
    SCOPED_TRACE(testing::Message() << c.Hz << " Hz, " << c.Scans << " scans");
    TempDir dir;
    const fs::path log = dir.File("x.csv");
    std::vector<RampRun> runs;
    for (int run = 0; run < c.Runs; ++run) {
        ProgramRun program(dir.Path(), {"START", "HZ=" + std::to_string(c.Hz), "LOG=x.csv"},
                           "signal=ramp;scans=" + std::to_string(c.Scans) + ";stats=stats.txt");
        const auto started = program.WaitForLine(StartedLine, LineTimeout);
        ASSERT_TRUE(started) << program.Transcript();
        runs.push_back({StartTimeOf(program.Lines()[*started]), c.Hz});

        const std::uint64_t linesBefore = static_cast<std::uint64_t>(run) * (1 + c.Scans) + 1;
        const std::uint64_t fullBuffers = c.Scans / c.ScansPerBuffer * c.ScansPerBuffer;
        const auto lastScanDue =
            program.LineTime(*started) + std::chrono::milliseconds(c.Scans * 1000 / c.Hz + 100);
        ASSERT_TRUE(program.WaitUntil(
            [&] {
                return CountLines(log) >= linesBefore + fullBuffers &&
                       ProgramRun::Clock::now() >= lastScanDue;
            },
            LineTimeout))
            << CountLines(log) << " lines\n"
            << program.Transcript();

        program.Signal(SIGTERM);
        EXPECT_EQ(program.WaitForExit(ExitTimeout), 0) << program.Transcript();
        EXPECT_TRUE(std::regex_match(program.StatusText(), StartedAndStopped))
            << program.Transcript();
        const std::optional<SimStats> stats = ReadSimStats(dir.File("stats.txt"));
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->Scans, c.Scans);
    }
    const RampLog found = CheckRampLog(log, runs);
    EXPECT_EQ(found.Failure, "");
    EXPECT_EQ(found.BlockRows, std::vector<std::uint64_t>(c.Runs, c.Scans));
}

TEST(ProgramTest, everyScanIsLoggedInOrderAndEachRunAddsABlock) {
    const std::vector<RampCase> cases{{1000, 2500, 496, 1}, {200, 250, 96, 2}};
    RunInParallel(cases.size(), [&](std::size_t i) { PlayRampRuns(cases[i]); });
}

// What a script sees of the program when there is no run to wait for.
struct ToolCase {
    std::string Name;
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string Stdout; // a regular expression
    std::string Stderr; // a regular expression over every line, each with its line end
    // Files made in the working folder first, with their text.
    std::vector<std::pair<std::string, std::string>> Files = {};
};

// A pattern ending in AnyLines matches a text that begins with what comes before it: matched
// whole, the usage text's thousands of characters overflow std::regex's recursion on the stack
// of a test thread under AddressSanitizer.
constexpr std::string_view AnyLines = R"((?:.*\n)*)";
struct ToolPattern {
    std::regex Regex;
    // The lines of the text matched; all when none.
    std::optional<std::size_t> Lines;
};
ToolPattern CompiledTool(std::string pattern) {
    if (!pattern.ends_with(AnyLines))
        return {std::regex(pattern), std::nullopt};
    pattern.resize(pattern.size() - AnyLines.size());
    // Each line end of the pattern, as a character or as the escape \n, stands for one of the text.
    std::size_t lines = static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '\n'));
    for (std::size_t at = pattern.find("\\n"); at != std::string::npos;
         at = pattern.find("\\n", at + 2))
        ++lines;
    return {std::regex(pattern), lines};
}
bool Matches(const std::string& text, const ToolPattern& pattern) {
    std::size_t end = 0;
    for (std::size_t line = 0; pattern.Lines && line < *pattern.Lines && end != std::string::npos;
         ++line)
        end = text.find('\n', end) == std::string::npos ? std::string::npos
                                                        : text.find('\n', end) + 1;
    const std::string head =
        pattern.Lines ? text.substr(0, end == std::string::npos ? text.size() : end) : text;
    return std::regex_match(head, pattern.Regex);
}

TEST(ProgramTest, answersLikeACommandLineToolWithoutARun) {
    const std::string usage = R"(Usage: vesk \[OPTION\]\.\.\. \[FILE\.h5\]\.\.\.\n(?:.*\n)*)";
    const std::vector<ToolCase> cases{
        {"help", {"--help"}, 0, usage, ""},
        {"short help beside a run", {"-h", "START", "LOG=x.csv"}, 0, usage, ""},
        {"version",
         {"--version"},
         0,
         "VESK 1\\.1\\.0\nDevice library: .*/libkelvor\\.so \\(simulated\\)\n",
         ""},
        {"nothing to do without START",
         {"LOG=x.csv"},
         2,
         "",
         "VESK: without a display .*START.*\n\n" + usage},
        {"a recording needs a display, also beside a run",
         {"START", "LOG=x.csv", "day.h5"},
         2,
         "",
         Line("VESK: a recording is shown in a window, which needs a display: day.h5"),
         {{"day.h5", "HDF"}}},
        {"a mistyped option is no recording",
         {"STRAT", "LOG=x.csv"},
         2,
         "",
         Line("Error: \"STRAT\" is neither an option nor a file; did you mean START?")},
        {"a CSV log is converted, not opened",
         {"START", "LOG=x.csv", "volts.csv"},
         2,
         "",
         Line("Error: \"volts.csv\" is a CSV log, not a recording; make its recording with: "
              "vesk-convert volts.csv volts.h5"),
         {{"volts.csv", "\"Time\",\"V0\"\r\n"}}},
        {"a bad limit",
         {"START", "LOG=x.csv", "DURATION=5x"},
         2,
         "",
         Line("Error: Invalid duration DURATION=5x on the command line.")},
        {"a negative scan count",
         {"START", "LOG=x.csv", "SCANS=-1"},
         2,
         "",
         Line("Error: Invalid scan count SCANS=-1 on the command line.")},
        {"a bad rate",
         {"START", "LOG=x.csv", "HZ=abc", "SCANS=10"},
         2,
         "",
         Line("Error: Invalid speed HZ=abc on the command line.")},
        {"a bad status interval",
         {"START", "LOG=x.csv", "STATUS=often"},
         2,
         "",
         Line("Error: Invalid status interval STATUS=often on the command line.")},
        {"an alarm command that is no program",
         {"START", "LOG=x.csv", "ALARM_COMMAND=no-such-notifier"},
         2,
         "",
         Line("Error: Invalid alarm command ALARM_COMMAND=no-such-notifier on the command line.")},
    };
    std::vector<ToolPattern> stdoutPatterns, stderrPatterns;
    for (const ToolCase& c : cases) {
        stdoutPatterns.push_back(CompiledTool(c.Stdout));
        stderrPatterns.push_back(CompiledTool(c.Stderr));
    }
    RunInParallel(cases.size(), [&](std::size_t i) {
        const ToolCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        TempDir dir;
        for (const auto& [name, text] : c.Files)
            std::ofstream(dir.File(name), std::ios::binary) << text;
        ProgramRun program(dir.Path(), c.Arguments, "signal=ramp");
        EXPECT_EQ(program.WaitForExit(ExitTimeout), c.ExitCode) << program.Transcript();
        EXPECT_TRUE(Matches(program.StdoutText(), stdoutPatterns[i])) << program.StdoutText();
        std::string stderrText;
        for (const std::string& line : program.Lines())
            stderrText += line + '\n';
        EXPECT_TRUE(Matches(stderrText, stderrPatterns[i])) << program.Transcript();
        EXPECT_FALSE(fs::exists(dir.File("x.csv"))) << "a run started";
    });
}

// What the program makes of a display, or of none, on a run of 1000 scans and on a bad value.
// It is started as from an ssh shell, without DISPLAY or QT_QPA_PLATFORM unless the case sets
// them; no X server answers on display :4999.
struct PlatformCase {
    std::string Name;
    std::vector<std::string> Environment;
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string Stderr; // a regular expression over every line, each with its line end
    std::uint64_t Rows; // in x.csv; 0: no file
};

TEST(ProgramTest, withoutADisplayItCanOpenTheProgramRunsOffscreen) {
    const std::string notice =
        Line("VESK: cannot open display \":4999\"; running without a display.");
    const std::string run = LoggingTo("x.csv") + Started + Stopped;
    const std::string badScans = Line("Error: Invalid scan count SCANS=abc on the command line.");
    const std::vector<std::string> thousandScans{"START", "LOG=x.csv", "HZ=1000", "SCANS=1000"};
    const std::vector<PlatformCase> cases{
        {"no display", {}, thousandScans, 0, run, 1000},
        {"a display that cannot be opened",
         {"DISPLAY=:4999"},
         thousandScans,
         0,
         notice + run,
         1000},
        {"QT_QPA_PLATFORM given beside it",
         {"DISPLAY=:4999", "QT_QPA_PLATFORM=offscreen"},
         thousandScans,
         0,
         run,
         1000},
        {"a bad value and no display", {}, {"SCANS=abc"}, 2, badScans, 0},
        {"a bad value and a display that cannot be opened",
         {"DISPLAY=:4999"},
         {"SCANS=abc"},
         2,
         notice + badScans,
         0},
    };
    std::vector<std::regex> patterns;
    for (const PlatformCase& c : cases)
        patterns.emplace_back(c.Stderr);
    RunInParallel(cases.size(), [&](std::size_t i) {
        const PlatformCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        TempDir dir;
        ProgramRun program(dir.Path(), c.Arguments, "signal=ramp", {.Environment = c.Environment});
        EXPECT_EQ(program.WaitForExit(ExitTimeout), c.ExitCode) << program.Transcript();
        std::string stderrText, startTime;
        for (const std::string& line : program.Lines()) {
            stderrText += line + '\n';
            if (startTime.empty())
                startTime = StartTimeOf(line);
        }
        EXPECT_TRUE(std::regex_match(stderrText, patterns[i])) << program.Transcript();
        if (c.Rows == 0) {
            EXPECT_FALSE(fs::exists(dir.File("x.csv"))) << "a run started";
            return;
        }
        const std::vector<RampRun> runs{{startTime, 1000}};
        const RampLog found = CheckRampLog(dir.File("x.csv"), runs);
        EXPECT_EQ(found.Failure, "");
        EXPECT_EQ(found.BlockRows, std::vector<std::uint64_t>{c.Rows});
    });
}

// The time column of the first row under the header.
std::string FirstRowTime(const fs::path& log) {
    std::ifstream file(log, std::ios::binary);
    std::string header, row;
    std::getline(file, header);
    std::getline(file, row);
    return row.substr(0, row.find(','));
}

// `vesk ... 2>&1 | head -2`: once head has gone, every line meets a pipe without a reader. The
// lines are lost, the run is not: it goes on to its limit and ends as it would have.
TEST(ProgramTest, aPipeWithoutAReaderNeverEndsTheRun) {
    TempDir dir;
    ProgramRun program(dir.Path(), {"START", "LOG=x.csv", "HZ=1000", "SCANS=1500", "STATUS=0.1"},
                       "signal=ramp", {.ReaderGone = true});
    EXPECT_EQ(program.WaitForExit(ExitTimeout), 0);
    const std::vector<RampRun> runs{{FirstRowTime(dir.File("x.csv")), 1000}};
    const RampLog found = CheckRampLog(dir.File("x.csv"), runs);
    EXPECT_EQ(found.Failure, "");
    EXPECT_EQ(found.BlockRows, std::vector<std::uint64_t>{1500});
}

// Started under nohup, the program goes on through a hang-up; SIGTERM still ends it cleanly.
TEST(ProgramTest, aHangUpIgnoredFromTheStartLeavesTheRunGoing) {
    TempDir dir;
    ProgramRun program(dir.Path(), {"START", "LOG=x.csv", "HZ=1000", "STATUS=0.1"},
                       "signal=ramp;stats=stats.txt", {.IgnoreHangUp = true});
    const auto started = program.WaitForLine(StartedLine, LineTimeout);
    ASSERT_TRUE(started) << program.Transcript();
    program.Signal(SIGHUP);
    // Progress lines come only while a run goes on.
    const auto first = program.WaitForLine(LoggedLine, LineTimeout, program.Lines().size());
    ASSERT_TRUE(first && program.WaitForLine(LoggedLine, LineTimeout, *first + 1))
        << program.Transcript();
    EXPECT_EQ(CountMatching(program.Lines(), StoppedLine), 0U) << program.Transcript();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(ExitTimeout), 0) << program.Transcript();
    const std::vector<RampRun> runs{{StartTimeOf(program.Lines()[*started]), 1000}};
    const RampLog found = CheckRampLog(dir.File("x.csv"), runs);
    EXPECT_EQ(found.Failure, "");
    const std::optional<SimStats> stats = ReadSimStats(dir.File("stats.txt"));
    ASSERT_TRUE(stats);
    EXPECT_EQ(found.BlockRows, std::vector<std::uint64_t>{stats->Scans});
}

struct LimitCase {
    std::vector<std::string> Arguments; // after START LOG=x.csv
    std::int32_t Hz;
    std::uint64_t Rows;
};

// A limit ends the run by itself with exactly its scans, also where it falls inside a buffer
// (496 scans per buffer at 1000 Hz, 96 at 200 Hz), and every line on standard error is VESK's
// own even without a runtime directory.
TEST(ProgramTest, aLimitEndsTheRunWithExactlyItsScans) {
    const std::vector<LimitCase> cases{
        {{"HZ=1000", "DURATION=1"}, 1000, 1000},
        {{"HZ=1000", "SCANS=1500", "STATUS=0.2"}, 1000, 1500},
        {{"HZ=200", "DURATION=1.25s"}, 200, 250},
        {{"HZ=1000", "SCANS=992", "VIEW"}, 1000, 992},
        {{"HZ=1000", "DURATION=1m", "SCANS=700"}, 1000, 700},
        {{"HZ=200", "SCANS=1000", "DURATION=0.5"}, 200, 100},
    };
    const std::regex status(LoggingTo("x.csv") + Started + R"((?:Logged \d+ scans\.\n)*)" +
                            Stopped);
    RunInParallel(cases.size(), [&](std::size_t i) {
        const LimitCase& c = cases[i];
        std::string name;
        for (const std::string& argument : c.Arguments)
            name += argument + ' ';
        SCOPED_TRACE(name);
        TempDir dir;
        std::vector<std::string> arguments{"START", "LOG=x.csv"};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        ProgramRun program(dir.Path(), arguments, "signal=ramp", {.RuntimeDirectory = false});
        EXPECT_EQ(program.WaitForExit(ExitTimeout), 0) << program.Transcript();
        std::string stderrText;
        for (const std::string& line : program.Lines())
            stderrText += line + '\n';
        EXPECT_TRUE(std::regex_match(stderrText, status)) << program.Transcript();

        std::string startTime;
        for (const std::string& line : program.Lines())
            if (startTime.empty())
                startTime = StartTimeOf(line);
        const std::vector<RampRun> runs{{startTime, c.Hz}};
        const RampLog found = CheckRampLog(dir.File("x.csv"), runs);
        EXPECT_EQ(found.Failure, "");
        EXPECT_EQ(found.BlockRows, std::vector<std::uint64_t>{c.Rows});
    });
}

// 701 Hz and SPLIT=0.5 make 350 scans a file, ending inside a 352-scan buffer, and a first
// time that is no whole number of milliseconds after the start: 350 scans take 499.29 ms.
TEST(ProgramTest, aSplitRunPutsEveryScanInExactlyOneFile) {
    TempDir dir;
    ProgramRun program(dir.Path(), {"START", "LOG=x.csv", "HZ=701", "SPLIT=0.5", "SCANS=1000"},
                       "signal=ramp");
    ASSERT_EQ(program.WaitForExit(ExitTimeout), 0) << program.Transcript();
    EXPECT_TRUE(std::regex_match(program.StatusText(),
                                 std::regex(LoggingTo("x.csv") + Started + LoggingTo("x_0002.csv") +
                                            LoggingTo("x_0003.csv") + Stopped)))
        << program.Transcript();
    std::string startTime;
    for (const std::string& line : program.Lines())
        if (startTime.empty())
            startTime = StartTimeOf(line);

    struct FilePart {
        std::string Name;
        std::uint64_t FirstScan;
        std::uint64_t Rows;
    };
    for (const FilePart& part : {FilePart{"x.csv", 0, 350}, FilePart{"x_0002.csv", 350, 350},
                                 FilePart{"x_0003.csv", 700, 300}}) {
        SCOPED_TRACE(part.Name);
        const std::vector<RampRun> runs{
            {TimeOfDayAfter(startTime, part.FirstScan * 1000 / 701), 701, part.FirstScan}};
        const RampLog found = CheckRampLog(dir.File(part.Name), runs);
        EXPECT_EQ(found.Failure, "");
        EXPECT_EQ(found.BlockRows, std::vector<std::uint64_t>{part.Rows});
    }
    EXPECT_FALSE(fs::exists(dir.File("x_0004.csv")));
}

} // namespace

// A setup file's options and channels, with the options around SETUP= on the command line.
struct SetupCase {
    std::string Name;
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string LogFile; // "" when no run may start
    std::uint64_t Rows;
    std::string Stderr; // a regular expression over every line
};

TEST(ProgramTest, aSetupFileGivesOptionsAndChannelsThatLaterOptionsOverride) {
    const std::string setupText = "hz = 1000\nscans = 300\nlog = \"from-setup.csv\"\n"
                                  "[channel.0]\nname = \"Inlet pressure\"\nunit = \"bar\"\n"
                                  "points = [[1, 0], [5, 10]]\n[channel.1]\nenabled = false\n";
    const std::string header = "\"Time\",\"Inlet pressure [bar]\",\"V2\",\"V3\",\"V4\",\"V5\","
                               "\"V6\",\"V7\",\"V8\",\"V9\",\"V10\",\"V11\",\"V12\",\"V13\","
                               "\"V14\",\"V15\"";
    const std::string run = "(?:.*\n)*Stopped at .*\n";
    const std::vector<SetupCase> cases{
        {"the file's options", {"START", "SETUP=plant.toml"}, 0, "from-setup.csv", 300, run},
        {"options after it override",
         {"START", "SETUP=plant.toml", "SCANS=200", "LOG=x.csv"},
         0,
         "x.csv",
         200,
         run},
        {"options before it do not",
         {"START", "SCANS=200", "/setup=plant.toml"},
         0,
         "from-setup.csv",
         300,
         run},
        {"a setup that cannot be used",
         {"START", "SETUP=bad.toml", "LOG=x.csv"},
         2,
         "",
         0,
         Line("Setup \"bad.toml\", line 2, key channel.4.gain: a gain of 0.")},
        {"a bad option in the setup",
         {"START", "SETUP=badhz.toml", "LOG=x.csv"},
         2,
         "",
         0,
         Line("Setup \"badhz.toml\", line 1, key hz: invalid speed \"fast\".")},
        {"alarm limits that cannot be used",
         {"START", "SETUP=badalarm.toml", "LOG=x.csv"},
         2,
         "",
         0,
         Line("Setup \"badalarm.toml\", line 3, key channel.2.alarm_low: not below alarm_high.")},
        {"an alarm command in the setup that is no program",
         {"START", "SETUP=badcommand.toml", "LOG=x.csv", "TRUST_SETUP"},
         2,
         "",
         0,
         Line("Setup \"badcommand.toml\", line 1, key alarm_command: invalid alarm command (no "
              "such program) \"./missing\".")},
        {"a setup that is not there",
         {"START", "SETUP=none.toml", "LOG=x.csv"},
         2,
         "",
         0,
         "Setup \"none\\.toml\": cannot be read: .*\n"},
    };
    std::vector<std::regex> stderrPatterns;
    for (const SetupCase& c : cases)
        stderrPatterns.emplace_back(c.Stderr);
    RunInParallel(cases.size(), [&](std::size_t i) {
        const SetupCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        TempDir dir;
        std::ofstream(dir.File("plant.toml")) << setupText;
        std::ofstream(dir.File("bad.toml")) << "[channel.4]\ngain = 0\n";
        std::ofstream(dir.File("badhz.toml")) << "hz = \"fast\"\n";
        std::ofstream(dir.File("badalarm.toml")) << "[channel.2]\nalarm_high = 1\nalarm_low = 1\n";
        std::ofstream(dir.File("badcommand.toml")) << "alarm_command = \"./missing\"\n";
        ProgramRun program(dir.Path(), c.Arguments, "signal=ramp", {.RuntimeDirectory = false});
        EXPECT_EQ(program.WaitForExit(ExitTimeout), c.ExitCode) << program.Transcript();
        std::string stderrText;
        for (const std::string& line : program.Lines())
            stderrText += line + '\n';
        EXPECT_TRUE(std::regex_match(stderrText, stderrPatterns[i])) << program.Transcript();
        if (c.LogFile.empty()) {
            EXPECT_FALSE(fs::exists(dir.File("x.csv"))) << "a run started";
            return;
        }
        std::ifstream log(dir.File(c.LogFile));
        std::string line;
        ASSERT_TRUE(std::getline(log, line));
        EXPECT_EQ(line, header + "\r");
        std::uint64_t rows = 0;
        while (std::getline(log, line)) {
            ++rows;
            EXPECT_EQ(std::count(line.begin(), line.end(), ','), 15) << line;
        }
        EXPECT_EQ(rows, c.Rows);
    });
}

// The trigger's options headless. On the ramp channel 7 is 7k + 28693: above 0 V from scan 583,
// above 0.5 V from 1051, and above 0 V again after its wrap from 9945.
struct TriggerCase {
    std::string Name;
    std::vector<std::string> Arguments; // after START LOG=x.csv
    int ExitCode;
    std::int32_t Hz;
    // Each segment's first scan and rows; none when no run may start.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Segments;
    std::string Stderr; // a regular expression over every line
};

TEST(ProgramTest, aTriggerLogsExactlyTheSegmentsAroundItsEvents) {
    const std::string waiting = Line("Waiting for the trigger: V7 > 0 V.");
    const std::string triggered = "Triggered at " + TimeOfDay + Line(": V7 rose above 0 V.");
    const auto ended = [](int n, int scans) {
        return "Segment " + std::to_string(n) + " ended at " + TimeOfDay + ": " +
               std::to_string(scans) + " scans\\.\n";
    };
    const std::string start = LoggingTo("x.csv") + Started + waiting + triggered;
    const std::vector<TriggerCase> cases{
        {"pre-trigger and a limit from the trigger scan",
         {"HZ=1000", "TRIGGER=V7 > 0", "PRE=0.1", "SCANS=200"},
         0,
         1000,
         {{483, 300}},
         start + ended(1, 300) + Stopped},
        {"rearmed",
         {"HZ=10000", "TRIGGER=V7 > 0", "DURATION=0.01", "REARM=2"},
         0,
         10000,
         {{583, 100}, {9945, 100}},
         start + ended(1, 100) + waiting + triggered + ended(2, 100) + Stopped},
        {"a post time in an unknown unit",
         {"HZ=1000", "TRIGGER=V7 > 0", "UNTIL=V7 > 0.5", "POST=50ms"},
         2,
         1000,
         {},
         Line("Error: Invalid post-trigger time POST=50ms on the command line.")},
        {"until and post",
         {"HZ=1000", "TRIGGER=V7 inside 0..5", "UNTIL=V7 > 0.5", "POST=0.05"},
         0,
         1000,
         {{583, 1051 - 583 + 1 + 50}},
         LoggingTo("x.csv") + Started + Line("Waiting for the trigger: V7 inside 0..5 V.") +
             "Triggered at " + TimeOfDay + Line(": V7 came inside 0..5 V.") + "Until at " +
             TimeOfDay + Line(": V7 rose above 0.5 V.") + ended(1, 519) + Stopped},
        {"a condition that does not parse",
         {"TRIGGER=V7 >> 1"},
         2,
         0,
         {},
         Line("Error: Invalid trigger TRIGGER=V7 >> 1 on the command line: \">\" is not a "
              "number.")},
        {"UNTIL without a trigger",
         {"UNTIL=V7 > 1"},
         2,
         0,
         {},
         Line("Error: Invalid option UNTIL=V7 > 1 on the command line: it needs TRIGGER=.")},
        {"a pre-trigger past 256 MiB",
         {"HZ=1000000", "TRIGGER=V7 > 0", "PRE=5"},
         2,
         0,
         {},
         Line("Error: Invalid pre-trigger time PRE=5s on the command line: at 1000000 Hz its "
              "scans need more than the 256 MiB it may take.")},
        {"a bad hysteresis",
         {"TRIGGER=V7 > 0", "HYST=-1"},
         2,
         0,
         {},
         Line("Error: Invalid hysteresis HYST=-1 on the command line.")},
    };
    std::vector<std::regex> stderrPatterns;
    for (const TriggerCase& c : cases)
        stderrPatterns.emplace_back(c.Stderr);
    RunInParallel(cases.size(), [&](std::size_t i) {
        const TriggerCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        TempDir dir;
        std::vector<std::string> arguments{"START", "LOG=x.csv"};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        ProgramRun program(dir.Path(), arguments, "signal=ramp", {.RuntimeDirectory = false});
        EXPECT_EQ(program.WaitForExit(ExitTimeout), c.ExitCode) << program.Transcript();
        std::string stderrText;
        for (const std::string& line : program.Lines())
            stderrText += line + '\n';
        EXPECT_TRUE(std::regex_match(stderrText, stderrPatterns[i])) << program.Transcript();
        if (c.Segments.empty()) {
            EXPECT_FALSE(fs::exists(dir.File("x.csv"))) << "a run started";
            return;
        }
        std::string startTime;
        for (const std::string& line : program.Lines())
            if (startTime.empty())
                startTime = StartTimeOf(line);
        std::vector<RampRun> runs;
        std::vector<std::uint64_t> rows;
        for (const auto& [first, count] : c.Segments) {
            runs.push_back({TimeOfDayAfter(startTime, first * 1000 / c.Hz), c.Hz, first});
            rows.push_back(count);
        }
        const RampLog found = CheckRampLog(dir.File("x.csv"), runs);
        EXPECT_EQ(found.Failure, "");
        EXPECT_EQ(found.BlockRows, rows);
    });
}

// Without a display: alarms of a setup's limits on the simulated ramp (channel 0 rises 7 codes a
// scan and wraps every 9362 scans) as status lines, ALARM_COMMAND run at each change, and
// SIGUSR1 as a mark.
TEST(ProgramTest, alarmsTheAlarmCommandAndMarksWithoutADisplay) {
    TempDir dir;
    const std::string script = dir.File("notify");
    std::ofstream(script) << "#!/bin/sh\necho \"$VESK_ALARM_STATE $VESK_ALARM_VALUE\" >> "
                          << dir.File("changes.txt") << "\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(dir.File("alarms.toml")) << "[channel.0]\ndecimals = 3\nalarm_high = 0\n";
    std::vector<std::string> arguments{"START",    "SETUP=alarms.toml", "LOG=x.csv",
                                       "HZ=10000", "SCANS=27000",       "ALARM_COMMAND=" + script};
    // ThreadSanitizer's runtime fails its own check in the child of the clone() with which Qt
    // starts a program; the alarms and the mark are still asked of it.
    if (ThreadSanitized)
        arguments.pop_back();
    ProgramRun program(dir.Path(), arguments, "signal=ramp");
    ASSERT_TRUE(program.WaitForLine(StartedLine, LineTimeout)) << program.Transcript();
    program.Signal(SIGUSR1);
    ASSERT_TRUE(program.WaitForLine(std::regex("Mark 1 at " + TimeOfDay), LineTimeout))
        << program.Transcript();
    EXPECT_EQ(program.WaitForExit(ExitTimeout), 0) << program.Transcript();
    // Scans 4682, 14044 and 23406 are the first above 0 V of each rise (codes 32774, 32772 and
    // 32770); 9363 and 18725 the first after a wrap, at -4.999 V and -5.000 V.
    const std::regex alarm(R"(Alarm: V0 0\.00[01] V above 0 V\.)");
    const std::regex over(R"(Alarm over: V0 back in range at -(4\.999|5\.000) V\.)");
    EXPECT_EQ(CountMatching(program.Lines(), alarm), 3U) << program.Transcript();
    EXPECT_EQ(CountMatching(program.Lines(), over), 2U) << program.Transcript();
    if (ThreadSanitized) {
        std::cout << "ALARM_COMMAND not run under ThreadSanitizer\n";
        return;
    }
    std::ifstream changes(dir.File("changes.txt"));
    std::vector<std::string> told;
    for (std::string line; std::getline(changes, line);)
        told.push_back(line);
    EXPECT_EQ(told, (std::vector<std::string>{"above 0.001", "back -4.999", "above 0.001",
                                              "back -5.000", "above 0.000"}));
}

// MONITOR without a display watches until a signal: the setup's alarms are shown, nothing is
// written and ALARM_COMMAND is not run; the exit code is a clean stop's.
TEST(ProgramTest, monitorWithoutADisplayShowsAlarmsAndWritesNothing) {
    TempDir dir;
    const std::string script = dir.File("notify");
    std::ofstream(script) << "#!/bin/sh\necho \"$VESK_ALARM_STATE\" >> " << dir.File("changes.txt")
                          << "\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(dir.File("alarms.toml")) << "[channel.0]\nalarm_high = 0\n";
    ProgramRun program(dir.Path(),
                       {"MONITOR", "SETUP=alarms.toml", "HZ=10000", "ALARM_COMMAND=" + script},
                       "signal=ramp");
    ASSERT_TRUE(program.WaitForLine(std::regex(R"(Monitoring at 10000 Hz; nothing is written\.)"),
                                    LineTimeout))
        << program.Transcript();
    ASSERT_TRUE(program.WaitForLine(std::regex(R"(Alarm: V0 .* above 0 V\.)"), LineTimeout))
        << program.Transcript();
    program.Signal(SIGINT);
    EXPECT_EQ(program.WaitForExit(ExitTimeout), 0) << program.Transcript();
    EXPECT_EQ(program.Lines().back(), "Monitoring ended.") << program.Transcript();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    // The harness keeps the program's standard output beside them.
    EXPECT_EQ(files, (std::vector<std::string>{"alarms.toml", "notify", "stdout.txt"}));
}
