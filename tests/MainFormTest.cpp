#include "Condition.h"
#include "ConditionPicker.h"
#include "FormFixture.h"
#include "LoggingState.h"
#include "Manual.h"
#include "Memo.h"
#include "RadioGroup.h"
#include "RunStatusBar.h"
#include "SystemServices.h"
#include "TempDir.h"
#include "TriggerDialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using Lines = std::vector<std::string>;

struct ControlCase {
    const char* Name;
    QWidget* Control;
    QWidget* Parent;
    QRect Geometry;
};

// Pixels the radio group must grow beyond its design width so nothing in it is clipped; the
// window grows by as much.
int RadiosExtra(const TMainForm& f, int designWidth) {
    return std::max(f.BehindMonitorRadios->NeededWidth() - designWidth, 0);
}

TEST_F(FormTest, controlsStandWhereTheDesignPutsThemAt96Dpi) {
    TMainForm& f = *form;
    const int extra = RadiosExtra(f, 137);
    // The menu bar stands above the design and the status bar below it; neither moves anything
    // within it.
    const int menu = f.MenuBar->height();
    const int bar = f.RunStatus->height();
    EXPECT_GT(menu, 0);
    EXPECT_GT(bar, 0);
    EXPECT_EQ(f.TextHeight(), 13);
    EXPECT_EQ(f.size(), QSize(513 + extra, 210 + menu + bar));
    EXPECT_EQ(f.windowTitle(), "VESK");
    EXPECT_EQ(f.font().pixelSize(), 11);
    const ControlCase cases[] = {
        {"MenuBar", f.MenuBar, &f, {0, 0, 513 + extra, menu}},
        {"Panel1", f.Panel1, &f, {0, menu, 513 + extra, 73}},
        {"LogMemo", f.LogMemo, &f, {0, 73 + menu, 513 + extra, 137}},
        {"RunStatus", f.RunStatus, &f, {0, 210 + menu, 513 + extra, bar}},
        {"Label1", f.Label1, f.Panel1, {16, 0, 345, 17}},
        {"LogFNEdit", f.LogFNEdit, f.Panel1, {8, 16, 353, 21}},
        {"Label2", f.Label2, f.Panel1, {0, 40, 33, 21}},
        {"HzEdit", f.HzEdit, f.Panel1, {40, 40, 57, 21}},
        {"StartButton", f.StartButton, f.Panel1, {104, 40, 81, 25}},
        {"StopButton", f.StopButton, f.Panel1, {192, 40, 81, 25}},
        {"ScanCtLabel", f.ScanCtLabel, f.Panel1, {272, 40, 89, 25}},
        {"BehindMonitorRadios", f.BehindMonitorRadios, f.Panel1, {368, 0, 137 + extra, 65}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Control->parentWidget(), c.Parent) << c.Name;
        EXPECT_EQ(c.Control->geometry(), c.Geometry) << c.Name;
        EXPECT_EQ(c.Control->font(), f.font()) << c.Name;
    }
}

