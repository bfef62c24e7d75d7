#include "MainForm.h"

#include "AlarmCommand.h"
#include "Application.h"
#include "ChannelsDialog.h"
#include "CommandLine.h"
#include "Convert.h"
#include "DecimalSeparator.h"
#include "DeviceSelection.h"
#include "LiveView.h"
#include "LoggingState.h"
#include "Manual.h"
#include "Memo.h"
#include "RadioGroup.h"
#include "RecordingFacts.h"
#include "RecordingWindow.h"
#include "SetupCommandLine.h"
#include "SetupQuestion.h"
#include "SystemServices.h"
#include "TriggerDialog.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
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

TMainForm* MainForm = nullptr;

namespace {

// The layout was drawn for a font of this text height at 96 pixels per inch.
constexpr int DesignTextHeight = 13;
constexpr int DesignClientWidth = 513;
constexpr int DesignClientHeight = 210;
constexpr int DesignPanelHeight = 73;
constexpr int DesignFontPixels = 11;
constexpr QRect DesignRadioGroup{368, 0, 137, 65};

// a × b / c rounded to the nearest integer, halves away from zero.
std::int64_t MulDivRound(std::int64_t a, std::int64_t b, std::int64_t c) {
    const std::int64_t n = a * b;
    const std::int64_t magnitude = (2 * (n < 0 ? -n : n) + c) / (2 * c);
    return n < 0 ? -magnitude : magnitude;
}

// n / d rounded to the nearest integer, halves to the even neighbour; d > 0.
std::int64_t DivRoundHalfEven(std::int64_t n, std::int64_t d) {
    std::int64_t q = n / d;
    std::int64_t r = n % d;
    if (r < 0) {
        --q;
        r += d;
    }
    if (2 * r > d || (2 * r == d && q % 2 != 0))
        ++q;
    return q;
}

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
    int width = scaled(design.left() + design.width()) - left + widen;
    const int top = scaled(design.top());
    const int height = scaled(design.top() + design.height()) - top;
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

bool WithoutDisplay() {
    return QGuiApplication::instance() &&
           QGuiApplication::platformName() == QLatin1String("offscreen");
}

TMainForm::TMainForm() {
    MainForm = this;
    CreateControls();
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
    MainForm = nullptr;
}

void TMainForm::CreateControls() {
    setWindowTitle(QStringLiteral("VESK"));
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);

    // The design font, scaled to the screen as the window loads; FormCreate replaces it.
    QFont design(QStringLiteral("MS Sans Serif"));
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

    QWidget::setTabOrder(LogFNEdit, BehindMonitorRadios->Button(0));
    for (int i = 1; i < BehindMonitorRadios->Count(); ++i)
        QWidget::setTabOrder(BehindMonitorRadios->Button(i - 1), BehindMonitorRadios->Button(i));
    QWidget::setTabOrder(BehindMonitorRadios->Button(BehindMonitorRadios->Count() - 1), HzEdit);
    QWidget::setTabOrder(HzEdit, StartButton);
    QWidget::setTabOrder(StartButton, StopButton);
    QWidget::setTabOrder(StopButton, LogMemo);

    progressTimer_ = new QTimer(this);
    connect(progressTimer_, &QTimer::timeout, this, [] {
        if (Logging && Logging->Run)
            LogStatus(ProgressLine(Logging->Run->LoggedScans()));
    });
    silenceTimer_ = new QTimer(this);
    silenceTimer_->setSingleShot(true);
    connect(silenceTimer_, &QTimer::timeout, this, [this] { CheckDeviceSilence(); });

    LiveViewAction = new QAction(QStringLiteral("Live View…"), this);
    LiveViewAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    addAction(LiveViewAction);
    Panel1->addAction(LiveViewAction);
    Panel1->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(LiveViewAction, &QAction::triggered, this, [this] { ShowLiveView(); });
    ChannelsAction = new QAction(QStringLiteral("Channels…"), this);
    ChannelsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    addAction(ChannelsAction);
    Panel1->addAction(ChannelsAction);
    connect(ChannelsAction, &QAction::triggered, this, [this] { ShowChannels(); });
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
    TriggerAction = new QAction(QStringLiteral("Trigger…"), this);
    TriggerAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    addAction(TriggerAction);
    Panel1->addAction(TriggerAction);
    connect(TriggerAction, &QAction::triggered, this, [this] { ShowTrigger(); });

