/*
 * Builds the logger's main window and ties its controls to one TInstrument, which holds the run,
 * its settings and its channels. Presses go through PressStartButton and PressStopButton to the
 * instrument, and the methods it reports back through, StateChanged foremost, set the controls,
 * the envelopes and the live view. The command line and a setup opened later share TakeSetup and
 * ApplyOptions. Device buffers and broker news come on other threads, which only set an idle hook
 * or post an event here. FormDestroy has to end monitoring and any run before the window's parts
 * are taken down.
 */
#include "MainForm.h"

#include "AlarmCommand.h"
#include "AlarmWatch.h"
#include "Application.h"
#include "Beep.h"
#include "CalculatedDialog.h"
#include "ChannelsDialog.h"
#include "CommandLine.h"
#include "Convert.h"
#include "DecimalSeparator.h"
#include "DevicesDialog.h"
#include "FileDialogs.h"
#include "LiveView.h"
#include "Manual.h"
#include "Memo.h"
#include "PublishedLogger.h"
#include "QuitQuestion.h"
#include "RadioGroup.h"
#include "RecordingWindows.h"
#include "RunStatusBar.h"
#include "SetupCommandLine.h"
#include "SetupQuestion.h"
#include "SystemServices.h"
#include "TriggerDialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

// LogStatus and LogStatusAt reach the instrument through this pointer, so it is set before the
// first control is made and cleared only after FormDestroy.
TMainForm* MainForm = nullptr;

namespace {

// The layout was drawn for a font of this text height at 96 pixels per inch.
constexpr int DesignTextHeight = 13;
constexpr int DesignClientWidth = 513;
constexpr int DesignClientHeight = 210;
constexpr int DesignPanelHeight = 73;
constexpr int DesignFontPixels = 11;
constexpr QRect DesignRadioGroup{368, 0, 137, 65};
constexpr int LongestMarkText = 100;

// The parent edges a control keeps its distance to: with both set it stretches, with only Right it
// moves along, and with only Left it stays where the design puts it.
struct Anchoring {
    bool Left;
    bool Right;
};

// The parent's width as designed is `designParentPixels`, already scaled; `widen` pixels are
// added to the control's width.
void Place(QWidget* control, QRect design, Anchoring anchors, int scaleBy, int parentWidth,
           int designParentPixels, int widen) {
    const auto scaled = [scaleBy](int v) {
        return static_cast<int>(MulDivRound(v, scaleBy, DesignTextHeight));
    };
    int left = scaled(design.left());
    // Both edges are scaled and the width is their difference, so rounding cannot open a gap or an
    // overlap between controls that touch in the design. Scaling the width by itself could end a
    // pixel beside the neighbour's left edge.
    int width = scaled(design.left() + design.width()) - left + widen;
    const int top = scaled(design.top());
    const int height = scaled(design.top() + design.height()) - top;
    // Pixels the parent has beyond its designed width. At text height 26 the log name field,
    // designed at left 8 and width 353, becomes left 16 and width 706; in a panel 100 pixels wider
    // than designed it is 806 wide.
    const int grown = parentWidth - designParentPixels;
    if (anchors.Left && anchors.Right)
        width = std::max(width + grown, 0);
    else if (anchors.Right)
        left += grown;
    control->setGeometry(left, top, width, height);
}

QLabel* MakeLabel(const QString& caption, Qt::Alignment alignment, QWidget* parent) {
    auto* label = new QLabel(caption, parent);
    label->setAlignment(alignment);
    return label;
}

// Calls a handler and gives a std::exception it throws to the application to show, so that it does
// not unwind through Qt's event dispatch. Without an application object the exception goes on to
// the caller, as does one of another type.
void RunGuarded(TMainForm& form, void (TMainForm::*handler)()) {
    try {
        (form.*handler)();
    } catch (const std::exception& error) {
        TApplication* app = TApplication::Instance();
        if (!app)
            throw;
        app->ShowException(error);
    }
}

} // namespace

// True only with a GUI application running on Qt's offscreen platform. The window then asks
// nothing on closing or while it reads its command line, reports progress on a timer and copies
// status lines to standard error.
bool WithoutDisplay() {
    return QGuiApplication::instance() &&
           QGuiApplication::platformName() == QLatin1String("offscreen");
}

// The controls have to exist before FormCreate, which scales them, writes the default log name
// into them and applies the command line to them.
TMainForm::TMainForm() : askBeforeClosing_(!WithoutDisplay()) {
    MainForm = this;
    CreateControls();
    FormCreate();
}

// FormDestroy runs while the child widgets still exist, because stopping a run reports back into
// them. QWidget deletes the children only after this body has finished.
TMainForm::~TMainForm() {
    FormDestroy();
    MainForm = nullptr;
}

