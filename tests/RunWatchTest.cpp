// A run's alarms and marks in the window: alarms of the setup's limits to their status lines,
// beeps, the live view and the recording's events at their scans; marks from the button, the
// key and the live view. ALARM_COMMAND's programs with their environment, failing and hanging.
#include "RunFixture.h"

#include "AlarmCommand.h"
#include "LiveView.h"
#include "RecordingReader.h"

#include <qcustomplot.h>

#include <QAction>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using RunWatchTest = RunTest;

// Channel 0 of Scans() is a ramp from -5 V, 0.0012207 V a scan: scan 82 is the first above
// -4.9 V; a delay of 0.05 s at 200 Hz is 10 scans more.
void WatchRamp() {
    ChannelDescription& ramp = Logging->Channels.Channels[0];
    ramp.Described = true;
    ramp.Name = "Ramp";
    ramp.Unit = "V";
    // Scan 92 is at -5 + 92 * 8 / 6553.6 = -4.8877 V, which three decimals show as -4.888 in the
    // alarm's text.
    ramp.Decimals = 3;
    // Only an upper limit is set; the absent value leaves the ramp without a lower one.
    ramp.Alarm = {-4.9, std::nullopt, 0.05, 0.05};
}

// Each event becomes its scan index, a space and its text, with times of day replaced by T so that
// the result does not depend on the clock.
Texts EventTexts(const std::string& path) {
    TRecordingReader reader(path, "run");
    Texts texts;
    for (const TEvent& event : reader.ReadEvents(0))
        texts.push_back(std::to_string(event.ScanIndex) + " " + WithoutTimes(event.Text));
    return texts;
}

// The live view's events as "scan text", "A" before an alarm's.
Texts LiveEventTexts() {
    Texts texts;
    for (const LiveEvent& event : MainForm->Envelope().Events().Events())
        texts.push_back((event.Kind == LiveEventKind::Alarm ? "A" : "") +
                        std::to_string(event.Scan) + " " + WithoutTimes(event.Text));
    return texts;
}

TEST_F(RunWatchTest, anAlarmAndItsEndAreLinesBeepsLiveViewMarksAndEventsAtTheirScans) {
    WatchRamp();
    form->ShowLiveView();
    TLiveView& view = *form->LiveView();
    const std::string recording = dir.File("run.h5");
    StartRun("200", 0, recording);
    ASSERT_TRUE(Running());
    EXPECT_TRUE(view.LimitLine(0, 1)->visible());
    EXPECT_FALSE(view.LimitLine(0, 0)->visible());
    EXPECT_FALSE(view.LimitLine(1, 1)->visible());

    // Scans 0-99 rise through the limit; the buffers end inside the delay.
    for (int first = 0; first < 100; first += 25) {
        fake_kelvor::Deliver({Scans(first, 25)});
        form->ProcessPendingBuffers();
    }
    EXPECT_TRUE(view.Alarmed(0));
    EXPECT_FALSE(view.Alarmed(1));
    // The ramp starts again from -5 V at scan 100: back in range at once.
    fake_kelvor::Deliver({Scans(0, 20)});
    form->ProcessPendingBuffers();
    EXPECT_FALSE(view.Alarmed(0));
    Stop();

    const Texts lines = Lines();
    const std::string alarm = "Alarm: Ramp -4.888 V above -4.9 V.";
    const std::string over = "Alarm over: Ramp back in range at -5.000 V.";
    EXPECT_NE(std::find(lines.begin(), lines.end(), alarm), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), over), lines.end());
    EXPECT_EQ(beeps, Texts{alarm});
    const Texts events = EventTexts(recording);
    EXPECT_NE(std::find(events.begin(), events.end(), "92 " + alarm), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "100 " + over), events.end());
    // The live view draws them at the same scans.
    EXPECT_EQ(LiveEventTexts(), (Texts{"A92 " + alarm, "A100 " + over}));
    view.RedrawTick();
    ASSERT_EQ(view.EventLines().size(), 2u);
    EXPECT_DOUBLE_EQ(view.EventLines()[1]->start->coords().x(), 100.0 / 200);
    // The run is over: nothing is drawn or marked any more.
    EXPECT_FALSE(view.LimitLine(0, 1)->visible());
}

