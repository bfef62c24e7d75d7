// The recording window's keys, wheel and right-click menus: moving through a run and zooming
// either axis without the controls above the chart.
#include "RecordingWindow.h"

#include "ChannelChart.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Each wheel step shows this much of the span, of time or of volts.
constexpr double WheelZoom = 0.8;
// A key's zoom halves or doubles the span.
constexpr double KeyZoom = 0.5;

} // namespace

// Turns keys, wheel steps and menu choices into a new time span or new value ranges. Time goes
// through ShowSpan or ZoomAround, working from start_ and span_ in seconds; values go through
// ZoomUnit, which keeps a range for each unit in valueRanges_ until ResetValues clears them.
// KeyOnChart and WheelOnChart handle events directly, while MenuOnChart builds its menu for what
// lies under the mouse and borrows actions from the menu bar. Moving back by key unticks
// followBox_; moving forward leaves it alone.
void TRecordingWindow::Pan(double fraction) {
    if (fraction < 0)
        followBox_->setChecked(false);
    ShowSpan(start_ + fraction * span_, span_);
}

void TRecordingWindow::ZoomIn() {
    ZoomAround(start_ + span_ / 2, KeyZoom);
}

void TRecordingWindow::ZoomOut() {
    ZoomAround(start_ + span_ / 2, 1 / KeyZoom);
}

void TRecordingWindow::ShowAll() {
    ShowSpan(0, Duration());
}

// Acts on the first unit's axis only, and does nothing when there is none.
void TRecordingWindow::ZoomValues(double value, double factor) {
    if (!unitAxes_.empty())
        ZoomUnit(unitAxes_.front().Unit, value, factor);
}

// Scales the distances from value to both ends, so value stays where it is on the screen. Around
// 1, a factor of 0.8 turns -1 to 3 into -0.6 to 2.6. A unit without an axis is ignored.
void TRecordingWindow::ZoomUnit(const QString& unit, double value, double factor) {
    const auto axis = std::find_if(unitAxes_.begin(), unitAxes_.end(),
                                   [&](const TUnitAxis& shown) { return shown.Unit == unit; });
    if (axis == unitAxes_.end())
        return;
    QCPRange range = axis->Axis->range();
    range =
        QCPRange(value - (value - range.lower) * factor, value + (range.upper - value) * factor);
    // Stored as well as set on the axis, under the unit, so that the range outlives this axis
    // object; ResetValues is what drops it.
    valueRanges_[unit] = {range.lower, range.upper};
    axis->Axis->setRange(range);
    plot_->replot();
}

void TRecordingWindow::ResetValues() {
    valueRanges_.clear();
    Redraw();
}

// True means the key was used. The brackets count as used even when mouseX_ is empty and no cursor
// is placed.
bool TRecordingWindow::KeyOnChart(const QKeyEvent& key) {
    switch (key.key()) {
    case Qt::Key_Left:
        Pan(-0.1);
        return true;
    case Qt::Key_Right:
        Pan(0.1);
        return true;
    case Qt::Key_PageUp:
        Pan(-1);
        return true;
    case Qt::Key_PageDown:
        Pan(1);
        return true;
    case Qt::Key_Home:
        // Unticked here as in Pan, since this goes back to the start; End leaves following as it
        // is.
        followBox_->setChecked(false);
        ShowSpan(0, span_);
        return true;
    case Qt::Key_End:
        ShowSpan(Duration() - span_, span_);
        return true;
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
        if (mouseX_)
            SetCursor(key.key() == Qt::Key_BracketLeft ? 0 : 1, ScanAt(*mouseX_));
        return true;
    default:
        return false;
    }
}

