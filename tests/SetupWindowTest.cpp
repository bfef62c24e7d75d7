// Setups opened and saved from the main window, and the channels set in its Channels dialog.
#include "CalculatedDialog.h"
#include "ChannelsDialog.h"
#include "ConditionPicker.h"
#include "LiveView.h"
#include "RunFixture.h"
#include "TriggerDialog.h"

#include <qcustomplot.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <filesystem>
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
    // A relative log lies beside its setup.
    EXPECT_EQ(form->LogFNEdit->text().toStdString(), dir.File("plant.csv"));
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
    // The log beside the setup is kept relative, so that both can move together.
    EXPECT_NE(FileContents(saved).find("log = 'plant.csv'\n"), std::string::npos)
        << FileContents(saved);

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

// Answers every message box that comes up while it lives with `answer` and keeps the last one's
// text, so that no box can hold the test.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer) {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this, answer] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
                    Text = box->text();
                    box->button(answer)->click();
                }
        });
        poll_.start();
    }
    QString Text;

private:
    QTimer poll_;
};

void TypeName(QFileDialog& dialog, const TempDir& dir, const char* name) {
    dialog.setDirectory(QString::fromStdString(dir.Path().string()));
    dialog.selectFile(QString::fromUtf8(name));
}

// A bare name gets ".toml", and the question before a file is replaced names the file saved.
TEST_F(SetupWindowTest, saveSetupsDialogAddsTheSuffixAndAsksAboutTheFileItWouldReplace) {
    const TempDir dir;
    std::ofstream(dir.File("plant.toml")) << "hz = 5\n";
    form->SaveSetupAction->trigger();
    QFileDialog* dialog = form->FileDialog();
    ASSERT_TRUE(dialog);
    TypeName(*dialog, dir, "plant");
    {
        const BoxAnswerer no(QMessageBox::No);
        static_cast<QDialog*>(dialog)->accept();
        EXPECT_TRUE(no.Text.contains(QStringLiteral("plant.toml"))) << no.Text.toStdString();
    }
    EXPECT_EQ(FileContents(dir.File("plant.toml")), "hz = 5\n");

    TypeName(*dialog, dir, "other");
    const BoxAnswerer none(QMessageBox::No);
    static_cast<QDialog*>(dialog)->accept();
    TApplication::Instance()->ProcessMessages();
    EXPECT_TRUE(none.Text.isEmpty()) << none.Text.toStdString();
    EXPECT_NE(FileContents(dir.File("other.toml")).find("hz = 200"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.File("other")));
    EXPECT_FALSE(form->FileDialog());
}