TEST_F(RunWatchTest, marksFromTheButtonTheKeyAndTheLiveViewAreNumberedLinesAndEvents) {
    EXPECT_FALSE(form->MarkButton->isEnabled());
    EXPECT_EQ(form->MarkAction->shortcut(), QKeySequence(Qt::Key_M));
    EXPECT_TRUE(form->actions().contains(form->MarkAction));
    // No run, no mark.
    form->MarkAction->trigger();
    EXPECT_TRUE(Lines().empty());

    const std::string recording = dir.File("marks.h5");
    StartRun("200", 0, recording);
    ASSERT_TRUE(form->MarkButton->isEnabled());
    fake_kelvor::Deliver({Scans(0, 10)});
    form->ProcessPendingBuffers();
    form->MarkEdit->setText(QStringLiteral("valve\topened "));
    form->MarkButton->click();
    EXPECT_TRUE(form->MarkEdit->text().isEmpty());
    fake_kelvor::Deliver({Scans(10, 5)});
    form->ProcessPendingBuffers();
    form->MarkAction->trigger();

    form->ShowLiveView();
    TLiveView& view = *form->LiveView();
    EXPECT_EQ(view.MarkAction()->shortcut(), QKeySequence(Qt::Key_M));
    view.MarkEdit()->setText(QStringLiteral("from the view"));
    view.MarkButton()->click();
    Stop();

    Texts marks;
    for (const std::string& line : Lines())
        if (line.starts_with("Mark "))
            marks.push_back(line);
    EXPECT_EQ(marks,
              (Texts{"Mark 1 at T: valve opened", "Mark 2 at T", "Mark 3 at T: from the view"}));
    const Texts events = EventTexts(recording);
    EXPECT_NE(std::find(events.begin(), events.end(), "10 Mark 1 at T: valve opened"),
              events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "15 Mark 2 at T"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "15 Mark 3 at T: from the view"),
              events.end());
    EXPECT_EQ(LiveEventTexts(), (Texts{"10 Mark 1 at T: valve opened", "15 Mark 2 at T",
                                       "15 Mark 3 at T: from the view"}));

    // The next run counts from 1 again.
    StartRun("200", 0, dir.File("next.csv"));
    form->MakeMark({});
    Stop();
    EXPECT_EQ(Lines()[Lines().size() - 2], "Mark 1 at T");
}

// A program of the test: a shell script that writes its VESK_ALARM_ environment to `out`.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.File(name);
    // The temporary stream closes the file at the end of the statement, before the script is
    // started.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// Only channel, state and scan vary. The texts stay those of an upper limit even for Back and
// Below, which is enough for tests that look at the state alone.
AlarmChange Change(std::int32_t channel, AlarmState state, std::int64_t scan) {
    return {channel, state, scan,  "Inlet pressure",
            "8.123", "8",   "bar", "Alarm: Inlet pressure 8.123 bar above 8 bar."};
}

// Splits at the first equals sign, so a value may contain further ones. A file that does not exist
// gives an empty map.
std::map<std::string, std::string> EnvironmentIn(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    return values;
}

struct CommandFixture : RunTest {
    Texts status;
    // The callback refers to the fixture, so a TAlarmCommands that holds it must not outlive the
    // test body.
    std::function<void(std::string_view)> Status() {
        return [this](std::string_view line) { status.emplace_back(line); };
    }
};