// Creates the widgets, actions and timers with this window or one of its children as parent, so Qt
// deletes them. It runs before instrument_ exists: the handlers connected here look the instrument
// up when they fire, not when they are connected.
void TMainForm::CreateControls() {
    setWindowTitle(QStringLiteral("VESK"));
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);

    // The design font, scaled to the screen as the window loads; FormCreate replaces it.
    QFont design(QStringLiteral("MS Sans Serif"));
    // 11 pixels at 96 pixels per inch; a screen with 192 gives 11 * 192 / 96 = 22.
    design.setPixelSize(static_cast<int>(MulDivRound(DesignFontPixels, ScreenPixelsPerInch(), 96)));
    setFont(design);

    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::NoFrame);
    LogMemo = new TMemo(this);
    Label1 = MakeLabel(QStringLiteral("Log File"), Qt::AlignLeft | Qt::AlignVCenter, Panel1);
    LogFNEdit = new QLineEdit(Panel1);
    Label2 = MakeLabel(QStringLiteral("Hz:"), Qt::AlignRight | Qt::AlignVCenter, Panel1);
    HzEdit = new QLineEdit(QStringLiteral("200"), Panel1);
    StartButton = new QPushButton(QStringLiteral("Start"), Panel1);
    StopButton = new QPushButton(QStringLiteral("Stop"), Panel1);
    StopButton->setEnabled(false);
    ScanCtLabel = MakeLabel(QString(), Qt::AlignCenter, Panel1);
    BehindMonitorRadios =
        new TRadioGroup(QStringLiteral(" If Buffering Falls Behind "),
                        {QStringLiteral("Just Keep Buffering"), QStringLiteral("Warn"),
                         QStringLiteral("Warn, Stop If > 2sec")},
                        Panel1);
    BehindMonitorRadios->SetItemIndex(0);

    // setTabOrder puts its second widget right behind its first, so the chain is built from front
    // to back. CreateMarkControls later fits the mark field and its button in between Stop and the
    // memo.
    QWidget::setTabOrder(LogFNEdit, BehindMonitorRadios->Button(0));
    for (int i = 1; i < BehindMonitorRadios->Count(); ++i)
        QWidget::setTabOrder(BehindMonitorRadios->Button(i - 1), BehindMonitorRadios->Button(i));
    QWidget::setTabOrder(BehindMonitorRadios->Button(BehindMonitorRadios->Count() - 1), HzEdit);
    QWidget::setTabOrder(HzEdit, StartButton);
    QWidget::setTabOrder(StartButton, StopButton);
    QWidget::setTabOrder(StopButton, LogMemo);

    progressTimer_ = new QTimer(this);
    connect(progressTimer_, &QTimer::timeout, this, [this] { instrument_->ReportProgress(); });
    silenceTimer_ = new QTimer(this);
    // One shot per wait: LookForSilenceIn has to arm it again for the watch to go on.
    silenceTimer_->setSingleShot(true);
    connect(silenceTimer_, &QTimer::timeout, this, [this] { instrument_->CheckDeviceSilence(); });

    LiveViewAction = new QAction(QStringLiteral("Live View…"), this);
    LiveViewAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // An action's shortcut works only once the action is on a widget. Adding it to the window
    // serves the shortcut, and adding it to Panel1 puts it in the context menu that the panel
    // builds from its actions. The actions below follow the same pattern.
    addAction(LiveViewAction);
    Panel1->addAction(LiveViewAction);
    Panel1->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(LiveViewAction, &QAction::triggered, this, [this] { ShowLiveView(); });
    MonitorAction = new QAction(QStringLiteral("Monitor"), this);
    MonitorAction->setCheckable(true);
    addAction(MonitorAction);
    Panel1->addAction(MonitorAction);
    // Qt has already flipped the check mark when this fires; SetMonitor then sets it to what the
    // instrument really does, which may differ from what was clicked.
    connect(MonitorAction, &QAction::triggered, this, [this](bool on) { SetMonitor(on); });
    ChannelsAction = new QAction(QStringLiteral("Channels…"), this);
    ChannelsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    addAction(ChannelsAction);
    Panel1->addAction(ChannelsAction);
    connect(ChannelsAction, &QAction::triggered, this, [this] { ShowChannels(); });
    CalculatedAction = new QAction(QStringLiteral("Calculated Channels…"), this);
    CalculatedAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    addAction(CalculatedAction);
    Panel1->addAction(CalculatedAction);
    connect(CalculatedAction, &QAction::triggered, this, [this] { ShowCalculated(); });
    OpenRecordingAction = new QAction(QStringLiteral("Open Recording…"), this);
    OpenRecordingAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    addAction(OpenRecordingAction);
    Panel1->addAction(OpenRecordingAction);
    connect(OpenRecordingAction, &QAction::triggered, this, [this] { AskAndOpenRecording(this); });
    OpenSetupAction = new QAction(QStringLiteral("Open Setup…"), this);
    OpenSetupAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    addAction(OpenSetupAction);
    Panel1->addAction(OpenSetupAction);
    connect(OpenSetupAction, &QAction::triggered, this, [this] { AskAndOpenSetup(); });
    SaveSetupAction = new QAction(QStringLiteral("Save Setup…"), this);
    SaveSetupAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    addAction(SaveSetupAction);
    Panel1->addAction(SaveSetupAction);
    connect(SaveSetupAction, &QAction::triggered, this, [this] { AskAndSaveSetup(); });
    LogFileAction = new QAction(QStringLiteral("Log File…"), this);
    addAction(LogFileAction);
    Panel1->addAction(LogFileAction);
    connect(LogFileAction, &QAction::triggered, this, [this] { AskForLogFile(); });
    TriggerAction = new QAction(QStringLiteral("Trigger…"), this);
    TriggerAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    addAction(TriggerAction);
    Panel1->addAction(TriggerAction);
    connect(TriggerAction, &QAction::triggered, this, [this] { ShowTrigger(); });
    // Not added to the window or the panel, so it is reached only through the File menu.
    DevicesAction = new QAction(QStringLiteral("Devices…"), this);
    connect(DevicesAction, &QAction::triggered, this, [this] { ShowDevices(); });

    // The menus take up the actions made above, so this has to follow them, and CreateMarkControls
    // needs the menu bar for its corner widget. ScaleToTextHeight at the end reads the size hints
    // of both the menu bar and the status bar.
    BuildMenuBar();
    CreateMarkControls();
    RunStatus = new TRunStatusBar(this, [this] {
        if (instrument_)
            instrument_->AcknowledgeAlarms();
    });
    // Only set up here; FormCreate starts it once the instrument exists. It keeps the status bar
    // current between the state, alarm and segment changes that refresh it at once.
    runStatusTimer_ = new QTimer(this);
    runStatusTimer_->setInterval(1000);
    connect(runStatusTimer_, &QTimer::timeout, this, [this] { ShowRunStatus(); });

    // A rate typed while monitoring is the monitor's from then on.
    connect(HzEdit, &QLineEdit::editingFinished, this, [this] {
        if (instrument_->Monitoring())
            SetMonitor(true);
    });
    connect(StartButton, &QPushButton::clicked, this, [this] { PressStartButton(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { PressStopButton(); });

    ScaleToTextHeight(DesignTextHeight);
}

// Makes the remaining actions and sorts all of them into menus. Quit and Manual are also added to
// the window for their shortcuts; the broker and About actions live in the menus alone.
void TMainForm::BuildMenuBar() {
    QuitAction = new QAction(QStringLiteral("Quit"), this);
    QuitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    addAction(QuitAction);
    connect(QuitAction, &QAction::triggered, this, [this] { close(); });
    ManualAction = new QAction(QStringLiteral("Manual"), this);
    ManualAction->setShortcut(QKeySequence(Qt::Key_F1));
    addAction(ManualAction);
    connect(ManualAction, &QAction::triggered, this, [this] { ShowManual(); });
    AboutAction = new QAction(QStringLiteral("About VESK"), this);
    connect(AboutAction, &QAction::triggered, this, [this] { ShowAbout(); });

    MenuBar = new QMenuBar(this);
    QMenu* file = MenuBar->addMenu(QStringLiteral("&File"));
    file->addAction(OpenRecordingAction);
    file->addAction(LogFileAction);
    file->addAction(OpenSetupAction);
    file->addAction(SaveSetupAction);
    file->addAction(TriggerAction);
    file->addAction(DevicesAction);
    BrokerAction = new QAction(QStringLiteral("Publish to Broker\u2026"), this);
    connect(BrokerAction, &QAction::triggered, this, [this] { AskForBroker(); });
    file->addAction(BrokerAction);
    file->addSeparator();
    file->addAction(QuitAction);
    QMenu* view = MenuBar->addMenu(QStringLiteral("&View"));
    view->addAction(LiveViewAction);
    view->addAction(MonitorAction);
    view->addAction(ChannelsAction);
    view->addAction(CalculatedAction);
    QMenu* help = MenuBar->addMenu(QStringLiteral("&Help"));
    help->addAction(ManualAction);
    help->addAction(AboutAction);
}

void TMainForm::ShowManual() {
    const auto index = ManualIndex(ProgramDirectory());
    if (index.empty())
        LogStatus("The manual is not installed beside the program.");
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(index.string())));
}

void TMainForm::ShowAbout() {
    // VESK_VERSION has to be a string literal, since it is joined with its neighbours at compile
    // time.
    QMessageBox::about(this, QStringLiteral("About VESK"),
                       QStringLiteral("VESK " VESK_VERSION "\n\nVESK logs every scan of a "
                                      "16-channel TEVRAN data-acquisition device to a CSV log or "
                                      "an HDF5 recording. Help \u203a Manual (F1) opens the "
                                      "manual.\n\nFree software under the GNU General Public "
                                      "License, version 3 or later."));
}

// Converts design pixels at the present text height: the client width of 513 becomes 1026 at a
// text height of 26. ScaleToTextHeight has to have set textHeight_ first.
int TMainForm::Scaled(int designPixels) const {
    return static_cast<int>(MulDivRound(designPixels, textHeight_, DesignTextHeight));
}

