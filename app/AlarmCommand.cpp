#include "AlarmCommand.h"

#include "ProcessGroup.h"

#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <charconv>
#include <vector>

extern char** environ;

namespace {

std::string_view StateText(AlarmState state) {
    switch (state) {
    case AlarmState::Above:
        return "above";
    case AlarmState::Below:
        return "below";
    case AlarmState::Back:
        return "back";
    }
    // Reached only for a value outside the three enumerators; the variable is then set to an empty
    // text.
    return {};
}

// This process's environment with the change's VESK_ALARM_* in place of any it has.
std::vector<std::string> EnvironmentOf(const AlarmChange& change) {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!std::string_view(*entry).starts_with("VESK_ALARM_"))
            environment.emplace_back(*entry);
    const auto set = [&](const char* name, std::string_view value) {
        environment.push_back(std::string(name) + "=" + std::string(value));
    };
    set("VESK_ALARM_CHANNEL", change.Name);
    // A calculated channel has no device channel's number: its name tells it.
    set("VESK_ALARM_CHANNEL_NUMBER",
        change.Calculated ? std::string() : std::to_string(change.Channel));
    set("VESK_ALARM_STATE", StateText(change.State));
    set("VESK_ALARM_VALUE", change.Value);
    set("VESK_ALARM_LIMIT", change.Limit);
    set("VESK_ALARM_UNIT", change.Unit);
    set("VESK_ALARM_SCAN", std::to_string(change.Scan));
    set("VESK_ALARM_TEXT", change.Line);
    return environment;
}

// Device channels take their numbers, calculated channels the places after the sixteen.
constexpr std::size_t DeviceChannels = 16;

std::optional<std::size_t> PlaceOf(const AlarmChange& change) {
    if (change.Calculated)
        return DeviceChannels + *change.Calculated;
    if (change.Channel < 0 || change.Channel >= static_cast<std::int32_t>(DeviceChannels))
        return std::nullopt;
    return static_cast<std::size_t>(change.Channel);
}

// How often a group is looked at while its leader runs without a pidfd, or while it lingers.
constexpr std::chrono::milliseconds PollInterval{100};
constexpr std::chrono::milliseconds LingerInterval{500};

std::string SecondsText(std::chrono::milliseconds ms) {
    std::array<char, 32> text{};
    const double seconds = static_cast<double>(ms.count()) / 1000.0;
    // Shortest form without trailing zeros: 60000 ms gives "60", 1500 ms gives "1.5".
    const auto end = std::to_chars(text.data(), text.data() + text.size(), seconds).ptr;
    return std::string(text.data(), end);
}

} // namespace

TAlarmCommands::TAlarmCommands(std::string program,
                               std::function<void(std::string_view line)> status,
                               std::chrono::milliseconds longest)
    : program_(std::move(program)), status_(std::move(status)), longest_(longest) {
    // An orphan of a program's group comes here, where its mark finds it, not to init.
    BecomeSubreaper();
}

// Programs still running when the program ends are ended with it, their groups whole.
TAlarmCommands::~TAlarmCommands() {
    for (auto& [place, channel] : channels_) {
        channel.Exit.reset();
        channel.Group.reset();
    }
}

int TAlarmCommands::Running() const {
    int running = 0;
    for (const auto& [place, channel] : channels_)
        running += channel.Group ? 1 : 0;
    return running;
}

void TAlarmCommands::Changed(const AlarmChange& change) {
    const std::optional<std::size_t> place = PlaceOf(change);
    if (!place)
        return;
    Channel& channel = channels_[*place];
    if (channel.Group) {
        channel.Next = change;
        return;
    }
    // A flapping signal must not fill the machine with programs.
    if (Running() >= MostAtOnce) {
        if (!std::exchange(skipTold_, true))
            status_("Alarm command \"" + program_ + "\" not run for \"" + change.Name +
                    "\": " + std::to_string(MostAtOnce) + " alarm commands are running.");
        return;
    }
    Start(channel, change);
}

void TAlarmCommands::Start(Channel& channel, const AlarmChange& change) {
    std::string error;
    channel.Group = TProcessGroup::Spawn(program_, EnvironmentOf(change), error);
    if (!channel.Group) {
        Failed("cannot be started: " + error);
        return;
    }
    channel.LeaderEnded = false;
    Channel* const which = &channel;
    if (!channel.Limit) {
        channel.Limit = new QTimer(this);
        channel.Limit->setSingleShot(true);
        connect(channel.Limit, &QTimer::timeout, this, [this, which] {
            if (!which->Group)
                return;
            if (!which->LeaderEnded)
                Failed("still running after " + SecondsText(longest_) + " s, killed");
            Ended(*which);
        });
        channel.Watch = new QTimer(this);
        connect(channel.Watch, &QTimer::timeout, this, [this, which] { Check(*which); });
    }
    channel.Limit->start(longest_);
    if (channel.Group->ExitFd() >= 0) {
        channel.Exit =
            std::make_unique<QSocketNotifier>(channel.Group->ExitFd(), QSocketNotifier::Read);
        connect(channel.Exit.get(), &QSocketNotifier::activated, this,
                [this, which] { Check(*which); });
    } else {
        channel.Watch->start(PollInterval);
    }
}

// The leader's end is told once; the channel is free once nothing of its group runs on.
void TAlarmCommands::Check(Channel& channel) {
    if (!channel.Group)
        return;
    if (!channel.LeaderEnded) {
        const LeaderEnd end = channel.Group->PeekLeader();
        if (!end.Ended)
            return;
        channel.LeaderEnded = true;
        channel.Exit.reset();
        if (end.Signalled)
            Failed("ended by a signal");
        else if (end.ExitStatus != 0)
            Failed("exit status " + std::to_string(end.ExitStatus));
    }
    if (channel.Group->Lingers()) {
        channel.Watch->start(LingerInterval);
        return;
    }
    Ended(channel);
}

void TAlarmCommands::Ended(Channel& channel) {
    if (!channel.Group)
        return;
    channel.Limit->stop();
    channel.Watch->stop();
    channel.Exit.reset();
    channel.Group.reset();
    if (channel.Next)
        Start(channel, *std::exchange(channel.Next, std::nullopt));
}

void TAlarmCommands::Failed(const std::string& why) {
    // Sets the flag and tests its old value in one step; later failures stay silent until NewRun
    // clears it.
    if (std::exchange(failureTold_, true))
        return;
    status_("Alarm command \"" + program_ + "\" failed: " + why + ".");
}
