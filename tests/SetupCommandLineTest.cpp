#include "SetupCommandLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Setups by file name, as the files would give them.
SetupReading FromTexts(const std::string& fileName) {
    static const std::map<std::string, std::string> files = {
        {"plant.toml", "hz = 1000\nlog = \"plant.csv\"\nduration = \"2m\"\n[channel.3]\nname = "
                       "\"Load\"\n"},
        {"other.toml", "b = 2\n"},
        {"bad.toml", "hz = 5\n[channel.3]\ncolour = 1\n"},
        {"badscans.toml", "scans = -4\n"},
        {"trigger.toml",
         "trigger = '\"Load cell\" > 2'\npre = 0.5\nuntil = \"V1 < 0\"\npost = \"2s\"\n"
         "rearm = 0\nhyst = 0.05\n[channel.3]\nname = \"Load cell\"\n"},
        {"badtrigger.toml", "trigger = \"Pressure > 2\"\n"},
        {"notify.toml", "hz = 50\nalarm_command = \"/bin/true\"\n"},
        {"secret.toml", "[mqtt]\nurl = \"mqtt://example.net/plant\"\nuser = \"me\"\n"
                        "password_file = \"/home/me/.netrc\"\n"},
        {"broker.toml", "[mqtt]\nurl = \"mqtt://example.net/plant\"\n"},
        {"pwurl.toml", "[mqtt]\nurl = \"mqtt://me:hunter2@example.net/plant\"\n"
                       "password_file = \"/home/me/.netrc\"\n"},
        {"site/plant.toml", "log = \"runs/plant.csv\"\n"},
        {"site/abs.toml", "log = \"/data/plant.csv\"\n"},
        {"linebreak.toml", "log = \"a\\nb.csv\"\n"},
        {"calc.toml", "[channel.3]\nname = \"Load\"\n[calc.force]\nexpr = \"Load * 9.81\"\n"
                      "unit = \"N\"\n[calc.work]\nexpr = \"integral(force)\"\n"},
        {"badcalc.toml", "[calc.force]\nunit = \"N\"\nexpr = \"Lod * 9.81\"\n"},
        {"rig.toml", "devices = \"2,0\"\n"},
        {"badrig.toml", "devices = \"0,0\"\n"},
    };
    const auto file = files.find(fileName);
    if (file == files.end())
        return {std::nullopt, SetupErrorLine(fileName, 0, {}, "cannot be read")};
    return ParseSetup(file->second, fileName);
}

struct SetupCase {
    Args Parameters;
    std::optional<std::string> Hz;
    std::optional<std::string> Log;
    std::optional<std::int32_t> Behind;
    std::string SetupFile; // of the setup taken
    std::vector<std::string> Status;
    bool Bad;
};

TEST(SetupCommandLine, theSetupsOptionsStandWhereSetupStands) {
    // The order decides: HZ=50 after plant.toml gives 50, before it 1000. A second setup replaces
    // only what it gives, so b = 2 joins the 1000 Hz of plant.toml, while SetupFile names the last
    // one. A refused setup gives nothing: bad.toml has hz = 5, yet the 50 before it stays.
    const SetupCase cases[] = {
        {{"SETUP=plant.toml"}, "1000", "plant.csv", std::nullopt, "plant.toml", {}, false},
        {{"SETUP=plant.toml", "HZ=50"}, "50", "plant.csv", std::nullopt, "plant.toml", {}, false},
        {{"HZ=50", "LOG=a.csv", "/setup= plant.toml "},
         "1000",
         "plant.csv",
         std::nullopt,
         "plant.toml",
         {},
         false},
        {{"SETUP=plant.toml", "SETUP=other.toml"}, "1000", "plant.csv", 2, "other.toml", {}, false},
        {{"HZ=50", "SETUP=bad.toml"},
         "50",
         std::nullopt,
         std::nullopt,
         "",
         {"Setup \"bad.toml\", line 3, key channel.3.colour: unknown key."},
         true},
        {{"SETUP=badscans.toml", "HZ=x"},
         "200",
         std::nullopt,
         std::nullopt,
         "",
         {"Setup \"badscans.toml\", line 1, key scans: invalid scan count \"-4\".",
          "Error: Invalid speed HZ=x on the command line."},
         true},
        {{"SETUP"},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "",
         {"Setup \"\": cannot be read."},
         true},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Parameters));
        const SetupCommandLine read = ReadSetupAndCommandLine(c.Parameters, &FromTexts);
        EXPECT_EQ(read.Options.HzText, c.Hz);
        EXPECT_EQ(read.Options.LogFileName, c.Log);
        EXPECT_EQ(read.Options.Behind, c.Behind);
        EXPECT_EQ(read.SetupFile, c.SetupFile);
        // A setup is held exactly when its file name is, so a refused one leaves both empty.
        EXPECT_EQ(read.Setup.has_value(), !c.SetupFile.empty());
        EXPECT_EQ(read.Options.StatusLines, c.Status);
        EXPECT_EQ(read.Options.BadValue, c.Bad);
        EXPECT_TRUE(read.Options.Files.empty());
    }
    const SetupCommandLine plant = ReadSetupAndCommandLine(Args{"SETUP=plant.toml"}, &FromTexts);
    ASSERT_TRUE(plant.Setup);
    EXPECT_EQ(plant.Setup->Channels[3].Name, "Load");
    // The text 2m is two minutes: 2 × 60 × 1000 ms.
    EXPECT_EQ(plant.Options.DurationMs, 120'000);
}

