// A selection of scans on the recording window's chart (Shift+drag) and its statistics, read
// from the codes exactly.
#include "RecordingWindow.h"

#include "ChannelChart.h"
#include "ScanRows.h"
#include "SelectionStats.h"
#include "SelectionTable.h"

#include <qcustomplot.h>

#include <QAction>
#include <QMouseEvent>

#include <algorithm>
#include <vector>

namespace {

// Scans read at a time: 2 MB of codes.
constexpr std::uint64_t ChunkScans = 65'536;

} // namespace

// Turns a widget x pixel into seconds on the axis, then into the nearest scan boundary: at 1000
// scans a second, 2.5004 s gives 2500. The result may equal the scan count, one past the last
// scan, so that it can serve as an exclusive end. Clamping comes before the cast because
// converting a negative double to an unsigned integer is undefined.
std::uint64_t TRecordingWindow::ScanAt(double x) const {
    const TRunInfo* info = Info();
    if (!info || info->Scans == 0)
        return 0;
    const double scan = std::round(plot_->xAxis->pixelToCoord(x) * Rate());
    return static_cast<std::uint64_t>(std::clamp(scan, 0.0, static_cast<double>(info->Scans)));
}

// Takes the half-open range [first, end). Clamping end first and then first to end keeps them
// ordered: with 100 scans, (90, 250) becomes 90 to 100, while (120, 250) collapses to an empty
// range and clears the selection.
void TRecordingWindow::Select(std::uint64_t first, std::uint64_t end) {
    const TRunInfo* info = Info();
    if (!info)
        return;
    end = std::min(end, info->Scans);
    first = std::min(first, end);
    if (first == end) {
        ClearSelection();
        return;
    }
    TSelectionStats stats;
    if (!ReadScans(first, end,
                   [&stats](std::span<const std::uint16_t> codes) { stats.Add(codes); }))
        return;
    // Stored only once every chunk has been read, so a failed read leaves the previous value. It
    // must precede ShowSelection, which dereferences it.
    selection_ = {first, end};
    ShowSelection(stats);
}

// Hands the range to take in chunks, so memory stays bounded however long the selection: 150,000
// scans arrive as 65,536, 65,536 and 18,928. One buffer is reused, so the span holds good only
// during the call. On false, take may already have had earlier chunks, and the caller must drop
// what it gathered.
bool TRecordingWindow::ReadScans(std::uint64_t first, std::uint64_t end,
                                 const std::function<void(std::span<const std::uint16_t>)>& take) {
    std::vector<std::uint16_t> codes;
    try {
        for (std::uint64_t scan = first; scan < end; scan += ChunkScans) {
            codes.resize(std::min(ChunkScans, end - scan) * RecordingLayout::Channels);
            reader_->ReadCodes(run_, scan, codes);
            take(codes);
        }
    } catch (const Exception& error) {
        Lost(error.Message());
        return false;
    }
    return true;
}

void TRecordingWindow::ClearSelection() {
    selection_.reset();
    // These labels are the lookup keys for the actions and are repeated in ShowSelection; a
    // renamed menu entry needs both lists changed.
    for (const QString& needsSelection :
         {QStringLiteral("Spectrum…"), QStringLiteral("Export Selection…")})
        MenuAction(needsSelection)->setEnabled(false);
    selectionRect_->setVisible(false);
    statsTable_->hide();
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void TRecordingWindow::ShowSelection(const TSelectionStats& stats) {
    const double rate = Rate();
    // The chart's x axis is in seconds, hence the division by the rate. The right edge lies at the
    // exclusive end.
    selectionRect_->topLeft->setCoords(static_cast<double>(selection_->first) / rate, 1);
    selectionRect_->bottomRight->setCoords(static_cast<double>(selection_->second) / rate, 0);
    selectionRect_->setVisible(true);
    const std::string& separator = volts_.DecimalSeparator();
    QList<QStringList> rows;
    for (int channel = 0; channel < ChartChannels; ++channel) {
        // Tallies cover hidden channels too; they are only left out of the table here. One index
        // serves the graph, its channel settings and its tally, so the three must keep the same
        // order.
        if (!plot_->graph(channel)->visible())
            continue;
        const ChartChannel& shown = channels_[static_cast<std::size_t>(channel)];
        const auto cell = [&](double value) { return ChannelValueCell(shown, value, separator); };
        const TChannelStats s = stats.Channel(static_cast<std::size_t>(channel),
                                              shown.Scale.Conversion, shown.Scale.Offset);
        rows.append({shown.Name, cell(s.Min), cell(s.Max), cell(s.Mean), cell(s.Rms),
                     cell(s.PeakToPeak), QString::number(s.Scans)});
    }
    statsTable_->SetRows(rows);
    statsTable_->show();
    for (const QString& needsSelection :
         {QStringLiteral("Spectrum…"), QStringLiteral("Export Selection…")})
        MenuAction(needsSelection)->setEnabled(true);
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

// Shift+drag selects; a Shift+click clears.
bool TRecordingWindow::SelectOnChart(const QMouseEvent& mouse) {
    switch (mouse.type()) {
    case QEvent::MouseButtonPress:
        if (mouse.button() != Qt::LeftButton || !mouse.modifiers().testFlag(Qt::ShiftModifier) ||
            !plot_->axisRect()->rect().contains(mouse.position().toPoint()))
            return false;
        selecting_ = true;
        selectFrom_ = ScanAt(mouse.position().x());
        return true;
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        if (!selecting_)
            return false;
        const std::uint64_t to = ScanAt(mouse.position().x());
        if (mouse.type() == QEvent::MouseButtonRelease) {
            selecting_ = false;
            // Ordering the two ends lets a drag run either way: pressed at 500 and released at
            // 200, it selects 200 to 500. Equal ends make an empty range, which is how a click
            // clears.
            Select(std::min(selectFrom_, to), std::max(selectFrom_, to));
            return true;
        }
        const double rate = Rate();
        // While dragging, only the rectangle follows the mouse; codes are read once, at release.
        selectionRect_->topLeft->setCoords(static_cast<double>(std::min(selectFrom_, to)) / rate,
                                           1);
        selectionRect_->bottomRight->setCoords(
            static_cast<double>(std::max(selectFrom_, to)) / rate, 0);
        selectionRect_->setVisible(true);
        plot_->replot(QCustomPlot::rpQueuedReplot);
        return true;
    }
    default:
        return false;
    }
}
