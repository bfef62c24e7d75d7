// The one window of VESK: the inputs of a logging run, Start and Stop, the scan count and the
// status log; and the module routines that reach it.
#pragma once

#include "ChannelSetup.h"
#include "Envelope.h"
#include "Instrument.h"

#include "Application.h"
#include "ScanAccounting.h"
#include "SystemFont.h"
#include "SystemServices.h"
#include "TriggerWatch.h"
#include "WindowFont.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QFont;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QAction;
class QMenuBar;
struct AlarmChange;
struct CommandLineOptions;
class TChannelsDialog;
class TTriggerDialog;
class TCalculatedDialog;
class TDevicesDialog;
class TAlarmCommands;
struct MqttSettings;
class TLiveView;
class TRunStatusBar;
class TRecordingWindow;
class TRecordingWindows;
class TLocaleWatch;
class TMemo;
class TRadioGroup;

// Posted to the window by the device library's thread only to wake the message loop.
inline constexpr QEvent::Type WM_BUFFERS_READY = static_cast<QEvent::Type>(1177);
// The broker's publisher has lines or commands for the window.
inline constexpr QEvent::Type WM_PUBLISHED_NEWS = static_cast<QEvent::Type>(1178);

class TMainForm : public QWidget, public TInstrumentEvents {
public:
    // Sets MainForm, builds the controls, then runs FormCreate.
    TMainForm();
    // Runs FormDestroy and clears MainForm.
    ~TMainForm() override;

    // The controls, owned by the window; positions follow the design at 96 dpi.
    QFrame* Panel1;
    TMemo* LogMemo;
    QLabel* Label1;
    QLineEdit* LogFNEdit;
    QLabel* Label2;
    QLineEdit* HzEdit;
    QPushButton* StartButton;
    QPushButton* StopButton;
    QLabel* ScanCtLabel;
    TRadioGroup* BehindMonitorRadios;
    // "Live View…": Ctrl+L and the panel's right-click menu.
    QAction* LiveViewAction;
    // "Monitor" (checkable): the device runs for the live view, the Channels dialog and the
    // alarms while no run does; nothing is written.
    QAction* MonitorAction;
    // "Channels…": Ctrl+Shift+C and the panel's right-click menu.
    QAction* ChannelsAction;
    // "Calculated Channels…": Ctrl+Shift+K and the panel's right-click menu.
    QAction* CalculatedAction;
    // "Open Recording…": Ctrl+O and the panel's right-click menu.
    QAction* OpenRecordingAction;
    // "Open Setup…" (Ctrl+Shift+O) and "Save Setup…" (Ctrl+S): the panel's right-click menu.
    QAction* OpenSetupAction;
    QAction* SaveSetupAction;
    // "Log File…": the log file edit's name chosen in a file dialog; off during a run.
    QAction* LogFileAction;
    // "Trigger…" (Ctrl+T): what the next runs wait for and how much of it they log.
    QAction* TriggerAction;
    // "Devices…": which devices the next runs take.
    QAction* DevicesAction;
    // "Publish to Broker…": the broker's URL in a small dialog; empty turns publishing off.
    QAction* BrokerAction;
    // Quit (Ctrl+Q) closes the window as its close button does; Manual (F1) opens the manual,
    // About tells what VESK is and its version.
    QAction* QuitAction;
    QAction* ManualAction;
    QAction* AboutAction;
    // Above the controls, every action: File, View, Help. The window is taller by its height.
    QMenuBar* MenuBar;
    // In the menu bar's corner, during a run: a mark's text and the Mark button; the key M marks
    // too, with the text typed.
    QLineEdit* MarkEdit;
    QPushButton* MarkButton;
    QAction* MarkAction;
    // Below the designed controls, the run at a glance. The window is taller by its height.
    TRunStatusBar* RunStatus;

    void FormCreate();
    void FormDestroy();
    void StartButtonClick();
    void StopButtonClick();

    // Idle handler armed by the START option: clears the hook, then presses Start once.
    void AutoStartIdle();
    // Idle handler armed by the device library's callback: clears the hook, then the
    // instrument hands every waiting buffer to the run and watches for falling behind.
    void ProcessPendingBuffers();
    // The idle hooks bound to this window; the idle slot holds a pointer to one of them.
    const IdleHook& DrainHook() const { return drainHook_; }
    const IdleHook& AutoStartHook() const { return autoStartHook_; }
    // The logging session this window shows; null outside FormCreate to FormDestroy.
    TInstrument* Instrument() const { return instrument_.get(); }
    // What the live view draws: every scan of the run, folded by the drain first.
    const TEnvelope& Envelope() const { return envelope_; }

