/*
 * Keeps one range of scans selected, shades it on the chart and tabulates the visible channels'
 * statistics over it. Select sets the range, whether it comes from a Shift+drag or from a caller:
 * it clamps, reads all the scans, and only then stores selection_ and lets Show fill the table.
 * During a drag only the shading follows the mouse, and the reading waits for the release. Ranges
 * are half-open, [first, end).
 */
#include "ChartSelection.h"

#include "ChannelChart.h"
#include "SelectionStats.h"
#include "SelectionTable.h"
#include "ShownRun.h"

#include <qcustomplot.h>

#include <QMouseEvent>

#include <algorithm>

TChartSelection::TChartSelection(TShownRun& run, QCustomPlot& plot, QWidget* parent)
    : run_(run), plot_(plot) {
    // Shaded across the chart's height.
    rect_ = new QCPItemRect(&plot_);
    rect_->setPen(QPen(QColor(70, 110, 200), 0));
    rect_->setBrush(QColor(70, 110, 200, 40));
    // Seconds across and fractions of the height down, so the shading follows the time axis and
    // covers the chart at any volts range.
    for (QCPItemPosition* corner : {rect_->topLeft, rect_->bottomRight}) {
        corner->setTypeX(QCPItemPosition::ptPlotCoords);
        corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    rect_->setSelectable(false);
    rect_->setVisible(false);
    table_ =
        new TSelectionTable({QStringLiteral("Channel"), QStringLiteral("Min"),
                             QStringLiteral("Max"), QStringLiteral("Mean"), QStringLiteral("RMS"),
                             QStringLiteral("Peak-to-peak"), QStringLiteral("Scans")},
                            parent);
    table_->hide();
}

void TChartSelection::Select(std::uint64_t first, std::uint64_t end) {
    if (!run_.Info())
        return;
    // end is held to the run, then first to end, so a range past the run or turned round becomes
    // empty: in a run of 1000 scans, 1200 to 1500 becomes 1000 to 1000 and clears the selection.
    end = std::min(end, run_.Scans());
    first = std::min(first, end);
    if (first == end) {
        Clear();
        return;
    }
    TSelectionStats stats;
    if (!run_.ReadScans(first, end,
                        [&stats](std::span<const std::uint16_t> codes) { stats.Add(codes); }))
        return;
    std::vector<TValueStats> calculated(run_.Calculated().size());
    const bool read =
        run_.ReadCalculatedScans(first, end, [&calculated](std::span<const double> rows) {
            // The values come one scan after another, each scan with one value per calculated
            // channel, so the remainder is the channel: with 3 of them, index 7 is channel 1 of
            // the third scan, channels counted from 0. This needs each block to start at a scan's
            // first value.
            for (std::size_t k = 0; k < rows.size(); ++k)
                calculated[k % calculated.size()].Add(rows[k]);
        });
    if (!read)
        return;
    selection_ = {first, end};
    Show(stats, calculated);
}

void TChartSelection::Clear() {
    selection_.reset();
    rect_->setVisible(false);
    table_->hide();
    if (changed_)
        changed_(false);
    plot_.replot(QCustomPlot::rpQueuedReplot);
}

void TChartSelection::Shade(std::uint64_t first, std::uint64_t end) {
    const double rate = run_.Rate();
    // The right edge lies at the exclusive end: scans 1000 to 2000 at 1000 a second shade 1 s to 2
    // s.
    rect_->topLeft->setCoords(static_cast<double>(first) / rate, 1);
    rect_->bottomRight->setCoords(static_cast<double>(end) / rate, 0);
    rect_->setVisible(true);
}

void TChartSelection::Show(const TSelectionStats& stats,
                           const std::vector<TValueStats>& calculated) {
    Shade(selection_->first, selection_->second);
    const std::string& separator = run_.DecimalSeparator();
    QList<QStringList> rows;
    for (int channel = 0; channel < ChartChannels; ++channel) {
        if (!plot_.graph(channel)->visible())
            continue;
        const ChartChannel& shown = run_.Channels()[static_cast<std::size_t>(channel)];
        const auto cell = [&](double value) { return ChannelValueCell(shown, value, separator); };
        const TChannelStats s = stats.Channel(static_cast<std::size_t>(channel),
                                              shown.Scale.Conversion, shown.Scale.Offset);
        rows.append({shown.Name, cell(s.Min), cell(s.Max), cell(s.Mean), cell(s.Rms),
                     cell(s.PeakToPeak), QString::number(s.Scans)});
    }
    // The calculated channels' stored values; Scans counts those that are finite.
    const std::vector<ChartChannel>& all = run_.AllChannels();
    for (int graph = ChartChannels; graph < static_cast<int>(run_.OwnGraphs()); ++graph) {
        const auto n = static_cast<std::size_t>(graph);
        const std::size_t k = n - ChartChannels;
        if (!plot_.graph(graph)->visible() || n >= all.size() || k >= calculated.size())
            continue;
        const TChannelStats s = calculated[k].Stats();
        // Without a finite value there is nothing to show, so the cells stay blank and the count
        // reads 0.
        const auto cell = [&](double value) {
            return s.Scans > 0 ? ChannelValueCell(all[n], value, separator) : QString();
        };
        rows.append({all[n].Name, cell(s.Min), cell(s.Max), cell(s.Mean), cell(s.Rms),
                     cell(s.PeakToPeak), QString::number(s.Scans)});
    }
    table_->SetRows(rows);
    table_->show();
    if (changed_)
        changed_(true);
    plot_.replot(QCustomPlot::rpQueuedReplot);
}

bool TChartSelection::Drag(const QMouseEvent& mouse) {
    switch (mouse.type()) {
    case QEvent::MouseButtonPress:
        if (mouse.button() != Qt::LeftButton || !mouse.modifiers().testFlag(Qt::ShiftModifier) ||
            !plot_.axisRect()->rect().contains(mouse.position().toPoint()))
            return false;
        // From here to the release, moves belong to the selection wherever the mouse goes; while
        // the flag is off they are left to the cursors and the panning.
        selecting_ = true;
        selectFrom_ = ScanAt(run_, *plot_.xAxis, mouse.position().x());
        return true;
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        if (!selecting_)
            return false;
        const std::uint64_t to = ScanAt(run_, *plot_.xAxis, mouse.position().x());
        if (mouse.type() == QEvent::MouseButtonRelease) {
            selecting_ = false;
            // The ends are put in order, so a drag to the left works too. Released on the scan
            // where it began, the range is empty and Select clears the selection, so a plain
            // Shift+click deselects.
            Select(std::min(selectFrom_, to), std::max(selectFrom_, to));
            return true;
        }
        Shade(std::min(selectFrom_, to), std::max(selectFrom_, to));
        plot_.replot(QCustomPlot::rpQueuedReplot);
        return true;
    }
    default:
        return false;
    }
}
