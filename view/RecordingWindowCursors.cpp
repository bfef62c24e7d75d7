// Two cursors on the recording window's chart: their times, Δt and 1/Δt, and each shown
// channel's volts at both and the difference, read from the codes.
#include "RecordingWindow.h"

#include "ChannelChart.h"
#include "ScanRows.h"
#include "SelectionTable.h"
#include "TidyCsv.h"

#include <qcustomplot.h>

#include <QLabel>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

// Keeps two cursors as optional scan numbers in cursors_ and shows what lies under them. SetCursor
// and ClearCursors change that state and end in ShowCursors, which moves the lines, reads the
// codes and fills the label and table. PlaceCursor and DragCursor turn pixel positions into
// SetCursor calls. BuildCursors has to run first, as ShowCursors uses the lines, label and table
// without checking them.
const QColor CursorColours[] = {QColor(170, 30, 30), QColor(30, 60, 170)};
// A press this close to a cursor's line takes the cursor.
constexpr double GrabPixels = 5;

} // namespace

// CursorColours is indexed by the same n as cursorLines_, so it needs a colour for each line.
// Everything built here starts hidden until ShowCursors finds a cursor set.
void TRecordingWindow::BuildCursors() {
    for (std::size_t n = 0; n < cursorLines_.size(); ++n) {
        auto* line = new QCPItemLine(plot_);
        line->setPen(QPen(CursorColours[n], 0, Qt::DashLine));
        for (QCPItemPosition* end : {line->start, line->end}) {
            // Across, an end follows time; down, it is a share of the axis rect, 0 at the top and
            // 1 at the bottom. The line so spans the chart whatever volts are shown.
            end->setTypeX(QCPItemPosition::ptPlotCoords);
            end->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        line->setSelectable(false);
        line->setVisible(false);
        cursorLines_[n] = line;
    }
    cursorInfo_ = new QLabel(this);
    cursorInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cursorInfo_->hide();
    cursorTable_ = new TSelectionTable({QStringLiteral("Channel"), QStringLiteral("Cursor 1"),
                                        QStringLiteral("Cursor 2"), QStringLiteral("Δ")},
                                       this);
    cursorTable_->hide();
}

// Does nothing without a run, for an empty run (where Scans - 1 would wrap) or for an unknown
// cursor. A scan past the end is held to the last one: 1500 in a run of 1000 scans becomes 999.
void TRecordingWindow::SetCursor(std::size_t which, std::uint64_t scan) {
    const TRunInfo* info = Info();
    if (!info || info->Scans == 0 || which >= cursors_.size())
        return;
    cursors_[which] = std::min(scan, info->Scans - 1);
    ShowCursors();
}

void TRecordingWindow::ClearCursors() {
    cursors_ = {};
    ShowCursors();
}

// Measured in pixels, not scans, so that the reach is the same at any zoom. With lines at 100 and
// 104, a press at 103 takes the second; at 102 both are 2 away and the <= gives it to the second
// as well. Empty when neither is in reach.
std::optional<std::size_t> TRecordingWindow::CursorNear(double x) const {
    std::optional<std::size_t> nearest;
    double best = GrabPixels;
    for (std::size_t n = 0; n < cursors_.size(); ++n) {
        if (!cursors_[n])
            continue;
        const double at = plot_->xAxis->coordToPixel(static_cast<double>(*cursors_[n]) / Rate());
        if (std::abs(at - x) <= best) {
            best = std::abs(at - x);
            nearest = n;
        }
    }
    return nearest;
}

// Fills the first cursor, then the second, then moves the nearer one. With cursors at 100 and 200,
// scan 170 moves the second (30 against 70); at 150 the tie goes to the first.
void TRecordingWindow::PlaceCursor(double x) {
    const TRunInfo* info = Info();
    if (!info || info->Scans == 0)
        return;
    const std::uint64_t scan = std::min(ScanAt(x), info->Scans - 1);
    std::size_t which = cursors_[0] ? 1 : 0;
    if (cursors_[0] && cursors_[1]) {
        const auto distance = [scan](std::uint64_t at) {
            // The scans are unsigned, so the smaller is taken from the larger to keep the
            // difference from wrapping.
            return at > scan ? at - scan : scan - at;
        };
        which = distance(*cursors_[1]) < distance(*cursors_[0]) ? 1 : 0;
    }
    SetCursor(which, scan);
}

// True means the event was used up by a cursor. A press sets movingCursor_, moves act only while
// it is set, and the release clears it.
bool TRecordingWindow::DragCursor(const QMouseEvent& mouse) {
    switch (mouse.type()) {
    case QEvent::MouseButtonPress:
        if (mouse.button() != Qt::LeftButton || mouse.modifiers() != Qt::NoModifier ||
            !plot_->axisRect()->rect().contains(mouse.position().toPoint()))
            return false;
        movingCursor_ = CursorNear(mouse.position().x());
        return movingCursor_.has_value();
    case QEvent::MouseMove:
        if (!movingCursor_)
            return false;
        // The bracket keys place cursors at mouseX_, so it has to follow a drag too.
        mouseX_ = mouse.position().x();
        SetCursor(*movingCursor_, ScanAt(mouse.position().x()));
        UpdateReadout();
        return true;
    case QEvent::MouseButtonRelease:
        if (!movingCursor_)
            return false;
        movingCursor_.reset();
        return true;
    default:
        return false;
    }
}

void TRecordingWindow::SelectBetweenCursors() {
    // Select takes an end one past the last scan: cursors at 250 and 100 select 100 to 251, which
    // holds both scans, and two on one scan select that scan.
    if (cursors_[0] && cursors_[1])
        Select(std::min(*cursors_[0], *cursors_[1]), std::max(*cursors_[0], *cursors_[1]) + 1);
}

void TRecordingWindow::ShowCursors() {
    const TRunInfo* info = Info();
    const double rate = Rate();
    std::array<std::array<std::uint16_t, RecordingLayout::Channels>, 2> codes{};
    for (std::size_t n = 0; n < cursors_.size(); ++n) {
        cursorLines_[n]->setVisible(info && cursors_[n]);
        if (!info || !cursors_[n])
            continue;
        const double key = static_cast<double>(*cursors_[n]) / rate;
        cursorLines_[n]->start->setCoords(key, 1);
        cursorLines_[n]->end->setCoords(key, 0);
        try {
            reader_->ReadCodes(run_, *cursors_[n], codes[n]);
        } catch (const Exception& error) {
            // A failed read ends here, before the label and table are filled from codes that were
            // not read.
            Lost(error.Message());
            return;
        }
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
    const bool both = info && cursors_[0] && cursors_[1];
    cursorInfo_->setVisible(info && (cursors_[0] || cursors_[1]));
    cursorTable_->setVisible(both);
    if (!cursorInfo_->isVisible())
        return;
    const std::string& separator = volts_.DecimalSeparator();
    QStringList parts;
    for (std::size_t n = 0; n < cursors_.size(); ++n)
        if (cursors_[n])
            parts << QStringLiteral("Cursor %1: scan %2 at %3")
                         .arg(n + 1)
                         .arg(*cursors_[n])
                         .arg(TimeText(*cursors_[n]));
    if (both) {
        // Converted before subtracting, as the unsigned scans would wrap when cursor 2 is the
        // earlier. At 1000 scans/s, cursors at 500 and 250 give Δt -0.25 s and, from its size
        // alone, 4 Hz.
        const double dt =
            (static_cast<double>(*cursors_[1]) - static_cast<double>(*cursors_[0])) / rate;
        parts << QStringLiteral("Δt %1 s").arg(
            QString::fromStdString(FormatDecimals(dt, 6, separator)));
        if (dt != 0)
            parts << QStringLiteral("1/Δt %1 Hz")
                         .arg(QString::fromStdString(
                             FormatDecimals(1 / std::abs(dt), 4, separator)));
    }
    cursorInfo_->setText(parts.join(QStringLiteral(" · ")));
    if (!both)
        return;
    QList<QStringList> rows;
    for (int channel = 0; channel < ChartChannels; ++channel) {
        if (!plot_->graph(channel)->visible())
            continue;
        const auto n = static_cast<std::size_t>(channel);
        const ChartChannel& shown = channels_[n];
        const CodeScale& scale = shown.Scale;
        const auto cell = [&](double value) { return ChannelValueCell(shown, value, separator); };
        // The difference of the codes, so that Δ is exact where the values are.
        const double delta = (static_cast<double>(codes[1][n]) - static_cast<double>(codes[0][n])) *
                             scale.Conversion;
        rows.append({shown.Name, cell(scale.Volts(codes[0][n])), cell(scale.Volts(codes[1][n])),
                     cell(delta)});
    }
    cursorTable_->SetRows(rows);
}