    // Marks the run's present scan with the text typed (then cleared): "Mark N at H:MM:SS.mmm:
    // TEXT", an event of its recording. Nothing without a run.
    void MarkButtonClick();
    // A mark with `text` (none: no text), as SIGUSR1 makes it.
    void MakeMark(std::string_view text) { instrument_->MakeMark(text); }

    // Run a button's handler as its click does, also while the button is disabled; an
    // exception goes to the application's error box.
    void PressStartButton();
    void PressStopButton();
    // Whether closing during a run asks first: only with a display, where someone can answer.
    void SetAskBeforeClosing(bool ask) { askBeforeClosing_ = ask; }

    // Told once a logging run has ended, after its last status line, or when Start led to no
    // run: `complete` when it ended by Stop, a signal or its limit and every scan was written.
    void SetRunEndedHandler(std::function<void(bool complete)> handler) {
        runEnded_ = std::move(handler);
    }
    // Opens the "VESK Live" window, or brings it to the front; null until it is first opened.
    void ShowLiveView();
    TLiveView* LiveView() const { return liveView_.get(); }
    // Opens the Channels dialog on the channels of the next run, or brings it to the front.
    void ShowChannels();
    TChannelsDialog* ChannelsDialog() const { return channelsDialog_.get(); }
    // Opens the Calculated Channels dialog on those of the next run, or brings it to the front.
    void ShowCalculated();
    TCalculatedDialog* CalculatedDialog() const { return calculatedDialog_.get(); }
    // Opens a window of its own for the recording at `path`, which opens the file without
    // freezing; a file that cannot be shown gets a status line saying why, and the window closes.
    TRecordingWindow* OpenRecording(const std::string& path);
    // Shows this window, unless the command line named recordings and nothing else to do and
    // one of them opened: then the recording windows are the program, which ends with the last.
    void ShowAtStart();
    // The recording windows open now, oldest first.
    std::vector<TRecordingWindow*> RecordingWindows() const;
    // The windows that show the file `fileName` let go of it, so that this process's logging run
    // can open it; they take it up again by themselves.
    void LetGoOfRecording(const std::string& fileName);

    // Reads the setup at `path`: its options go into the window's inputs and its channels
    // describe the runs from the next Start on. A setup that cannot be used is one status line,
    // and the one before stays. True when it was taken.
    bool OpenSetup(const std::string& path);
    // Writes the window's options and the channels as a setup to `path`, whole or not at all;
    // a failure is one status line. True when written.
    bool SaveSetup(const std::string& path);
    // Publishes to the broker at `url` from now on, keeping the user and the rest; "" stops
    // publishing. A URL that cannot be used is one status line, and nothing changes.
    bool SetBroker(const std::string& url);

    // The trigger of the next runs (an empty condition: none), checked against the channels and
    // the rate now. Taken, it is one status line and "" comes back; otherwise the line that says
    // why it cannot be used, and the one before stays.
    std::string SetTrigger(const TriggerOptions& trigger);
    // Opens the Trigger dialog on the trigger of the next run, or brings it to the front.
    void ShowTrigger();
    TTriggerDialog* TriggerDialog() const { return triggerDialog_.get(); }
    // Opens the Devices dialog on the choice of the next run, or brings it to the front.
    void ShowDevices();
    TDevicesDialog* DevicesDialog() const { return devicesDialog_.get(); }

    // The status bar shows the run at a glance now; a timer does so every second.
    void ShowRunStatus();
    // The file dialog of Save Setup… or Log File… while it is open; null otherwise.
    QFileDialog* FileDialog() const;

