/*
 * Starts a program with a prepared environment, gathers its standard error as timed lines, and
 * waits for output, conditions and exit against deadlines. The constructor builds arguments and
 * environment, makes the pipe and forks; the parent keeps the child's pid and the read end. No
 * thread reads in the background: the waits share ReadUntil, which fills partial_ and has
 * TakeLines cut it into lines, so the accessors show what the last wait left. Text is best
 * compared after WaitForExit, which also drains the pipe. Once the child is reaped its exit code
 * is stored, and its pid is no longer signalled.
 */
#include "ProgramRun.h"

#include "NoFileOverride.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Set or removed in the children's environment, so that the program sees one fixed world
// without a display, as from a shell over ssh; so is every entry the case sets itself.
bool Overridden(std::string_view entry, const ProgramSetup& setup) {
    // The '=' belongs to the name, so that a variable whose name merely begins like one of these
    // is kept.
    for (std::string_view name : {"KELVOR_SIM=", "KELVOR_LIBRARY=", "QT_QPA_PLATFORM=", "DISPLAY=",
                                  "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "LC_ALL="})
        if (entry.starts_with(name))
            return true;
    // Compares up to and including the '=': "TMPDIR=/a/tmp" drops an inherited "TMPDIR=...". An
    // entry must contain '=', since without one npos + 1 wraps to 0 and the empty prefix matches
    // everything inherited.
    for (std::string_view set : setup.Environment)
        if (entry.starts_with(set.substr(0, set.find('=') + 1)))
            return true;
    return false;
}

std::vector<std::string> ChildEnvironment(const std::filesystem::path& directory,
                                          const std::string& kelvorSim, const ProgramSetup& setup) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry)
        if (!Overridden(*entry, setup))
            entries.emplace_back(*entry);
    if (setup.RuntimeDirectory)
        entries.push_back("XDG_RUNTIME_DIR=" + directory.string());
    entries.emplace_back("LC_ALL=C.UTF-8");
    if (!kelvorSim.empty())
        entries.push_back("KELVOR_SIM=" + kelvorSim);
    entries.insert(entries.end(), setup.Environment.begin(), setup.Environment.end());
    return entries;
}

// The pointers lead into the strings themselves, so `texts` must outlive them and stay unchanged
// until execve; the null pointer at the end is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Warnings that Qt itself may print; they are no status lines.
bool PlatformNoise(std::string_view line) {
    return line.starts_with("QStandardPaths: ") || line.starts_with("qt.") ||
           line.starts_with("This plugin does not support");
}

} // namespace

ProgramRun::ProgramRun(const std::filesystem::path& directory,
                       const std::vector<std::string>& arguments, const std::string& kelvorSim,
                       ProgramSetup setup)
    : stdoutFile_(directory / "stdout.txt") {
    // argv[0] is also the path given to execve, which does not search PATH. The child has changed
    // to `directory` by then, so a relative Program is resolved from there.
    std::vector<std::string> argv{setup.Program.empty() ? VESK_PROGRAM_PATH
                                                        : setup.Program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = ChildEnvironment(directory, kelvorSim, setup);
    // Built before the fork because allocating memory in the child is not async-signal-safe:
    // another thread may have held the allocator's lock at the fork.
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);
    const std::string workingDirectory = directory.string();

    // Close-on-exec keeps the write end out of children that other threads start meanwhile; one of
    // them holding it would delay the end of this pipe. dup2 clears the flag on the child's own
    // copies.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    // Closed before the child starts, so its first line meets a pipe with no reader.
    if (setup.ReaderGone) {
        ::close(pipeFds[0]);
        pipeFds[0] = -1;
    }
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // A duplicate rather than the same number, so that stdoutFd and pipeFds[1] can each be closed
    // once below.
    const int stdoutFd = setup.ReaderGone ? ::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 0)
                                          : ::open(stdoutFile_.c_str(),
                                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec. The child dies with the thread that made it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (setup.IgnoreHangUp)
            ::signal(SIGHUP, SIG_IGN);
        // If the parent died before prctl took effect, no death signal will come; the child then
        // sees a different parent and quits.
        if (::getppid() != parent || nullFd < 0 || stdoutFd < 0 || ::dup2(nullFd, 0) < 0 ||
            ::dup2(stdoutFd, 1) < 0 || ::dup2(pipeFds[1], 2) < 0 ||
            ::chdir(workingDirectory.c_str()) != 0)
            ::_exit(127);
        // Done after dup2, so that the message reaches the parent's pipe as a line. Code 126 tells
        // this failure from 127, used for the other setup steps and for exec.
        if (setup.NoFileOverride && !no_file_override::Drop()) {
            static constexpr char Why[] = "could not give up overriding file permissions\n";
            [[maybe_unused]] const ssize_t told = ::write(2, Why, sizeof Why - 1);
            ::_exit(126);
        }
        ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (nullFd >= 0)
        ::close(nullFd);
    if (stdoutFd >= 0)
        ::close(stdoutFd);
    // With ReaderGone this is -1, which ReadUntil treats as output already at its end.
    stderrFd_ = pipeFds[0];
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // Lets ReadUntil read until the pipe is empty and get EAGAIN, where a blocking read would hang
    // past the deadline.
    if (stderrFd_ >= 0)
        ::fcntl(stderrFd_, F_SETFL, ::fcntl(stderrFd_, F_GETFL) | O_NONBLOCK);
}

