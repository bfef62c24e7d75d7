/*
 * Runs an external program for alarm changes, driven by Qt signals and a timer per channel.
 * Changed either calls Start for an idle channel or parks the change in Next. Start connects the
 * process's signals and the timer to Ended, which lets go of the process, reports a failure
 * through Failed and starts the parked change. A set Process pointer is what marks a channel busy,
 * so the end of a program has to pass through Ended or its channel would stay blocked.
 */
#include "AlarmCommand.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <array>
#include <charconv>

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

QProcessEnvironment EnvironmentOf(const AlarmChange& change) {
    // Starts from our own environment, so the program still gets PATH, HOME and the like beside
    // the alarm's variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto set = [&](const char* name, std::string_view value) {
        environment.insert(QString::fromLatin1(name),
                           QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
    };
    set("VESK_ALARM_CHANNEL", change.Name);
    set("VESK_ALARM_CHANNEL_NUMBER", std::to_string(change.Channel));
    set("VESK_ALARM_STATE", StateText(change.State));
    set("VESK_ALARM_VALUE", change.Value);
    set("VESK_ALARM_LIMIT", change.Limit);
    set("VESK_ALARM_UNIT", change.Unit);
    set("VESK_ALARM_SCAN", std::to_string(change.Scan));
    set("VESK_ALARM_TEXT", change.Line);
    return environment;
}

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
    : program_(std::move(program)), status_(std::move(status)), longest_(longest) {}

// Programs still running when the program ends are ended with it.
TAlarmCommands::~TAlarmCommands() {
    for (Channel& channel : channels_)
        if (channel.Process) {
            // Disconnected before the wait, because waitForFinished can emit finished, and Ended
            // would then start a parked change in the middle of destruction.
            channel.Process->disconnect();
            channel.Process->kill();
            channel.Process->waitForFinished(1000);
        }
}

int TAlarmCommands::Running() const {
    int running = 0;
    for (const Channel& channel : channels_)
        running += channel.Process ? 1 : 0;
    return running;
}

void TAlarmCommands::Changed(const AlarmChange& change) {
    if (change.Channel < 0 || change.Channel >= static_cast<std::int32_t>(channels_.size()))
        return;
    Channel& channel = channels_[static_cast<std::size_t>(change.Channel)];
    // While "above" is being handled, "below" and then "back" both land in Next, so the second
    // program run sees "back" alone.
    if (channel.Process)
        channel.Next = change;
    else
        Start(channel, change);
}

void TAlarmCommands::Start(Channel& channel, const AlarmChange& change) {
    channel.Process = std::make_unique<QProcess>();
    QProcess& process = *channel.Process;
    process.setProcessEnvironment(EnvironmentOf(change));
    process.setProgram(QString::fromStdString(program_));
    // Nothing but status lines reaches our standard streams, and nothing reads the program's.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The lambdas may keep this pointer: channels_ is a fixed array inside an object that cannot
    // be copied.
    Channel* const which = &channel;
    if (!channel.Limit) {
        channel.Limit = new QTimer(this);
        channel.Limit->setSingleShot(true);
        connect(channel.Limit, &QTimer::timeout, this, [this, which] {
            if (!which->Process)
                return;
            // Without the disconnect, the kill would also deliver finished, and that late signal
            // could end the next program started on this channel.
            which->Process->disconnect();
            which->Process->kill();
            which->Process->waitForFinished(1000);
            Ended(*which, "still running after " + SecondsText(longest_) + " s, killed");
        });
    }
    connect(&process, &QProcess::errorOccurred, this, [this, which](QProcess::ProcessError error) {
        // Other errors are left to finished; a crash emits both signals and would otherwise be
        // handled twice.
        if (error == QProcess::FailedToStart)
            Ended(*which, "cannot be started: " + which->Process->errorString().toStdString());
    });
    connect(&process, &QProcess::finished, this,
            [this, which](int exitCode, QProcess::ExitStatus exitStatus) {
                if (exitStatus == QProcess::CrashExit)
                    Ended(*which, std::string("ended by a signal"));
                else if (exitCode != 0)
                    Ended(*which, "exit status " + std::to_string(exitCode));
                else
                    Ended(*which, std::nullopt);
            });
    // Armed before start(), since a failed start may be reported from inside that call, and Ended
    // must find the timer running to stop it.
    channel.Limit->start(longest_);
    process.start();
}

void TAlarmCommands::Ended(Channel& channel, std::optional<std::string> failure) {
    if (!channel.Process)
        return;
    channel.Limit->stop();
    // The process goes once its signal has returned, or with this object.
    QProcess* const ended = channel.Process.release();
    // The unique_ptr has let go, yet a signal of this process may still be on the call stack, so
    // it must not be deleted here.
    ended->setParent(this);
    ended->deleteLater();
    if (failure)
        Failed(*failure);
    // Next is emptied before Start runs, so an Ended nested in a failing Start does not run the
    // same change twice.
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