// Log File… offers both kinds, says which one the recording window shows, gives a bare name
// the chosen kind's suffix and, since a log is appended to, asks nothing about one that exists.
TEST_F(SetupWindowTest, theLogFileDialogSetsTheLogFileEdit) {
    const TempDir dir;
    std::ofstream(dir.File("day.csv")) << "x\n";
    const struct {
        const char* Typed;
        int Filter;
        const char* Chosen;
    } cases[] = {{"day", 0, "day.csv"}, {"day", 1, "day.h5"}, {"day.csv", 1, "day.csv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed + std::to_string(c.Filter));
        form->LogFileAction->trigger();
        QFileDialog* dialog = form->FileDialog();
        ASSERT_TRUE(dialog);
        const QStringList filters = dialog->nameFilters();
        ASSERT_GE(filters.size(), 2);
        EXPECT_TRUE(filters[0].contains("*.csv"));
        EXPECT_TRUE(filters[1].contains("*.h5") && filters[1].contains("recording window"));
        auto* kinds = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_TRUE(kinds);
        kinds->setCurrentIndex(c.Filter);
        // As a user's choice of the kind tells it.
        emit kinds->textActivated(kinds->currentText());
        TypeName(*dialog, dir, c.Typed);
        const BoxAnswerer no(QMessageBox::No);
        static_cast<QDialog*>(dialog)->accept();
        TApplication::Instance()->ProcessMessages();
        EXPECT_TRUE(no.Text.isEmpty()) << no.Text.toStdString();
        EXPECT_EQ(form->LogFNEdit->text().toStdString(), dir.File(c.Chosen));
    }
}

using Dialog = TChannelsDialog;

// The channels of a setup, without its options.
std::string ChannelsText(ChannelSetup setup) {
    // The setup is taken by value, so clearing its options leaves the caller's setup whole.
    setup.Options.clear();
    return SetupText(setup);
}

// item() gives null for a cell without an item, so this works only on cells the dialog has filled.
// Setting the text raises the table's change signal, as an edit by the user does.
void Type(QTableWidget& table, int row, int column, const char* text) {
    table.item(row, column)->setText(QString::fromUtf8(text));
}

// Fills the dialog cell by cell, compares the result with a setup written by hand, then saves,
// clears and reopens it. Both sides are compared as SetupText output, so the layout of the
// hand-written text does not matter.
TEST_F(SetupWindowTest, channelsSetInTheDialogAreSavedAndOpenAgainAsTheSameSetup) {
    form->ChannelsAction->trigger();
    Dialog& dialog = *form->ChannelsDialog();
    ASSERT_TRUE(dialog.isVisible());
    QTableWidget& table = *dialog.Table();
    EXPECT_EQ(table.item(4, Dialog::Unit)->text(), "V");
    Type(table, 0, Dialog::Name, "Inlet pressure");
    Type(table, 0, Dialog::Unit, "bar");
    // The form gives the cells First to Fourth their meaning. As two points, 1, 0, 5 and 10 are 0
    // bar at 1 V and 10 bar at 5 V; for channel 7 below, form 1 reads First as gain and Second as
    // offset.
    dialog.FormBox(0)->setCurrentIndex(2);
    for (const auto& [column, text] :
         {std::pair{Dialog::First, "1"}, std::pair{Dialog::Second, "0"},
          std::pair{Dialog::Third, "5"}, std::pair{Dialog::Fourth, "10"}})
        Type(table, 0, column, text);
    dialog.DecimalsBox(0)->setValue(2);
    for (const auto& [column, text] :
         {std::pair{Dialog::AlarmHigh, "8"}, std::pair{Dialog::AlarmLow, "0.5"},
          std::pair{Dialog::AlarmDelay, "2"}, std::pair{Dialog::AlarmHysteresis, "0.2"}})
        Type(table, 0, column, text);
    // Limits alone describe a channel: they live in its table.
    Type(table, 5, Dialog::AlarmHigh, "4.5");
    table.item(3, Dialog::On)->setCheckState(Qt::Unchecked);
    Type(table, 7, Dialog::Name, "Load");
    Type(table, 7, Dialog::Unit, "kN");
    dialog.FormBox(7)->setCurrentIndex(1);
    Type(table, 7, Dialog::First, "200");
    Type(table, 7, Dialog::Second, "-3.5");
    dialog.OkButton()->click();
    EXPECT_FALSE(dialog.isVisible());

    // Channel 5 got only a limit, yet it is expected with unit V, the text an untouched Unit cell
    // holds.
    const char* const expected = R"(
[channel.0]
name = "Inlet pressure"
unit = "bar"
points = [[1, 0], [5, 10]]
decimals = 2
alarm_high = 8
alarm_low = 0.5
alarm_delay = 2
alarm_hysteresis = 0.2
[channel.3]
enabled = false
[channel.5]
unit = "V"
alarm_high = 4.5
[channel.7]
name = "Load"
unit = "kN"
gain = 200
offset = -3.5
)";
    const SetupReading reading = ParseSetup(expected, "expected.toml");
    ASSERT_TRUE(reading.Setup) << reading.Error;
    // The hand-written setup has no options while the window's may have some, so only the channels
    // are compared.
    const std::string channels = ChannelsText(*reading.Setup);
    EXPECT_EQ(ChannelsText(Logging->Channels), channels);

    const TempDir dir;
    const std::string path = dir.File("set.toml");
    ASSERT_TRUE(form->SaveSetup(path));
    // Emptied so that the channels checked next must come from the file.
    Logging->Channels = ChannelSetup{};
    ASSERT_TRUE(form->OpenSetup(path));
    EXPECT_EQ(ChannelsText(Logging->Channels), channels);
    form->ShowChannels();
    // Read builds a setup from the cells, which closes the circle: file to setup, setup to cells,
    // cells to setup.
    const Dialog::Reading shown = dialog.Read();
    ASSERT_TRUE(shown.Setup);
    EXPECT_EQ(ChannelsText(*shown.Setup), channels);
    EXPECT_EQ(dialog.FormBox(0)->currentText(), "Two points");
    EXPECT_EQ(table.item(0, Dialog::AlarmDelay)->text(), "2");
}