ProgramRun::~ProgramRun() {
    // After reaping, the pid may belong to another process, and kill with -1 would signal every
    // process it may reach.
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, SIGKILL);
        Reap(true);
    }
    if (stderrFd_ >= 0)
        ::close(stderrFd_);
}

// Polls once, then empties the pipe. True does not mean that something came, so callers check
// their own condition and deadline and call again.
bool ProgramRun::ReadUntil(Clock::time_point until) {
    if (stderrFd_ < 0)
        return false;
    // Rounded up: 0.4 ms left becomes 1, where rounding down to 0 would make callers spin until
    // the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    pollfd watch{stderrFd_, POLLIN, 0};
    // A negative timeout would make poll wait without limit, so a deadline already passed counts
    // as 0.
    if (::poll(&watch, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0)
        return true;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(stderrFd_, chunk, sizeof chunk);
        if (got > 0) {
            partial_.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // errno is looked at only after a failed read. An empty pipe is the one failure that
        // leaves the stream open.
        const bool atEnd = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        TakeLines(atEnd);
        if (atEnd) {
            ::close(stderrFd_);
            stderrFd_ = -1;
        }
        return !atEnd;
    }
}

// With "ab\ncd\nef" in partial_, "ab" and "cd" become lines and "ef" stays for the next read, or
// becomes the last line at the end. lines_ and times_ grow together, as LineTime relies on a
// shared index. The times are those of reading, not of writing.
void ProgramRun::TakeLines(bool atEnd) {
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines_.push_back(partial_.substr(start, end - start));
        times_.push_back(Clock::now());
    }
    partial_.erase(0, start);
    if (atEnd && !partial_.empty()) {
        lines_.push_back(std::move(partial_));
        times_.push_back(Clock::now());
        // A moved-from string has no specified content.
        partial_.clear();
    }
}

std::optional<std::size_t> ProgramRun::WaitForLine(const std::regex& pattern,
                                                   Clock::duration timeout, std::size_t from) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // Looked at before the deadline, so a line already read is found even with a timeout of
        // zero.
        for (std::size_t i = from; i < lines_.size(); ++i)
            if (std::regex_match(lines_[i], pattern))
                return i;
        // Lines already tried are not matched again, while a `from` beyond the lines read so far
        // is kept.
        from = std::max(from, lines_.size());
        // At the end of the output the last lines read are looked at before giving up.
        if (Clock::now() >= deadline || stderrFd_ < 0)
            return std::nullopt;
        ReadUntil(deadline);
    }
}

bool ProgramRun::WaitUntil(const std::function<bool()>& condition, Clock::duration timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // The condition may be about the file or the clock, so it is looked at often.
    constexpr auto Step = std::chrono::milliseconds(20);
    // Reading between the looks also keeps the child from blocking on a full pipe. The condition
    // gets one more look after the last wait, before the deadline is checked.
    while (!condition()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        const Clock::time_point until = std::min(deadline, now + Step);
        // Once the output has ended ReadUntil returns at once; sleeping keeps the pace and avoids
        // a busy loop.
        if (!ReadUntil(until))
            std::this_thread::sleep_until(until);
    }
    return true;
}

void ProgramRun::Signal(int signal) const {
    if (pid_ > 0 && !exitCode_)
        ::kill(pid_, signal);
}

// Succeeds once per child, so callers check exitCode_ first. Without `block`, waitpid gives 0
// while the child runs, which is not pid_ and so returns false.
bool ProgramRun::Reap(bool block) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != pid_)
        return false;
    // A child ended by SIGKILL (9) gives 137, as a shell reports it.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

std::optional<int> ProgramRun::WaitForExit(Clock::duration timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    constexpr auto Step = std::chrono::milliseconds(20);
    while (!exitCode_ && !Reap(false)) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return std::nullopt;
        const Clock::time_point until = std::min(deadline, now + Step);
        if (!ReadUntil(until))
            std::this_thread::sleep_until(until);
    }
    // Whatever the program wrote last is still in the pipe.
    const Clock::time_point drainUntil = Clock::now() + std::chrono::seconds(5);
    // Bounded, because a process the program started may have inherited standard error and hold
    // the pipe open after the program's exit.
    while (ReadUntil(drainUntil) && Clock::now() < drainUntil) {
    }
    return exitCode_;
}

// An unfinished line still in partial_ is left out; at the end of the output TakeLines has moved
// it to lines_.
std::string ProgramRun::StatusText() const {
    std::string text;
    for (const std::string& line : lines_)
        if (!PlatformNoise(line))
            text += line + '\n';
    return text;
}

std::string ProgramRun::Transcript() const {
    std::string text;
    for (const std::string& line : lines_)
        text += "  | " + line + '\n';
    if (!partial_.empty())
        text += "  | " + partial_ + " (no line end yet)\n";
    return text;
}

// Reads the file afresh at each call, so text the program still buffers is not in it. With
// ReaderGone the constructor does not create the file.
std::string ProgramRun::StdoutText() const {
    std::ifstream file(stdoutFile_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::optional<long> ProgramRun::ResidentKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("VmRSS:"))
            continue;
        // From "VmRSS:     5124 kB" this finds the 5, and stol stops at the blank before the unit,
        // giving 5124.
        const std::size_t digits = line.find_first_of("0123456789");
        if (digits == std::string::npos)
            return std::nullopt;
        return std::stol(line.substr(digits));
    }
    // Reached when the status file cannot be opened or has no such line, as for a child that has
    // ended but is not yet reaped.
    return std::nullopt;
}