    BuildMenuBar();
    CreateMarkControls();

    connect(StartButton, &QPushButton::clicked, this, [this] { PressStartButton(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { PressStopButton(); });

    ScaleToTextHeight(DesignTextHeight);
}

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
    file->addAction(OpenSetupAction);
    file->addAction(SaveSetupAction);
    file->addAction(TriggerAction);
    BrokerAction = new QAction(QStringLiteral("Publish to Broker\u2026"), this);
    connect(BrokerAction, &QAction::triggered, this, [this] { AskForBroker(); });
    file->addAction(BrokerAction);
    file->addSeparator();
    file->addAction(QuitAction);
    QMenu* view = MenuBar->addMenu(QStringLiteral("&View"));
    view->addAction(LiveViewAction);
    view->addAction(ChannelsAction);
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
    QMessageBox::about(this, QStringLiteral("About VESK"),
                       QStringLiteral("VESK " VESK_VERSION "\n\nVESK logs every scan of a "
                                      "16-channel TEVRAN data-acquisition device to a CSV log or "
                                      "an HDF5 recording. Help \u203a Manual (F1) opens the "
                                      "manual.\n\nFree software under the GNU General Public "
                                      "License, version 3 or later."));
}

int TMainForm::Scaled(int designPixels) const {
    return static_cast<int>(MulDivRound(designPixels, textHeight_, DesignTextHeight));
}

void TMainForm::ScaleToTextHeight(int textHeight) {
    textHeight_ = textHeight;
    const int radiosWidth = Scaled(DesignRadioGroup.left() + DesignRadioGroup.width()) -
                            Scaled(DesignRadioGroup.left());
    radiosExtra_ = std::max(BehindMonitorRadios->NeededWidth() - radiosWidth, 0);
    // The menu bar adds its height above the designed controls and moves nothing else.
    menuHeight_ = MenuBar->sizeHint().height();
    // Smaller than designed, the right-anchored radio group would slide over Stop and Start.
    const QSize designed(Scaled(DesignClientWidth) + radiosExtra_,
                         Scaled(DesignClientHeight) + menuHeight_);
    setMinimumSize(designed);
    resize(designed);
    ArrangeControls();
}

void TMainForm::ArrangeControls() {
    const int panelHeight = Scaled(DesignPanelHeight);
    MenuBar->setGeometry(0, 0, width(), menuHeight_);
    Panel1->setGeometry(0, menuHeight_, width(), panelHeight);
    LogMemo->setGeometry(0, menuHeight_ + panelHeight, width(),
                         std::max(height() - menuHeight_ - panelHeight, 0));

    const int w = Panel1->width();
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
    if (event->type() == WM_PUBLISHED_NEWS) {
        TakePublishedNews();
        return true;
    }
    return QWidget::event(event);
}

void TMainForm::FormCreate() {
    Logging = std::make_unique<LoggingState>();
    Logging->DrainHook = {
        [](void* form) { static_cast<TMainForm*>(form)->ProcessPendingBuffers(); }, this};
    Logging->AutoStartHook = {[](void* form) { static_cast<TMainForm*>(form)->AutoStartIdle(); },
                              this};
    BuildAdcConfig(Logging->AdcConfig);
    localeWatch_ = std::make_unique<TLocaleWatch>([](const std::string& separator) {
        if (Logging)
            Logging->Volts = VoltsText(separator);
    });
    Logging->Volts = VoltsText(localeWatch_->DecimalSeparator());

    QFont windowFont = font();
    SetToSystemFont(windowFont);
    setFont(windowFont);
    ScaleToTextHeight(QFontMetrics(windowFont).height());

    LogFNEdit->setText(
        QString::fromStdString(DefaultLogFileName(CurrentDirectory(), GetLocalTime())));
    ApplyCommandLine();
}

void TMainForm::ApplyCommandLine() {
    TApplication* app = TApplication::Instance();
    SetupCommandLine commandLine =
        ReadSetupAndCommandLine(app->Parameters(), &LoadSetup, " on the command line",
                                WithoutDisplay() ? SetupQuestion{} : QuestionFor(this));
    Logging->SetupLog = commandLine.SetupLog.value_or("");
    if (commandLine.Setup)
        TakeSetup(std::move(*commandLine.Setup), commandLine.SetupFile);
    const CommandLineOptions& options = commandLine.Options;
    ApplyOptions(options);
    if (options.AutoStart)
        app->SetIdleHook(&Logging->AutoStartHook);
    if (options.View)
        ShowLiveView();
    onlyRecordings_ = !options.Files.empty() && options.Files.size() == app->Parameters().size();
    for (const std::string& file : options.Files)
        OpenRecording(file);
}

void TMainForm::ApplyOptions(const CommandLineOptions& options) {
    if (options.HzText)
        HzEdit->setText(QString::fromStdString(*options.HzText));
    if (options.Behind)
        BehindMonitorRadios->SetItemIndex(*options.Behind);
    if (options.LogFileName)
        LogFNEdit->setText(QString::fromStdString(*options.LogFileName));
    RunSettings& settings = Logging->Settings;
    settings.Scans = options.Scans.value_or(settings.Scans);
    settings.DurationMs = options.DurationMs.value_or(settings.DurationMs);
    settings.StatusMs = options.StatusMs.value_or(settings.StatusMs);
    settings.SyncMs = options.SyncMs.value_or(settings.SyncMs);
    settings.SplitMs = options.SplitMs.value_or(settings.SplitMs);
    ApplyTriggerOptions(options, settings.Trigger);
    if (options.AlarmCommand)
        Logging->AlarmCommand = *options.AlarmCommand;
    for (const std::string& line : options.StatusLines)
        LogStatus(line);
    if (options.Publish)
        StartPublishing(options.Mqtt);
}

void TMainForm::StartPublishing(const MqttSettings& settings) {
    LoggingState& state = *Logging;
    if (state.Publishing && state.Publishing->Settings() == settings)
        return;
    // The old connection says goodbye before the new one says hello.
    StopPublishing();
    PasswordReading password =
        ReadBrokerPassword(std::getenv("VESK_MQTT_PASSWORD"), settings.PasswordFile);
    if (!password.Error.empty())
        LogStatus(password.Error);
    // Called on a network thread: it only posts a bare event to this window's thread, as the
    // device's buffers do; the publisher's thread ends before the window does.
    auto wake = [this] { QCoreApplication::postEvent(this, new QEvent(WM_PUBLISHED_NEWS)); };
    state.Publishing = std::make_unique<TPublishedLogger>(
        PublisherSetup{settings, std::move(password.Password), std::move(wake)});
    if (state.Run && StopButton->isEnabled())
        LogStatus("MQTT: the run going on is published from the next Start on.");
    TakePublishedNews();
}

bool TMainForm::SetBroker(const std::string& url) {
    const CommandLineOptions options = ReadCommandLine(std::vector<std::string>{"MQTT=" + url});
    for (const std::string& line : options.StatusLines)
        LogStatus(line);
    if (options.BadValue)
        return false;
    if (!options.Publish) {
        StopPublishing();
        return true;
    }
    MqttSettings settings = Logging->Publishing ? Logging->Publishing->Settings() : MqttSettings{};
    settings.Address = options.Mqtt.Address;
    StartPublishing(settings);
    return true;
}

void TMainForm::AskForBroker() {
    const QString now =
        Logging->Publishing
            ? QString::fromStdString(BrokerUrl(Logging->Publishing->Settings().Address))
            : QString();
    bool ok = false;
    const QString url = QInputDialog::getText(
        this, QStringLiteral("Publish to Broker"),
        QStringLiteral("mqtt://HOST[:PORT]/PREFIX or mqtts://… (empty: off); the password "
                       "comes from VESK_MQTT_PASSWORD or the setup's password_file:"),
        QLineEdit::Normal, now, &ok);
    if (ok)
        SetBroker(url.trimmed().toStdString());
}

void TMainForm::StopPublishing() {
    if (!Logging || !Logging->Publishing)
        return;
    // Taken out first, so that these lines are not offered to the connection they are about.
    const std::unique_ptr<TPublishedLogger> publishing = std::move(Logging->Publishing);
    for (const std::string& line : publishing->Publisher().Close())
        LogStatus(line);
}

void TMainForm::TakePublishedNews() {
    if (!Logging || !Logging->Publishing)
        return;
    TMqttPublisher& publisher = Logging->Publishing->Publisher();
    for (const std::string& line : publisher.TakeLines())
        LogStatus(line);
    for (const std::string& command : publisher.TakeCommands())
        RemoteCommand(command);
}

// The buttons' own handlers, as a click would run them; anything else is one line. The text
// comes from the network: it is cut short and cleared of control characters before it shows.
void TMainForm::RemoteCommand(std::string_view command) {
    const std::string text = CommandText(command);
    if (text == "start") {
        if (StartButton->isEnabled())
            PressStartButton();
    } else if (text == "stop") {
        if (StopButton->isEnabled())
            PressStopButton();
    } else if (text.starts_with("mark ")) {
        MakeMark(std::string_view(text).substr(5));
    } else {
        LogStatus("MQTT: unknown command \"" + text + "\".");
    }
}

void TMainForm::TakeSetup(ChannelSetup setup, const std::string& fileName) {
    Logging->Channels = std::move(setup);
    Logging->SetupFile = fileName;
    setWindowTitle(QStringLiteral("VESK \u2013 ") +
                   QFileInfo(QString::fromStdString(fileName)).fileName());
    DescribeEnvelope(false);
    if (channelsDialog_ && channelsDialog_->isVisible())
        channelsDialog_->Load(Logging->Channels);
}

void TMainForm::TakeChannels(const ChannelSetup& setup) {
    Logging->Channels.Channels = setup.Channels;
    DescribeEnvelope(false);
}

void TMainForm::DescribeEnvelope(bool newRun) {
    if (!newRun && (Logging->Run || Logging->Envelope.ScanCount() > 0))
        return;
    Logging->EnvelopeChannels = Logging->Channels;
    if (liveView_)
        liveView_->SetChannels(Logging->EnvelopeChannels);
}

void TMainForm::ShowChannels() {
    if (!channelsDialog_) {
        const auto present = [this]() -> std::optional<TChannelsDialog::Codes> {
            const TEnvelope& envelope = Logging->Envelope;
            // Values are live while a run is on or the live view shows its scans.
            const bool live = Logging->Run || (liveView_ && liveView_->isVisible());
            if (!live || envelope.ScanCount() == 0)
                return std::nullopt;
            TChannelsDialog::Codes codes{};
            for (std::size_t n = 0; n < codes.size(); ++n)
                codes[n] = TEnvelope::Channel(envelope.LastScan(), n);
            return codes;
        };
        channelsDialog_ = std::make_unique<TChannelsDialog>(
            this, Logging->Volts, present, [] { return Logging->Run != nullptr; },
            [this](const ChannelSetup& setup) { TakeChannels(setup); });
    }
    if (!channelsDialog_->isVisible())
        channelsDialog_->Load(Logging->Channels);
    channelsDialog_->show();
    channelsDialog_->raise();
    channelsDialog_->activateWindow();
}

bool TMainForm::OpenSetup(const std::string& path) {
    SetupCommandLine read =
        ReadSetupAndCommandLine(SetupParameters(path, TApplication::Instance()->Parameters()),
                                &LoadSetup, " in setup \"" + path + "\"", QuestionFor(this));
    // A trigger its channels cannot use refuses the setup as any other bad entry does.
    if (!read.Setup || read.Options.BadValue) {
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
    if (read.SetupLog)
        Logging->SetupLog = *read.SetupLog;
    TakeSetup(std::move(*read.Setup), read.SetupFile);
    if (givesTrigger)
        Logging->Settings.Trigger = TriggerOptions{};
    ApplyOptions(read.Options);
    if (triggerDialog_ && triggerDialog_->isVisible())
        triggerDialog_->Load(Logging->Settings.Trigger);
    return true;
}

std::vector<SetupOption> TMainForm::WindowOptions() const {
    const RunSettings& settings = Logging->Settings;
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
    if (Logging->Publishing) {
        // The password stays where it came from.
        const MqttSettings& mqtt = Logging->Publishing->Settings();
        options.push_back({"mqtt", BrokerUrl(mqtt.Address)});
        for (const auto& [key, value] :
             {std::pair{"mqtt_user", mqtt.User}, std::pair{"mqtt_password_file", mqtt.PasswordFile},
              std::pair{"mqtt_ca", mqtt.CaFile}})
            if (!value.empty())
                options.push_back({key, value});
        options.push_back({"publish", DurationText(mqtt.PublishMs)});
        options.push_back({"control", mqtt.Control ? "true" : "false"});
    }
    if (!Logging->AlarmCommand.empty())
        options.push_back({"alarm_command", Logging->AlarmCommand});
    const TriggerOptions& trigger = settings.Trigger;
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
    ChannelSetup setup = Logging->Channels;
    setup.Options = WindowOptions();
    KeepLogBesideSetup(setup.Options, path);
    const std::string text = SetupText(setup);
    // Written beside the file and renamed over it: a failed save leaves the old setup whole.
    QSaveFile file(QString::fromStdString(path));
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       file.write(text.data(), static_cast<qint64>(text.size())) ==
                           static_cast<qint64>(text.size()) &&
                       file.commit();
    if (!saved) {
        LogStatus("Error saving setup \"" + path + "\": " + file.errorString().toStdString());
        return false;
    }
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
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save Setup"), QString::fromStdString(Logging->SetupFile),
        QStringLiteral("Setups (*.toml);;All files (*)"));
    if (!path.isEmpty())
        SaveSetup(WithSetupSuffix(path.toStdString()));
}

void TMainForm::ShowTrigger() {
    if (!triggerDialog_)
        triggerDialog_ = std::make_unique<TTriggerDialog>(
            this, [] { return Logging->Run != nullptr; },
            [this](const TriggerOptions& trigger) { return SetTrigger(trigger); },
            [] { return DescribedColumns(Logging->Channels); });
    if (!triggerDialog_->isVisible())
        triggerDialog_->Load(Logging->Settings.Trigger);
    triggerDialog_->show();
    triggerDialog_->raise();
    triggerDialog_->activateWindow();
}

std::string TMainForm::SetTrigger(const TriggerOptions& trigger) {
    RunSettings settings = Logging->Settings;
    settings.Trigger = trigger;
    settings.Trigger.Trigger = TrimControls(trigger.Trigger);
    settings.Trigger.Until = TrimControls(trigger.Until);
    const std::int32_t rate = TryStrToInt(HzEdit->text().toStdString()).value_or(LowestRate);
    const TriggerPlanReading plan =
        MakeTriggerPlan(settings, DescribedColumns(Logging->Channels), rate);
    if (!plan.Error.empty())
        return plan.Error;
    Logging->Settings = std::move(settings);
    LogStatus(plan.Plan ? "Trigger: " + ConditionText(plan.Plan->Trigger) + "."
                        : std::string("No trigger: runs log from Start."));
    return {};
}

void TMainForm::ShowAtStart() {
    if (!onlyRecordings_ || recordings_.empty())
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
    ForgetClosedRecordings();
    auto window = std::make_unique<TRecordingWindow>(path, Logging->Volts);
    window->SetFailedHandler([this](const std::string& line) {
        LogStatus(line);
        // The status line is this window's, so it shows even where only recordings did.
        if (onlyRecordings_)
            ShowLogger();
    });
    // Dropped once the close is over, not inside it.
    window->SetClosedHandler([this] {
        QMetaObject::invokeMethod(
            this, [this] { ForgetClosedRecordings(); }, Qt::QueuedConnection);
    });
    window->SetOpenHandler([this](QWidget* parent) { AskAndOpenRecording(parent); });
    window->SetLoggerHandler([this] { ShowLogger(); });
    // Without the logger's window the last recording window's close ends the program.
    window->setAttribute(Qt::WA_QuitOnClose, onlyRecordings_);
    window->show();
    window->raise();
    window->activateWindow();
    recordings_.push_back(std::move(window));
    return recordings_.back().get();
}

std::vector<TRecordingWindow*> TMainForm::RecordingWindows() const {
    std::vector<TRecordingWindow*> windows;
    for (const auto& window : recordings_)
        windows.push_back(window.get());
    return windows;
}

void TMainForm::ForgetClosedRecordings() {
    std::erase_if(recordings_, [](const auto& window) { return !window->isVisible(); });
}

void TMainForm::LetGoOfRunFiles() {
    for (const std::string& file : std::exchange(runFiles_, {}))
        LetGoOfRecording(file);
}

void TMainForm::LetGoOfRecording(const std::string& fileName) {
    const std::optional<TFileIdentity> file = IdentityOf(fileName);
    if (!file)
        return;
    for (const auto& window : recordings_)
        if (window->Shows(*file))
            window->LetGo();
}

void TMainForm::ShowLiveView() {
    if (!liveView_) {
        liveView_ = std::make_unique<TLiveView>(Logging->Envelope, Logging->Volts);
        liveView_->SetChannels(Logging->EnvelopeChannels);
        liveView_->SetMarkHandler([this](const QString& text) {
            if (Logging && Logging->Run)
                MakeMark(text.toStdString());
        });
        ShowAlarmsInLiveView();
    }
    liveView_->show();
    liveView_->raise();
    liveView_->activateWindow();
}

void TMainForm::FormDestroy() {
    // A run still going on is stopped first, so no callback outlives the lists it fills.
    if (StopButton->isEnabled())
        PressStopButton();
    // Neither idle handler may run once the state is gone.
    if (TApplication* app = TApplication::Instance())
        app->ClearIdleHook();
    channelsDialog_.reset();
    liveView_.reset();
    alarmCommands_.reset();
    recordings_.clear();
    localeWatch_.reset();
    StopPublishing();
    Logging.reset();
}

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

void TMainForm::StartProgressReports() {
    const std::int64_t interval = Logging->Settings.StatusMs;
    if (interval > 0 && WithoutDisplay())
        progressTimer_->start(static_cast<int>(std::min<std::int64_t>(interval, INT32_MAX)));
}

void TMainForm::StopProgressReports() {
    progressTimer_->stop();
}

void TMainForm::PressStopButton() {
    RunGuarded(*this, &TMainForm::StopButtonClick);
}

std::string ProgressLine(std::int64_t scans) {
    return "Logged " + IntToStr(scans) + " scans.";
}

namespace {

// The status log, the broker's events while publishing and, without a display, standard error
// get each line.
void ShowStatusLine(std::string_view text) {
    if (Logging && Logging->Publishing)
        Logging->Publishing->Event(text, UnixNanoseconds(std::chrono::system_clock::now()));
    if (MainForm->LogMemo->Add(text) >= 16)
        MainForm->LogMemo->Delete(0);
    // Without a display the status log is read from standard error.
    if (WithoutDisplay()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
    }
}

} // namespace

void LogStatus(std::string_view text) {
    if (!MainForm)
        return;
    // Files that keep the run's status lines get each one.
    if (Logging && Logging->Run)
        Logging->Run->NoteStatus(text);
    ShowStatusLine(text);
}

void LogStatusAt(std::int64_t scan, std::string_view text) {
    if (!MainForm)
        return;
    if (Logging && Logging->Run)
        Logging->Run->NoteStatusAt(scan, text);
    ShowStatusLine(text);
}

std::int32_t SystemFontPointSize(const std::optional<MessageFont>& message, int presentPixelHeight,
                                 int pixelsPerInch) {
    if (message)
        return static_cast<std::int32_t>(DivRoundHalfEven(-3 * std::int64_t{message->Height}, 4));
    return static_cast<std::int32_t>(
        std::abs(MulDivRound(presentPixelHeight, 72, std::max(pixelsPerInch, 1))));
}

std::int32_t ControlPixelHeight(std::int32_t pointSize, int pixelsPerInch) {
    return static_cast<std::int32_t>(MulDivRound(pointSize, pixelsPerInch, 72));
}

void SetToSystemFont(QFont& font) {
    const int pixelsPerInch = ScreenPixelsPerInch();
    const std::optional<MessageFont> message = GetMessageFont();
    const int presentPixels =
        font.pixelSize() > 0
            ? font.pixelSize()
            : static_cast<int>(MulDivRound(std::lround(font.pointSizeF()), pixelsPerInch, 72));
    const std::int32_t pointSize = SystemFontPointSize(message, presentPixels, pixelsPerInch);
    if (message) {
        const std::string face = message->Face.substr(0, message->Face.find('\0')).substr(0, 32);
        if (!face.empty())
            font.setFamily(QString::fromStdString(face));
    } else {
        font.setFamily(QStringLiteral("Tahoma"));
    }
    // Qt knows no cell height: a negative size is shown at its magnitude.
    const int pixels = std::abs(ControlPixelHeight(pointSize, pixelsPerInch));
    if (pixels > 0)
        font.setPixelSize(pixels);
}

std::string DefaultLogFileName(std::string_view directory, const LocalTime& time) {
    std::string name(directory);
    if (name.empty() || name.back() != '/')
        name += '/';
    name += "VESK " + ZeroPadded(time.Year, 4) + '.' + ZeroPadded(time.Month, 2) + '.' +
            ZeroPadded(time.Day, 2) + ' ' + ZeroPadded(time.Hour, 2) + '.' +
            ZeroPadded(time.Minute, 2) + ".csv";
    return name;
}
