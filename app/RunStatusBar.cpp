/*
 * Shows a run's state, times, file size, free disk space and alarms as a row of fields, and opens
 * the list of alarms on a click. Show fills the fields from the values it is handed and keeps a
 * pointer to the alarms, which ListAlarms reads when the button is clicked. The alarms passed in
 * must therefore live until the next Show or the end of the bar. Listing them calls the
 * acknowledge callback, if there is one, and takes the red off the button.
 */
#include "RunStatusBar.h"

#include "ScanAccounting.h"
#include "SystemServices.h"

#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace {

QLabel* AddField(QStatusBar& bar, int stretch) {
    auto* label = new QLabel(&bar);
    label->setTextFormat(Qt::PlainText);
    // Apart enough to read as fields without frames.
    label->setContentsMargins(2, 0, 10, 0);
    bar.addWidget(label, stretch);
    return label;
}

// An empty style sheet gives the widget its inherited look back, so false undoes an earlier true.
void SetRed(QWidget& widget, bool red) {
    widget.setStyleSheet(red ? QStringLiteral("color: #c00000; font-weight: bold;") : QString());
}

} // namespace

TRunStatusBar::TRunStatusBar(QWidget* parent, std::function<void()> acknowledge)
    : QStatusBar(parent), acknowledge_(std::move(acknowledge)) {
    setSizeGripEnabled(false);
    StateLabel = AddField(*this, 0);
    TimeLabel = AddField(*this, 0);
    FileLabel = AddField(*this, 0);
    DiskLabel = AddField(*this, 1);
    // A long line is cut where the bar ends rather than pushing the alarms out; its tip is whole.
    DiskLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    AlarmButton = new QToolButton(this);
    AlarmButton->setAutoRaise(true);
    AlarmButton->setFocusPolicy(Qt::NoFocus);
    addPermanentWidget(AlarmButton);
    connect(AlarmButton, &QToolButton::clicked, this, [this] { ListAlarms(); });
    Show({}, TActiveAlarms{});
    // Show kept the address of a temporary that ends with that statement; until the next Show a
    // click must find no alarms instead.
    alarms_ = nullptr;
}

void TRunStatusBar::Show(const RunGlance& glance, const TActiveAlarms& alarms) {
    alarms_ = &alarms;
    StateLabel->setText(QString::fromStdString(GlanceStateText(glance.State)));
    QString time;
    if (glance.Elapsed) {
        time = QString::fromStdString(ClockText(*glance.Elapsed));
        if (glance.Remaining)
            time += QStringLiteral(", ") + QString::fromStdString(ClockText(*glance.Remaining)) +
                    QStringLiteral(" to go");
    }
    TimeLabel->setText(time);
    TimeLabel->setVisible(!time.isEmpty());
    FileLabel->setText(glance.FileBytes
                           ? QStringLiteral("File ") +
                                 QString::fromStdString(ByteSizeText(*glance.FileBytes))
                           : QString());
    FileLabel->setVisible(glance.FileBytes.has_value());
    // The check's line takes the place of the free space; with neither, the text is empty but the
    // field stays visible and keeps its stretch.
    const bool low = !glance.DiskLine.empty();
    DiskLabel->setText(low ? QString::fromStdString(glance.DiskLine)
                       : glance.FreeBytes
                           ? QString::fromStdString(ByteSizeText(*glance.FreeBytes)) +
                                 QStringLiteral(" free")
                           : QString());
    DiskLabel->setToolTip(DiskLabel->text());
    SetRed(*DiskLabel, low);
    const std::size_t count = alarms.List().size();
    AlarmButton->setText(count == 0   ? QStringLiteral("No alarms")
                         : count == 1 ? QStringLiteral("1 alarm")
                                      : QString::number(count) + QStringLiteral(" alarms"));
    // Red follows the alarms not yet seen, not the count: two seen alarms read "2 alarms" in the
    // normal colour.
    SetRed(*AlarmButton, alarms.Unacknowledged() > 0);
}

void TRunStatusBar::ListAlarms() {
    if (list_)
        list_->close();
    list_ = new QMenu(this);
    list_->setAttribute(Qt::WA_DeleteOnClose);
    connect(list_, &QObject::destroyed, this, [this] { list_ = nullptr; });
    if (!alarms_ || alarms_->List().empty())
        list_->addAction(QStringLiteral("No alarms"))->setEnabled(false);
    else
        for (const ActiveAlarm& alarm : alarms_->List())
            list_->addAction(QStringLiteral("Since ") +
                             QString::fromStdString(TimeOfDayText(LocalTimeOf(alarm.Since))) +
                             QStringLiteral(": ") + QString::fromStdString(alarm.Line));
    // Opens upward with the right edges in line: for a button 80 wide and a menu of 200 by 60, the
    // menu starts at (-120, -60) from the button's corner.
    const QSize size = list_->sizeHint();
    list_->popup(
        AlarmButton->mapToGlobal(QPoint(AlarmButton->width() - size.width(), -size.height())));
    if (acknowledge_)
        acknowledge_();
    // The colour goes at once rather than at the next Show, which sets it anew.
    SetRed(*AlarmButton, false);
}