// Each case spoils one cell of a good setup and expects Ok to keep the dialog open, name the
// channel and key, and leave the channels in use untouched.
TEST_F(SetupWindowTest, entriesThatCannotBeUsedAreRefusedInTheSetupFilesWords) {
    const TempDir dir;
    const std::string path = dir.File("plant.toml");
    // The new tables go at the end because in TOML a key belongs to the table header before it.
    std::ofstream(path) << PlantSetup
                        << "[channel.7]\nname = \"Load\"\ngain = 200\nalarm_high = 8\n"
                        << "[channel.9]\nloop = [4, 20]\nshunt_ohms = 250\nrange = [0, 100]\n";
    ASSERT_TRUE(form->OpenSetup(path));
    const std::string before = SetupText(Logging->Channels);
    // The rest of a row comes from the setup: 1 as the third cell of channel 0 makes the points
    // [1, 0] and [1, 10], and a low limit of 9 meets the high limit of 8. Channel 9 has no limits,
    // so a delay or hysteresis has nothing to act on.
    const struct {
        int Row;
        int Column;
        const char* Typed;
        const char* Line;
    } cases[] = {
        {7, Dialog::First, "0", "Channels, key channel.7.gain: a gain of 0."},
        {7, Dialog::Second, "ten", "Channels, key channel.7.offset: not a finite number."},
        {0, Dialog::Third, "1", "Channels, key channel.0.points: two points at the same volts."},
        {7, Dialog::Name, "Inlet pressure", "Channels, key channel.7.name: a name used twice."},
        {7, Dialog::Unit, "k\"N",
         "Channels, key channel.7.unit: holds a control character or a double quote."},
        {7, Dialog::AlarmLow, "9", "Channels, key channel.7.alarm_low: not below alarm_high."},
        {7, Dialog::AlarmDelay, "-1",
         "Channels, key channel.7.alarm_delay: not a number of seconds from 0 to a year."},
        {7, Dialog::AlarmHysteresis, "1/2",
         "Channels, key channel.7.alarm_hysteresis: not a finite number."},
        {9, Dialog::AlarmDelay, "2",
         "Channels, key channel.9.alarm_delay: needs alarm_high or alarm_low."},
        {9, Dialog::AlarmHysteresis, "0.1",
         "Channels, key channel.9.alarm_hysteresis: needs alarm_high or alarm_low."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        // Showing the dialog again fills it from the setup in use and so drops the last bad entry.
        // If the gain of 0 stayed, the next case could not tell its own error from the old one.
        form->ShowChannels();
        Dialog& dialog = *form->ChannelsDialog();
        Type(*dialog.Table(), c.Row, c.Column, c.Typed);
        dialog.OkButton()->click();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.Message()->text().toStdString(), c.Line);
        EXPECT_EQ(SetupText(Logging->Channels), before);
        dialog.reject();
    }
    // A loop is shown whole, and given in another form it means the same.
    form->ShowChannels();
    Dialog& dialog = *form->ChannelsDialog();
    EXPECT_EQ(dialog.Table()->item(9, Dialog::First)->text(),
              QStringLiteral("4\u201320 mA across 250 \u03A9 for 0 to 100"));
    EXPECT_EQ(dialog.Table()->columnSpan(9, Dialog::First), 4);
    // 4 to 20 mA across 250 Ω is 1 to 5 V. For 0 to 100 that is a gain of 100 / 4 = 25 and an
    // offset of -25: 1 V gives 0, 5 V gives 100.
    dialog.FormBox(9)->setCurrentIndex(1);
    EXPECT_EQ(dialog.Table()->item(9, Dialog::First)->text(), "25");
    EXPECT_EQ(dialog.Table()->item(9, Dialog::Second)->text(), "-25");
    // Back in the loop form the setup must equal the one before, so the loop's own values have to
    // survive the switch to gain and offset.
    dialog.FormBox(9)->setCurrentIndex(3);
    EXPECT_EQ(dialog.Table()->columnSpan(9, Dialog::First), 4);
    ASSERT_TRUE(dialog.Apply());
    EXPECT_EQ(SetupText(Logging->Channels), before);
}

