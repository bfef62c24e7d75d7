// A program started in a process group of its own, so that it and whatever it starts end
// together; without Qt. A descendant that leaves the group (setsid) is found again by the mark it
// inherits in its environment, once it is orphaned and this process, its subreaper, adopts it.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The variable that marks every process a group started here begins with.
inline constexpr std::string_view GroupMarkName = "VESK_COMMAND_GROUP";

// How the group's leader ended; Ended is false while it runs.
struct LeaderEnd {
    bool Ended = false;
    bool Signalled = false;
    int ExitStatus = 0;
};

class TProcessGroup {
public:
    // Starts `program` without a shell or arguments as the leader of a new process group, with
    // `environment` ("NAME=value" each) and the group's mark, its standard streams on /dev/null,
    // every signal at its default and none blocked. Null, with `error` set to the system's
    // text, when it cannot start.
    static std::unique_ptr<TProcessGroup>
    Spawn(const std::string& program, std::vector<std::string> environment, std::string& error);
    // Ends the group, unless End() did.
    ~TProcessGroup();
    TProcessGroup(const TProcessGroup&) = delete;
    TProcessGroup& operator=(const TProcessGroup&) = delete;

    pid_t Leader() const { return leader_; }
    // Readable once the leader has ended (a pidfd); -1 where the kernel has none.
    int ExitFd() const { return exitFd_; }
    // Read without reaping the leader, so that its id stays the group's until End().
    LeaderEnd PeekLeader() const;
    // Whether a process other than the ended leader is still in the group, or an adopted orphan
    // carries its mark.
    bool Lingers();
    // Kills every process of the group and every adopted orphan with its mark, and reaps them
    // and the leader. Blocks for at most about a second; later calls do nothing.
    void End();

private:
    TProcessGroup(pid_t leader, int exitFd, std::string mark);
    // The adopted orphans that carry the mark now, remembered so that they are reaped.
    std::vector<pid_t> MarkedOrphans();
    void ReapOrphans();

    pid_t leader_;
    int exitFd_;
    std::string mark_;
    std::set<pid_t> orphans_;
    bool ended_ = false;
};

// Makes this process the subreaper of its descendants, so that an orphan is adopted here, where
// its mark is looked for, rather than by init.
void BecomeSubreaper();