TEST_F(CommandFixture, theProgramGetsTheChangeInItsEnvironmentAndIsNeverWaitedFor) {
    const std::string out = dir.File("env.txt");
    // The script writes to a .part file and renames it, so env.txt appears only once it is
    // complete.
    const std::string program =
        Script(dir, "notify",
               "env | grep '^VESK_ALARM_' > " + out + ".part && mv " + out + ".part " + out);
    TAlarmCommands commands(program, Status());
    commands.Changed(Change(3, AlarmState::Above, 1234));
    // Changed returns while the program is still under way; the loop below then runs until it has
    // ended.
    EXPECT_EQ(commands.Running(), 1);
    ASSERT_TRUE(RunLoopUntil([&] { return commands.Running() == 0; }));
    const auto environment = EnvironmentIn(out);
    const std::map<std::string, std::string> expected{
        {"VESK_ALARM_CHANNEL", "Inlet pressure"},
        {"VESK_ALARM_CHANNEL_NUMBER", "3"},
        {"VESK_ALARM_STATE", "above"},
        {"VESK_ALARM_VALUE", "8.123"},
        {"VESK_ALARM_LIMIT", "8"},
        {"VESK_ALARM_UNIT", "bar"},
        {"VESK_ALARM_SCAN", "1234"},
        {"VESK_ALARM_TEXT", "Alarm: Inlet pressure 8.123 bar above 8 bar."},
    };
    // Equality of the whole maps also rules out additional variables with this prefix.
    EXPECT_EQ(environment, expected);
    EXPECT_TRUE(status.empty());
}

// A calculated channel's alarm runs the program by its name, without a device channel's number,
// and apart from device channel 0's program.
TEST_F(CommandFixture, aCalculatedChannelsChangeRunsTheProgramByItsNameBesideTheDevicesChannels) {
    const std::string out = dir.File("env");
    const std::string program =
        Script(dir, "notify",
               "env | grep '^VESK_ALARM_' > " + out + "$$.part && mv " + out + "$$.part " + out +
                   "\"$VESK_ALARM_CHANNEL\"\nsleep 0.2");
    TAlarmCommands commands(program, Status());
    AlarmChange calc = Change(-1, AlarmState::Below, 77);
    calc.Name = "power";
    calc.Unit = "W";
    calc.Calculated = 0;
    commands.Changed(Change(0, AlarmState::Above, 76));
    commands.Changed(calc);
    EXPECT_EQ(commands.Running(), 2) << "neither waits for the other";
    ASSERT_TRUE(RunLoopUntil([&] { return commands.Running() == 0; }));
    auto environment = EnvironmentIn(out + "power");
    EXPECT_EQ(environment["VESK_ALARM_CHANNEL"], "power");
    EXPECT_EQ(environment["VESK_ALARM_CHANNEL_NUMBER"], "");
    EXPECT_EQ(environment["VESK_ALARM_STATE"], "below");
    EXPECT_EQ(environment["VESK_ALARM_UNIT"], "W");
    EXPECT_EQ(EnvironmentIn(out + "Inlet pressure")["VESK_ALARM_CHANNEL_NUMBER"], "0");
    EXPECT_TRUE(status.empty());
}

TEST_F(CommandFixture, aFailingProgramIsToldOnceARun) {
    const std::string program = Script(dir, "fails", "exit 3");
    TAlarmCommands commands(program, Status());
    // Each program ends before the next change, so both really run and fail. The different
    // channels show that the message comes once for the run and not once for each channel.
    for (const std::int32_t channel : {0, 1}) {
        commands.Changed(Change(channel, AlarmState::Above, 1));
        ASSERT_TRUE(RunLoopUntil([&] { return commands.Running() == 0; }));
    }
    EXPECT_EQ(status, Texts{"Alarm command \"" + program + "\" failed: exit status 3."});
    // A new run allows the message again, so the next failure adds a second line.
    commands.NewRun();
    commands.Changed(Change(0, AlarmState::Back, 2));
    ASSERT_TRUE(RunLoopUntil([&] { return commands.Running() == 0; }));
    EXPECT_EQ(status.size(), 2u);

    // A second object starts with its own state, so its failure is told although the first one has
    // already reported. A program that cannot be started must still bring Running() back to 0.
    TAlarmCommands missing(dir.File("gone"), Status());
    missing.Changed(Change(0, AlarmState::Above, 1));
    ASSERT_TRUE(RunLoopUntil([&] { return missing.Running() == 0; }));
    ASSERT_EQ(status.size(), 3u);
    // Only the beginning is compared, since the reason after it comes from the system.
    EXPECT_TRUE(status.back().starts_with("Alarm command \"" + dir.File("gone") +
                                          "\" failed: cannot be started: "))
        << status.back();
}