// Hysteresis is optional: an empty one equals only another empty one, not 0. A field added to
// TriggerOptions has to be added here too, or the tests will not notice its loss.
bool SameTrigger(const TriggerOptions& a, const TriggerOptions& b) {
    return a.Trigger == b.Trigger && a.Until == b.Until && a.PreMs == b.PreMs &&
           a.PostMs == b.PostMs && a.Rearm == b.Rearm && a.Hysteresis == b.Hysteresis;
}

TEST_F(SetupWindowTest, theTriggerDialogStartsFromTheSetupAndItsTriggerIsSavedAndOpensAgainWhole) {
    const TempDir dir;
    const std::string path = dir.File("bench.toml");
    std::ofstream(path) << "trigger = '\"Inlet pressure\" > 2.5'\npre = 2\n"
                        << "[channel.0]\nname = \"Inlet pressure\"\nunit = \"bar\"\n"
                        << "points = [[1, 0], [5, 10]]\n";
    ASSERT_TRUE(form->OpenSetup(path));
    form->ShowTrigger();
    TTriggerDialog& dialog = *form->TriggerDialog();
    using D = TTriggerDialog;
    EXPECT_EQ(dialog.Edit(D::Condition)->text(), "\"Inlet pressure\" > 2.5");
    // The channel list offers the setup's names and shows the condition the setup gives.
    EXPECT_EQ(dialog.TriggerPicker()->ChannelBox()->currentText(), "Inlet pressure [bar]");
    EXPECT_EQ(dialog.TriggerPicker()->LowEdit()->text(), "2.5");
    EXPECT_EQ(dialog.UntilPicker()->ChannelBox()->currentIndex(), -1);
    EXPECT_EQ(dialog.Edit(D::Pre)->text(), "2");
    EXPECT_EQ(dialog.Edit(D::Rearm)->text(), "") << "the default shows empty";
    for (const auto& [field, text] :
         {std::pair{D::Until, "\"Inlet pressure\" < 1 bar"}, std::pair{D::Post, "0.25"},
          std::pair{D::Rearm, "0"}, std::pair{D::Hyst, "0.125"}})
        dialog.Edit(field)->setText(QString::fromUtf8(text));
    dialog.OkButton()->click();
    ASSERT_FALSE(dialog.isVisible()) << dialog.Message()->text().toStdString();
    const TriggerOptions saved = Logging->Settings.Trigger;
    EXPECT_TRUE(SameTrigger(
        saved, {"\"Inlet pressure\" > 2.5", "\"Inlet pressure\" < 1 bar", 2000, 250, 0, 0.125}));
    const std::string savedPath = dir.File("saved.toml");
    ASSERT_TRUE(form->SaveSetup(savedPath));

    // Another trigger, then the saved setup again: all of its trigger comes back, and the dialog
    // shown meanwhile shows it.
    form->ShowTrigger();
    dialog.Edit(D::Until)->clear();
    dialog.Edit(D::Post)->clear();
    ASSERT_TRUE(dialog.Apply());
    ASSERT_TRUE(form->OpenSetup(savedPath));
    EXPECT_TRUE(SameTrigger(Logging->Settings.Trigger, saved));
    EXPECT_EQ(dialog.Edit(D::Until)->text(), "\"Inlet pressure\" < 1 bar");
    EXPECT_EQ(dialog.Edit(D::Post)->text(), "0.25");

    // A setup that gives only a condition leaves the rest at the defaults, not as they were.
    const std::string plain = dir.File("plain.toml");
    std::ofstream(plain) << "trigger = \"V1 > 1\"\n";
    ASSERT_TRUE(form->OpenSetup(plain));
    EXPECT_TRUE(SameTrigger(Logging->Settings.Trigger, {"V1 > 1", "", 0, 0, 1, std::nullopt}));

    // One whose trigger its channels cannot use is refused whole, as any bad entry is.
    const std::string never = dir.File("never.toml");
    std::ofstream(never) << "hz = 50\ntrigger = \"V1 > 99\"\n";
    EXPECT_FALSE(form->OpenSetup(never));
    EXPECT_EQ(form->LogMemo->Lines().back(), "Error: Invalid trigger TRIGGER=V1 > 99 in setup \"" +
                                                 never + "\": never true in the channel's range.");
    EXPECT_EQ(form->HzEdit->text(), "200");
    EXPECT_EQ(Logging->Settings.Trigger.Trigger, "V1 > 1");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VESK \u2013 plain.toml"));
}

