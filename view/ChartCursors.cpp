/*
 * Places, drags and reads out two optional scan positions on the chart. Place, Drag and outside
 * callers meet in Set, which holds the scan within the run and calls Show; Clear ends in Show too.
 * Show rebuilds the dashed lines, the label and the table from cursors_, so a change to either
 * cursor has to end there. Scans are what is stored; seconds and pixels are worked out from them
 * through the run's rate and the x axis, so a cursor keeps its scan when the view moves.
 */
#include "ChartCursors.h"

#include "ChannelChart.h"
#include "RecordingFacts.h"
#include "ScanRows.h"
#include "SelectionTable.h"
#include "ShownRun.h"

#include <qcustomplot.h>

#include <QLabel>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const QColor CursorColours[] = {QColor(170, 30, 30), QColor(30, 60, 170)};
// A press this close to a cursor's line takes the cursor.
constexpr double GrabPixels = 5;

} // namespace

TChartCursors::TChartCursors(TShownRun& run, QCustomPlot& plot, QWidget* parent)
    : run_(run), plot_(plot) {
    for (std::size_t n = 0; n < lines_.size(); ++n) {
        auto* line = new QCPItemLine(&plot_);
        line->setPen(QPen(CursorColours[n], 0, Qt::DashLine));
        // X is in seconds and Y in fractions of the axis rect, 0 at its top and 1 at its bottom,
        // so a line moves with the time axis but spans the full height whatever the volts axis
        // shows.
        for (QCPItemPosition* end : {line->start, line->end}) {
            end->setTypeX(QCPItemPosition::ptPlotCoords);
            end->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        line->setSelectable(false);
        line->setVisible(false);
        lines_[n] = line;
    }
    info_ = new QLabel(parent);
    info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    info_->hide();
    table_ = new TSelectionTable({QStringLiteral("Channel"), QStringLiteral("Cursor 1"),
                                  QStringLiteral("Cursor 2"), QStringLiteral("Δ")},
                                 parent);
    table_->hide();
}

void TChartCursors::Set(std::size_t which, std::uint64_t scan) {
    const std::uint64_t scans = run_.Scans();
    // With no scans, scans - 1 would wrap to the largest value and the clamp below would let any
    // scan through.
    if (scans == 0 || which >= cursors_.size())
        return;
    cursors_[which] = std::min(scan, scans - 1);
    Show();
}

void TChartCursors::Clear() {
    cursors_ = {};
    Show();
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> TChartCursors::Between() const {
    if (!Both())
        return std::nullopt;
    // The + 1 makes the later cursor an exclusive end: cursors at 500 and 200 give [200, 501), and
    // both on 200 give the single scan [200, 201).
    return std::pair(std::min(*cursors_[0], *cursors_[1]),
                     std::max(*cursors_[0], *cursors_[1]) + 1);
}

std::optional<std::size_t> TChartCursors::Near(double x) const {
    std::optional<std::size_t> nearest;
    double best = GrabPixels;
    for (std::size_t n = 0; n < cursors_.size(); ++n) {
        if (!cursors_[n])
            continue;
        const double at =
            plot_.xAxis->coordToPixel(static_cast<double>(*cursors_[n]) / run_.Rate());
        // best starts at the grab distance and shrinks to the closer line. With <=, a tie goes to
        // the later index: lines at 100 and 104 pixels and a press at 102 take cursor 2, as do two
        // cursors on one scan.
        if (std::abs(at - x) <= best) {
            best = std::abs(at - x);
            nearest = n;
        }
    }
    return nearest;
}

void TChartCursors::Place(double x) {
    const std::uint64_t scans = run_.Scans();
    if (scans == 0)
        return;
    const std::uint64_t scan = std::min(ScanAt(run_, *plot_.xAxis, x), scans - 1);
    // Cursor 1 is filled first, also when only cursor 2 is placed. With both placed the closer one
    // moves, cursor 1 on a tie: cursors at scans 100 and 200 and a click at 140 give distances 40
    // and 60, so cursor 1 goes to 140.
    std::size_t which = cursors_[0] ? 1 : 0;
    if (Both()) {
        // The scans are unsigned, so the smaller is taken from the larger; a plain difference
        // could wrap.
        const auto distance = [scan](std::uint64_t at) {
            return at > scan ? at - scan : scan - at;
        };
        which = distance(*cursors_[1]) < distance(*cursors_[0]) ? 1 : 0;
    }
    Set(which, scan);
}

bool TChartCursors::Drag(const QMouseEvent& mouse) {
    switch (mouse.type()) {
    case QEvent::MouseButtonPress:
        if (mouse.button() != Qt::LeftButton || mouse.modifiers() != Qt::NoModifier ||
            !plot_.axisRect()->rect().contains(mouse.position().toPoint()))
            return false;
        moving_ = Near(mouse.position().x());
        return moving_.has_value();
    case QEvent::MouseMove:
        if (!moving_)
            return false;
        Set(*moving_, ScanAt(run_, *plot_.xAxis, mouse.position().x()));
        if (dragged_)
            dragged_(mouse.position().x());
        return true;
    case QEvent::MouseButtonRelease:
        if (!moving_)
            return false;
        moving_.reset();
        return true;
    default:
        return false;
    }
}

void TChartCursors::Show() {
    const TRunInfo* info = run_.Info();
    const double rate = run_.Rate();
    std::array<std::array<std::uint16_t, RecordingLayout::Channels>, 2> codes{};
    std::array<std::vector<double>, 2> calculated;
    for (std::size_t n = 0; n < cursors_.size(); ++n) {
        lines_[n]->setVisible(info && cursors_[n]);
        if (!info || !cursors_[n])
            continue;
        const double key = static_cast<double>(*cursors_[n]) / rate;
        lines_[n]->start->setCoords(key, 1);
        lines_[n]->end->setCoords(key, 0);
        if (!run_.ReadCodes(*cursors_[n], codes[n]))
            return;
        // The calculated channels may reach fewer scans than the codes; past their end
        // calculated[n] stays empty and its cells come out blank.
        if (*cursors_[n] < run_.CalculatedScans() &&
            !run_.ReadCalculated(*cursors_[n], 1, calculated[n]))
            return;
    }
    plot_.replot(QCustomPlot::rpQueuedReplot);
    const bool both = info && Both();
    const bool any = info && (cursors_[0] || cursors_[1]);
    info_->setVisible(any);
    table_->setVisible(both);
    // From the cursors, not from the label: a window not yet on the screen shows nothing.
    if (!any)
        return;
    const std::string& separator = run_.DecimalSeparator();
    QStringList parts;
    for (std::size_t n = 0; n < cursors_.size(); ++n)
        if (cursors_[n])
            parts << QStringLiteral("Cursor %1: scan %2 at %3")
                         .arg(n + 1)
                         .arg(*cursors_[n])
                         .arg(run_.TimeText(*cursors_[n]));
    if (both) {
        // Each scan becomes a double before the subtraction, as an unsigned difference would wrap
        // when cursor 2 is the earlier. At 1000 scans a second, cursors at 1500 and 1000 give Δt
        // -0.5 s and 1/Δt 2 Hz; on one scan Δt is 0 and the frequency is left out.
        const double dt =
            (static_cast<double>(*cursors_[1]) - static_cast<double>(*cursors_[0])) / rate;
        parts << QStringLiteral("Δt %1 s").arg(
            QString::fromStdString(FormatDecimals(dt, 6, separator)));
        if (dt != 0)
            parts << QStringLiteral("1/Δt %1 Hz")
                         .arg(QString::fromStdString(
                             FormatDecimals(1 / std::abs(dt), 4, separator)));
    }
    info_->setText(parts.join(QStringLiteral(" · ")));
    if (!both)
        return;
    QList<QStringList> rows;
    for (int channel = 0; channel < ChartChannels; ++channel) {
        if (!plot_.graph(channel)->visible())
            continue;
        const auto n = static_cast<std::size_t>(channel);
        const ChartChannel& shown = run_.Channels()[n];
        const CodeScale& scale = shown.Scale;
        const auto cell = [&](double value) { return ChannelValueCell(shown, value, separator); };
        // The difference of the codes, so that Δ is exact where the values are.
        const double delta = (static_cast<double>(codes[1][n]) - static_cast<double>(codes[0][n])) *
                             scale.Conversion;
        rows.append({shown.Name, cell(scale.Volts(codes[0][n])), cell(scale.Volts(codes[1][n])),
                     cell(delta)});
    }
    // The calculated channels' stored values; a cell without a finite value stays empty.
    const std::vector<ChartChannel>& all = run_.AllChannels();
    for (int graph = ChartChannels; graph < static_cast<int>(run_.OwnGraphs()); ++graph) {
        const auto n = static_cast<std::size_t>(graph);
        const std::size_t k = n - ChartChannels;
        if (!plot_.graph(graph)->visible() || n >= all.size())
            continue;
        const auto cell = [&](double value) {
            return std::isfinite(value) ? ChannelValueCell(all[n], value, separator) : QString();
        };
        // NaN stands for a value that was not read. It carries through the subtraction, so Δ is
        // blank as soon as either side is.
        const auto at = [&](std::size_t which) {
            return k < calculated[which].size() ? calculated[which][k]
                                                : std::numeric_limits<double>::quiet_NaN();
        };
        rows.append({all[n].Name, cell(at(0)), cell(at(1)), cell(at(1) - at(0))});
    }
    table_->SetRows(rows);
}
