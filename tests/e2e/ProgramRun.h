// The real program as a child process, started as from a shell without a display (it picks its
// platform itself): its status lines read from standard error as they come, signals, and its
// exit, every wait with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

// How the program's world is set up beyond its arguments.
struct ProgramSetup {
    // Without it XDG_RUNTIME_DIR is removed, as under cron or ssh.
    bool RuntimeDirectory = true;
    // Another copy of the program; empty: the build's.
    std::filesystem::path Program{};
    // More NAME=value entries for its environment; each replaces one it would inherit.
    std::vector<std::string> Environment{};
    // Standard output and error go into a pipe whose reader is gone, as after `| head -2`.
    bool ReaderGone = false;
    // Started with SIGHUP ignored, as nohup starts a program.
    bool IgnoreHangUp = false;
    // Without overriding file permissions, so that even root is refused as any user would be.
    bool NoFileOverride = false;
};

class ProgramRun {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the program with `arguments` in `directory`, which also serves as its runtime
    // directory. KELVOR_SIM is set to `kelvorSim`, or removed when that is empty; KELVOR_LIBRARY,
    // QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY are removed unless `setup` sets them.
    // Standard output goes to the file StdoutFile() in `directory`.
    ProgramRun(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
               const std::string& kelvorSim, ProgramSetup setup = {});
    // A child still running is killed and reaped.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t Pid() const { return pid_; }

    // The index of the first line from `from` on that matches `pattern` as a whole, reading
    // standard error until it comes; none when the timeout passes or the program ends first.
    std::optional<std::size_t> WaitForLine(const std::regex& pattern, Clock::duration timeout,
                                           std::size_t from = 0);
    // Reads standard error until `condition` holds (true) or the timeout passes (false).
    bool WaitUntil(const std::function<bool()>& condition, Clock::duration timeout);

    void Signal(int signal) const;
    // The exit code (128 + N when signal N ended it), or none while it still runs at the timeout.
    std::optional<int> WaitForExit(Clock::duration timeout);

    // Lines of standard error so far, each without its line end, and when each was read.
    const std::vector<std::string>& Lines() const { return lines_; }
    Clock::time_point LineTime(std::size_t index) const { return times_.at(index); }
    // The status lines among them, without the platform's own warnings; one line end after each.
    std::string StatusText() const;
    // Every line read so far, for failure messages.
    std::string Transcript() const;

    // What the program wrote to standard output so far.
    std::string StdoutText() const;

    // VmRSS of the running child in kilobytes.
    std::optional<long> ResidentKilobytes() const;

private:
    // Waits for standard error until `until`, taking whatever came; false at its end.
    bool ReadUntil(Clock::time_point until);
    void TakeLines(bool atEnd);
    bool Reap(bool block);

    std::filesystem::path stdoutFile_;
    pid_t pid_ = -1;
    int stderrFd_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::vector<Clock::time_point> times_;
    std::optional<int> exitCode_;
};