std::vector<std::array<std::string, 4>> CalcRows(const std::vector<CalcDefinition>& calcs) {
    std::vector<std::array<std::string, 4>> rows;
    for (const CalcDefinition& calc : calcs)
        rows.push_back({calc.Name, calc.Unit,
                        calc.Decimals ? std::to_string(*calc.Decimals) : std::string(),
                        calc.Expression});
    return rows;
}

TEST_F(SetupWindowTest, theCalculatedChannelsDialogRefusesABadRowWithItsLineAndSavesGoodOnes) {
    const TempDir dir;
    const std::string path = dir.File("plant.toml");
    std::ofstream(path) << PlantSetup;
    ASSERT_TRUE(form->OpenSetup(path));
    form->CalculatedAction->trigger();
    TCalculatedDialog& dialog = *form->CalculatedDialog();
    ASSERT_TRUE(dialog.isVisible());
    QTableWidget& table = *dialog.Table();
    EXPECT_EQ(table.rowCount(), 0);
    using D = TCalculatedDialog;
    const auto fill = [&](int row, const std::array<const char*, 4>& cells) {
        for (int column = 0; column < D::Columns; ++column)
            Type(table, row, column, cells[static_cast<std::size_t>(column)]);
    };
    dialog.AddRow();
    fill(0, {"half", "bar", "2", "\"Inlet pressure\" / 2"});
    dialog.AddRow();

    // Each is refused with the run's own line, and the cell it is about is chosen.
    struct Case {
        std::array<const char*, 4> Cells;
        const char* Line;
        int Column;
    };
    const Case cases[] = {
        {{"", "", "", "V1"}, "Calculated channel 2: no name.", D::Name},
        {{"p", "", "ten", "V1"},
         "Calculated channel \"p\": decimals not a whole number from 0 to 9.",
         D::Decimals},
        {{"p", "W", "", "half * X"},
         "Calculated channel \"p\": unknown name \"X\" at character 8 of \"half * X\".",
         D::Expression},
        {{"p", "", "", "mean(V1, 7200)"},
         "Calculated channel \"p\": a window longer than an hour at character 10 of "
         "\"mean(V1, 7200)\".",
         D::Expression},
        {{"Inlet pressure", "", "", "V1"},
         "Calculated channel \"Inlet pressure\": the name of a measured channel.",
         D::Name},
        {{"p", "", "", "p + 1"},
         "Calculated channel \"p\": uses itself at character 1 of \"p + 1\".",
         D::Expression},
    };
    for (const Case& c : cases) {
        fill(1, c.Cells);
        table.setCurrentCell(0, 0);
        dialog.OkButton()->click();
        EXPECT_TRUE(dialog.isVisible()) << c.Line;
        EXPECT_EQ(dialog.Message()->text().toStdString(), c.Line);
        EXPECT_EQ(table.currentRow(), 1) << c.Line;
        EXPECT_EQ(table.currentColumn(), c.Column) << c.Line;
        EXPECT_TRUE(Logging->Calculated.empty()) << c.Line;
    }

    fill(1, {"avg", "bar", "", "mean(half, 0.1)"});
    dialog.OkButton()->click();
    ASSERT_FALSE(dialog.isVisible()) << dialog.Message()->text().toStdString();
    const std::vector<std::array<std::string, 4>> taken{
        {"half", "bar", "2", "\"Inlet pressure\" / 2"}, {"avg", "bar", "", "mean(half, 0.1)"}};
    EXPECT_EQ(CalcRows(Logging->Calculated), taken);

    const std::string saved = dir.File("saved.toml");
    ASSERT_TRUE(form->SaveSetup(saved));
    EXPECT_NE(FileContents(saved).find("[calc.'half']\nexpr = '\"Inlet pressure\" / 2'\nunit = "
                                       "'bar'\ndecimals = 2\n"),
              std::string::npos)
        << FileContents(saved);
    Logging->Calculated.clear();
    ASSERT_TRUE(form->OpenSetup(saved));
    EXPECT_EQ(CalcRows(Logging->Calculated), taken);
    // What a row does not show (its alarm limits) stays with it.
    Logging->Calculated[0].Alarm.High = 3.0;
    form->ShowCalculated();
    Type(table, 0, D::Unit, "mbar");
    dialog.OkButton()->click();
    ASSERT_FALSE(dialog.isVisible()) << dialog.Message()->text().toStdString();
    EXPECT_EQ(Logging->Calculated[0].Unit, "mbar");
    EXPECT_EQ(Logging->Calculated[0].Alarm.High, 3.0);
    // A row removed is gone at the next OK.
    form->ShowCalculated();
    ASSERT_EQ(table.rowCount(), 2);
    table.setCurrentCell(0, D::Unit);
    dialog.RemoveButton()->click();
    dialog.OkButton()->click();
    EXPECT_TRUE(dialog.isVisible()) << "avg uses half";
    EXPECT_EQ(table.currentRow(), 0);
    dialog.RemoveButton()->click();
    dialog.OkButton()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(Logging->Calculated.empty());
}

