/*
 * Starts a program as the leader of its own process group and later kills what came from it. Spawn
 * puts a unique mark into the program's environment; Lingers and End then walk /proc, finding
 * members by group id and adopted children by that mark. The ids of those children collect in
 * orphans_ until ReapOrphans has waited for them. The leader stays unreaped until End, so its id
 * cannot pass to another process while signals go to the group. Descendants that leave the group
 * are found only if BecomeSubreaper ran before they were orphaned.
 */
#include "ProcessGroup.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

// One process as /proc showed it at the moment of reading; it may have ended or changed parent
// since.
struct ProcessStat {
    pid_t Pid = 0;
    char State = '?';
    pid_t Parent = 0;
    pid_t Group = 0;
};

// A small file of /proc whole, at most `most` bytes; empty when it cannot be read.
std::string ReadProcFile(const std::string& path, std::size_t most) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    while (text.size() < most) {
        // One read may return less than the whole file, so reading goes on until 0 or an error;
        // what came before an error is kept.
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

// "pid (name) S ppid pgrp ...": the name may hold blanks and parentheses, so the fields are read
// after its last ')'.
bool ReadStat(pid_t pid, ProcessStat& stat) {
    const std::string text = ReadProcFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    int parent = 0;
    int group = 0;
    char state = '?';
    // For "42 (a) b) S 7 42" the scan starts behind the last parenthesis and yields state S,
    // parent 7 and group 42.
    if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3)
        return false;
    stat = {pid, state, parent, group};
    return true;
}

std::vector<ProcessStat> Processes() {
    std::vector<ProcessStat> processes;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return processes;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        ProcessStat stat;
        // Names such as "self" give 0 and are passed over, as is a process that ended between the
        // listing and the read.
        if (pid > 0 && *end == '\0' && ReadStat(static_cast<pid_t>(pid), stat))
            processes.push_back(stat);
    }
    ::closedir(proc);
    return processes;
}

// Compares whole NUL-separated entries, so a mark ending in ".1" does not match one ending in
// ".12". An environment that cannot be read counts as unmarked.
bool CarriesMark(pid_t pid, const std::string& mark) {
    const std::string environment =
        ReadProcFile("/proc/" + std::to_string(pid) + "/environ", 1 << 20);
    std::size_t from = 0;
    while (from < environment.size()) {
        const std::size_t end = environment.find('\0', from);
        const std::size_t length = (end == std::string::npos ? environment.size() : end) - from;
        if (environment.compare(from, length, mark) == 0)
            return true;
        from += length + 1;
    }
    return false;
}

// The '=' must follow at once, so a longer variable name that merely begins the same way is kept.
bool IsMarkName(const std::string& entry) {
    return entry.starts_with(GroupMarkName) && entry.size() > GroupMarkName.size() &&
           entry[GroupMarkName.size()] == '=';
}

// Unique within this process and across processes: the mark of the next group.
std::string NextMark() {
    static std::atomic<unsigned> next{0};
    return std::string(GroupMarkName) + "=" + std::to_string(::getpid()) + "." +
           std::to_string(++next);
}

} // namespace

std::unique_ptr<TProcessGroup> TProcessGroup::Spawn(const std::string& program,
                                                    std::vector<std::string> environment,
                                                    std::string& error) {
    std::string mark = NextMark();
    // A mark inherited from an outer group would otherwise stand beside the new one.
    std::erase_if(environment, IsMarkName);
    environment.push_back(mark);
    std::vector<char*> envp;
    // The pointers lead into the strings of `environment`, which must not change from here until
    // the spawn.
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string argument0 = program;
    char* argv[] = {argument0.data(), nullptr};

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // A new group whose id is the leader's; the signals this process ignores or blocks are not
    // the program's business.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t leader = -1;
    // posix_spawn returns the error number itself, and takes `program` as a path without searching
    // PATH.
    const int result =
        ::posix_spawn(&leader, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        error = std::strerror(result);
        return nullptr;
    }
    // The leader is not reaped before End(), so its id names it and its group until then.
    const int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, leader, 0));
    return std::unique_ptr<TProcessGroup>(new TProcessGroup(leader, exitFd, std::move(mark)));
}

TProcessGroup::TProcessGroup(pid_t leader, int exitFd, std::string mark)
    : leader_(leader), exitFd_(exitFd), mark_(std::move(mark)) {}

TProcessGroup::~TProcessGroup() {
    End();
}

LeaderEnd TProcessGroup::PeekLeader() const {
    siginfo_t info{};
    // With WNOHANG a running leader gives success and si_pid 0, which is why `info` starts zeroed.
    // WNOWAIT leaves an ended leader as a zombie.
    if (::waitid(P_PID, static_cast<id_t>(leader_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0)
        return {};
    if (info.si_code == CLD_EXITED)
        return {true, false, info.si_status};
    return {true, true, 0};
}

std::vector<pid_t> TProcessGroup::MarkedOrphans() {
    std::vector<pid_t> marked;
    const pid_t self = ::getpid();
    // The leader is also a child with the mark, so it is excluded by id.
    for (const ProcessStat& process : Processes())
        if (process.Parent == self && process.Pid != leader_ && process.State != 'Z' &&
            CarriesMark(process.Pid, mark_)) {
            marked.push_back(process.Pid);
            orphans_.insert(process.Pid);
        }
    return marked;
}

// Orphans seen with the mark, and the group's members adopted here, once they have ended; a
// zombie keeps its group but no longer its environment.
void TProcessGroup::ReapOrphans() {
    const pid_t self = ::getpid();
    for (const ProcessStat& process : Processes())
        if (process.Parent == self && process.Pid != leader_ && process.State == 'Z' &&
            process.Group == leader_)
            orphans_.insert(process.Pid);
    for (auto orphan = orphans_.begin(); orphan != orphans_.end();) {
        // 0 means still running, so the id stays for a later round; a reaped process, or one that
        // is no child of this process, is dropped.
        const pid_t reaped = ::waitpid(*orphan, nullptr, WNOHANG);
        orphan = reaped == 0 ? std::next(orphan) : orphans_.erase(orphan);
    }
}

bool TProcessGroup::Lingers() {
    ReapOrphans();
    for (const ProcessStat& process : Processes())
        if (process.Group == leader_ && process.Pid != leader_ && process.State != 'Z')
            return true;
    return !MarkedOrphans().empty();
}

void TProcessGroup::End() {
    // Set before any work, so the destructor does nothing after an explicit End().
    if (std::exchange(ended_, true))
        return;
    using namespace std::chrono_literals;
    // 100 rounds with 10 ms of sleep each bound the wait to about a second.
    for (int round = 0; round < 100; ++round) {
        // Collected by mark because the signal to the group misses those that left it.
        const std::vector<pid_t> orphans = MarkedOrphans();
        ::kill(-leader_, SIGKILL);
        for (const pid_t orphan : orphans)
            ::kill(orphan, SIGKILL);
        // Killing a member orphans its children, who are adopted here and found next round.
        if (PeekLeader().Ended && !Lingers() && orphans_.empty())
            break;
        std::this_thread::sleep_for(10ms);
    }
    ::waitpid(leader_, nullptr, WNOHANG);
    if (exitFd_ >= 0)
        ::close(exitFd_);
}

void BecomeSubreaper() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}