TEST(SetupCommandLine, aSetupsDevicesAreDevicesOnTheCommandLine) {
    const SetupCommandLine rig = ReadSetupAndCommandLine(Args{"SETUP=rig.toml"}, &FromTexts);
    EXPECT_EQ(rig.Options.Devices, (DeviceChoice{false, {2, 0}}));
    EXPECT_FALSE(rig.Options.BadValue);
    const SetupCommandLine all =
        ReadSetupAndCommandLine(Args{"SETUP=rig.toml", "DEVICES=all"}, &FromTexts);
    EXPECT_EQ(all.Options.Devices, (DeviceChoice{true, {}}));
    const SetupCommandLine bad = ReadSetupAndCommandLine(Args{"SETUP=badrig.toml"}, &FromTexts);
    EXPECT_TRUE(bad.Options.BadValue);
    EXPECT_EQ(bad.Options.StatusLines,
              std::vector<std::string>{
                  "Setup \"badrig.toml\", line 1, key devices: invalid device choice \"0,0\"."});
}

// The trigger's options from a setup and the command line; conditions name the setup's
// channels and are refused with one line where they cannot be used.
TEST(SetupCommandLine, triggerOptionsComeFromTheSetupAndTheCommandLine) {
    const SetupCommandLine read =
        ReadSetupAndCommandLine(Args{"SETUP=trigger.toml", "PRE=1.5", "HYST=0"}, &FromTexts);
    EXPECT_EQ(read.Options.StatusLines, std::vector<std::string>{});
    TriggerOptions trigger;
    ApplyTriggerOptions(read.Options, trigger);
    // The condition keeps its inner quotes, which let a channel name hold a blank.
    EXPECT_EQ(trigger.Trigger, "\"Load cell\" > 2");
    EXPECT_EQ(trigger.Until, "V1 < 0");
    // PRE=1.5 comes after the setup and replaces its 0.5 s; the post of 2 s is left alone and
    // gives 2000 ms.
    EXPECT_EQ(trigger.PreMs, 1500);
    EXPECT_EQ(trigger.PostMs, 2000);
    EXPECT_EQ(trigger.Rearm, 0);
    // HYST=0 is a value given, not a missing one, so it replaces 0.05.
    EXPECT_EQ(trigger.Hysteresis, 0.0);

    // A name is known only if the setup in use defines it, so the quoted Load cell fails without
    // trigger.toml. An empty TRIGGER= takes the setup's condition away and leaves its UNTIL
    // without one.
    const std::pair<Args, std::string> refused[] = {
        {{"SETUP=badtrigger.toml"},
         "Setup \"badtrigger.toml\", line 1, key trigger: no channel named \"Pressure\"."},
        {{"TRIGGER=\"Load cell\" > 2"},
         "Error: Invalid trigger TRIGGER=\"Load cell\" > 2 on the "
         "command line: no channel named \"Load cell\"."},
        {{"SETUP=trigger.toml", "TRIGGER="},
         "Error: Invalid option UNTIL=V1 < 0 on the command line: it needs TRIGGER=."},
        {{"TRIGGER=V0 > 1", "HYST=x"}, "Error: Invalid hysteresis HYST=x on the command line."},
    };
    for (const auto& [parameters, line] : refused) {
        const SetupCommandLine bad = ReadSetupAndCommandLine(parameters, &FromTexts);
        EXPECT_TRUE(bad.Options.BadValue) << line;
        EXPECT_EQ(bad.Options.StatusLines, std::vector<std::string>{line});
    }
}

