// Setups opened and saved from the main window.
#include "FormFixture.h"
#include "LoggingState.h"
#include "Memo.h"
#include "RadioGroup.h"
#include "TempDir.h"

#include <QLineEdit>

#include <fstream>

namespace {

using SetupWindowTest = FormTest;

const char* const PlantSetup = R"(hz = 1000
b = 1
log = "plant.csv"
duration = 90.5
[channel.0]
name = "Inlet pressure"
unit = "bar"
points = [[1, 0], [5, 10]]
[channel.3]
enabled = false
)";

TEST_F(SetupWindowTest, anOpenedSetupFillsTheInputsDescribesTheChannelsAndNamesTheWindow) {
    const TempDir dir;
    const std::string path = dir.File("plant.toml");
    std::ofstream(path) << PlantSetup;
    ASSERT_TRUE(form->OpenSetup(path));
    EXPECT_EQ(form->HzEdit->text(), "1000");
    EXPECT_EQ(form->BehindMonitorRadios->ItemIndex(), 1);
    EXPECT_EQ(form->LogFNEdit->text(), "plant.csv");
    EXPECT_EQ(Logging->Settings.DurationMs, 90'500);
    EXPECT_EQ(Logging->Channels.Channels[0].Name, "Inlet pressure");
    EXPECT_FALSE(Logging->Channels.Channels[3].Enabled);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VESK \u2013 plant.toml"));
    EXPECT_EQ(form->LogMemo->Count(), 0);

    // A setup that cannot be used is one line; the one before stays, inputs and title too.
    const std::string bad = dir.File("bad.toml");
    std::ofstream(bad) << "hz = 50\n[channel.2]\ngain = 0\n";
    EXPECT_FALSE(form->OpenSetup(bad));
    EXPECT_EQ(form->LogMemo->Lines(),
              std::vector<std::string>{"Setup \"" + bad +
                                       "\", line 3, key channel.2.gain: a gain of 0."});
    EXPECT_EQ(form->HzEdit->text(), "1000");
    EXPECT_EQ(Logging->Channels.Channels[0].Name, "Inlet pressure");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VESK \u2013 plant.toml"));
}

TEST_F(SetupWindowTest, aSavedSetupOpensAgainAsTheSameSetup) {
    const TempDir dir;
    const std::string path = dir.File("plant.toml");
    std::ofstream(path) << PlantSetup;
    ASSERT_TRUE(form->OpenSetup(path));
    form->HzEdit->setText("500");
    const std::string saved = dir.File("saved.toml");
    ASSERT_TRUE(form->SaveSetup(saved));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VESK \u2013 saved.toml"));
    const std::string channels = SetupText(Logging->Channels);

    Logging->Channels = ChannelSetup{};
    form->HzEdit->setText("200");
    form->BehindMonitorRadios->SetItemIndex(0);
    Logging->Settings = RunSettings{};
    ASSERT_TRUE(form->OpenSetup(saved));
    EXPECT_EQ(SetupText(Logging->Channels), channels);
    EXPECT_EQ(form->HzEdit->text(), "500");
    EXPECT_EQ(form->BehindMonitorRadios->ItemIndex(), 1);
    EXPECT_EQ(Logging->Settings.DurationMs, 90'500);
    EXPECT_EQ(Logging->Settings.SyncMs, 1000);
    // The file is only read: opening it wrote nothing.
    EXPECT_EQ(FileContents(path), PlantSetup);

    // A setup that cannot be written leaves the one in use as it is and says so.
    const std::string nowhere = dir.File("no/such/folder/s.toml");
    EXPECT_FALSE(form->SaveSetup(nowhere));
    ASSERT_EQ(form->LogMemo->Count(), 1);
    EXPECT_TRUE(
        form->LogMemo->Lines().front().starts_with("Error saving setup \"" + nowhere + "\": "));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VESK \u2013 saved.toml"));
}

} // namespace