// A hanging program holds its channel's changes: the last one waits and runs once the program
// is killed at its limit; other channels run meanwhile.
TEST_F(CommandFixture, aHangingProgramIsKilledAtItsLimitAndTheLastWaitingChangeRunsThen) {
    const std::string out = dir.File("states.txt");
    // Only the Above change of channel 0 hangs. With exec, sleep takes the place of the shell, so
    // the kill reaches the sleeping process itself and leaves no child behind.
    const std::string program = Script(
        dir, "hangs",
        "echo \"$VESK_ALARM_CHANNEL_NUMBER $VESK_ALARM_STATE\" >> " + out +
            "\nif [ \"$VESK_ALARM_STATE\" = above ] && [ \"$VESK_ALARM_CHANNEL_NUMBER\" = 0 ]; "
            "then exec sleep 30; fi");
    TAlarmCommands commands(program, Status(), std::chrono::milliseconds(300));
    // The first change starts its program and the second has to wait; the third takes the second's
    // place, so "0 back" is never written. Channel 1 has nothing running and starts at once.
    commands.Changed(Change(0, AlarmState::Above, 1));
    commands.Changed(Change(0, AlarmState::Back, 2));
    commands.Changed(Change(0, AlarmState::Below, 3));
    commands.Changed(Change(1, AlarmState::Back, 4));
    // The count covers running programs, one for each of the two channels, and not the waiting
    // change.
    EXPECT_EQ(commands.Running(), 2);
    ASSERT_TRUE(RunLoopUntil([&] { return commands.Running() == 0; }));
    std::ifstream in(out);
    Texts runs;
    for (std::string line; std::getline(in, line);)
        runs.push_back(line);
    // Programs of different channels may write in either order, so the lines are sorted before
    // they are compared.
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, (Texts{"0 above", "0 below", "1 back"}));
    // The limit of 300 ms appears in the message as 0.3 s. The two programs that ended normally
    // add no line.
    EXPECT_EQ(status, Texts{"Alarm command \"" + program +
                            "\" failed: still running after 0.3 s, killed."});
}

// The pids a script wrote, once both files are there.
std::vector<pid_t> PidsIn(const std::vector<std::string>& files) {
    std::vector<pid_t> pids;
    for (const std::string& file : files) {
        pid_t pid = 0;
        if (!(std::ifstream(file) >> pid))
            return {};
        pids.push_back(pid);
    }
    return pids;
}

bool Gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The program leaves a job in its group and a process in a session of its own, then waits: all
// three end with the program's group when the commands end, as they do when VESK exits.
TEST_F(CommandFixture, whatAProgramStartedEndsWithItsGroupSessionsOfItsOwnIncluded) {
    const std::string leader = dir.File("leader.pid");
    const std::string background = dir.File("background.pid");
    const std::string session = dir.File("session.pid");
    const auto write = [](const std::string& pid, const std::string& file) {
        return "echo " + pid + " > " + file + ".part; mv " + file + ".part " + file;
    };
    const std::string program =
        Script(dir, "forks",
               "(sleep 1000 & " + write("$!", background) + ")\nsetsid sleep 1000 & " +
                   write("$!", session) + "\n" + write("$$", leader) + "\nexec sleep 1000");
    std::vector<pid_t> pids;
    {
        TAlarmCommands commands(program, Status());
        commands.Changed(Change(0, AlarmState::Above, 1));
        ASSERT_TRUE(RunLoopUntil([&] {
            pids = PidsIn({leader, background, session});
            return pids.size() == 3;
        }));
    }
    for (const pid_t pid : pids)
        EXPECT_TRUE(Gone(pid)) << pid;
}

// A flapping signal on every channel starts a few programs, not one per change.
TEST_F(CommandFixture, atMostAFewProgramsRunAtOnceAndALeftOutChangeIsToldOnce) {
    const std::string program = Script(dir, "waits", "exec sleep 1000");
    TAlarmCommands commands(program, Status());
    for (std::int32_t channel = 0; channel < 16; ++channel)
        commands.Changed(Change(channel, AlarmState::Above, channel));
    EXPECT_EQ(commands.Running(), TAlarmCommands::MostAtOnce);
    EXPECT_EQ(status, Texts{"Alarm command \"" + program +
                            "\" not run for \"Inlet pressure\": 4 alarm commands are running."});
}

} // namespace