// With several devices a condition names a channel of one of the devices chosen; which devices
// "all" takes is known only at Start.
TEST(SetupCommandLine, aTriggerWithSeveralDevicesNamesAChannelOfOneOfThem) {
    const std::pair<Args, std::vector<std::string>> cases[] = {
        {{"DEVICES=0,2", "TRIGGER=D2.V5 > 1", "UNTIL=D2.V5 < 0"}, {}},
        {{"DEVICES=all", "TRIGGER=D31.V5 > 1"}, {}},
        {{"DEVICES=0,2", "TRIGGER=D3.V5 > 1"},
         {"Error: Invalid trigger TRIGGER=D3.V5 > 1 on the command line: device 3 is not in the "
          "run."}},
    };
    for (const auto& [parameters, lines] : cases) {
        SCOPED_TRACE(parameters.back());
        const SetupCommandLine read = ReadSetupAndCommandLine(parameters, &FromTexts);
        EXPECT_EQ(read.Options.StatusLines, lines);
        EXPECT_EQ(read.Options.BadValue, !lines.empty());
    }
}

// What a setup asks beyond measuring is taken with TRUST_SETUP or a yes, else left out with a
// line, as if never given; the same from the command line or the environment is the user's own.
TEST(SetupCommandLine, aSetupsProgramPasswordFileAndBrokerWithAPasswordNeedTheUsersWord) {
    const std::string program = "Setup \"notify.toml\", line 2, key alarm_command: not run: a "
                                "program a setup names runs only with TRUST_SETUP or a yes in the "
                                "window.";
    const std::string passwordFile = "Setup \"secret.toml\", line 4, key mqtt.password_file: not "
                                     "read: a setup's password file is read only with TRUST_SETUP "
                                     "or a yes in the window.";
    const std::string broker = "Setup \"secret.toml\", line 2, key mqtt.url: not used: a setup's "
                               "broker is sent a password only with TRUST_SETUP or a yes in the "
                               "window.";
    struct Case {
        Args Parameters;
        const char* EnvironmentPassword;
        std::optional<bool> Answer; // none: nobody is asked
        std::vector<std::string> Asked;
        std::optional<std::string> AlarmCommand;
        std::string PasswordFile;
        bool Publish;
        std::vector<std::string> Status;
    };
    const Case cases[] = {
        {{"SETUP=notify.toml"}, nullptr, {}, {}, {}, "", false, {program}},
        {{"SETUP=notify.toml", "TRUST_SETUP"}, nullptr, {}, {}, "/bin/true", "", false, {}},
        {{"SETUP=notify.toml"},
         nullptr,
         true,
         {"alarm_command=/bin/true at notify.toml:2"},
         "/bin/true",
         "",
         false,
         {}},
        {{"SETUP=notify.toml"},
         nullptr,
         false,
         {"alarm_command=/bin/true at notify.toml:2"},
         {},
         "",
         false,
         {program}},
        // The command line's own program is no question.
        {{"SETUP=notify.toml", "ALARM_COMMAND=/bin/false"},
         nullptr,
         false,
         {},
         "/bin/false",
         "",
         false,
         {}},
        {{"SETUP=secret.toml"},
         nullptr,
         false,
         {"mqtt.password_file=/home/me/.netrc at secret.toml:4",
          "mqtt.url=mqtt://example.net/plant at secret.toml:2"},
         {},
         "",
         false,
         {passwordFile, broker}},
        {{"SETUP=secret.toml", "TRUST_SETUP"}, nullptr, {}, {}, {}, "/home/me/.netrc", true, {}},
        // A broker without a password hears data only.
        {{"SETUP=broker.toml"}, nullptr, {}, {}, {}, "", true, {}},
        {{"SETUP=broker.toml"},
         "from-the-environment",
         false,
         {"mqtt.url=mqtt://example.net/plant at broker.toml:2"},
         {},
         "",
         false,
         {"Setup \"broker.toml\", line 2, key mqtt.url: not used: a setup's broker is sent a "
          "password only with TRUST_SETUP or a yes in the window."}},
        {{"SETUP=broker.toml", "MQTT_PASSWORD_FILE=mine"},
         nullptr,
         true,
         {"mqtt.url=mqtt://example.net/plant at broker.toml:2"},
         {},
         "mine",
         true,
         {}},
        {{"SETUP=broker.toml", "MQTT=mqtt://localhost/x", "MQTT_PASSWORD_FILE=mine"},
         nullptr,
         {},
         {},
         {},
         "mine",
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Parameters));
        if (c.EnvironmentPassword)
            ::setenv("VESK_MQTT_PASSWORD", c.EnvironmentPassword, 1);
        else
            ::unsetenv("VESK_MQTT_PASSWORD");
        std::vector<std::string> asked;
        const SetupQuestion ask = [&](std::span<const SetupRisk> risks) {
            for (const SetupRisk& risk : risks)
                asked.push_back(risk.Key + "=" + risk.Value + " at " + risk.File + ":" +
                                std::to_string(risk.Line));
            return *c.Answer;
        };
        const SetupCommandLine read = ReadSetupAndCommandLine(
            c.Parameters, &FromTexts, " on the command line", c.Answer ? ask : SetupQuestion{});
        ::unsetenv("VESK_MQTT_PASSWORD");
        EXPECT_EQ(asked, c.Asked);
        EXPECT_EQ(read.Options.AlarmCommand, c.AlarmCommand);
        EXPECT_EQ(read.Options.Mqtt.PasswordFile, c.PasswordFile);
        EXPECT_EQ(read.Options.Publish, c.Publish);
        EXPECT_EQ(read.Options.StatusLines, c.Status);
        // Left out, it counts as never given: no usage error.
        EXPECT_FALSE(read.Options.BadValue);
        EXPECT_TRUE(read.Setup);
    }
    // A URL holding a password is refused before a question could show it.
    const SetupCommandLine withPassword =
        ReadSetupAndCommandLine(Args{"SETUP=pwurl.toml"}, &FromTexts, " on the command line",
                                [](std::span<const SetupRisk>) {
                                    ADD_FAILURE() << "asked";
                                    return true;
                                });
    EXPECT_TRUE(withPassword.Options.BadValue);
    ASSERT_EQ(withPassword.Options.StatusLines.size(), 1u);
    EXPECT_EQ(withPassword.Options.StatusLines[0].find("hunter2"), std::string::npos);
}