using ChannelsRunTest = RunTest;

// The test calls Tick itself after starting and after stopping the run, for the dialog to take up
// the new state.
TEST_F(ChannelsRunTest, duringARunTheTriggerDialogShowsButDoesNotChange) {
    ASSERT_EQ(form->SetTrigger({"V2 > 1", "", 0, 0, 0, std::nullopt}), "");
    form->ShowTrigger();
    TTriggerDialog& dialog = *form->TriggerDialog();
    StartRun();
    dialog.Tick();
    EXPECT_TRUE(dialog.ReadOnly());
    EXPECT_TRUE(dialog.Edit(TTriggerDialog::Condition)->isReadOnly());
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    EXPECT_FALSE(dialog.ApplyButton()->isEnabled());
    // setText works on a read-only field, as Qt's flag stops only the user, so Apply itself has to
    // refuse.
    dialog.Edit(TTriggerDialog::Condition)->setText("V2 > 2");
    EXPECT_FALSE(dialog.Apply());
    EXPECT_EQ(Logging->Settings.Trigger.Trigger, "V2 > 1");
    dialog.reject();
    form->ShowTrigger();
    EXPECT_EQ(dialog.Edit(TTriggerDialog::Condition)->text(), "V2 > 1");
    EXPECT_TRUE(dialog.Message()->text().startsWith("A run is going on"));
    Stop();
    dialog.Tick();
    EXPECT_FALSE(dialog.ReadOnly());
    EXPECT_FALSE(dialog.Edit(TTriggerDialog::Rearm)->isReadOnly());
    EXPECT_TRUE(dialog.Message()->text().isEmpty());
    dialog.Edit(TTriggerDialog::Condition)->setText("V2 > 2");
    ASSERT_TRUE(dialog.Apply());
    EXPECT_EQ(Logging->Settings.Trigger.Trigger, "V2 > 2");
}

TEST_F(ChannelsRunTest, duringARunTheCalculatedChannelsShowButDoNotChange) {
    Logging->Calculated = {{"twice", "V", "V0 * 2", {}, 0}};
    form->ShowCalculated();
    TCalculatedDialog& dialog = *form->CalculatedDialog();
    StartRun();
    dialog.Tick();
    EXPECT_TRUE(dialog.ReadOnly());
    EXPECT_FALSE(dialog.AddButton()->isEnabled());
    EXPECT_EQ(dialog.Table()->editTriggers(), QAbstractItemView::NoEditTriggers);
    dialog.Table()->item(0, TCalculatedDialog::Expression)->setText("V0 * 3");
    EXPECT_FALSE(dialog.Apply());
    EXPECT_EQ(Logging->Calculated.front().Expression, "V0 * 2");
    Stop();
    dialog.Tick();
    EXPECT_FALSE(dialog.ReadOnly());
    EXPECT_NE(dialog.Table()->editTriggers(), QAbstractItemView::NoEditTriggers);
    ASSERT_TRUE(dialog.Apply());
    EXPECT_EQ(Logging->Calculated.front().Expression, "V0 * 3");
}

