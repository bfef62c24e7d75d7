/*
 * Checks how arguments become settings, at two levels. The first two tests hand argument lists to
 * the shared application object, build a TMainForm and read the presets back from its edits, radio
 * group, memo and idle hook. The other tests call ReadCommandLine and compare the options it
 * returns, with no form involved. At both levels a bad value is expected to leave an error line,
 * in argument order, while the arguments after it are still read. The application object outlives
 * a test, so parameters and the idle hook have to be put back for the next one.
 */
#include "CommandLine.h"
#include "FormFixture.h"
#include "LoggingState.h"
#include "Memo.h"
#include "RadioGroup.h"
#include "RecordingWindow.h"
#include "RunFixture.h"
#include "TempDir.h"

#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <sys/stat.h>

namespace {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

// The value is expected exactly as typed, blanks included: "HZ= 5a" is reported with its leading
// blank, although blanks around a good number are dropped. A bare HZ counts as an empty value.
std::string HzError(const std::string& value) {
    return "Error: Invalid speed HZ=" + value + " on the command line.";
}

// The option's name is upper case in the line however it was typed: the bare word "b" further down
// is expected to give BError("").
std::string BError(const std::string& value) {
    return "Error: Invalid rebuffer mode B=" + value + " on the command line.";
}

// `end` is what follows "ignored": a full stop, or "; did you mean HZ?" when a known option is
// near. `name` has to be passed as the line shows it, in upper case and without the value, so
// "weird=name.h5" is expected as WEIRD.
std::string Unknown(const std::string& name, const std::string& end) {
    return "Unknown option \"" + name + "\" on the command line, ignored" + end;
}

// One command line and what the form must show after it. The last argument of a name decides, even
// when it is bad: HZ=500 then HZ=abc ends at the default 200, while HZ=abc then HZ=500 ends at 500
// with the error line kept.
struct OptionCase {
    Args Parameters;
    // Text of the speed edit, so signs count and "0x64" has to appear as "100". HZ=$C8 is 12 * 16
    // + 8 = 200, the same as the default, so in that row it is the empty Status that tells
    // acceptance from refusal.
    std::string Hz;
    // Numbers beyond the ends are pulled to the nearest one: B=5 gives 2 and B=-3 gives -1. A
    // value that is no number gives 0, also after a good B=2.
    int Item;
    // An empty string is not the same as nullopt: LOG and LOG= are expected to clear the edit.
    std::optional<std::string> LogFile; // nullopt: the proposed default name stays
    // Compared with the whole memo, so an empty list also demands that nothing was written there.
    Lines Status;
    // START counts by its name alone; START=no arms it too.
    bool StartArmed;
};

// Arguments arrive as the shell split them: "hz = 100" is three of them.
const OptionCase kOptionCases[] = {
    {{}, "200", 0, std::nullopt, {}, false},
    {{"HZ"}, "200", 0, std::nullopt, {HzError("")}, false},
    {{"HZ="}, "200", 0, std::nullopt, {HzError("")}, false},
    {{"B"}, "200", 0, std::nullopt, {BError("")}, false},
    {{"LOG"}, "200", 0, "", {}, false},
    {{"LOG="}, "200", 0, "", {}, false},
    {{"START"}, "200", 0, std::nullopt, {}, true},
    {{"START=no"}, "200", 0, std::nullopt, {}, true},
    {{"/"}, "200", 0, std::nullopt, {}, false},
    {{"//HZ=5"}, "200", 0, std::nullopt, {Unknown("/HZ", "; did you mean HZ?")}, false},
    {{"-HZ=5"}, "200", 0, std::nullopt, {Unknown("-HZ", "; did you mean HZ?")}, false},
    {{"/hz=100"}, "100", 0, std::nullopt, {}, false},
    {{"Hz=100"}, "100", 0, std::nullopt, {}, false},
    // "100" names no option and no file.
    {{"hz", "=", "100"},
     "200",
     0,
     std::nullopt,
     {HzError(""), "Error: \"100\" is neither an option nor a file."},
     false},
    {{"HZ=0x64"}, "100", 0, std::nullopt, {}, false},
    {{"HZ=$C8"}, "200", 0, std::nullopt, {}, false},
    {{"HZ=+050"}, "50", 0, std::nullopt, {}, false},
    {{"HZ=0"}, "0", 0, std::nullopt, {}, false},
    {{"HZ=-5"}, "-5", 0, std::nullopt, {}, false},
    {{"HZ=12.5"}, "200", 0, std::nullopt, {HzError("12.5")}, false},
    {{"HZ=fast"}, "200", 0, std::nullopt, {HzError("fast")}, false},
    {{"HZ=-$10"}, "200", 0, std::nullopt, {HzError("-$10")}, false},
    {{"HZ=2147483648"}, "200", 0, std::nullopt, {HzError("2147483648")}, false},
    {{"HZ=-2147483648"}, "-2147483648", 0, std::nullopt, {}, false},
    {{"HZ= 50 "}, "50", 0, std::nullopt, {}, false},
    {{"HZ=\t50\r\n"}, "50", 0, std::nullopt, {}, false},
    {{"HZ= 5a"}, "200", 0, std::nullopt, {HzError(" 5a")}, false},
    {{"B=1"}, "200", 1, std::nullopt, {}, false},
    {{"B=2"}, "200", 2, std::nullopt, {}, false},
    {{"B=5"}, "200", 2, std::nullopt, {}, false},
    {{"B=-3"}, "200", -1, std::nullopt, {}, false},
    {{"B=-1"}, "200", -1, std::nullopt, {}, false},
    {{"B=x"}, "200", 0, std::nullopt, {BError("x")}, false},
    {{"B=2", "B=x"}, "200", 0, std::nullopt, {BError("x")}, false},
    {{"LOG=a=b.csv"}, "200", 0, "a=b.csv", {}, false},
    {{"LOG=/My Logs/run.csv"}, "200", 0, "/My Logs/run.csv", {}, false},
    {{"LOG= /data/x.csv "}, "200", 0, "/data/x.csv", {}, false},
    {{"HZ=500", "HZ=abc"}, "200", 0, std::nullopt, {HzError("abc")}, false},
    {{"HZ=abc", "HZ=500"}, "500", 0, std::nullopt, {HzError("abc")}, false},
    {{"START", "START"}, "200", 0, std::nullopt, {}, true},
    {{"START", "HZ=1000"}, "1000", 0, std::nullopt, {}, true},
    {{"HZ=abc", "START"}, "200", 0, std::nullopt, {HzError("abc")}, true},
    {{"HZ=x", "B=y", "HZ=z"},
     "200",
     0,
     std::nullopt,
     {HzError("x"), BError("y"), HzError("z")},
     false},
    {{"FOO=1"}, "200", 0, std::nullopt, {Unknown("FOO", ".")}, false},
};

// Cleans up the application singleton for the tests that build a form. The tests that call
// ReadCommandLine pass their arguments directly and use a suite without this fixture.
class CommandLineTest : public testing::Test {
protected:
    // GoogleTest runs this even after a failed ASSERT has ended the test body, so one test's
    // arguments do not reach a form built by a later one.
    void TearDown() override { TApplication::Instance()->SetParameters({}); }
};

// Takes a new form for each row, because the presets are applied as a form is built. The checks
// are EXPECTs labelled with the row, so one failing row does not hide the rest.
TEST_F(CommandLineTest, optionsPresetTheWindowAndReportBadValues) {
    TApplication& app = *TApplication::Instance();
    for (const OptionCase& c : kOptionCases) {
        // Brackets keep the split visible in a failure message: {"hz", "=", "100"} prints as
        // [hz][=][100], unlike the single argument [hz=100].
        std::string row;
        for (const auto& p : c.Parameters)
            row += "[" + p + "]";
        // Has to come before the form is constructed: nothing hands the arguments to it
        // afterwards.
        app.SetParameters(c.Parameters);
        // A fixed pixel density, set before the form is built, keeps the test independent of the
        // screen it runs on. It is withdrawn at the end of the row.
        SetPixelsPerInchSource([] { return 96; });
        TMainForm form;
        // A recording named opens without blocking: its line comes once the open is done.
        for (const TRecordingWindow* window : form.RecordingWindows())
            EXPECT_TRUE(RunLoopUntil([&] { return !window->Opening(); })) << row;
        const std::string logFile = form.LogFNEdit->text().toStdString();
        EXPECT_EQ(form.HzEdit->text().toStdString(), c.Hz) << row;
        EXPECT_EQ(form.BehindMonitorRadios->ItemIndex(), c.Item) << row;
        if (c.LogFile)
            EXPECT_EQ(logFile, *c.LogFile) << row;
        else
            EXPECT_NE(logFile.find("/VESK "), std::string::npos) << row;
        EXPECT_EQ(form.LogMemo->Lines(), c.Status) << row;
        // Compares addresses, so the hook must be this very form's. Start itself is not pressed
        // here; the next test does that.
        EXPECT_EQ(app.CurrentIdleHook() == &form.AutoStartHook(), c.StartArmed) << row;
        // The form ends with this loop pass, so its hook must not stay installed. The next form
        // may also lie at the same address, and a leftover hook could then pass for its own in a
        // row without START.
        app.ClearIdleHook();
        SetPixelsPerInchSource(nullptr);
    }
}

// The automatic Start runs once, after every option, when the loop first goes idle.
TEST_F(CommandLineTest, armedStartPressesStartOnceWithEveryOptionApplied) {
    TApplication& app = *TApplication::Instance();
    // Forgets calls recorded by earlier tests; otherwise the count of GetDevices calls below would
    // include them. With the resolved index at -1, the press is expected to end in "No device
    // found."
    fake_kelvor::Reset();
    fake_kelvor::SetResolvedIndex(-1);
    // START stands both before and after the bad speed. The first shows that the press waits for
    // the options behind it, the second that naming it twice still gives one press.
    app.SetParameters({"START", "HZ=abc", "START"});
    TMainForm form;
    ASSERT_EQ(app.CurrentIdleHook(), &form.AutoStartHook());
    // Calls the idle step directly instead of waiting for the event loop to go idle, which makes
    // the moment of the press certain.
    form.AutoStartIdle();
    // The step must have removed its own hook, or the next idle moment would press Start again.
    EXPECT_EQ(app.CurrentIdleHook(), nullptr);
    // The order matters: the speed's error comes first although START was the first argument, so
    // the options were read before the press.
    EXPECT_EQ(form.LogMemo->Lines(), (Lines{HzError("abc"), "No device found."}));
    EXPECT_EQ(fake_kelvor::CallsTo("GetDevices").size(), 1u);
    // A start that found no device must leave the button usable for another try.
    EXPECT_TRUE(form.StartButton->isEnabled());
}

// Parameters must hold at least one argument, since its front names the row in failures.
struct UnattendedCase {
    Args Parameters;
    CommandLineOptions Expected; // only the unattended-run fields and StatusLines are compared
};

// Starts from default options and lets `set` change what the row is about. The other compared
// fields keep their defaults, so a DURATION row also checks that Scans, View and BadValue were
// left alone.
CommandLineOptions Expect(std::function<void(CommandLineOptions&)> set) {
    CommandLineOptions options;
    set(options);
    return options;
}

// Durations take seconds or a unit and keep whole milliseconds; a bad value names the option and
// its value as written, leaves the option unset and marks a usage error.
TEST(CommandLineOptionsTest, unattendedRunOptionsAndTheirBadValues) {
    // Parts of a millisecond are cut, not rounded: 0.0015m is 0.0015 * 60,000 = 90 ms, and
    // 0.00000029999h is 1.079964 ms, so 1. The two long hour values lie just above and just below
    // 1/3,600,000 h and must give 1 and 0; a double cannot tell them apart, so the conversion has
    // to be exact in decimal. SYNC=31536000.0009 is 0.9 ms over a year and passes because the cut
    // comes before the limit is applied.
    const UnattendedCase cases[] = {
        {{"DURATION=90"}, Expect([](auto& o) { o.DurationMs = 90'000; })},
        {{"duration=90s"}, Expect([](auto& o) { o.DurationMs = 90'000; })},
        {{"DURATION=2m"}, Expect([](auto& o) { o.DurationMs = 120'000; })},
        {{"DURATION=1h"}, Expect([](auto& o) { o.DurationMs = 3'600'000; })},
        {{"DURATION=1.5"}, Expect([](auto& o) { o.DurationMs = 1'500; })},
        {{"DURATION=0.0015m"}, Expect([](auto& o) { o.DurationMs = 90; })},
        {{"DURATION=0.0001"}, Expect([](auto& o) { o.DurationMs = 0; })},
        {{"DURATION=0.00000029999h"}, Expect([](auto& o) { o.DurationMs = 1; })},
        {{"DURATION=0.000000277777777777777777777778h"}, Expect([](auto& o) { o.DurationMs = 1; })},
        {{"DURATION=0.000000277777777777777777777777h"}, Expect([](auto& o) { o.DurationMs = 0; })},
        {{"DURATION= 2M "}, Expect([](auto& o) { o.DurationMs = 120'000; })},
        {{"DURATION=0"}, Expect([](auto& o) { o.DurationMs = 0; })},
        {{"DURATION=8760h"}, Expect([](auto& o) { o.DurationMs = 31'536'000'000; })},
        {{"SYNC=31536000.0009"}, Expect([](auto& o) { o.SyncMs = 31'536'000'000; })},
        {{"SCANS=60000"}, Expect([](auto& o) { o.Scans = 60'000; })},
        {{"SCANS=10000000000"}, Expect([](auto& o) { o.Scans = 10'000'000'000; })},
        {{"SCANS=9223372036854775807"},
         Expect([](auto& o) { o.Scans = 9'223'372'036'854'775'807; })},
        {{"STATUS=5", "SYNC=0", "SPLIT=1h", "VIEW"}, Expect([](auto& o) {
             o.StatusMs = 5'000;
             o.SyncMs = 0;
             o.SplitMs = 3'600'000;
             o.View = true;
         })},
        {{"monitor"}, Expect([](auto& o) { o.Monitor = true; })},
        {{"--help"}, Expect([](auto& o) { o.ShowHelp = true; })},
        {{"-h"}, Expect([](auto& o) { o.ShowHelp = true; })},
        {{"--version"}, Expect([](auto& o) { o.ShowVersion = true; })},
        // The window keeps its default rate, but a run without a display must not start.
        {{"HZ=abc"}, Expect([](auto& o) {
             o.BadValue = true;
             o.StatusLines = {"Error: Invalid speed HZ=abc on the command line."};
         })},
        {{"SCANS=5", "SCANS=x"}, Expect([](auto& o) {
             // Scans is not set in this expectation, so the bad SCANS=x must also undo the 5 given
             // before it.
             o.BadValue = true;
             o.StatusLines = {"Error: Invalid scan count SCANS=x on the command line."};
         })},
    };
    // The option's name paired with the words its error line uses for it.
    const std::pair<std::string, std::string> bad[] = {
        {"DURATION", "duration"},      {"SCANS", "scan count"},     {"STATUS", "status interval"},
        {"SYNC", "sync interval"},     {"SPLIT", "split interval"}, {"PRE", "pre-trigger time"},
        {"POST", "post-trigger time"},
    };
    // Stricter than HZ, which takes "+050" and "-5": no sign, no blank before the unit, no
    // exponent. The last value has 20 digits, while the largest 64-bit signed number has 19.
    const char* badValues[] = {"",      "abc", "-1",  "+5",  "5x",
                               "1.5.2", ".",   "5 m", "1e3", "99999999999999999999"};
    // Beyond a year, the longest any duration may be; a count of scans has no such bound.
    const char* beyondAYear[] = {"10000000000", "31536000.001", "525601m", "8760.0001h"};
    for (const UnattendedCase& c : cases) {
        const CommandLineOptions got = ReadCommandLine(c.Parameters);
        const CommandLineOptions& want = c.Expected;
        const std::string row = c.Parameters.front();
        EXPECT_EQ(got.DurationMs, want.DurationMs) << row;
        EXPECT_EQ(got.Scans, want.Scans) << row;
        EXPECT_EQ(got.StatusMs, want.StatusMs) << row;
        EXPECT_EQ(got.SyncMs, want.SyncMs) << row;
        EXPECT_EQ(got.SplitMs, want.SplitMs) << row;
        EXPECT_EQ(got.View, want.View) << row;
        EXPECT_EQ(got.Monitor, want.Monitor) << row;
        EXPECT_EQ(got.ShowHelp, want.ShowHelp) << row;
        EXPECT_EQ(got.ShowVersion, want.ShowVersion) << row;
        EXPECT_EQ(got.BadValue, want.BadValue) << row;
        EXPECT_EQ(got.StatusLines, want.StatusLines) << row;
    }
    // Tries ten bad values on seven options. The value must come back in the line as written, so
    // an empty one gives "DURATION=" there.
    for (const auto& [name, what] : bad)
        for (const char* value : badValues) {
            const std::string parameter = name + "=" + value;
            const CommandLineOptions got = ReadCommandLine(Args{parameter});
            EXPECT_TRUE(got.BadValue) << parameter;
            EXPECT_FALSE(got.DurationMs || got.Scans || got.StatusMs || got.SyncMs || got.SplitMs)
                << parameter;
            EXPECT_EQ(got.StatusLines,
                      Lines{"Error: Invalid " + what + " " + parameter + " on the command line."});
        }
    // The limit is 8760 h = 525,600 min = 31,536,000 s. The values overshoot it by as little as
    // one millisecond (31536000.001), up to a minute (525601m) and far more (10000000000).
    for (const auto& [name, what] : bad)
        for (const char* value : beyondAYear) {
            // SCANS=10000000000 is a good value in the table above, so the year's limit is tried
            // on the durations alone.
            if (name == "SCANS")
                continue;
            const std::string parameter = name + "=" + value;
            const CommandLineOptions got = ReadCommandLine(Args{parameter});
            EXPECT_TRUE(got.BadValue) << parameter;
            EXPECT_EQ(got.StatusLines,
                      Lines{"Error: Invalid " + what + " " + parameter + " on the command line."});
        }
}

// Indices run from 0 to 31 and keep the order typed, so "5,0, 31" stays 5, 0, 31. Blanks around a
// part are dropped, but "all" must be lower case, and a sign, a leading zero, an empty part or a
// repeated index refuses the whole value.
TEST(CommandLineOptionsTest, devicesAreAllOrDistinctIndicesInTheirOrder) {
    const struct {
        std::string Value;
        // nullopt stands for a refused value: Devices must stay unset and BadValue must be true.
        std::optional<DeviceChoice> Expected;
    } cases[] = {
        {"all", DeviceChoice{true, {}}},
        {" all ", DeviceChoice{true, {}}},
        {"2", DeviceChoice{false, {2}}},
        {"5,0, 31", DeviceChoice{false, {5, 0, 31}}},
        {"", std::nullopt},
        {"ALL", std::nullopt},
        {"32", std::nullopt},
        {"-1", std::nullopt},
        {"0,,2", std::nullopt},
        {"0,2,", std::nullopt},
        {"2,2", std::nullopt},
        {"1x", std::nullopt},
        {"-0", std::nullopt},
        {"02", std::nullopt},
        {"+2", std::nullopt},
    };
    for (const auto& c : cases) {
        const CommandLineOptions got = ReadCommandLine(Args{"DEVICES=" + c.Value});
        EXPECT_EQ(got.Devices, c.Expected) << c.Value;
        EXPECT_EQ(got.BadValue, !c.Expected) << c.Value;
        // A good choice must survive being written as text and parsed again, order included.
        if (c.Expected)
            EXPECT_EQ(ParseDeviceChoice(DeviceChoiceText(*c.Expected)), c.Expected) << c.Value;
        else
            EXPECT_EQ(got.StatusLines, Lines{"Error: Invalid device choice DEVICES=" + c.Value +
                                             " on the command line."});
    }
}

// The broker's options gather into one setting; bad ones are usage errors, and a URL with a
// password is refused without the password in the line.
TEST(CommandLineOptionsTest, brokerOptionsAndTheirBadValues) {
    const CommandLineOptions on =
        ReadCommandLine(Args{"MQTT=mqtts://broker:9000/lab/rig1", "MQTT_USER=rig1",
                             "MQTT_PASSWORD_FILE=/pw", "MQTT_CA=ca.crt", "PUBLISH=0.1", "CONTROL"});
    EXPECT_FALSE(on.BadValue);
    ASSERT_TRUE(on.Publish);
    // Writing the address back as a URL checks scheme, host, port and topic path in one
    // comparison.
    EXPECT_EQ(BrokerUrl(on.Mqtt.Address), "mqtts://broker:9000/lab/rig1");
    EXPECT_EQ(on.Mqtt.User, "rig1");
    EXPECT_EQ(on.Mqtt.PasswordFile, "/pw");
    EXPECT_EQ(on.Mqtt.CaFile, "ca.crt");
    // PUBLISH is in seconds and stored in milliseconds: 0.1 gives 100.
    EXPECT_EQ(on.Mqtt.PublishMs, 100);
    EXPECT_TRUE(on.Mqtt.Control);
    // A later empty MQTT= turns publishing off, as options after SETUP= override the file's.
    EXPECT_FALSE(ReadCommandLine(Args{"MQTT=mqtt://b/x", "MQTT=", "CONTROL=false"}).Publish);
    // A bare CONTROL switches it on, and the later argument wins.
    EXPECT_FALSE(ReadCommandLine(Args{"CONTROL", "CONTROL=false"}).Mqtt.Control);
    // PUBLISH=0 is refused, unlike SYNC=0 and DURATION=0, which are good values.
    for (const char* bad : {"MQTT=http://b/x", "PUBLISH=0", "PUBLISH=x", "CONTROL=maybe",
                            "MQTT=mqtt://ops:hunter2@b/x"}) {
        const CommandLineOptions got = ReadCommandLine(Args{bad});
        EXPECT_TRUE(got.BadValue) << bad;
        EXPECT_FALSE(got.Publish) << bad;
        // An ASSERT, because the next line reads element 0.
        ASSERT_EQ(got.StatusLines.size(), 1u) << bad;
        // Matters for the last value, whose URL carries a password: the line may name the fault
        // but must not repeat the password.
        EXPECT_EQ(got.StatusLines[0].find("hunter2"), std::string::npos);
    }
}

// Every argument without "=" that names no option but a file is a recording to open, as given,
// in order. A word that names neither is an error line, with the option nearest to it when one
// is near; a CSV log is one naming the command that makes its recording. A NAME=value that is
// no option is ignored with a line, the run going on.
TEST(CommandLineOptionsTest, wordsThatNameNoOptionAreRecordingsMistypedOptionsOrCsvLogs) {
    TempDir dir;
    // Names that invite a wrong reading: one starts with a blank, which must not be trimmed away,
    // one is near the option START, and one looks like a switch. Because these files exist, the
    // words are recordings.
    const std::string day = dir.File("day.h5"), blank = dir.File(" day.h5"),
                      start = dir.File("Start.h5"), verbose = dir.File("--verbose"),
                      csv = dir.File("volts.csv"), spaced = dir.File("my log's.CSV"),
                      other = dir.File("table.csv"), fifo = dir.File("fifo.csv");
    for (const std::string& file : {day, blank, start, verbose})
        std::ofstream(file) << "HDF";
    // The header marks these two as CSV logs. table.csv has the same extension but another header,
    // and is expected among the files to open.
    for (const std::string& file : {csv, spaced})
        std::ofstream(file) << "\"Time\",\"V0\"\r\n";
    std::ofstream(other) << "time_s,V0\r\n";
    // Opening a FIFO for reading normally waits for a writer, and none comes here. A reader that
    // opened it that way to look at its header would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string neither = "Error: \"";
    const struct {
        Args Parameters;
        Lines Files;
        Lines Status;
        // Does not follow from Status: an unknown NAME=value leaves a line but is no usage error,
        // while a bare word that names nothing is one.
        bool Bad;
    } cases[] = {
        {{day}, {day}, {}, false},
        {{"HZ=1000", day, "START", other, fifo}, {day, other, fifo}, {}, false},
        {{"view", "/start", "-h", "--version", "LOG", "scans", "b"},
         {},
         {"Error: Invalid scan count SCANS= on the command line.", BError("")},
         true},
        {{"weird=name.h5", "", "/"}, {}, {Unknown("WEIRD", ".")}, false},
        {{blank, start, verbose}, {blank, start, verbose}, {}, false},
        {{"STRAT", "strat", "Veiw", "--verbose"},
         {},
         {neither + "STRAT\" is neither an option nor a file; did you mean START?",
          neither + "strat\" is neither an option nor a file; did you mean START?",
          neither + "Veiw\" is neither an option nor a file; did you mean VIEW?",
          neither + "--verbose\" is neither an option nor a file."},
         true},
        // A recording's name is one to open, missing or not: its window says why it cannot.
        {{"missing.h5", "Missing.HDF5"}, {"missing.h5", "Missing.HDF5"}, {}, false},
        {{"DURATON=2s", "HX=5", "mqtt_pasword_file=x", "X=1", "QUIET=1", "FO\nO=1"},
         {},
         {Unknown("DURATON", "; did you mean DURATION?"), Unknown("HX", "; did you mean HZ?"),
          Unknown("MQTT_PASWORD_FILE", "; did you mean MQTT_PASSWORD_FILE?"), Unknown("X", "."),
          Unknown("QUIET", "."), Unknown("FO?O", ".")},
         false},
        {{csv, spaced},
         {},
         {neither + csv + "\" is a CSV log, not a recording; make its recording with: " +
              "vesk-convert " + csv + " " + dir.File("volts.h5"),
          neither + spaced +
              "\" is a CSV log, not a recording; make its recording with: " + "vesk-convert '" +
              dir.File("my log'\\''s.CSV") + "' '" + dir.File("my log'\\''s.h5") + "'"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Parameters.front());
        const CommandLineOptions got = ReadCommandLine(c.Parameters);
        EXPECT_EQ(got.Files, c.Files);
        // Compared to the letter, shell quoting included. A path with a blank or an apostrophe is
        // put in single quotes, with the apostrophe written as '\'', so the suggested command can
        // be pasted as it is. A line break in an unknown name shows as "?", which keeps the
        // message on one line.
        EXPECT_EQ(got.StatusLines, c.Status);
        EXPECT_EQ(got.BadValue, c.Bad);
    }
}

// The limit is exact in scans: the smaller of SCANS and rate x DURATION, never zero scans for a
// duration, none at all without either.
} // namespace

// ALARM_COMMAND names a program that is looked for at once, as the shell would find it.
TEST(CommandLineOptionsTest, theAlarmCommandIsAProgramFoundNowOrABadValue) {
    TempDir dir;
    const std::string script = dir.File("notify");
    std::ofstream(script) << "#!/bin/sh\n";
    // The execute permission is what sets this file apart from `plain`, which is created without
    // it and must be refused.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string plain = dir.File("plain");
    std::ofstream(plain) << "not executable\n";
    const struct {
        std::string Value;
        // nullopt means refused, while an empty string is a good value: ALARM_COMMAND= sets an
        // empty command without an error. A directory is refused although it exists.
        std::optional<std::string> Program;
    } cases[] = {
        {script, script},
        {" " + script + " ", script},
        {"sh", FindAlarmProgram("sh")},
        {"", std::string()},
        {plain, std::nullopt},
        {dir.Path().string(), std::nullopt},
        {dir.File("missing"), std::nullopt},
        {"no-such-program-anywhere", std::nullopt},
    };
    // The "sh" row takes its expectation from this same function. If nothing were found, the row
    // would expect a bad value and could still match, so the result is checked here first. The
    // next line also dereferences it.
    ASSERT_TRUE(FindAlarmProgram("sh")) << "no sh in PATH";
    EXPECT_TRUE(FindAlarmProgram("sh")->ends_with("/sh"));
    for (const auto& c : cases) {
        const std::string parameter = "ALARM_COMMAND=" + c.Value;
        const CommandLineOptions got = ReadCommandLine(Args{parameter});
        EXPECT_EQ(got.AlarmCommand, c.Program) << parameter;
        EXPECT_EQ(got.BadValue, !c.Program) << parameter;
        const Lines expected{"Error: Invalid alarm command " + parameter + " on the command line."};
        EXPECT_EQ(got.StatusLines, c.Program ? Lines{} : expected) << parameter;
    }
}

namespace {

// Mixes good and bad definitions in one command line, so it also shows that a bad one does not
// stop or spoil the others.
TEST(CommandLineOptionsTest, calculatedChannelsAndTheirBadValues) {
    const std::vector<std::string> parameters = {"CALC=power[W]=U*I",
                                                 "calc= flow rate [l/min] = mean(V3, 1) ",
                                                 "CALC=ratio=U/I",
                                                 "CALC=power[kW]=U*I/1000",
                                                 "CALC=[W]=U",
                                                 "CALC=x[W]",
                                                 "CALC=x=",
                                                 "CALC=x[\"]=1",
                                                 "CALC"};
    const CommandLineOptions options = ReadCommandLine(parameters);
    // Four definitions are well formed, but two are called power. The later one replaces the
    // earlier in its place, so three remain and power[kW] stands first, ahead of flow rate. The
    // indexing below relies on this size.
    ASSERT_EQ(options.Calc.size(), 3u);
    EXPECT_EQ(options.Calc[0].Name, "power");
    EXPECT_EQ(options.Calc[0].Unit, "kW");
    EXPECT_EQ(options.Calc[0].Expression, "U*I/1000");
    // The blanks around the name and the expression are trimmed, while those inside "flow rate"
    // and "mean(V3, 1)" stay.
    EXPECT_EQ(options.Calc[1].Name, "flow rate");
    EXPECT_EQ(options.Calc[1].Unit, "l/min");
    EXPECT_EQ(options.Calc[1].Expression, "mean(V3, 1)");
    EXPECT_EQ(options.Calc[2].Name, "ratio");
    // A definition without brackets is good and has an empty unit.
    EXPECT_EQ(options.Calc[2].Unit, "");
    EXPECT_TRUE(options.BadValue);
    // One line per bad definition, in argument order. The bare CALC is treated as an empty value
    // and reported as "CALC=".
    const std::vector<std::string> expected = {
        "Error: Invalid CALC=[W]=U on the command line: no name.",
        "Error: Invalid CALC=x[W] on the command line: not NAME[UNIT]=EXPRESSION.",
        "Error: Invalid CALC=x= on the command line: no expression.",
        "Error: Invalid CALC=x[\"]=1 on the command line: a unit holds a control character or a "
        "double quote.",
        "Error: Invalid CALC= on the command line: not NAME[UNIT]=EXPRESSION."};
    EXPECT_EQ(options.StatusLines, expected);
    // The bare word CALC names an option, so it must not be taken for a recording to open.
    EXPECT_TRUE(options.Files.empty());
}

} // namespace