// Runs once with the design height while the controls are made and again from FormCreate with the
// height of the system font. It works out the sizes that ArrangeControls reads, so they have to be
// set before that call.
void TMainForm::ScaleToTextHeight(int textHeight) {
    textHeight_ = textHeight;
    // Taken as the difference of two scaled edges, as Place does it, so radiosExtra_ is exactly
    // what the group lacks. At the design height, a group that needs 160 pixels has 137, so 23 are
    // added to it and to the window's width.
    const int radiosWidth = Scaled(DesignRadioGroup.left() + DesignRadioGroup.width()) -
                            Scaled(DesignRadioGroup.left());
    radiosExtra_ = std::max(BehindMonitorRadios->NeededWidth() - radiosWidth, 0);
    // The menu bar adds its height above the designed controls and moves nothing else.
    menuHeight_ = MenuBar->sizeHint().height();
    // So does the status bar below them.
    statusHeight_ = RunStatus->sizeHint().height();
    // Smaller than designed, the right-anchored radio group would slide over Stop and Start.
    const QSize designed(Scaled(DesignClientWidth) + radiosExtra_,
                         Scaled(DesignClientHeight) + menuHeight_ + statusHeight_);
    setMinimumSize(designed);
    resize(designed);
    // Qt holds back the resize event of a hidden widget until it is shown, so the controls are
    // placed directly here. A new text height can also leave the window's size unchanged, and then
    // no event would come.
    ArrangeControls();
}