TEST_F(ChannelsRunTest, duringARunTheDialogShowsButDoesNotChangeAndZeroTaresOnThePresentValue) {
    UseDotSeparator();
    const SetupReading reading =
        ParseSetup("[channel.1]\nname = \"Load\"\nunit = \"kN\"\ngain = 200\noffset = -3\n", "s");
    ASSERT_TRUE(reading.Setup);
    Logging->Channels = *reading.Setup;
    form->ShowLiveView();
    form->ShowChannels();
    Dialog& dialog = *form->ChannelsDialog();
    QTableWidget& table = *dialog.Table();
    EXPECT_FALSE(dialog.ZeroButton(1)->isEnabled()) << "no present value yet";

    StartRun();
    fake_kelvor::Deliver({Scans(0, 96)});
    ASSERT_TRUE(RunLoopUntil([this] { return form->Envelope().ScanCount() == 96; }));
    dialog.Tick();
    EXPECT_TRUE(dialog.ReadOnly());
    EXPECT_EQ(table.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    EXPECT_FALSE(dialog.FormBox(1)->isEnabled());
    EXPECT_FALSE(dialog.ZeroButton(1)->isEnabled());
    EXPECT_FALSE(table.item(1, Dialog::On)->flags() & Qt::ItemIsUserCheckable);
    // Opened again during the run, it still says why nothing changes.
    dialog.reject();
    form->ShowChannels();
    EXPECT_TRUE(dialog.Message()->text().startsWith("A run is going on"));
    // Channel 0 carries the scan's number, channel 1 its code 0: -5 V.
    EXPECT_EQ(table.item(0, Dialog::Volts)->text().toStdString(),
              FormatVolts(SampleVolts(95 * kCodeStep), "."));
    EXPECT_EQ(table.item(1, Dialog::Volts)->text(), "-5.000");
    EXPECT_EQ(table.item(1, Dialog::Value)->text(), "-1003.000 kN");
    EXPECT_EQ(table.item(2, Dialog::Value)->text(), "0.000 V");
    dialog.Zero(1);
    EXPECT_FALSE(dialog.Apply());
    EXPECT_EQ(Logging->Channels.Channels[1].Offset, -3);
    Stop();

    // After the run the live view still shows its scans: their last values can be tared on.
    dialog.Tick();
    EXPECT_FALSE(dialog.ReadOnly());
    EXPECT_TRUE(dialog.Message()->text().isEmpty());
    ASSERT_TRUE(dialog.ZeroButton(1)->isEnabled());
    dialog.ZeroButton(1)->click();
    dialog.ZeroButton(0)->click();
    EXPECT_EQ(table.item(1, Dialog::Value)->text(), "0.000 kN");
    EXPECT_EQ(table.item(1, Dialog::Second)->text(), "1000");
    EXPECT_EQ(table.item(0, Dialog::Value)->text(), "0.0000 V");
    EXPECT_EQ(Logging->Channels.Channels[1].Offset, -3) << "applied only by Ok or Apply";
    Type(table, 1, Dialog::Name, "Tared load");
    form->ShowLiveView();
    dialog.OkButton()->click();
    EXPECT_EQ(Logging->Channels.Channels[1].Offset, 1000);
    EXPECT_EQ(ScaleOf(Logging->Channels.Channels[0]).Offset, -SampleVolts(95 * kCodeStep));
    // The live view goes on speaking of the run it shows.
    EXPECT_EQ(form->LiveView()->Plot()->graph(1)->name(), "Load [kN]");
}

// View > Monitor: live values and alarms before Start, Zero on the present value, Start logs at
// once and Stop watches again; nothing of the watching is written.
TEST_F(ChannelsRunTest, monitorShowsLiveValuesBeforeStartAndStopReturnsToIt) {
    const SetupReading reading =
        ParseSetup("[channel.1]\nname = \"Load\"\nunit = \"kN\"\n"
                   "gain = 200\noffset = -3\n[channel.2]\nalarm_high = -1\n",
                   "s");
    ASSERT_TRUE(reading.Setup);
    Logging->Channels = *reading.Setup;
    form->MonitorAction->trigger();
    ASSERT_TRUE(form->Instrument()->Monitoring());
    EXPECT_TRUE(form->MonitorAction->isChecked());
    EXPECT_TRUE(Idle());
    form->ShowChannels();
    Dialog& dialog = *form->ChannelsDialog();
    QTableWidget& table = *dialog.Table();
    fake_kelvor::Deliver({Scans(0, 96), Scans(8192, 4)});
    ASSERT_TRUE(RunLoopUntil([this] { return form->Envelope().ScanCount() == 100; }));
    dialog.Tick();
    EXPECT_FALSE(dialog.ReadOnly());
    // The newest scan's code 8 on channel 1, not the first batch's 0.
    EXPECT_EQ(table.item(1, Dialog::Value)->text().toStdString(),
              FormatVolts(SampleVolts(kCodeStep) * 200 - 3, ".") + " kN");
    dialog.ZeroButton(1)->click();
    EXPECT_EQ(table.item(1, Dialog::Value)->text(), "0.000 kN");
    Type(table, 1, Dialog::Name, "Tared load");
    form->ShowLiveView();
    dialog.OkButton()->click();
    EXPECT_DOUBLE_EQ(Logging->Channels.Channels[1].Offset, -200 * SampleVolts(kCodeStep));
    // The live view speaks of the channels as they are set now.
    EXPECT_EQ(form->LiveView()->Plot()->graph(1)->name(), "Tared load [kN]");
    const Texts watched = Lines();
    EXPECT_TRUE(std::any_of(watched.begin(), watched.end(),
                            [](const std::string& line) { return line.starts_with("Alarm: "); }));

    StartRun();
    ASSERT_TRUE(Running());
    fake_kelvor::Deliver({Scans(0, 10)});
    ASSERT_TRUE(RunLoopUntil([this] { return form->Envelope().ScanCount() == 10; }));
    Stop();
    EXPECT_TRUE(form->Instrument()->Monitoring());
    EXPECT_TRUE(form->MonitorAction->isChecked());
    EXPECT_TRUE(Idle());
    fake_kelvor::Deliver({Scans(10, 5)});
    ASSERT_TRUE(RunLoopUntil([this] { return form->Envelope().ScanCount() == 5; }));
    EXPECT_EQ(FileLines(logFile).size(), 11u) << "the header and the run's ten rows";

    form->MonitorAction->trigger();
    EXPECT_FALSE(form->MonitorAction->isChecked());
    EXPECT_EQ(form->Instrument()->State(), InstrumentState::Stopped);
    EXPECT_EQ(Lines().back(), "Monitoring ended.");
}

// Opening a setup that names a program asks first, naming the program and the file; the
// answer decides whether the program is taken, and the setup's channels are taken either way.
TEST_F(SetupWindowTest, aSetupThatNamesAProgramIsTakenOnlyAsTheQuestionIsAnswered) {
    const TempDir dir;
    const std::string program = dir.File("notify");
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string path = dir.File("shared.toml");
    std::ofstream(path) << "alarm_command = \"" << program << "\"\n[channel.0]\nname = \"Flow\"\n";
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "left out");
        Logging->AlarmCommand.clear();
        const std::size_t before = form->LogMemo->Lines().size();
        std::string question;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            question = box->text().toStdString();
            box->button(allow ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        ASSERT_TRUE(form->OpenSetup(path));
        EXPECT_NE(question.find("run the program \"" + program + "\" at each alarm (setup \"" +
                                path + "\", line 1)"),
                  std::string::npos)
            << question;
        EXPECT_EQ(Logging->Channels.Channels[0].Name, "Flow");
        EXPECT_EQ(Logging->AlarmCommand, allow ? program : "");
        const std::vector<std::string> lines = form->LogMemo->Lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                           lines.end()),
                  allow ? std::vector<std::string>{}
                        : std::vector<std::string>{
                              "Setup \"" + path +
                              "\", line 1, key alarm_command: not run: a program a setup names "
                              "runs only with TRUST_SETUP or a yes in the window."});
    }
}

} // namespace