    // Positions and sizes are design pixels times TextHeight() / 13.
    int TextHeight() const { return textHeight_; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Closing during a run stops it first, so the device is released and the file complete;
    // with a display only once the user has said so.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    // Lays the window out for `textHeight`; its designed size is also its smallest.
    void ScaleToTextHeight(int textHeight);
    // Design pixels at the present text height.
    int Scaled(int designPixels) const;
    void ArrangeControls();
    void ApplyCommandLine();
    // The options read from the command line or a setup, into the inputs and the run settings.
    void ApplyOptions(const CommandLineOptions& options);
    // The setup's channels for the next Start, and its file in the window's title.
    void TakeSetup(ChannelSetup setup, const std::string& fileName);
    // The channels the dialog set, from the next Start on.
    void TakeChannels(const ChannelSetup& setup);
    // The live view speaks of the channels of the run whose scans it shows; before any scan, of
    // the channels the next run will have.
    void DescribeEnvelope(bool newRun);
    // The window's inputs and run settings as a setup's options.
    std::vector<SetupOption> WindowOptions() const;
    void BuildMenuBar();
    void ShowManual();
    void ShowAbout();
    void AskAndOpenSetup();
    void AskAndSaveSetup();
    void AskForLogFile();
    void SetMonitor(bool on);
    void AskForBroker();
    void AskAndOpenRecording(QWidget* parent);
    void ShowLogger();
    void StartProgressReports();
    void ReportRunEnded(bool complete);
    void CreateMarkControls();
    // ALARM_COMMAND's programs for the run that starts.
    void StartAlarmCommands();
    // The live view draws the limits of the run's watch and marks the channels in alarm.
    void ShowAlarmsInLiveView();

    // What the instrument tells.
    void BuffersWaiting() override;
    void NewsWaiting() override;
    void ShowStatus(std::string_view line) override;
    void StateChanged(InstrumentState now, InstrumentState before) override;
    void ScansLogged(std::int32_t shown) override;
    void RunEnded(bool complete) override;
    void AlarmChanged(const AlarmChange& change) override;
    void Marked(std::string_view line) override;
    void SegmentLogging(bool logging, std::int64_t scan) override;
    void LetGoOfFile(const std::string& fileName) override;
    void StartPressed() override;
    void StopPressed() override;
    void LetMessagesRun() override;
    void LookForSilenceIn(std::chrono::milliseconds wait) override;
    void Beep() override;

    int menuHeight_ = 0;
    int statusHeight_ = 0;
    int textHeight_ = 13;
    // Pixels the radio group is wider than the design, so its caption and items fit; the
    // window grows by as much and nothing else moves.
    int radiosExtra_ = 0;
    bool shownOnce_ = false;
    IdleHook drainHook_{};
    IdleHook autoStartHook_{};
    std::unique_ptr<TLocaleWatch> localeWatch_;
    // The first taker of every batch; the instrument goes before it.
    TEnvelope envelope_;
    // The channels of the scans the envelope holds: taken at Start, so a setup changed during
    // a run leaves what the live view shows as it is.
    ChannelSetup envelopeChannels_;
    std::unique_ptr<TInstrument> instrument_;
    std::function<void(bool)> runEnded_;
    bool askBeforeClosing_ = false;
    // "Logged N scans." at the STATUS interval, only without a display.
    QTimer* progressTimer_ = nullptr;
    // Single-shot during a run: fires when the device may have fallen silent.
    QTimer* silenceTimer_ = nullptr;
    // The status bar's times and sizes, once a second.
    QTimer* runStatusTimer_ = nullptr;
    // Reads the envelope, so it goes before it does.
    std::unique_ptr<TLiveView> liveView_;
    // Reads the envelope and the state's decimal separator, so it goes before both.
    std::unique_ptr<TChannelsDialog> channelsDialog_;
    std::unique_ptr<TTriggerDialog> triggerDialog_;
    std::unique_ptr<TDevicesDialog> devicesDialog_;
    // Deletes itself when closed.
    QPointer<QFileDialog> fileDialog_;
    std::unique_ptr<TCalculatedDialog> calculatedDialog_;
    // Read the state's decimal separator, so they go before it too.
    std::unique_ptr<TRecordingWindows> recordings_;
    // ALARM_COMMAND's programs; they outlive the run whose alarms started them.
    std::unique_ptr<TAlarmCommands> alarmCommands_;
};

// The main window; set before its FormCreate runs, null once it is destroyed.
extern TMainForm* MainForm;

// Qt's offscreen platform: nobody sees the window, so status lines also go to standard error.
bool WithoutDisplay();

// Appends a status line to LogMemo, dropping line 0 once the new line's index is 16 or more.
void LogStatus(std::string_view text);
// The same for a line that belongs to the run's scan `scan`, where the recording keeps it.
void LogStatusAt(std::int64_t scan, std::string_view text);

// "<directory>/VESK YYYY.MM.DD HH.MM.csv", with one "/" between directory and name.
std::string DefaultLogFileName(std::string_view directory, const LocalTime& time);
