// Setups from elsewhere, run by the real program without a display: what they name is measured
// into a log and nothing else happens without TRUST_SETUP; and what an alarm command leaves
// running ends with the program.
#include "ProgramRun.h"
#include "Sanitizers.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: the program may run under a sanitizer on a busy machine.
constexpr auto ExitTimeout = 60s;

// A program beside the setup that leaves a trace when it runs.
const std::string Notify = "#!/bin/sh\ntouch RAN\n";
// Channel 0's ramp is above -10 V from the first scan: the alarm comes at once.
const std::string AlarmAtOnce = "[channel.0]\ndecimals = 3\nalarm_high = -10\n";
const std::string Profile = "export PATH=$HOME/bin:$PATH\n";

struct HostileCase {
    std::string Name;
    std::string Setup;
    std::vector<std::string> Extra; // arguments after SETUP=
    int ExitCode;
    // A regular expression over the status lines, whole.
    std::string Lines;
    // A file that must stay as it was made (none: ""), and whether the setup's program ran.
    std::string Untouched;
    bool Ran = false;
};

void MakeFiles(const TempDir& dir) {
    std::ofstream(dir.File(".profile")) << Profile;
    std::ofstream(dir.File("target.csv")) << Profile;
    fs::create_symlink(dir.File("target.csv"), dir.File("link.csv"));
    ASSERT_EQ(::mkfifo(dir.File("fifo.csv").c_str(), 0600), 0);
    std::ofstream(dir.File("notify")) << Notify;
    fs::permissions(dir.File("notify"), fs::perms::owner_all);
    std::ofstream(dir.File("secret")) << "hunter2\n";
}

TEST(SetupFromElsewhere, aSetupMakesTheProgramMeasureAndNothingElseWithoutTheUsersWord) {
    const std::string refused = "Logging to \"(.*)\"\u2026\nThe log file \"\\1\" ";
    const std::string run = "(?:.*\n)*Stopped at .*\n";
    const std::string leftOutProgram =
        "Setup \"s\\.toml\", line 1, key alarm_command: not run: a program a setup names runs "
        "only with TRUST_SETUP or a yes in the window\\.\n";
    const std::vector<HostileCase> cases{
        {"a log that is a shell profile",
         "log = \".profile\"\nscans = 10\n",
         {},
         1,
         refused + "is not a VESK log; nothing was written to it\\.\n",
         ".profile"},
        {"a log that is a symbolic link",
         "log = \"link.csv\"\nscans = 10\n",
         {},
         1,
         refused + "is a symbolic link, which a setup's log may not be; nothing was written to "
                   "it\\.\n",
         "target.csv"},
        {"a log that is a FIFO",
         "log = \"fifo.csv\"\nscans = 10\n",
         {},
         1,
         refused + "is not a regular file; nothing was written to it\\.\n",
         ""},
        {"a log with a line break in its name",
         "log = \"a\\nb.csv\"\nscans = 10\n",
         {},
         2,
         "Setup \"s\\.toml\", line 1, key log: a log file name with a control character\\.\n",
         ""},
        {"the same symbolic link from the command line is the user's own",
         "scans = 10\n",
         {"LOG=link.csv"},
         0,
         run,
         ""},
        {"a program beside the setup",
         "alarm_command = \"./notify\"\nlog = \"x.csv\"\nscans = 200\n" + AlarmAtOnce,
         {},
         0,
         leftOutProgram + run,
         ""},
        {"a program beside the setup with TRUST_SETUP",
         "alarm_command = \"./notify\"\nlog = \"x.csv\"\nscans = 200\n" + AlarmAtOnce,
         {"TRUST_SETUP"},
         0,
         run,
         "",
         true},
        {"a password file sent to the setup's broker",
         "log = \"x.csv\"\nscans = 10\n[mqtt]\nurl = \"mqtt://127.0.0.1:1/plant\"\nuser = "
         "\"me\"\npassword_file = \"secret\"\n",
         {},
         0,
         "Setup \"s\\.toml\", line 6, key mqtt\\.password_file: not read: .*\nSetup "
         "\"s\\.toml\", line 4, key mqtt\\.url: not used: .*\n" +
             run,
         "secret"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Ran && ThreadSanitized) {
            std::cout << "the setup's program is not run under ThreadSanitizer\n";
            continue;
        }
        TempDir dir;
        MakeFiles(dir);
        std::ofstream(dir.File("s.toml")) << c.Setup;
        std::vector<std::string> arguments{"START", "SETUP=s.toml"};
        arguments.insert(arguments.end(), c.Extra.begin(), c.Extra.end());
        ProgramRun program(dir.Path(), arguments, "signal=ramp", {.RuntimeDirectory = false});
        EXPECT_EQ(program.WaitForExit(ExitTimeout), c.ExitCode) << program.Transcript();
        EXPECT_TRUE(std::regex_match(program.StatusText(), std::regex(c.Lines)))
            << program.Transcript();
        if (!c.Untouched.empty()) {
            EXPECT_EQ(FileContents(dir.File(c.Untouched)),
                      c.Untouched == "secret" ? "hunter2\n" : Profile);
        }
        EXPECT_EQ(fs::exists(dir.File("RAN")), c.Ran);
    }
}

bool Gone(pid_t pid) {
    const std::string stat = FileContents("/proc/" + std::to_string(pid) + "/stat");
    // Gone, or a zombie that whoever adopted it has yet to reap.
    const std::size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

// ALARM_COMMAND leaves a job in the background and a process in a session of its own: both end
// when the program does, here at a termination request.
TEST(SetupFromElsewhere, whatAnAlarmCommandLeavesRunningEndsWithTheProgram) {
    if (ThreadSanitized)
        GTEST_SKIP() << "ALARM_COMMAND is not run under ThreadSanitizer";
    TempDir dir;
    const auto write = [](const std::string& pid, const std::string& file) {
        return "echo " + pid + " > " + file + ".part; mv " + file + ".part " + file;
    };
    std::ofstream(dir.File("forks")) << "#!/bin/sh\n(sleep 1000 & " << write("$!", "background")
                                     << ")\nsetsid sleep 1000 & " << write("$!", "session") << "\n";
    fs::permissions(dir.File("forks"), fs::perms::owner_all);
    std::ofstream(dir.File("s.toml")) << AlarmAtOnce;
    ProgramRun program(
        dir.Path(),
        {"START", "SETUP=s.toml", "LOG=x.csv", "HZ=100", "ALARM_COMMAND=" + dir.File("forks")},
        "signal=ramp");
    std::vector<pid_t> pids;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            pids.clear();
            for (const char* file : {"background", "session"}) {
                pid_t pid = 0;
                if (std::ifstream(dir.File(file)) >> pid)
                    pids.push_back(pid);
            }
            return pids.size() == 2;
        },
        ExitTimeout))
        << program.Transcript();
    for (const pid_t pid : pids)
        EXPECT_FALSE(Gone(pid)) << "ended before the program did";
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(ExitTimeout), 0) << program.Transcript();
    for (const pid_t pid : pids)
        EXPECT_TRUE(Gone(pid)) << pid;
    // Whatever is left of them is killed, so that a failure leaves nothing behind.
    for (const pid_t pid : pids)
        if (!Gone(pid))
            ::kill(pid, SIGKILL);
}

} // namespace