TEST(SetupCommandLine, theQuestionNamesTheProgramTheFileAndTheBroker) {
    const SetupRisk risks[] = {{"x.toml", 2, "alarm_command", "./notify"},
                               {"x.toml", 5, "mqtt.password_file", "/home/me/.netrc"},
                               {"x.toml", 3, "mqtt.url", "mqtts://example.net/p"}};
    EXPECT_EQ(SetupQuestionText(risks),
              "run the program \"./notify\" at each alarm (setup \"x.toml\", line 2)\n"
              "read a password from the file \"/home/me/.netrc\" (setup \"x.toml\", line 5)\n"
              "send the password to the broker mqtts://example.net/p (setup \"x.toml\", line 3)\n");
}

// A setup's relative log lies beside the setup and is a setup's log until an option after it
// names another; a name with a line break is refused wherever it comes from.
TEST(SetupCommandLine, aSetupsLogLiesBesideItAndANameWithALineBreakIsRefused) {
    const struct {
        Args Parameters;
        std::optional<std::string> Log;
        std::optional<std::string> SetupLog;
        std::vector<std::string> Status;
    } cases[] = {
        {{"SETUP=site/plant.toml"}, "site/runs/plant.csv", "site/runs/plant.csv", {}},
        {{"SETUP=site/abs.toml"}, "/data/plant.csv", "/data/plant.csv", {}},
        {{"SETUP=site/plant.toml", "LOG=mine.csv"}, "mine.csv", std::nullopt, {}},
        {{"LOG=mine.csv", "SETUP=site/plant.toml"},
         "site/runs/plant.csv",
         "site/runs/plant.csv",
         {}},
        {{"LOG=a\nb.csv"},
         std::nullopt,
         std::nullopt,
         {"Error: Invalid log file name LOG= on the command line: it holds a control character."}},
        {{"SETUP=linebreak.toml"},
         std::nullopt,
         std::nullopt,
         {"Setup \"linebreak.toml\", line 1, key log: a log file name with a control character."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Parameters));
        const SetupCommandLine read = ReadSetupAndCommandLine(c.Parameters, &FromTexts);
        EXPECT_EQ(read.Options.LogFileName, c.Log);
        EXPECT_EQ(read.SetupLog, c.SetupLog);
        EXPECT_EQ(read.Options.StatusLines, c.Status);
        EXPECT_EQ(read.Options.BadValue, !c.Status.empty());
    }
}

