// ALARM_COMMAND: the program run at each change of a channel's alarm, without a shell, with the
// change in its environment (VESK_ALARM_*). The drain only starts it and never waits for it.
#pragma once

#include "AlarmWatch.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QSocketNotifier;
class QTimer;
class TProcessGroup;

// At most one program runs per channel, measured or calculated. A change that comes while the
// channel's program runs waits, and a later one takes its place, so the program always learns the
// channel's last state. Each program runs in a process group of its own: what it leaves running
// when it ends (a job in the background) ends with the group at its limit or with this object, and
// a descendant that left the group is found by its mark. A program that runs longer than its limit
// is killed and counts as failed. A failure (could not start, exit status other than 0, killed, too
// long) is told once a run. At most MostAtOnce groups live at once; a change that would start
// another is left out, and told once a run.
class TAlarmCommands : public QObject {
public:
    static constexpr int MostAtOnce = 4;

    TAlarmCommands(std::string program, std::function<void(std::string_view line)> status,
                   std::chrono::milliseconds longest = std::chrono::seconds(60));
    ~TAlarmCommands() override;
    TAlarmCommands(const TAlarmCommands&) = delete;
    TAlarmCommands& operator=(const TAlarmCommands&) = delete;

    const std::string& Program() const { return program_; }
    // A run starts: its first failure is told again.
    void NewRun() { failureTold_ = skipTold_ = false; }
    void Changed(const AlarmChange& change);
    // Programs whose group lives now, of all channels.
    int Running() const;

private:
    struct Channel {
        std::unique_ptr<TProcessGroup> Group;
        // Tells that the leader ended; without a pidfd, Watch polls.
        std::unique_ptr<QSocketNotifier> Exit;
        bool LeaderEnded = false;
        QTimer* Limit = nullptr;
        // While the leader runs without a pidfd, or its group lingers after it.
        QTimer* Watch = nullptr;
        std::optional<AlarmChange> Next;
    };

    void Start(Channel& channel, const AlarmChange& change);
    void Check(Channel& channel);
    void Ended(Channel& channel);
    void Failed(const std::string& why);

    std::string program_;
    std::function<void(std::string_view)> status_;
    std::chrono::milliseconds longest_;
    // By the channel's place: a device channel's number, a calculated one's after them. A map,
    // as the timers' handlers keep the address of their channel.
    std::map<std::size_t, Channel> channels_;
    bool failureTold_ = false;
    bool skipTold_ = false;
};
