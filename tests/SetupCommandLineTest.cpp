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

} // namespace
