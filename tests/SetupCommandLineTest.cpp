#include "SetupCommandLine.h"

#include <gtest/gtest.h>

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
        {"calc.toml", "[channel.3]\nname = \"Load\"\n[calc.force]\nexpr = \"Load * 9.81\"\n"
                      "unit = \"N\"\n[calc.work]\nexpr = \"integral(force)\"\n"},
        {"badcalc.toml", "[calc.force]\nunit = \"N\"\nexpr = \"Lod * 9.81\"\n"},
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
        EXPECT_EQ(read.Setup.has_value(), !c.SetupFile.empty());
        EXPECT_EQ(read.Options.StatusLines, c.Status);
        EXPECT_EQ(read.Options.BadValue, c.Bad);
        EXPECT_TRUE(read.Options.Files.empty());
    }
    const SetupCommandLine plant = ReadSetupAndCommandLine(Args{"SETUP=plant.toml"}, &FromTexts);
    ASSERT_TRUE(plant.Setup);
    EXPECT_EQ(plant.Setup->Channels[3].Name, "Load");
    EXPECT_EQ(plant.Options.DurationMs, 120'000);
}

// The trigger's options from a setup and the command line; conditions name the setup's
// channels and are refused with one line where they cannot be used.
TEST(SetupCommandLine, triggerOptionsComeFromTheSetupAndTheCommandLine) {
    const SetupCommandLine read =
        ReadSetupAndCommandLine(Args{"SETUP=trigger.toml", "PRE=1.5", "HYST=0"}, &FromTexts);
    EXPECT_EQ(read.Options.StatusLines, std::vector<std::string>{});
    TriggerOptions trigger;
    ApplyTriggerOptions(read.Options, trigger);
    EXPECT_EQ(trigger.Trigger, "\"Load cell\" > 2");
    EXPECT_EQ(trigger.Until, "V1 < 0");
    EXPECT_EQ(trigger.PreMs, 1500);
    EXPECT_EQ(trigger.PostMs, 2000);
    EXPECT_EQ(trigger.Rearm, 0);
    EXPECT_EQ(trigger.Hysteresis, 0.0);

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