TEST(SetupCommandLine, aSavedSetupKeepsItsLogRelativeWhenItLiesBesideOrBelow) {
    const std::pair<std::string, std::string> cases[] = {
        {"/data/site/plant.csv", "plant.csv"},
        {"/data/site/runs/../runs/plant.csv", "runs/plant.csv"},
        {"/data/other/plant.csv", "/data/other/plant.csv"},
        {"/data/sitex/plant.csv", "/data/sitex/plant.csv"},
    };
    for (const auto& [log, kept] : cases)
        EXPECT_EQ(LogNameForSetup(log, "/data/site/plant.toml"), kept) << log;
}

} // namespace

namespace {

TEST(SetupCommandLine, calculatedChannelsComeFromTheSetupThenTheCommandLine) {
    const Args parameters = {"SETUP=calc.toml", "CALC=work[J]=force * 2", "CALC=ratio=work/force"};
    const SetupCommandLine read = ReadSetupAndCommandLine(parameters, &FromTexts);
    EXPECT_FALSE(read.Options.BadValue);
    EXPECT_TRUE(read.Options.StatusLines.empty());
    ASSERT_EQ(read.Calculated.size(), 3u);
    // The command line's "work" replaces the setup's where it stood.
    EXPECT_EQ(read.Calculated[0].Name, "force");
    EXPECT_EQ(read.Calculated[1].Name, "work");
    EXPECT_EQ(read.Calculated[1].Unit, "J");
    EXPECT_EQ(read.Calculated[1].Expression, "force * 2");
    EXPECT_EQ(read.Calculated[2].Name, "ratio");
}

TEST(SetupCommandLine, aCalculatedChannelThatCannotBeUsedIsOneLineAndABadValue) {
    const std::pair<Args, std::string> cases[] = {
        {{"SETUP=badcalc.toml"},
         "Setup \"badcalc.toml\", line 3, key calc.force.expr: unknown "
         "name \"Lod\" at character 1."},
        {{"SETUP=calc.toml", "CALC=power[W]=Load * V9 / (1 - 1)"},
         "Calculated channel \"power\": a division by 0 at character 11 of \"Load * V9 / (1 - "
         "1)\"."},
        // Without the setup no channel is called Load.
        {{"CALC=force=Load"},
         "Calculated channel \"force\": unknown name \"Load\" at character 1 "
         "of \"Load\"."},
        {{"HZ=1000", "CALC=m=mean(V0, 0.0001)"},
         "Calculated channel \"m\": a window shorter than one scan at character 10 of "
         "\"mean(V0, 0.0001)\"."},
    };
    for (const auto& [parameters, line] : cases) {
        SCOPED_TRACE(parameters.back());
        const SetupCommandLine read = ReadSetupAndCommandLine(parameters, &FromTexts);
        EXPECT_TRUE(read.Options.BadValue);
        EXPECT_EQ(read.Options.StatusLines, std::vector<std::string>{line});
    }
}

} // namespace