TEST_F(FormTest, controlsStartWithTheirCaptionsAndStates) {
    TMainForm& f = *form;
    EXPECT_EQ(f.Panel1->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(f.Label1->text(), "Log File");
    EXPECT_EQ(f.Label1->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(f.Label2->text(), "Hz:");
    EXPECT_EQ(f.Label2->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(f.ScanCtLabel->text(), "");
    EXPECT_EQ(f.ScanCtLabel->alignment(), Qt::AlignCenter);
    EXPECT_EQ(f.HzEdit->text(), "200");
    EXPECT_EQ(f.StartButton->text(), "Start");
    EXPECT_TRUE(f.StartButton->isEnabled());
    EXPECT_EQ(f.StopButton->text(), "Stop");
    EXPECT_FALSE(f.StopButton->isEnabled());
    EXPECT_EQ(f.BehindMonitorRadios->title(), " If Buffering Falls Behind ");
    ASSERT_EQ(f.BehindMonitorRadios->Count(), 3);
    EXPECT_EQ(f.BehindMonitorRadios->Button(0)->text(), "Just Keep Buffering");
    EXPECT_EQ(f.BehindMonitorRadios->Button(1)->text(), "Warn");
    EXPECT_EQ(f.BehindMonitorRadios->Button(2)->text(), "Warn, Stop If > 2sec");
    EXPECT_EQ(f.BehindMonitorRadios->ItemIndex(), 0);
    EXPECT_TRUE(f.LogMemo->isReadOnly());
    EXPECT_EQ(f.LogMemo->Count(), 0);
    EXPECT_EQ(f.palette().color(QPalette::Window), f.palette().color(QPalette::Button));
}

TEST_F(FormTest, tabOrderRunsThroughThePanelThenTheMemo) {
    TMainForm& f = *form;
    std::vector<QWidget*> order;
    QWidget* w = f.LogFNEdit;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && f.isAncestorOf(w))
            order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != f.LogFNEdit);
    const std::vector<QWidget*> expected{f.LogFNEdit,
                                         f.BehindMonitorRadios->Button(0),
                                         f.BehindMonitorRadios->Button(1),
                                         f.BehindMonitorRadios->Button(2),
                                         f.HzEdit,
                                         f.StartButton,
                                         f.StopButton,
                                         f.MarkEdit,
                                         f.MarkButton,
                                         f.LogMemo};
    EXPECT_EQ(order, expected);
    for (QLabel* label : {f.Label1, f.Label2, f.ScanCtLabel})
        EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
}

TEST_F(FormTest, theRadioGroupGrowsToItsTextAndOverlapsNothing) {
    for (const int dpi : {96, 120, 144}) {
        form.reset();
        SetPixelsPerInchSource([dpi] { return dpi; });
        form = std::make_unique<TMainForm>();
        const TRadioGroup& radios = *form->BehindMonitorRadios;
        EXPECT_GE(radios.width(), radios.NeededWidth()) << dpi;
        EXPECT_GE(radios.width(), radios.minimumSizeHint().width()) << dpi;
        for (QWidget* other :
             {static_cast<QWidget*>(form->ScanCtLabel), static_cast<QWidget*>(form->LogFNEdit)})
            EXPECT_FALSE(radios.geometry().intersects(other->geometry())) << dpi;
    }
}

TEST_F(FormTest, theWindowShrinksNoFurtherThanItsDesignedSize) {
    for (const int dpi : {96, 120, 144}) {
        form.reset();
        SetPixelsPerInchSource([dpi] { return dpi; });
        form = std::make_unique<TMainForm>();
        TMainForm& f = *form;
        const QSize designed = f.size();
        EXPECT_EQ(f.minimumSize(), designed) << dpi;
        f.show();
        f.resize(designed.width() / 3, designed.height() / 3);
        TApplication::Instance()->ProcessMessages();
        EXPECT_EQ(f.size(), designed) << dpi;
        for (QWidget* button : {f.StartButton, f.StopButton}) {
            EXPECT_FALSE(f.BehindMonitorRadios->geometry().intersects(button->geometry())) << dpi;
            EXPECT_TRUE(f.Panel1->rect().contains(button->geometry())) << dpi;
        }
    }
}

TEST_F(FormTest, growingTheWindowStretchesTheFileNameAndKeepsTheRadiosRight) {
    TMainForm& f = *form;
    const int extra = RadiosExtra(f, 137);
    const int menu = f.MenuBar->height();
    const int bar = f.RunStatus->height();
    f.show();
    f.resize(613 + extra, 310 + menu + bar);
    TApplication::Instance()->ProcessMessages();
    EXPECT_EQ(f.Panel1->geometry(), QRect(0, menu, 613 + extra, 73));
    EXPECT_EQ(f.LogMemo->geometry(), QRect(0, 73 + menu, 613 + extra, 237));
    EXPECT_EQ(f.RunStatus->geometry(), QRect(0, 310 + menu, 613 + extra, bar));
    EXPECT_EQ(f.Label1->geometry(), QRect(16, 0, 445, 17));
    EXPECT_EQ(f.LogFNEdit->geometry(), QRect(8, 16, 453, 21));
    EXPECT_EQ(f.BehindMonitorRadios->geometry(), QRect(468, 0, 137 + extra, 65));
    EXPECT_EQ(f.HzEdit->geometry(), QRect(40, 40, 57, 21));
    EXPECT_EQ(f.StopButton->geometry(), QRect(192, 40, 81, 25));
}

TEST_F(FormTest, showsCentredWithTheStartButtonFocused) {
    form->show();
    const QRect screen = form->screen()->geometry();
    EXPECT_LE(std::abs(form->frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(form->frameGeometry().center().y() - screen.center().y()), 1);
    EXPECT_EQ(form->focusWidget(), form->StartButton);
}

TEST_F(FormTest, aLargerTextHeightScalesTheLayout) {
    form.reset();
    SetPixelsPerInchSource([] { return 120; });
    form = std::make_unique<TMainForm>();
    const int th = form->TextHeight();
    EXPECT_EQ(form->font().pixelSize(), 13);
    EXPECT_EQ(th, QFontMetrics(form->font()).height());
    const auto scaled = [th](int v) { return static_cast<int>(std::lround(v * th / 13.0)); };
    const int extra = RadiosExtra(*form, scaled(505) - scaled(368));
    EXPECT_EQ(form->size(), QSize(scaled(513) + extra, scaled(210) + form->MenuBar->height() +
                                                           form->RunStatus->height()));
    EXPECT_EQ(form->StartButton->geometry(),
              QRect(scaled(104), scaled(40), scaled(185) - scaled(104), scaled(65) - scaled(40)));
}

// Every action is in the menu bar with its shortcut.
TEST_F(FormTest, theMenuBarHoldsEveryActionWithItsShortcut) {
    TMainForm& f = *form;
    const struct {
        const char* Menu;
        QAction* Action;
        QKeySequence Shortcut;
    } cases[] = {
        {"&File", f.OpenRecordingAction, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"&File", f.OpenSetupAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
        {"&File", f.SaveSetupAction, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"&File", f.LogFileAction, QKeySequence()},
        {"&File", f.TriggerAction, QKeySequence(Qt::CTRL | Qt::Key_T)},
        {"&File", f.QuitAction, QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"&View", f.LiveViewAction, QKeySequence(Qt::CTRL | Qt::Key_L)},
        {"&View", f.ChannelsAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
        {"&Help", f.ManualAction, QKeySequence(Qt::Key_F1)},
        {"&Help", f.AboutAction, QKeySequence()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Action->text().toStdString());
        EXPECT_EQ(c.Action->shortcut(), c.Shortcut);
        const auto menus = f.MenuBar->actions();
        const auto menu = std::find_if(menus.begin(), menus.end(),
                                       [&](QAction* m) { return m->text() == c.Menu; });
        ASSERT_NE(menu, menus.end());
        EXPECT_TRUE((*menu)->menu()->actions().contains(c.Action));
    }
    f.show();
    f.QuitAction->trigger();
    TApplication::Instance()->ProcessMessages();
    EXPECT_FALSE(f.isVisible());
}

// The manual is found from the program's folder, installed or in a build tree, never from the
// working directory.
TEST(ManualIndex, isFoundInstalledOrInABuildTreeAndOtherwiseNot) {
    TempDir root;
    const auto make = [&](const std::filesystem::path& index) {
        std::filesystem::create_directories(index.parent_path());
        std::ofstream(index) << "# The VESK manual\n";
    };
    const auto installed = root.Path() / "usr/share/doc/vesk/docs/manual/README.md";
    make(installed);
    std::filesystem::create_directories(root.Path() / "usr/bin");
    // A build tree links the source tree's docs beside the program.
    const auto source = root.Path() / "src/docs/manual/README.md";
    make(source);
    std::filesystem::create_directories(root.Path() / "src/build");
    std::filesystem::create_symlink(root.Path() / "src/docs", root.Path() / "src/build/docs");
    std::filesystem::create_directories(root.Path() / "elsewhere");
    const struct {
        const char* Name;
        std::filesystem::path Program;
        std::filesystem::path Index;
    } cases[] = {
        {"installed", root.Path() / "usr/bin", installed},
        {"build tree: the source's own file", root.Path() / "src/build", source},
        {"no manual", root.Path() / "elsewhere", {}},
        {"program folder unknown", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ManualIndex(c.Program), c.Index);
    }
}

// About names the version; Help > Manual without a manual beside the program says so.
TEST_F(FormTest, aboutShowsTheVersionAndAMissingManualIsOneLine) {
    QString about;
    QTimer::singleShot(0, form.get(), [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            about = box->text();
            box->accept();
        }
    });
    form->AboutAction->trigger();
    EXPECT_TRUE(about.startsWith(QStringLiteral("VESK " VESK_VERSION "\n"))) << about.toStdString();
    // Test programs live in a folder of their own, where no manual is linked.
    ASSERT_TRUE(ManualIndex(ProgramDirectory()).empty());
    form->ManualAction->trigger();
    EXPECT_EQ(form->LogMemo->Lines().back(), "The manual is not installed beside the program.");
}

// Each entry of the Trigger dialog is read as the command line reads it and checked against the
// channels and the rate; a bad one is refused in the command line's words and the one before
// stays.
TEST_F(FormTest, theTriggerDialogChecksEveryEntryAndABadOneLeavesTheOneBefore) {
    using D = TTriggerDialog;
    form->TriggerAction->trigger();
    TTriggerDialog& dialog = *form->TriggerDialog();
    ASSERT_TRUE(dialog.isVisible());
    using Entries = std::vector<std::pair<D::Field, const char*>>;
    const auto type = [&](const Entries& entries) {
        for (int f = 0; f < D::Fields; ++f)
            dialog.Edit(static_cast<D::Field>(f))->clear();
        for (const auto& [field, text] : entries)
            dialog.Edit(field)->setText(QString::fromUtf8(text));
    };
    type({{D::Condition, " V3 inside -1..1 "},
          {D::Pre, "0.5"},
          {D::Until, "V3 > 2"},
          {D::Post, "1.5s"},
          {D::Rearm, "3"},
          {D::Hyst, "0.05"}});
    dialog.OkButton()->click();
    EXPECT_FALSE(dialog.isVisible());
    const TriggerOptions taken{"V3 inside -1..1", "V3 > 2", 500, 1500, 3, 0.05};
    const auto same = [](const TriggerOptions& a, const TriggerOptions& b) {
        return a.Trigger == b.Trigger && a.Until == b.Until && a.PreMs == b.PreMs &&
               a.PostMs == b.PostMs && a.Rearm == b.Rearm && a.Hysteresis == b.Hysteresis;
    };
    EXPECT_TRUE(same(Logging->Settings.Trigger, taken));
    EXPECT_EQ(form->LogMemo->Lines(), Lines{"Trigger: V3 inside -1..1 V."});

    form->HzEdit->setText("1000000");
    const struct {
        Entries Typed;
        const char* Line;
    } cases[] = {
        {{{D::Condition, "V3 > 7"}},
         "Error: Invalid trigger TRIGGER=V3 > 7: never true in the channel's range."},
        {{{D::Condition, "V3 >"}}, "Error: Invalid trigger TRIGGER=V3 >: no value."},
        {{{D::Condition, "V3 > 1"}, {D::Pre, "2x"}}, "Error: Invalid pre-trigger time PRE=2x."},
        {{{D::Condition, "V3 > 1"}, {D::Pre, "5"}},
         "Error: Invalid pre-trigger time PRE=5s: at 1000000 Hz its scans need more than the "
         "256 MiB it may take."},
        {{{D::Condition, "V3 > 1"}, {D::Until, "V3 > 9"}},
         "Error: Invalid condition UNTIL=V3 > 9: never true in the channel's range."},
        {{{D::Condition, "V3 > 1"}, {D::Post, "1"}},
         "Error: Invalid post-trigger time POST=1s: it needs UNTIL=."},
        {{{D::Condition, "V3 > 1"}, {D::Rearm, "-1"}}, "Error: Invalid segment count REARM=-1."},
        {{{D::Condition, "V3 > 1"}, {D::Hyst, "0,1"}}, "Error: Invalid hysteresis HYST=0,1."},
        {{{D::Pre, "1"}}, "Error: Invalid option PRE=1s: it needs TRIGGER=."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        form->ShowTrigger();
        type(c.Typed);
        dialog.OkButton()->click();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.Message()->text().toStdString(), c.Line);
        EXPECT_TRUE(same(Logging->Settings.Trigger, taken));
        dialog.reject();
    }
    EXPECT_EQ(form->LogMemo->Count(), 1) << "refusals show in the dialog only";

    // Opened again it shows the trigger taken; emptied, the runs log from Start.
    form->ShowTrigger();
    EXPECT_EQ(dialog.Edit(D::Condition)->text(), "V3 inside -1..1");
    EXPECT_EQ(dialog.Edit(D::Post)->text(), "1.5");
    EXPECT_EQ(dialog.Edit(D::Hyst)->text(), "0.05");
    type({});
    ASSERT_TRUE(dialog.Apply());
    EXPECT_TRUE(same(Logging->Settings.Trigger, TriggerOptions{}));
    EXPECT_EQ(form->LogMemo->Lines().back(), "No trigger: runs log from Start.");
}

// A channel, a kind and values chosen write the condition as the command line takes it, which
// reads back as the same condition; text typed shows in the choice and is what Ok takes.
TEST(TriggerDialog, theChannelListWritesTheConditionTextAndFreeTextStillWorks) {
    std::vector<ChannelColumn> channels = VoltColumns();
    channels[2].Name = "Inlet pressure";
    channels[2].Unit = "bar";
    // Calls V8 by another's name: no text names channel 8, so it is not offered.
    channels[9].Name = "V8";
    std::optional<TriggerOptions> taken;
    TTriggerDialog dialog(
        nullptr, [] { return false; },
        [&](const TriggerOptions& trigger) {
            taken = trigger;
            return std::string();
        },
        [&] { return channels; });
    dialog.Load(TriggerOptions{});
    TConditionPicker& picker = *dialog.TriggerPicker();
    ASSERT_EQ(picker.ChannelBox()->count(), 15);
    EXPECT_EQ(picker.ChannelBox()->itemText(2), "Inlet pressure [bar]");
    EXPECT_EQ(picker.ChannelBox()->itemText(8), "V8") << "channel 9 by its name";
    EXPECT_EQ(picker.ChannelBox()->currentIndex(), -1) << "no trigger: nothing chosen";

    const struct {
        int Channel;
        ConditionKind Kind;
        const char* Low;
        const char* High;
        const char* Text;
    } cases[] = {
        {2, ConditionKind::Above, "0.7", "", "\"Inlet pressure\" > 0.7"},
        {2, ConditionKind::Below, " -1.5 ", "", "\"Inlet pressure\" < -1.5"},
        {2, ConditionKind::Inside, "1", "2.5", "\"Inlet pressure\" inside 1..2.5"},
        {7, ConditionKind::Outside, "-1", "1", "V7 outside -1..1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        picker.ChannelBox()->setCurrentIndex(c.Channel);
        picker.KindBox()->setCurrentIndex(int(c.Kind));
        picker.LowEdit()->setText(QString::fromUtf8(c.Low));
        picker.HighEdit()->setText(QString::fromUtf8(c.High));
        emit picker.LowEdit()->textEdited(picker.LowEdit()->text());
        const QString text = dialog.Edit(TTriggerDialog::Condition)->text();
        EXPECT_EQ(text.toStdString(), c.Text);
        const ConditionReading reading = ParseCondition(text.toStdString(), channels);
        ASSERT_TRUE(reading.Read) << reading.Error;
        EXPECT_EQ(reading.Read->Column.Channel, c.Channel);
        EXPECT_EQ(reading.Read->Kind, c.Kind);
        EXPECT_EQ(picker.HighEdit()->isHidden(), c.Kind <= ConditionKind::Below);
    }

    // Typed text that reads is shown in the choice; Ok takes the text as typed.
    QLineEdit& until = *dialog.Edit(TTriggerDialog::Until);
    until.setText("v2 inside 0.5..1 bar");
    emit until.textEdited(until.text());
    EXPECT_EQ(dialog.UntilPicker()->ChannelBox()->currentIndex(), 2);
    EXPECT_EQ(dialog.UntilPicker()->KindBox()->currentIndex(), int(ConditionKind::Inside));
    EXPECT_EQ(dialog.UntilPicker()->HighEdit()->text(), "1");
    EXPECT_EQ(until.text(), "v2 inside 0.5..1 bar") << "showing it does not rewrite it";
    ASSERT_TRUE(dialog.Apply()) << dialog.Message()->text().toStdString();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->Trigger, "V7 outside -1..1");
    EXPECT_EQ(taken->Until, "v2 inside 0.5..1 bar");
}

// The calculated channels come after the measured ones, by name and unit, and write the text
// that the command line reads as a condition on them; one shadowed by a channel's name is left out.
TEST(TriggerDialog, theChannelListOffersTheCalculatedChannelsAfterTheMeasured) {
    std::vector<ChannelColumn> channels = VoltColumns();
    channels[0].Name = "U";
    std::vector<CalcDefinition> calcs = {
        {"power", "W", "U * 2", {}, 0, {}},
        {"U", "V", "V1", {}, 0, {}},
        {"flow rate", "", "V2 / 2", {}, 0, {}},
    };
    TTriggerDialog dialog(
        nullptr, [] { return false; }, [](const TriggerOptions&) { return std::string(); },
        [&] { return channels; }, [&] { return calcs; });
    dialog.Load(TriggerOptions{});
    TConditionPicker& picker = *dialog.TriggerPicker();
    ASSERT_EQ(picker.ChannelBox()->count(), 18);
    EXPECT_EQ(picker.ChannelBox()->itemText(16), "power [W]");
    EXPECT_EQ(picker.ChannelBox()->itemText(17), "flow rate");

    const struct {
        int Index;
        ConditionKind Kind;
        const char* Text;
        std::size_t Calc;
        const char* Unit;
    } cases[] = {
        {16, ConditionKind::Above, "power > 0.5", 0, "W"},
        {17, ConditionKind::Inside, "\"flow rate\" inside 0.5..1", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        picker.ChannelBox()->setCurrentIndex(c.Index);
        picker.KindBox()->setCurrentIndex(int(c.Kind));
        picker.LowEdit()->setText("0.5");
        picker.HighEdit()->setText("1");
        emit picker.LowEdit()->textEdited(picker.LowEdit()->text());
        const QString text = dialog.Edit(TTriggerDialog::Condition)->text();
        EXPECT_EQ(text.toStdString(), c.Text);
        const ConditionReading reading = ParseCondition(text.toStdString(), channels, calcs);
        ASSERT_TRUE(reading.Read) << reading.Error;
        EXPECT_EQ(reading.Read->Calculated, c.Calc);
        EXPECT_EQ(picker.findChildren<QLabel*>().back()->text().toStdString(), c.Unit);
    }

    // Text on a calculated channel typed elsewhere shows in the choice.
    QLineEdit& until = *dialog.Edit(TTriggerDialog::Until);
    until.setText("power < 3 W");
    emit until.textEdited(until.text());
    EXPECT_EQ(dialog.UntilPicker()->ChannelBox()->currentIndex(), 16);
    EXPECT_EQ(dialog.UntilPicker()->LowEdit()->text(), "3");

    // Calculated channels changed while it is open: the lists anew, the fields kept.
    calcs.insert(calcs.begin(), {"gain", "", "V3", {}, 0, {}});
    dialog.TakeChannels();
    EXPECT_EQ(picker.ChannelBox()->count(), 19);
    EXPECT_EQ(picker.ChannelBox()->itemText(16), "gain");
    EXPECT_EQ(until.text(), "power < 3 W");
    EXPECT_EQ(dialog.UntilPicker()->ChannelBox()->currentIndex(), 17);
}

TEST_F(FormTest, logStatusKeepsTheLastSixteenOneLineMessages) {
    for (int i = 1; i <= 16; ++i)
        LogStatus("message " + std::to_string(i));
    EXPECT_EQ(form->LogMemo->Count(), 16);
    LogStatus("message 17");
    Lines expected;
    for (int i = 2; i <= 17; ++i)
        expected.push_back("message " + std::to_string(i));
    EXPECT_EQ(form->LogMemo->Lines(), expected);

    // Two lines in, one out: each such message leaves the memo one line longer.
    LogStatus("first half\r\nsecond half");
    EXPECT_EQ(form->LogMemo->Count(), 17);
    EXPECT_EQ(form->LogMemo->Lines().front(), "message 3");
    EXPECT_EQ(form->LogMemo->Lines().back(), "second half");
    LogStatus("message 18");
    EXPECT_EQ(form->LogMemo->Count(), 17);
    EXPECT_EQ(form->LogMemo->Lines().front(), "message 4");
}

TEST(DefaultLogFileName, joinsDirectoryAndLocalTimeWithOneDelimiter) {
    const LocalTime time{2024, 3, 7, 9, 5, 3, 7};
    EXPECT_EQ(DefaultLogFileName("/home/ann/data", time),
              "/home/ann/data/VESK 2024.03.07 09.05.csv");
    EXPECT_EQ(DefaultLogFileName("/home/ann/data/", time),
              "/home/ann/data/VESK 2024.03.07 09.05.csv");
    EXPECT_EQ(DefaultLogFileName("/", time), "/VESK 2024.03.07 09.05.csv");
    EXPECT_EQ(DefaultLogFileName("/d", LocalTime{987, 12, 31, 23, 59, 59, 999}),
              "/d/VESK 0987.12.31 23.59.csv");
}

TEST_F(FormTest, proposesALogFileInTheWorkingDirectory) {
    const std::string name = form->LogFNEdit->text().toStdString();
    const std::string prefix = DefaultLogFileName(CurrentDirectory(), LocalTime{});
    const std::string stem = prefix.substr(0, prefix.find("VESK ") + 5);
    EXPECT_EQ(name.substr(0, stem.size()), stem);
    EXPECT_EQ(name.size(), prefix.size());
    EXPECT_TRUE(name.ends_with(".csv"));
}

struct FontCase {
    std::int32_t MessageHeight;
    std::int32_t PointSize;
    int PixelsAt96;
    int PixelsAt120;
};

TEST(SetToSystemFont, takesTheMessageFontsFaceAtItsSizeInPoints) {
    const FontCase cases[] = {{-10, 8, 11, 13},  {-11, 8, 11, 13},  {-12, 9, 12, 15},
                              {-13, 10, 13, 17}, {-14, 10, 13, 17}, {-16, 12, 16, 20},
                              {-18, 14, 19, 23}};
    for (const auto& c : cases) {
        EXPECT_EQ(SystemFontPointSize(MessageFont{c.MessageHeight, "X"}, 0, 96), c.PointSize);
        for (const int dpi : {96, 120}) {
            SetPixelsPerInchSource([dpi] { return dpi; });
            SetMessageFontSource([&c] { return MessageFont{c.MessageHeight, "DejaVu Serif"}; });
            QFont font(QStringLiteral("Nimbus Sans"));
            font.setPixelSize(11);
            SetToSystemFont(font);
            EXPECT_EQ(font.pixelSize(), dpi == 96 ? c.PixelsAt96 : c.PixelsAt120)
                << c.MessageHeight << " at " << dpi;
            EXPECT_EQ(font.family(), "DejaVu Serif");
        }
    }
    SetMessageFontSource(nullptr);
    SetPixelsPerInchSource(nullptr);
}

TEST(SetToSystemFont, fallsBackToTahomaAtThePresentSizeAndKeepsSignsOfCellHeights) {
    SetPixelsPerInchSource([] { return 96; });
    SetMessageFontSource([] { return std::optional<MessageFont>(); });
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    SetToSystemFont(font);
    EXPECT_EQ(font.family(), "Tahoma");
    EXPECT_EQ(font.pixelSize(), 11);

    // A positive height is a cell height: the size in points comes out negative.
    SetMessageFontSource([] { return MessageFont{13, ""}; });
    SetToSystemFont(font);
    EXPECT_EQ(font.family(), "Tahoma");
    EXPECT_EQ(font.pixelSize(), 13);
    SetMessageFontSource(nullptr);
    SetPixelsPerInchSource(nullptr);

    EXPECT_EQ(SystemFontPointSize(MessageFont{13, ""}, 0, 96), -10);
    EXPECT_EQ(ControlPixelHeight(-10, 120), -17);
    // Halves away from zero in the fallback: 10 pixels at 96 dpi are 7.5 points.
    EXPECT_EQ(SystemFontPointSize(std::nullopt, 10, 96), 8);
    EXPECT_EQ(SystemFontPointSize(std::nullopt, 14, 120), 8);
    EXPECT_EQ(SystemFontPointSize(std::nullopt, -10, 96), 8);
}

TEST_F(FormTest, aRateThatIsNoIntegerGoesToTheErrorBoxAndNowhereElse) {
    for (const char* rate : {"", "abc", "12.5", "200 ", "2147483648"}) {
        errorBoxes.clear();
        form->HzEdit->setText(rate);
        form->BehindMonitorRadios->SetItemIndex(2);
        form->StartButton->click();
        using Box = std::pair<std::string, std::string>;
        EXPECT_EQ(errorBoxes, (std::vector<Box>{{"VESK", "'" + std::string(rate) +
                                                             "' is not a valid integer value"}}));
        EXPECT_EQ(form->LogMemo->Count(), 0) << rate;
        EXPECT_TRUE(fake_kelvor::Calls().empty()) << rate;
        EXPECT_TRUE(form->StartButton->isEnabled()) << rate;
        EXPECT_EQ(Logging->BehindMode, 0) << rate;
    }
}

TEST_F(FormTest, aStartWhileStartIsDisabledOnlyTakesTheBehindMode) {
    form->StartButton->setEnabled(false);
    form->BehindMonitorRadios->SetItemIndex(-5);
    form->PressStartButton();
    EXPECT_EQ(Logging->BehindMode, -1);
    EXPECT_TRUE(fake_kelvor::Calls().empty());
    EXPECT_EQ(form->LogMemo->Count(), 0);
    EXPECT_FALSE(form->StartButton->isEnabled());
}

TEST_F(FormTest, theWakeUpEventIsDispatchedAndIgnored) {
    QCoreApplication::postEvent(form.get(), new QEvent(WM_BUFFERS_READY));
    TApplication::Instance()->ProcessMessages();
    EXPECT_EQ(form->LogMemo->Count(), 0);
    EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(FormTest, closingTheWindowReleasesTheLoggingState) {
    ASSERT_TRUE(Logging);
    EXPECT_EQ(MainForm, form.get());
    EXPECT_EQ(Logging->AdcConfig.size(), 20u);
    EXPECT_EQ(Logging->DeviceIndex, -1);
    EXPECT_TRUE(Logging->IncomingBuffers->empty());
    EXPECT_NE(Logging->IncomingBuffers, Logging->WorkBuffers);
    form->show();
    form->close();
    form.reset();
    EXPECT_FALSE(Logging);
    EXPECT_EQ(MainForm, nullptr);
    LogStatus("after the window is gone");
}

} // namespace

namespace {

// A run at a million scans a second passes 2^31 scans in 36 minutes.
TEST(ProgressLine, countsPastThirtyOneBits) {
    EXPECT_EQ(ProgressLine(0), "Logged 0 scans.");
    EXPECT_EQ(ProgressLine(3'000'000'000), "Logged 3000000000 scans.");
}

// The broker's dialog: a URL with a password is refused without showing it, one that cannot be
// reached is one line and the window goes on, and an empty URL turns publishing off.
TEST_F(FormTest, theBrokerDialogsUrlIsCheckedAndAnEmptyOneTurnsPublishingOff) {
    TMainForm& f = *form;
    EXPECT_FALSE(f.SetBroker("mqtt://ops:hunter2@127.0.0.1/lab/x"));
    ASSERT_EQ(f.LogMemo->Count(), 1);
    EXPECT_EQ(f.LogMemo->toPlainText().toStdString().find("hunter2"), std::string::npos);
    EXPECT_FALSE(Logging->Publishing);
    // Port 1 refuses at once on this machine's own address.
    EXPECT_TRUE(f.SetBroker("mqtt://127.0.0.1:1/lab/x"));
    ASSERT_TRUE(Logging->Publishing);
    EXPECT_NE(f.LogMemo->toPlainText().toStdString().find(
                  "MQTT: cannot reach 127.0.0.1:1: Connection refused; trying again."),
              std::string::npos);
    EXPECT_TRUE(f.SetBroker(""));
    EXPECT_FALSE(Logging->Publishing);
}

} // namespace
