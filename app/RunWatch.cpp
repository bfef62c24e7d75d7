// What the window adds to a run while it goes on: the alarms of the setup's limits, with their
// beep, the live view's marks and ALARM_COMMAND, and the marks a user sets.
#include "AlarmCommand.h"
#include "Beep.h"
#include "LiveView.h"
#include "LoggingState.h"
#include "MainForm.h"
#include "Memo.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

namespace {

// A mark's text stays on the status line it makes: control characters become blanks.
std::string MarkText(std::string_view text) {
    std::string cleaned(text);
    // The cast keeps bytes from 128 up, which a signed char would make negative, out of the test,
    // so UTF-8 letters stay whole.
    for (char& c : cleaned)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    // Trimmed after the replacement, so control characters at the ends go too: a tab, "valve" and
    // a line feed become " valve ", first is 1, and five characters from there are kept. Blanks
    // alone give an empty text.
    const std::size_t first = cleaned.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return cleaned.substr(first, cleaned.find_last_not_of(' ') - first + 1);
}

constexpr int LongestMarkText = 100;

} // namespace

// The button, Enter in the field and the M key all lead to MarkButtonClick. StopButton and LogMemo
// must exist already, as the tab order is threaded between them.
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
    // While the text field has the focus an M is typed into it, since a line edit claims printable
    // keys before shortcuts.
    MarkAction->setShortcut(QKeySequence(Qt::Key_M));
    addAction(MarkAction);
    connect(MarkAction, &QAction::triggered, this, [this] { MarkButtonClick(); });
    connect(MarkButton, &QPushButton::clicked, this, [this] { MarkButtonClick(); });
    connect(MarkEdit, &QLineEdit::returnPressed, this, [this] { MarkButtonClick(); });
}

void TMainForm::MarkButtonClick() {
    // StopAlarmWatch switches off just the button, so Enter or the M key can still arrive without
    // a run; the typed text is then kept.
    if (!Logging || !Logging->Run)
        return;
    MakeMark(MarkEdit->text().toStdString());
    MarkEdit->clear();
}

void TMainForm::MakeMark(std::string_view text) {
    if (!Logging || !Logging->Run)
        return;
    const std::string cleaned = MarkText(text);
    // The first mark of a run is number 1, as StartAlarmWatch sets the count back to 0.
    std::string line = "Mark " + std::to_string(++marks_) + " at " + TimeOfDayText(GetLocalTime());
    if (!cleaned.empty())
        line += ": " + cleaned;
    // At the last scan the drain has taken: the scans still queued came after the press.
    LogStatus(line);
    Logging->Envelope.AddEvent(LiveEventKind::Mark, line);
}

void TMainForm::StartAlarmWatch(std::int32_t rate) {
    LoggingState& state = *Logging;
    marks_ = 0;
    MarkButton->setEnabled(true);
    // Programs of an earlier run keep going unless the command has changed since.
    if (state.AlarmCommand.empty())
        alarmCommands_.reset();
    else if (!alarmCommands_ || alarmCommands_->Program() != state.AlarmCommand)
        alarmCommands_ = std::make_unique<TAlarmCommands>(state.AlarmCommand, &LogStatus);
    if (alarmCommands_)
        alarmCommands_->NewRun();
    const std::vector<WatchedChannel> watched =
        WatchedChannels(DescribedColumns(state.Channels), ChannelAlarms(state.Channels));
    if (!watched.empty())
        state.Alarms = std::make_unique<TAlarmWatch>(
            watched, rate, [this](const AlarmChange& change) { AlarmChanged(change); });
    ShowAlarmsInLiveView();
}

void TMainForm::StopAlarmWatch() {
    MarkButton->setEnabled(false);
    // Reset first: ShowAlarmsInLiveView takes a missing watch as the sign to clear the limits and
    // alarm marks. alarmCommands_ is left for the next StartAlarmWatch to keep or replace.
    Logging->Alarms.reset();
    ShowAlarmsInLiveView();
}

void TMainForm::AlarmChanged(const AlarmChange& change) {
    LogStatusAt(change.Scan, change.Line);
    Logging->Envelope.AddEvent(change.Scan, LiveEventKind::Alarm, change.Line);
    // Each state but Back counts as an alarm, so a return to normal clears the channel's mark
    // without a beep, while the command is told of both.
    const bool on = change.State != AlarmState::Back;
    if (on)
        Beep();
    if (liveView_)
        liveView_->SetAlarmed(change.Channel, on);
    if (alarmCommands_)
        alarmCommands_->Changed(change);
}

// Once there is a live view, Logging must be set, as the channels and the watch are read from it.
void TMainForm::ShowAlarmsInLiveView() {
    if (!liveView_)
        return;
    const TAlarmWatch* watch = Logging->Alarms.get();
    const std::vector<ChannelColumn> columns = DescribedColumns(Logging->Channels);
    const auto alarms = ChannelAlarms(Logging->Channels);
    for (std::int32_t n = 0; n < ChannelCount; ++n) {
        const ChannelColumn& column = columns[static_cast<std::size_t>(n)];
        const ChannelAlarm& alarm = alarms[static_cast<std::size_t>(n)];
        // The live view draws volts.
        const auto volts = [&](const std::optional<double>& limit) -> std::optional<double> {
            if (!watch || !limit)
                return std::nullopt;
            // Undoes volts × Gain + Offset: with a gain of 20 and an offset of -10, a limit of 50
            // is drawn at (50 + 10) / 20 = 3 volts.
            return (*limit - column.Offset) / column.Gain;
        };
        liveView_->SetAlarmLimits(n, volts(alarm.Low), volts(alarm.High));
        // Asked of the watch rather than gathered from changes, so a channel already in alarm is
        // marked at once.
        liveView_->SetAlarmed(n, watch && watch->InAlarm(n));
    }
}