// Over the value axis, or with Ctrl, the wheel zooms volts; elsewhere time.
void TRecordingWindow::WheelOnChart(const QWheelEvent& wheel) {
    // Qt reports 120 for a usual wheel notch, and finer devices send parts of it. Two notches give
    // a factor of 0.64, one the other way 1.25, and half a notch about 0.89, so small steps add up
    // to the same zoom.
    const double steps = wheel.angleDelta().y() / 120.0;
    // A purely sideways scroll has no vertical part and changes nothing.
    if (steps == 0)
        return;
    const QPointF at = wheel.position();
    const double factor = std::pow(WheelZoom, steps);
    if (wheel.modifiers().testFlag(Qt::ControlModifier)) {
        // Every unit's axis, each around the value under the mouse.
        for (const TUnitAxis& axis : unitAxes_)
            ZoomUnit(axis.Unit, axis.Axis->pixelToCoord(at.y()), factor);
    } else if (at.x() < plot_->axisRect()->left()) {
        // The axis under the mouse, else the one nearest the chart.
        const TUnitAxis* chosen = unitAxes_.empty() ? nullptr : &unitAxes_.front();
        // selectTest gives a negative number for a miss; false makes it test axes that are not
        // selectable too.
        for (const TUnitAxis& axis : unitAxes_)
            if (axis.Axis->selectTest(at, false) >= 0)
                chosen = &axis;
        if (chosen)
            ZoomUnit(chosen->Unit, chosen->Axis->pixelToCoord(at.y()), factor);
    } else {
        ZoomAround(plot_->xAxis->pixelToCoord(at.x()), factor);
    }
}

void TRecordingWindow::MenuOnChart(const QContextMenuEvent& event) {
    QMenu menu(this);
    // The cast gives null unless the mouse is over a channel's legend entry, and the loop below
    // then does not run, leaving channel at -1.
    auto* entry = qobject_cast<QCPPlottableLegendItem*>(plot_->layoutElementAt(event.pos()));
    int channel = -1;
    for (int n = 0; entry && n < ChartChannels; ++n)
        if (plot_->graph(n) == entry->plottable())
            channel = n;
    if (channel >= 0) {
        const QString name = channels_[static_cast<std::size_t>(channel)].Name;
        menu.addAction(QStringLiteral("Only %1").arg(name), this, [this, channel] {
            ShowChannels(*plot_, [channel](int n) { return n == channel; });
            Redraw();
        });
    }
    // The legend's free area, between or beside entries, gets the channel choices too, but not
    // "Only".
    if (entry || plot_->legend->selectTest(event.pos(), false) >= 0) {
        menu.addAction(QStringLiteral("Show All Channels"), this, [this] {
            ShowChannels(*plot_, [](int) { return true; });
            Redraw();
        });
        menu.addAction(QStringLiteral("Hide All Channels"), this, [this] {
            ShowChannels(*plot_, [](int) { return false; });
            Redraw();
        });
    } else {
        // Taken when the menu opens, so the cursor lands where the right-click was and not where
        // the mouse is when an entry is chosen.
        const std::uint64_t scan = ScanAt(event.pos().x());
        for (std::size_t which = 0; which < cursors_.size(); ++which)
            menu.addAction(QStringLiteral("Cursor %1 Here").arg(which + 1), this,
                           [this, which, scan] { SetCursor(which, scan); });
        QAction* between = menu.addAction(QStringLiteral("Select Between Cursors"), this,
                                          [this] { SelectBetweenCursors(); });
        between->setEnabled(cursors_[0] && cursors_[1]);
        QAction* clear =
            menu.addAction(QStringLiteral("Clear Cursors"), this, [this] { ClearCursors(); });
        clear->setEnabled(cursors_[0] || cursors_[1]);
        menu.addSeparator();
        // These are the menu bar's own actions, so they are greyed or ticked as they are there,
        // and they outlive this local menu. The texts must match the menu bar's apart from the &,
        // or MenuAction finds nothing.
        menu.addActions(
            {MenuAction(QStringLiteral("Zoom In")), MenuAction(QStringLiteral("Zoom Out")),
             MenuAction(QStringLiteral("Show All")), MenuAction(QStringLiteral("Reset Volts"))});
        menu.addSeparator();
        menu.addActions({MenuAction(QStringLiteral("Follow")),
                         MenuAction(QStringLiteral("Spectrum…")),
                         MenuAction(QStringLiteral("Export Selection…")),
                         MenuAction(QStringLiteral("Save Picture…"))});
    }
    menu.exec(event.globalPos());
}
