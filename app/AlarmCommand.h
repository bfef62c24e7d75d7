// ALARM_COMMAND: the program run at each change of a channel's alarm, without a shell, with the
// change in its environment (VESK_ALARM_*). The drain only starts it and never waits for it.
#pragma once

#include "AlarmWatch.h"

#include <QObject>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QProcess;
class QTimer;

// At most one program runs per channel. A change that comes while the channel's program runs
// waits, and a later one takes its place, so the program always learns the channel's last state.
// A program that runs longer than its limit is killed and counts as failed. A failure (could not
// start, exit status other than 0, killed, too long) is told once a run.
class TAlarmCommands : public QObject {
public:
    TAlarmCommands(std::string program, std::function<void(std::string_view line)> status,
                   std::chrono::milliseconds longest = std::chrono::seconds(60));
    ~TAlarmCommands() override;
    TAlarmCommands(const TAlarmCommands&) = delete;
    TAlarmCommands& operator=(const TAlarmCommands&) = delete;

    const std::string& Program() const { return program_; }
    // A run starts: its first failure is told again.
    void NewRun() { failureTold_ = false; }
    void Changed(const AlarmChange& change);
    // Programs running now, of all channels.
    int Running() const;

private:
    struct Channel {
        std::unique_ptr<QProcess> Process;
        QTimer* Limit = nullptr;
        std::optional<AlarmChange> Next;
    };

    void Start(Channel& channel, const AlarmChange& change);
    void Ended(Channel& channel, std::optional<std::string> failure);
    void Failed(const std::string& why);

    std::string program_;
    std::function<void(std::string_view)> status_;
    std::chrono::milliseconds longest_;
    std::array<Channel, 16> channels_;
    bool failureTold_ = false;
};
