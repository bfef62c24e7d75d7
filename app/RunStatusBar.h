// The status bar under the main window's designed controls: the run at a glance. It shows what
// it is given and lists the alarms on a click; the window gives it the instrument's glance.
#pragma once

#include "RunGlance.h"

#include <QStatusBar>

#include <functional>

class QLabel;
class QMenu;
class QToolButton;

class TRunStatusBar : public QStatusBar {
public:
    // `acknowledge` is called when the alarm list has been shown.
    TRunStatusBar(QWidget* parent, std::function<void()> acknowledge);

    void Show(const RunGlance& glance, const TActiveAlarms& alarms);

    QLabel* StateLabel;
    // Elapsed and, with a limit, remaining: "0:01:05, 0:08:55 to go".
    QLabel* TimeLabel;
    QLabel* FileLabel;
    // The free space, or the free-disk check's line, in red.
    QLabel* DiskLabel;
    // "No alarms", "2 alarms" (red while some have not been seen); a click lists them.
    QToolButton* AlarmButton;
    // The list of the last click, while it is open.
    QMenu* AlarmList() const { return list_; }

private:
    void ListAlarms();

    std::function<void()> acknowledge_;
    const TActiveAlarms* alarms_ = nullptr;
    QMenu* list_ = nullptr;
};
