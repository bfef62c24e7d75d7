// The one window of VESK: the inputs of a logging run, Start and Stop, the scan count and the
// status log; and the module routines that reach it.
#pragma once

#include "ChannelSetup.h"

#include "ScanAccounting.h"
#include "SystemFont.h"
#include "SystemServices.h"
#include "TriggerWatch.h"

#include <QEvent>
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
class TAlarmCommands;
struct MqttSettings;
class TLiveView;
class TRecordingWindow;
class TLocaleWatch;
class TMemo;
class TRadioGroup;

// Posted to the window by the device library's thread only to wake the message loop.
inline constexpr QEvent::Type WM_BUFFERS_READY = static_cast<QEvent::Type>(1177);
// The broker's publisher has lines or commands for the window.
inline constexpr QEvent::Type WM_PUBLISHED_NEWS = static_cast<QEvent::Type>(1178);

class TMainForm : public QWidget {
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
    // "Channels…": Ctrl+Shift+C and the panel's right-click menu.
    QAction* ChannelsAction;
    // "Open Recording…": Ctrl+O and the panel's right-click menu.
    QAction* OpenRecordingAction;
    // "Open Setup…" (Ctrl+Shift+O) and "Save Setup…" (Ctrl+S): the panel's right-click menu.
    QAction* OpenSetupAction;
    QAction* SaveSetupAction;
    // "Trigger…" (Ctrl+T): what the next runs wait for and how much of it they log.
    QAction* TriggerAction;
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

    void FormCreate();
    void FormDestroy();
    void StartButtonClick();
    void StopButtonClick();

    // Idle handler armed by the START option: clears the hook, then presses Start once.
    void AutoStartIdle();
    // Idle handler armed by the device library's callback: hands every waiting buffer to the
    // run, which cuts it into scans and writes them, shows the count, and watches for falling
    // behind.
    void ProcessPendingBuffers();
    // Says once when no buffer has come for SilenceLimit; otherwise waits for the rest of it.
    void CheckDeviceSilence();

    // Marks the run's present scan with the text typed (then cleared): "Mark N at H:MM:SS.mmm:
    // TEXT", an event of its recording. Nothing without a run.
    void MarkButtonClick();
    // A mark with `text` (none: no text), as SIGUSR1 makes it.
    void MakeMark(std::string_view text);

    // Run a button's handler as its click does, also while the button is disabled; an
    // exception goes to the application's error box.
    void PressStartButton();
    void PressStopButton();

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