// Stacks the menu bar, the panel, the memo and the status bar; the memo takes whatever height is
// left. At the design height and the smallest window size that is 210 - 73 = 137 pixels, however
// tall the two bars are.
void TMainForm::ArrangeControls() {
    const int panelHeight = Scaled(DesignPanelHeight);
    MenuBar->setGeometry(0, 0, width(), menuHeight_);
    Panel1->setGeometry(0, menuHeight_, width(), panelHeight);
    const int memoHeight = std::max(height() - menuHeight_ - panelHeight - statusHeight_, 0);
    LogMemo->setGeometry(0, menuHeight_ + panelHeight, width(), memoHeight);
    RunStatus->setGeometry(0, menuHeight_ + panelHeight + memoHeight, width(), statusHeight_);

    const int w = Panel1->width();
    // The extra width of the radio group counts as designed. At the smallest window size nothing
    // has grown, so the group keeps its left edge and widens to the right, clear of the controls
    // beside it.
    const int designWidth = Scaled(DesignClientWidth) + radiosExtra_;
    const auto place = [&](QWidget* control, QRect design, Anchoring anchors, int widen = 0) {
        Place(control, design, anchors, textHeight_, w, designWidth, widen);
    };
    constexpr Anchoring Fixed{true, false};
    constexpr Anchoring Stretch{true, true};
    constexpr Anchoring RightEdge{false, true};
    place(Label1, {16, 0, 345, 17}, Stretch);
    place(LogFNEdit, {8, 16, 353, 21}, Stretch);
    place(Label2, {0, 40, 33, 21}, Fixed);
    place(HzEdit, {40, 40, 57, 21}, Fixed);
    place(StartButton, {104, 40, 81, 25}, Fixed);
    place(StopButton, {192, 40, 81, 25}, Fixed);
    place(ScanCtLabel, {272, 40, 89, 25}, Fixed);
    place(BehindMonitorRadios, DesignRadioGroup, RightEdge, radiosExtra_);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ArrangeControls();
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Centring and focus belong to the first showing only; when ShowLogger brings the window back,
    // it stays where the user left it.
    if (shownOnce_)
        return;
    shownOnce_ = true;
    if (const QScreen* screen = this->screen()) {
        const QRect frame = frameGeometry();
        move(screen->geometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    StartButton->setFocus();
}

bool TMainForm::event(QEvent* event) {
    // The wake-up message needs no handling: dispatching it is what wakes the loop.
    if (event->type() == WM_BUFFERS_READY)
        return true;
    // NewsWaiting posts this from a network thread. The news itself is taken here, on the window's
    // thread, where the instrument and the controls may be used.
    if (event->type() == WM_PUBLISHED_NEWS) {
        instrument_->TakePublishedNews();
        return true;
    }
    return QWidget::event(event);
}

// The instrument comes first, because the envelope, the locale watch and the recording windows are
// all tied to it. The command line comes last, so that its values replace the default log name and
// find everything in place that they may open or start.
void TMainForm::FormCreate() {
    instrument_ = std::make_unique<TInstrument>(*this);
    instrument_->SetLiveFold(&envelope_);
    envelope_.SetCalcSource([this] { return instrument_->CalcValues(); });
    // The hooks are members because SetIdleHook is given their address, which has to stay valid
    // until the hook has run or been cleared. Each pairs a plain function with this window as its
    // argument.
    drainHook_ = {[](void* form) { static_cast<TMainForm*>(form)->ProcessPendingBuffers(); }, this};
    autoStartHook_ = {[](void* form) { static_cast<TMainForm*>(form)->AutoStartIdle(); }, this};
    localeWatch_ = std::make_unique<TLocaleWatch>([this](const std::string& separator) {
        if (instrument_)
            instrument_->SetDecimalSeparator(separator);
    });
    // Passes on the separator in force now, without waiting for the watch to call.
    instrument_->SetDecimalSeparator(localeWatch_->DecimalSeparator());
    runStatusTimer_->start();
    recordings_ = std::make_unique<TRecordingWindows>(
        instrument_->Volts(),
        TRecordingWindows::Handlers{[this](QWidget* parent) { AskAndOpenRecording(parent); },
                                    [this] { ShowLogger(); }, &LogStatus});

    QFont windowFont = font();
    SetToSystemFont(windowFont);
    setFont(windowFont);
    ScaleToTextHeight(QFontMetrics(windowFont).height());

    LogFNEdit->setText(
        QString::fromStdString(DefaultLogFileName(CurrentDirectory(), GetLocalTime())));
    ApplyCommandLine();
}

// The order counts. The setup is taken first and the options after it; the monitor comes after the
// options because SetMonitor reads the rate from the field that ApplyOptions fills.
void TMainForm::ApplyCommandLine() {
    TApplication* app = TApplication::Instance();
    SetupCommandLine commandLine =
        ReadSetupAndCommandLine(app->Parameters(), &LoadSetup, " on the command line",
                                WithoutDisplay() ? SetupQuestion{} : QuestionFor(this));
    instrument_->SetSetupLog(commandLine.SetupLog.value_or(""));
    if (commandLine.Setup)
        TakeSetup(std::move(*commandLine.Setup), commandLine.SetupFile);
    // The setup's calculated channels with CALC='s.
    instrument_->SetCalculated(std::move(commandLine.Calculated));
    DescribeEnvelope(false);
    const CommandLineOptions& options = commandLine.Options;
    ApplyOptions(options);
    // The start is left to the idle hook, so it happens from the message loop, after construction,
    // and not in the middle of it.
    if (options.AutoStart)
        app->SetIdleHook(&autoStartHook_);
    if (options.View)
        ShowLiveView();
    if (options.Monitor)
        SetMonitor(true);
    // True only when the command line consists of recordings and nothing else: two parameters that
    // are both files count, a file together with another option does not. ShowAtStart uses it to
    // decide whether the logger itself appears.
    recordings_->SetOnlyRecordings(!options.Files.empty() &&
                                   options.Files.size() == app->Parameters().size());
    for (const std::string& file : options.Files)
        OpenRecording(file);
}

// Takes over only what was given; an option left out keeps the value in the window or the
// settings. That lets the command line at start and a setup opened later use the same method.
void TMainForm::ApplyOptions(const CommandLineOptions& options) {
    if (options.HzText)
        HzEdit->setText(QString::fromStdString(*options.HzText));
    if (options.Behind)
        BehindMonitorRadios->SetItemIndex(*options.Behind);
    if (options.LogFileName)
        LogFNEdit->setText(QString::fromStdString(*options.LogFileName));
    RunSettings& settings = instrument_->Settings();
    settings.Scans = options.Scans.value_or(settings.Scans);
    settings.DurationMs = options.DurationMs.value_or(settings.DurationMs);
    settings.StatusMs = options.StatusMs.value_or(settings.StatusMs);
    settings.SyncMs = options.SyncMs.value_or(settings.SyncMs);
    settings.SplitMs = options.SplitMs.value_or(settings.SplitMs);
    if (options.Devices)
        settings.Devices = options.Devices;
    ApplyTriggerOptions(options, settings.Trigger);
    if (options.AlarmCommand)
        instrument_->SetAlarmCommand(*options.AlarmCommand);
    for (const std::string& line : options.StatusLines)
        LogStatus(line);
    if (options.Publish)
        instrument_->StartPublishing(options.Mqtt);
}

// Reads the address as if it had been given as MQTT= on the command line, so both are checked and
// worded alike. It returns false only for a bad value, and publishing then goes on as before; a
// value that asks for no publishing stops it and counts as success.
bool TMainForm::SetBroker(const std::string& url) {
    const CommandLineOptions options = ReadCommandLine(std::vector<std::string>{"MQTT=" + url});
    for (const std::string& line : options.StatusLines)
        LogStatus(line);
    if (options.BadValue)
        return false;
    if (!options.Publish) {
        instrument_->StopPublishing();
        return true;
    }
    const TPublishedLogger* publishing = instrument_->Publishing();
    // Starts from a copy of the present publisher's settings and changes only the address, so the
    // user, the password file and the interval are kept. With no publisher the defaults serve.
    MqttSettings settings = publishing ? publishing->Settings() : MqttSettings{};
    settings.Address = options.Mqtt.Address;
    instrument_->StartPublishing(settings);
    return true;
}

void TMainForm::AskForBroker() {
    const TPublishedLogger* publishing = instrument_->Publishing();
    const QString now =
        publishing ? QString::fromStdString(BrokerUrl(publishing->Settings().Address)) : QString();
    bool ok = false;
    const QString url = QInputDialog::getText(
        this, QStringLiteral("Publish to Broker"),
        QStringLiteral("mqtt://HOST[:PORT]/PREFIX or mqtts://… (empty: off); the password "
                       "comes from VESK_MQTT_PASSWORD or the setup's password_file:"),
        QLineEdit::Normal, now, &ok);
    // Cancel and an emptied field both give an empty text, and only ok tells them apart: an
    // accepted empty text turns publishing off, while Cancel changes nothing.
    if (ok)
        SetBroker(url.trimmed().toStdString());
}

// Makes a setup the one in force, whether it was opened or has just been saved. The instrument
// takes it first, because the refreshes below read the channels back from there. A hidden channels
// dialog is skipped, since ShowChannels loads it when it next appears.
void TMainForm::TakeSetup(ChannelSetup setup, const std::string& fileName) {
    instrument_->TakeSetup(std::move(setup), fileName);
    setWindowTitle(QStringLiteral("VESK \u2013 ") +
                   QFileInfo(QString::fromStdString(fileName)).fileName());
    DescribeEnvelope(false);
    ShowAlarmsInLiveView();
    if (channelsDialog_ && channelsDialog_->isVisible())
        channelsDialog_->Load(instrument_->Channels());
}

// The channels dialog's way in. Unlike TakeSetup it leaves the window title alone and does not
// load the dialog again, since the change came from there.
void TMainForm::TakeChannels(const ChannelSetup& setup) {
    instrument_->TakeChannels(setup);
    DescribeEnvelope(false);
    ShowAlarmsInLiveView();
}

// Keeps in envelopeChannels_ the description that belongs to the scans in the envelope. A change
// made during a run, or while the scans of an ended run are still held, is not taken over, since
// those scans were made under the old channels; StateChanged passes true when a new run or
// monitoring begins.
void TMainForm::DescribeEnvelope(bool newRun) {
    // While monitoring, the live view shows the channels as they are set now.
    if (!newRun && !instrument_->Monitoring() && (instrument_->Run() || envelope_.ScanCount() > 0))
        return;
    envelopeChannels_ = instrument_->Channels();
    envelopeChannels_.Calculated = instrument_->Calculated();
    // envelope_ holds the scans of the first device in the list, so its channels are described for
    // that device. The others get their own description in ShowDevicesInLiveView.
    if (!liveDevices_.empty())
        envelopeChannels_ = DeviceSetup(envelopeChannels_, liveDevices_.front());
    if (liveView_)
        liveView_->SetChannels(envelopeChannels_);
}

// Makes an envelope for each device after the first, which envelope_ serves. With devices 3, 5 and
// 7 there are two: deviceEnvelopes_[0] for 5 and deviceEnvelopes_[1] for 7. Device k of
// liveDevices_ is therefore at k - 1, and the two lists have to change together.
void TMainForm::TakeRunDevices() {
    const std::vector<std::int32_t> devices = instrument_->DeviceIndices();
    if (devices.empty() && liveDevices_.empty())
        return;
    std::vector<std::unique_ptr<TEnvelope>> envelopes;
    std::vector<TScanSink*> folds;
    for (std::size_t k = 1; k < devices.size(); ++k)
        folds.push_back(
            envelopes.emplace_back(std::make_unique<TEnvelope>(instrument_->Rate())).get());
    // The instrument gets the new folds while the old envelopes still exist, so the pointers it
    // had do not outlive what they point to. The old ones go when the local list leaves scope,
    // after the swap below.
    instrument_->SetDeviceLiveFolds(std::move(folds));
    liveDevices_ = devices;
    // The live view lets go of the old envelopes before they go.
    std::swap(deviceEnvelopes_, envelopes);
    ShowDevicesInLiveView();
}

void TMainForm::ShowDevicesInLiveView() {
    if (!liveView_)
        return;
    std::vector<LiveDevice> others;
    // At least 1, so that the division below is defined even when the instrument has no rate.
    const double rate = std::max(instrument_->Rate(), 1);
    for (std::size_t k = 1; k < liveDevices_.size(); ++k) {
        // After the run, and before its fits have pairs, the device keeps the offset it last had.
        auto offset = std::make_shared<double>(0.0);
        // Gives the time of a scan of device k on the common time scale. At 200 Hz scan 1000 is
        // nominally at 5 s; if the instrument says 5.02, the offset becomes 0.02, and scan 2000
        // without an answer is put at 10.02. The offset is held by a shared pointer so that copies
        // of this function use the same one.
        const auto seconds = [this, k, rate, offset](std::uint64_t scan) {
            const double nominal = static_cast<double>(scan) / rate;
            if (const std::optional<double> common = instrument_->DeviceSeconds(k, scan)) {
                *offset = *common - nominal;
                return *common;
            }
            return nominal + *offset;
        };
        others.push_back({liveDevices_[k], deviceEnvelopes_[k - 1].get(),
                          DeviceSetup(instrument_->Channels(), liveDevices_[k]), seconds});
    }
    liveView_->SetDevices(liveDevices_.empty() ? -1 : liveDevices_.front(), std::move(others));
}

// The dialog is made on first use and kept. It asks for values through the functions given to it,
// so it follows the current run and envelopes. It is loaded only when hidden: choosing the action
// again raises it without overwriting edits in progress.
void TMainForm::ShowChannels() {
    if (!channelsDialog_) {
        const auto present = [this]() -> std::optional<TChannelsDialog::Codes> {
            const TEnvelope& envelope = envelope_;
            // Values are live while a run is on or the live view shows its scans.
            const bool live = instrument_->Run() || instrument_->Monitoring() ||
                              (liveView_ && liveView_->isVisible());
            // No value is given before the first scan, as there is no last scan to read codes
            // from.
            if (!live || envelope.ScanCount() == 0)
                return std::nullopt;
            TChannelsDialog::Codes codes{};
            for (std::size_t n = 0; n < codes.size(); ++n)
                codes[n] = TEnvelope::Channel(envelope.LastScan(), n);
            return codes;
        };
        channelsDialog_ = std::make_unique<TChannelsDialog>(
            this, instrument_->Volts(), present, [this] { return instrument_->Run() != nullptr; },
            [this](const ChannelSetup& setup) { TakeChannels(setup); });
        // Those of the run the envelope shows, with their last values while they are live.
        channelsDialog_->SetCalcSource([this] {
            const TEnvelope& envelope = envelope_;
            const bool live = instrument_->Run() || (liveView_ && liveView_->isVisible());
            const TCalcEnvelope& values = envelope.Calculated();
            std::vector<TChannelsDialog::PresentCalc> calcs;
            for (std::size_t k = 0; k < envelopeChannels_.Calculated.size(); ++k) {
                TChannelsDialog::PresentCalc& calc = calcs.emplace_back(
                    TChannelsDialog::PresentCalc{envelopeChannels_.Calculated[k], std::nullopt});
                // The envelope may hold fewer calculated channels than are described, as in
                // monitoring, where it is reset without a count for them. Such a channel is still
                // listed, but without a value.
                if (live && envelope.ScanCount() > 0 && k < values.Channels())
                    calc.Value = values.Last(k);
            }
            return calcs;
        });
        // The other devices of the run the envelopes show, each with its last scan while live.
        channelsDialog_->SetDeviceSource([this] {
            const bool live = instrument_->Run() || (liveView_ && liveView_->isVisible());
            std::vector<TChannelsDialog::PresentDevice> devices;
            // Starts at 1 because the first device's values come from the main envelope.
            for (std::size_t k = 1; k < liveDevices_.size(); ++k) {
                TChannelsDialog::PresentDevice& device =
                    devices.emplace_back(TChannelsDialog::PresentDevice{
                        liveDevices_[k], DeviceSetup(instrument_->Channels(), liveDevices_[k]),
                        std::nullopt});
                const TEnvelope& envelope = *deviceEnvelopes_[k - 1];
                if (live && envelope.ScanCount() > 0) {
                    TChannelsDialog::Codes codes{};
                    for (std::size_t n = 0; n < codes.size(); ++n)
                        codes[n] = TEnvelope::Channel(envelope.LastScan(), n);
                    device.Present = codes;
                }
            }
            return devices;
        });
    }
    if (!channelsDialog_->isVisible())
        channelsDialog_->Load(instrument_->Channels());
    channelsDialog_->show();
    channelsDialog_->raise();
    channelsDialog_->activateWindow();
}

// Made once and loaded only while hidden, like the channels dialog. When the rate field does not
// hold a number, the dialog is told 200, the value the field starts with.
void TMainForm::ShowCalculated() {
    if (!calculatedDialog_)
        calculatedDialog_ = std::make_unique<TCalculatedDialog>(
            this, [this] { return instrument_->Run() != nullptr; },
            [this] { return DescribedColumns(instrument_->Channels()); },
            [this] { return TryStrToInt(HzEdit->text().toStdString()).value_or(200); },
            [this](std::vector<CalcDefinition> calcs) {
                instrument_->SetCalculated(std::move(calcs));
                DescribeEnvelope(false);
                ShowAlarmsInLiveView();
                // An open trigger dialog takes up the new channels at once, since a condition
                // there may name a calculated one.
                if (triggerDialog_ && triggerDialog_->isVisible())
                    triggerDialog_->TakeChannels();
            });
    if (!calculatedDialog_->isVisible())
        calculatedDialog_->Load(instrument_->Calculated());
    calculatedDialog_->show();
    calculatedDialog_->raise();
    calculatedDialog_->activateWindow();
}

// Reads the setup together with the program's own parameters and takes nothing until the whole
// reading has succeeded. A refused setup returns false and leaves the channels, the options and
// the title as they were, with only status lines to show for it.
bool TMainForm::OpenSetup(const std::string& path) {
    SetupCommandLine read =
        ReadSetupAndCommandLine(SetupParameters(path, TApplication::Instance()->Parameters()),
                                &LoadSetup, " in setup \"" + path + "\"", QuestionFor(this));
    // A trigger its channels cannot use refuses the setup as any other bad entry does.
    if (!read.Setup || read.Options.BadValue) {
        // Logged here only for a refusal; otherwise ApplyOptions logs the same lines.
        for (const std::string& line : read.Options.StatusLines)
            LogStatus(line);
        return false;
    }
    // A setup that gives a trigger gives all of it: what it leaves out is the default, not what
    // the window had before.
    constexpr std::array<std::string_view, 6> TriggerKeys{"trigger", "pre",   "until",
                                                          "post",    "rearm", "hyst"};
    const bool givesTrigger = std::any_of(
        read.Setup->Options.begin(), read.Setup->Options.end(), [&](const SetupOption& option) {
            return std::find(TriggerKeys.begin(), TriggerKeys.end(), option.Key) !=
                   TriggerKeys.end();
        });
    // A setup that names no log leaves the earlier entry in place, just as ApplyOptions then
    // leaves the log name field.
    if (read.SetupLog)
        instrument_->SetSetupLog(*read.SetupLog);
    TakeSetup(std::move(*read.Setup), read.SetupFile);
    instrument_->SetCalculated(std::move(read.Calculated));
    // TakeSetup has made these two calls already, but before the calculated channels were
    // replaced, so they are needed again.
    DescribeEnvelope(false);
    ShowAlarmsInLiveView();
    // Cleared before ApplyOptions fills in the keys that the setup gives; the other way round
    // those keys would be wiped.
    if (givesTrigger)
        instrument_->Settings().Trigger = TriggerOptions{};
    ApplyOptions(read.Options);
    // Open dialogs would go on showing the old values. Hidden ones need nothing, as they are
    // loaded when next shown.
    if (triggerDialog_ && triggerDialog_->isVisible())
        triggerDialog_->Load(instrument_->Settings().Trigger);
    if (calculatedDialog_ && calculatedDialog_->isVisible())
        calculatedDialog_->Load(instrument_->Calculated());
    return true;
}

// Collects what is in force in the window as the key and value pairs of a setup, with times
// written by DurationText. Parts not in use, such as the devices, the broker or the alarm command,
// are left out, so the saved setup does not mention them.
std::vector<SetupOption> TMainForm::WindowOptions() const {
    const RunSettings& settings = instrument_->Settings();
    std::vector<SetupOption> options{
        {"hz", HzEdit->text().toStdString()},
        {"b", std::to_string(BehindMonitorRadios->ItemIndex())},
        {"log", LogFNEdit->text().toStdString()},
        {"duration", DurationText(settings.DurationMs)},
        {"scans", std::to_string(settings.Scans)},
        {"split", DurationText(settings.SplitMs)},
        {"sync", DurationText(settings.SyncMs)},
        {"status", DurationText(settings.StatusMs)},
    };
    if (settings.Devices)
        options.push_back({"devices", DeviceChoiceText(*settings.Devices)});
    if (const TPublishedLogger* publishing = instrument_->Publishing()) {
        // The password stays where it came from.
        const MqttSettings& mqtt = publishing->Settings();
        options.push_back({"mqtt", BrokerUrl(mqtt.Address)});
        for (const auto& [key, value] :
             {std::pair{"mqtt_user", mqtt.User}, std::pair{"mqtt_password_file", mqtt.PasswordFile},
              std::pair{"mqtt_ca", mqtt.CaFile}})
            if (!value.empty())
                options.push_back({key, value});
        options.push_back({"publish", DurationText(mqtt.PublishMs)});
        options.push_back({"control", mqtt.Control ? "true" : "false"});
    }
    if (!instrument_->AlarmCommand().empty())
        options.push_back({"alarm_command", instrument_->AlarmCommand()});
    const TriggerOptions& trigger = settings.Trigger;
    // Without a trigger its other keys are not written. An option that has nothing to do with the
    // trigger has to be added above this return, or it is missing from each setup saved without
    // one.
    if (trigger.Trigger.empty())
        return options;
    options.push_back({"trigger", trigger.Trigger});
    options.push_back({"pre", DurationText(trigger.PreMs)});
    if (!trigger.Until.empty()) {
        options.push_back({"until", trigger.Until});
        options.push_back({"post", DurationText(trigger.PostMs)});
    }
    options.push_back({"rearm", std::to_string(trigger.Rearm)});
    if (trigger.Hysteresis)
        options.push_back({"hyst", AmountText(*trigger.Hysteresis)});
    return options;
}

bool TMainForm::SaveSetup(const std::string& path) {
    ChannelSetup setup = instrument_->Channels();
    // Those in force: the setup's, the command line's and the dialog's.
    setup.Calculated = instrument_->Calculated();
    setup.Options = WindowOptions();
    KeepLogBesideSetup(setup.Options, path);
    const std::string text = SetupText(setup);
    // Written beside the file and renamed over it: a failed save leaves the old setup whole.
    QSaveFile file(QString::fromStdString(path));
    // The steps are chained so that a failed open or a short write does not reach commit; without
    // commit, QSaveFile leaves the target file untouched.
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       file.write(text.data(), static_cast<qint64>(text.size())) ==
                           static_cast<qint64>(text.size()) &&
                       file.commit();
    if (!saved) {
        LogStatus("Error saving setup \"" + path + "\": " + file.errorString().toStdString());
        return false;
    }
    // The saved setup becomes the one in force, and the title names its file.
    TakeSetup(std::move(setup), path);
    return true;
}

void TMainForm::AskAndOpenSetup() {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open Setup"), QString(),
                                     QStringLiteral("Setups (*.toml);;All files (*)"));
    if (!path.isEmpty())
        OpenSetup(path.toStdString());
}

void TMainForm::AskAndSaveSetup() {
    // The setup and log file dialogs share fileDialog_, so one that is still open is closed before
    // the next is made. open() returns at once; the choice arrives later through fileSelected, and
    // a cancelled dialog sends none.
    if (fileDialog_)
        fileDialog_->close();
    fileDialog_ = MakeSaveSetupDialog(this, QString::fromStdString(instrument_->SetupFile()));
    connect(fileDialog_, &QFileDialog::fileSelected, this,
            [this](const QString& path) { SaveSetup(WithSetupSuffix(path.toStdString())); });
    fileDialog_->open();
}

QFileDialog* TMainForm::FileDialog() const {
    return fileDialog_;
}

// Turning the monitor on needs a readable rate. Turning it off does not, and LowestRate then
// merely fills the argument.
void TMainForm::SetMonitor(bool on) {
    const std::string hz = HzEdit->text().toStdString();
    const std::optional<std::int32_t> rate = TryStrToInt(hz);
    if (on && !rate) {
        LogStatus("Monitor: the scan rate \"" + hz + "\" is not a number.");
        // The click has set the check mark already, so it has to be taken back by hand on this way
        // out.
        MonitorAction->setChecked(false);
        return;
    }
    instrument_->SetMonitor(on, rate.value_or(LowestRate));
    MonitorAction->setChecked(instrument_->MonitorWanted());
}

// Runs from the timer as well as on changes, so it tests for the instrument, which is absent while
// it is being built and after FormDestroy.
void TMainForm::ShowRunStatus() {
    if (instrument_)
        RunStatus->Show(instrument_->Glance(LogFNEdit->text().toStdString()),
                        instrument_->ActiveAlarms());
}

void TMainForm::AskForLogFile() {
    if (fileDialog_)
        fileDialog_->close();
    fileDialog_ = MakeLogFileDialog(this, LogFNEdit->text());
    connect(fileDialog_, &QFileDialog::fileSelected, this, [this](const QString& path) {
        // A run may have started while the dialog was open.
        if (LogFNEdit->isEnabled())
            LogFNEdit->setText(path);
    });
    fileDialog_->open();
}

void TMainForm::ShowDevices() {
    if (!devicesDialog_)
        devicesDialog_ = std::make_unique<TDevicesDialog>(
            this, [this] { return instrument_->Run() != nullptr; },
            [this] { return instrument_->AttachedDevices(); },
            [this](const std::optional<DeviceChoice>& choice) {
                // Stored in the settings as given; an empty choice leaves the selection to the
                // device library.
                instrument_->Settings().Devices = choice;
                LogStatus(choice ? "Devices: " + DeviceChoiceText(*choice) + "."
                                 : std::string("Devices: the one the device library finds."));
            });
    if (!devicesDialog_->isVisible())
        devicesDialog_->Load(instrument_->Settings().Devices);
    devicesDialog_->show();
    devicesDialog_->raise();
    devicesDialog_->activateWindow();
}

// Follows the channels dialog: made once, loaded only while hidden. The condition itself is
// checked by SetTrigger, whose answer goes back to the dialog as text.
void TMainForm::ShowTrigger() {
    if (!triggerDialog_)
        triggerDialog_ = std::make_unique<TTriggerDialog>(
            this, [this] { return instrument_->Run() != nullptr; },
            [this](const TriggerOptions& trigger) { return SetTrigger(trigger); },
            [this] { return DescribedColumns(instrument_->Channels()); },
            [this] { return instrument_->Calculated(); });
    if (!triggerDialog_->isVisible())
        triggerDialog_->Load(instrument_->Settings().Trigger);
    triggerDialog_->show();
    triggerDialog_->raise();
    triggerDialog_->activateWindow();
}

// Trims both conditions before the instrument sees them. The trigger is tried against the rate in
// the field; LowestRate stands in when that is not a number, so the dialog can be used with an
// unfinished rate.
std::string TMainForm::SetTrigger(const TriggerOptions& trigger) {
    TriggerOptions trimmed = trigger;
    trimmed.Trigger = TrimControls(trigger.Trigger);
    trimmed.Until = TrimControls(trigger.Until);
    const std::int32_t rate = TryStrToInt(HzEdit->text().toStdString()).value_or(LowestRate);
    return instrument_->SetTrigger(trimmed, rate);
}

// The logger stays hidden only if the command line named nothing but recordings and at least one
// of their windows is there. If none opened, it is shown after all, so the program does not run
// without a window.
void TMainForm::ShowAtStart() {
    if (!recordings_->OnlyRecordings() || recordings_->Empty())
        show();
}

void TMainForm::ShowLogger() {
    show();
    raise();
    activateWindow();
}

void TMainForm::AskAndOpenRecording(QWidget* parent) {
    const QString path =
        QFileDialog::getOpenFileName(parent, QStringLiteral("Open Recording"), QString(),
                                     QStringLiteral("Recordings (*.h5 *.hdf5);;All files (*)"));
    if (!path.isEmpty())
        OpenRecording(path.toStdString());
}

TRecordingWindow* TMainForm::OpenRecording(const std::string& path) {
    return recordings_->Open(path);
}

std::vector<TRecordingWindow*> TMainForm::RecordingWindows() const {
    return recordings_->Windows();
}

void TMainForm::LetGoOfRecording(const std::string& fileName) {
    recordings_->LetGoOf(fileName);
}

void TMainForm::ShowLiveView() {
    // The other methods skip the live view until it exists, so a new one has to catch up here with
    // the channels, the devices and the alarm limits set so far. Once made it is kept, and showing
    // it again only raises it.
    if (!liveView_) {
        liveView_ = std::make_unique<TLiveView>(envelope_, instrument_->Volts());
        liveView_->SetChannels(envelopeChannels_);
        ShowDevicesInLiveView();
        liveView_->SetMarkHandler(
            [this](const QString& text) { instrument_->MakeMark(text.toStdString()); });
        ShowAlarmsInLiveView();
    }
    liveView_->show();
    liveView_->raise();
    liveView_->activateWindow();
}

void TMainForm::FormDestroy() {
    // Monitoring ends first, so that the run's Stop does not return to it; a run still going on
    // is stopped then, so no callback outlives the lists it fills.
    instrument_->SetMonitor(false, LowestRate);
    if (StopButton->isEnabled())
        PressStopButton();
    runStatusTimer_->stop();
    // Neither idle handler may run once the state is gone.
    if (TApplication* app = TApplication::Instance())
        app->ClearIdleHook();
    // The channels dialog, the live view and the recording windows were given the instrument's
    // Volts, so they go before it. The instrument goes last because LogStatus needs it for any
    // line written until then.
    channelsDialog_.reset();
    liveView_.reset();
    alarmCommands_.reset();
    recordings_.reset();
    localeWatch_.reset();
    instrument_->StopPublishing();
    instrument_.reset();
}

// An enabled Stop button is the window's sign that a run is on. If it is off both before and after
// the press, no run came of it, and whoever waits for the end of the run is told it was not
// complete instead of waiting on.
void TMainForm::PressStartButton() {
    const bool wasRunning = StopButton->isEnabled();
    RunGuarded(*this, &TMainForm::StartButtonClick);
    if (!wasRunning && !StopButton->isEnabled())
        ReportRunEnded(false);
}

void TMainForm::ReportRunEnded(bool complete) {
    if (runEnded_)
        runEnded_(complete);
}

// Reports on a timer only without a display and with an interval set. QTimer takes the interval as
// an int, so a longer one is cut to INT32_MAX milliseconds. StateChanged stops the timer when the
// run is stopping.
void TMainForm::StartProgressReports() {
    const std::int64_t interval = instrument_->Settings().StatusMs;
    if (interval > 0 && WithoutDisplay())
        progressTimer_->start(static_cast<int>(std::min<std::int64_t>(interval, INT32_MAX)));
}

void TMainForm::PressStopButton() {
    RunGuarded(*this, &TMainForm::StopButtonClick);
}

void TMainForm::StartButtonClick() {
    // Should StrToInt throw on the field's text, the handler ends here with nothing started, and
    // RunGuarded has the error shown.
    const std::int32_t rate = StrToInt(HzEdit->text().toStdString());
    instrument_->SetBehindMode(BehindMonitorRadios->ItemIndex());
    if (!StartButton->isEnabled())
        return;
    instrument_->Start(rate, LogFNEdit->text().toStdString());
}

// StateChanged disables the button as stopping begins, so a second press that is dispatched during
// the stop, for instance from LetMessagesRun, returns here and does not stop the run twice.
void TMainForm::StopButtonClick() {
    if (!StopButton->isEnabled())
        return;
    instrument_->Stop();
}

void TMainForm::ProcessPendingBuffers() {
    // Cleared before the drain, not after it: a buffer that arrives meanwhile sets the hook again
    // through BuffersWaiting, and clearing it afterwards would lose that wake-up.
    TApplication::Instance()->ClearIdleHook();
    instrument_->ProcessPendingBuffers();
}

void TMainForm::AutoStartIdle() {
    // The automatic start happens once, so the hook goes before the run begins and leaves the slot
    // free for the drain.
    TApplication::Instance()->ClearIdleHook();
    PressStartButton();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // The question comes before anything is changed, so declining it leaves the run, the monitor
    // and the window as they were.
    if (StopButton->isEnabled() && askBeforeClosing_ && !AskToStopAndQuit(this)) {
        event->ignore();
        return;
    }
    // A closed window watches nothing.
    instrument_->SetMonitor(false, LowestRate);
    if (StopButton->isEnabled())
        PressStopButton();
    QWidget::closeEvent(event);
}

// Puts the mark field and button in the corner of the menu bar, so they take no room from the
// designed layout. The button, Return in the field and the shortcut all end in MarkButtonClick.
void TMainForm::CreateMarkControls() {
    auto* corner = new QWidget(MenuBar);
    auto* row = new QHBoxLayout(corner);
    row->setContentsMargins(0, 0, 2, 0);
    row->setSpacing(4);
    MarkEdit = new QLineEdit(corner);
    MarkEdit->setPlaceholderText(QStringLiteral("Mark text"));
    MarkEdit->setMaxLength(LongestMarkText);
    MarkEdit->setFixedWidth(MarkEdit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 20);
    MarkButton = new QPushButton(QStringLiteral("Mark"), corner);
    MarkButton->setEnabled(false);
    row->addWidget(MarkEdit);
    row->addWidget(MarkButton);
    MenuBar->setCornerWidget(corner, Qt::TopRightCorner);
    QWidget::setTabOrder(StopButton, MarkEdit);
    QWidget::setTabOrder(MarkEdit, MarkButton);
    QWidget::setTabOrder(MarkButton, LogMemo);

    MarkAction = new QAction(QStringLiteral("Mark"), this);
    // A bare letter can serve as shortcut because a line edit with the focus claims printable keys
    // for itself: typing an M there writes it and makes no mark.
    MarkAction->setShortcut(QKeySequence(Qt::Key_M));
    addAction(MarkAction);
    connect(MarkAction, &QAction::triggered, this, [this] { MarkButtonClick(); });
    connect(MarkButton, &QPushButton::clicked, this, [this] { MarkButtonClick(); });
    connect(MarkEdit, &QLineEdit::returnPressed, this, [this] { MarkButtonClick(); });
}

void TMainForm::MarkButtonClick() {
    // The shortcut and Return work at any time, even while the button is disabled, so the run is
    // checked here as well.
    if (!instrument_ || !instrument_->Run())
        return;
    instrument_->MakeMark(MarkEdit->text().toStdString());
    MarkEdit->clear();
}

// Called at the start of each run. It keeps the command runner while its program is unchanged and
// drops it when no program is set, which leaves AlarmChanged with nothing to run.
void TMainForm::StartAlarmCommands() {
    const std::string& program = instrument_->AlarmCommand();
    // Programs of an earlier run keep going unless the command has changed since.
    if (program.empty())
        alarmCommands_.reset();
    else if (!alarmCommands_ || alarmCommands_->Program() != program)
        alarmCommands_ = std::make_unique<TAlarmCommands>(program, &LogStatus);
    if (alarmCommands_)
        alarmCommands_->NewRun();
}

// Limits are shown only while the instrument has an alarm watch; otherwise each is sent as empty,
// which takes away those of an earlier run. For that reason StateChanged calls this at the end of
// a run too.
void TMainForm::ShowAlarmsInLiveView() {
    if (!liveView_)
        return;
    const TAlarmWatch* watch = instrument_->Alarms();
    const std::vector<ChannelColumn> columns = DescribedColumns(instrument_->Channels());
    const auto alarms = ChannelAlarms(instrument_->Channels());
    // The columns and the alarms are both indexed by channel number, so each has to hold
    // ChannelCount entries.
    for (std::int32_t n = 0; n < ChannelCount; ++n) {
        const ChannelColumn& column = columns[static_cast<std::size_t>(n)];
        const ChannelAlarm& alarm = alarms[static_cast<std::size_t>(n)];
        // The live view draws volts.
        const auto volts = [&](const std::optional<double>& limit) -> std::optional<double> {
            if (!watch || !limit)
                return std::nullopt;
            // Undoes value = volts * Gain + Offset: with an offset of 10 and a gain of 20, a limit
            // of 50 is drawn at (50 - 10) / 20 = 2 V.
            return (*limit - column.Offset) / column.Gain;
        };
        liveView_->SetAlarmLimits(n, volts(alarm.Low), volts(alarm.High));
        liveView_->SetAlarmed(n, watch && watch->InAlarm(n));
    }
    const std::vector<CalcDefinition>& calcs = envelopeChannels_.Calculated;
    // Calculated channels have no volts to go back to, so their limits pass unchanged. The index k
    // has to match the list the live view got from DescribeEnvelope, which is why this reads
    // envelopeChannels_.
    for (std::size_t k = 0; k < calcs.size(); ++k)
        liveView_->SetCalcAlarmLimits(k, watch ? calcs[k].Alarm.Low : std::nullopt,
                                      watch ? calcs[k].Alarm.High : std::nullopt);
}

// The device library's thread: the hook and the posted event are all it may touch.
void TMainForm::BuffersWaiting() {
    // The hook is set first because the posted event only wakes the loop, and the drain runs from
    // the hook. In the other order the loop could wake, find no hook and go back to sleep with the
    // buffer still waiting.
    TApplication::Instance()->SetIdleHook(&drainHook_);
    // Qt takes ownership of the posted event.
    QCoreApplication::postEvent(this, new QEvent(WM_BUFFERS_READY));
}

// A network thread: only a bare event to this window's thread, as the device's buffers do.
void TMainForm::NewsWaiting() {
    QCoreApplication::postEvent(this, new QEvent(WM_PUBLISHED_NEWS));
}

// The one place where a change of the instrument's state reaches the controls. The state before
// matters only on reaching Stopped, to tell a start that failed from a run that ended.
void TMainForm::StateChanged(InstrumentState now, InstrumentState before) {
    ShowRunStatus();
    switch (now) {
    case InstrumentState::Starting:
        StartButton->setEnabled(false);
        break;
    case InstrumentState::Running:
        ScanCtLabel->clear();
        // Drops the scans of the last run and makes room for this run's calculated channels;
        // without CalcValues there are none.
        envelope_.Reset(instrument_->Rate(),
                        instrument_->CalcValues() ? instrument_->CalcValues()->Count() : 0);
        envelope_.SetStartUnixNs(instrument_->StartUnixNs());
        // These three depend on their order: TakeRunDevices sets liveDevices_, which
        // DescribeEnvelope reads, and DescribeEnvelope fills envelopeChannels_, from which
        // ShowAlarmsInLiveView takes the calculated channels.
        TakeRunDevices();
        DescribeEnvelope(true);
        ShowAlarmsInLiveView();
        StartAlarmCommands();
        MarkButton->setEnabled(true);
        StartProgressReports();
        LogFNEdit->setEnabled(false);
        LogFileAction->setEnabled(false);
        HzEdit->setEnabled(false);
        StopButton->setEnabled(true);
        StopButton->setFocus();
        break;
    case InstrumentState::Stopping:
        StopButton->setEnabled(false);
        progressTimer_->stop();
        silenceTimer_->stop();
        break;
    case InstrumentState::Monitoring:
        // Monitoring prepares the envelopes as a run does but leaves the buttons and the input
        // fields alone, so the rate can still be edited meanwhile.
        envelope_.Reset(instrument_->Rate());
        envelope_.SetStartUnixNs(instrument_->StartUnixNs());
        TakeRunDevices();
        DescribeEnvelope(true);
        ShowAlarmsInLiveView();
        MonitorAction->setChecked(true);
        break;
    case InstrumentState::Stopped:
        MonitorAction->setChecked(instrument_->MonitorWanted());
        MarkButton->setEnabled(false);
        ShowAlarmsInLiveView();
        // Enabled ahead of the test below, because a failed start has disabled this button too.
        StartButton->setEnabled(true);
        // A Start that led to no run left the inputs as they were.
        if (before == InstrumentState::Starting)
            break;
        LogFNEdit->setEnabled(true);
        LogFileAction->setEnabled(true);
        HzEdit->setEnabled(true);
        StartButton->setFocus();
        break;
    }
}

void TMainForm::ScansLogged(std::int32_t shown) {
    ScanCtLabel->setText(QString::number(shown));
}

void TMainForm::RunEnded(bool complete) {
    ReportRunEnded(complete);
}

void TMainForm::AlarmChanged(const AlarmChange& change) {
    ShowRunStatus();
    envelope_.AddEvent(change.Scan, LiveEventKind::Alarm, change.Line);
    // Every state but Back counts as on, so a change from one alarm state to another sounds the
    // beep again.
    const bool on = change.State != AlarmState::Back;
    if (on)
        ::Beep();
    // A calculated channel's alarm comes by its name.
    if (liveView_ && change.Channel >= 0)
        liveView_->SetAlarmed(change.Channel, on);
    const std::vector<CalcDefinition>& calcs = envelopeChannels_.Calculated;
    // The condition also restricts the loop to a change without a channel number and to an
    // existing live view. The name is looked up because the change carries no index for a
    // calculated channel.
    for (std::size_t k = 0; liveView_ && change.Channel < 0 && k < calcs.size(); ++k)
        if (calcs[k].Name == change.Name)
            liveView_->SetCalcAlarmed(k, on);
    // Monitoring shows alarms, but only a run's alarms run ALARM_COMMAND.
    if (alarmCommands_ && instrument_->Run())
        alarmCommands_->Changed(change);
}

void TMainForm::Marked(std::string_view line) {
    envelope_.AddEvent(LiveEventKind::Mark, std::string(line));
}

void TMainForm::SegmentLogging(bool logging, std::int64_t scan) {
    ShowRunStatus();
    envelope_.Segment(logging, scan);
}

void TMainForm::LetGoOfFile(const std::string& fileName) {
    LetGoOfRecording(fileName);
}

void TMainForm::StartPressed() {
    // Checked here although StartButtonClick checks it too: while a start is under way both
    // buttons are off, and PressStartButton would take that for a failed start and report the end
    // of a run.
    if (StartButton->isEnabled())
        PressStartButton();
}

void TMainForm::StopPressed() {
    if (StopButton->isEnabled())
        PressStopButton();
}

// Handles whatever is queued, so a button press or a timer can arrive in the middle of the
// caller's work.
void TMainForm::LetMessagesRun() {
    TApplication::Instance()->ProcessMessages();
}

// A timer takes at most 2^31 - 1 ms; a longer wait is taken up again when it fires.
void TMainForm::LookForSilenceIn(std::chrono::milliseconds wait) {
    // Starting a timer that is already running restarts it, so the latest wait is the one that
    // counts.
    silenceTimer_->start(
        std::min<std::chrono::milliseconds>(wait, std::chrono::milliseconds(INT32_MAX)));
}

// The leading :: selects the global function; without it this method would call itself for ever.
void TMainForm::Beep() {
    ::Beep();
}

void TMainForm::ShowStatus(std::string_view text) {
    // Removes the oldest line once Add returns 16 or more, so the memo stays short however long
    // the program runs.
    if (LogMemo->Add(text) >= 16)
        LogMemo->Delete(0);
    // Without a display the status log is read from standard error.
    if (WithoutDisplay()) {
        // Written by length, since the text of a string_view need not end in a zero byte.
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
    }
}

// Drops the text while there is no window or no instrument, so it can be called during
// construction and after FormDestroy.
void LogStatus(std::string_view text) {
    if (MainForm && MainForm->Instrument())
        MainForm->Instrument()->Status(text);
}

void LogStatusAt(std::int64_t scan, std::string_view text) {
    if (MainForm && MainForm->Instrument())
        MainForm->Instrument()->StatusAt(scan, text);
}

// Builds the name from the directory and the local time, adding a slash only where one is lacking.
// The fields are padded with zeros, so 9:07 ends the name in "09.07.csv" and names in one
// directory sort by time. There are no seconds: two calls within the same minute give the same
// name.
std::string DefaultLogFileName(std::string_view directory, const LocalTime& time) {
    std::string name(directory);
    if (name.empty() || name.back() != '/')
        name += '/';
    name += "VESK " + ZeroPadded(time.Year, 4) + '.' + ZeroPadded(time.Month, 2) + '.' +
            ZeroPadded(time.Day, 2) + ' ' + ZeroPadded(time.Hour, 2) + '.' +
            ZeroPadded(time.Minute, 2) + ".csv";
    return name;
}