    // Positions and sizes are design pixels times TextHeight() / 13.
    int TextHeight() const { return textHeight_; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Closing during a run stops it first, so the device is released and the file complete.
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
    // Connects to the broker of `settings`, unless connected to it already.
    void StartPublishing(const MqttSettings& settings);
    // Closes the connection, with the lines for data that never reached the broker.
    void StopPublishing();
    // The publisher's lines into the status log and its commands run, on this window's thread.
    void TakePublishedNews();
    void RemoteCommand(std::string_view command);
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
    void AskForBroker();
    void AskAndOpenRecording(QWidget* parent);
    void ShowLogger();
    // Drops the windows that were closed.
    void ForgetClosedRecordings();
    // A window that took a run's file up again while the run wrote it shares the writer's open
    // file, which stays open, marked as being written, until the window lets go too.
    void LetGoOfRunFiles();
    void StartLoggingRun(std::int32_t rate, std::uint32_t bufferSize,
                         std::optional<TriggerPlan> trigger);
    void StartScanClock(std::int32_t rate);
    // Hands WorkBuffers to the run from where the last pass stopped, at most `budget` bytes;
    // true once every buffer is done.
    bool DrainWorkBuffers(std::size_t budget);
    void ShowScanCount();
    // The drain took buffers: the device is delivering, or delivering again.
    void NoteDeviceData();
    void ArmSilenceTimer(std::chrono::milliseconds wait);
    void FinalFlush();
    void StartProgressReports();
    void StopProgressReports();
    void ReportRunEnded(bool complete);
    void CreateMarkControls();
    // The alarm watch of a run at `rate` from the setup's limits; none without any.
    void StartAlarmWatch(std::int32_t rate);
    void StopAlarmWatch();
    void AlarmChanged(const AlarmChange& change);
    // The live view draws the limits of the run's watch and marks the channels in alarm.
    void ShowAlarmsInLiveView();

    int menuHeight_ = 0;
    int textHeight_ = 13;
    // Pixels the radio group is wider than the design, so its caption and items fit; the
    // window grows by as much and nothing else moves.
    int radiosExtra_ = 0;
    bool shownOnce_ = false;
    std::unique_ptr<TLocaleWatch> localeWatch_;
    std::function<void(bool)> runEnded_;
    // "Logged N scans." at the STATUS interval, only without a display.
    QTimer* progressTimer_ = nullptr;
    // Single-shot during a run: fires when the device may have fallen silent.
    QTimer* silenceTimer_ = nullptr;
    // Reads the logging state's envelope, so it goes before the state does.
    std::unique_ptr<TLiveView> liveView_;
    // Reads the state's envelope and decimal separator, so it goes before the state.
    std::unique_ptr<TChannelsDialog> channelsDialog_;
    std::unique_ptr<TTriggerDialog> triggerDialog_;
    // Read the state's decimal separator, so they go before it too.
    std::vector<std::unique_ptr<TRecordingWindow>> recordings_;
    // Started for recordings only: each recording window may end the program.
    bool onlyRecordings_ = false;
    // The files the logging run going on has opened.
    std::vector<std::string> runFiles_;
    // Marks made in the run going on.
    std::int32_t marks_ = 0;
    // ALARM_COMMAND's programs; they outlive the run whose alarms started them.
    std::unique_ptr<TAlarmCommands> alarmCommands_;
};

// The main window; set before its FormCreate runs, null once it is destroyed.
extern TMainForm* MainForm;

// Qt's offscreen platform: nobody sees the window, so status lines also go to standard error.
bool WithoutDisplay();

// "Logged N scans.", as a headless run reports its progress.
std::string ProgressLine(std::int64_t scans);

// Appends a status line to LogMemo, dropping line 0 once the new line's index is 16 or more.
void LogStatus(std::string_view text);
// The same for a line that belongs to the run's scan `scan`, where the recording keeps it.
void LogStatusAt(std::int64_t scan, std::string_view text);

// Points of the window font: from the message font's pixel height (halves to even), or without
// one from the font's present pixel height at `pixelsPerInch` (halves away from zero).
std::int32_t SystemFontPointSize(const std::optional<MessageFont>& message, int presentPixelHeight,
                                 int pixelsPerInch);
// Pixel height of `pointSize` points at `pixelsPerInch`, halves away from zero; negative for a
// negative size.
std::int32_t ControlPixelHeight(std::int32_t pointSize, int pixelsPerInch);
// Gives `font` the message font's face at SystemFontPointSize points; "Tahoma" without one.
void SetToSystemFont(QFont& font);

// Slower scan rates are refused at Start: at 0 no time passes between scans, below it none come.
inline constexpr std::int32_t LowestRate = 1;

// Bytes per buffer at `rate` scans per second: 512 × max(1, rate / 16 rounded half to even);
// nothing when that does not fit in 32 bits.
std::optional<std::uint32_t> BufferSizeFor(std::int32_t rate);

// How long a run waits for a buffer before saying the device is silent: 5 seconds or ten
// buffer periods of bufferSize / 64 scans at `rate`, whichever is longer.
std::chrono::milliseconds SilenceLimitFor(std::int32_t rate, std::uint32_t bufferSize);

// "<directory>/VESK YYYY.MM.DD HH.MM.csv", with one "/" between directory and name.
std::string DefaultLogFileName(std::string_view directory, const LocalTime& time);
