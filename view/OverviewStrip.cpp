/*
 * Draws a run from end to end as a narrow strip of curves, with a rectangle over the span last
 * given to Show, and turns a left press or drag into calls of centre_ with the time under the
 * pointer. Show moves the rectangle on each call, while Draw reads the run again only when the key
 * in drawnFrom_ has changed. Draw settles the range of the measured curves first, because
 * DrawCalculated fits the calculated ones into it. Which curves are visible follows the chart's
 * graphs, matched by index.
 */
#include "OverviewStrip.h"

#include "ChannelChart.h"
#include "ChannelColours.h"
#include "ShownRun.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int StripPixels = 56;

} // namespace

TOverviewStrip::TOverviewStrip(TShownRun& run, const QCustomPlot& chart, QWidget* parent)
    : QCustomPlot(parent), run_(run), chart_(chart) {
    setFixedHeight(StripPixels);
    setNotAntialiasedElements(QCP::aeAll);
    setPlottingHint(QCP::phFastPolylines, true);
    // Automatic margins must be off, or the plot would work out its own in place of the one pixel
    // set here.
    axisRect()->setAutoMargins(QCP::msNone);
    axisRect()->setMargins(QMargins(1, 1, 1, 1));
    for (QCPAxis* axis : {xAxis, yAxis}) {
        axis->setTicks(false);
        axis->setTickLabels(false);
    }
    // Graph n is channel n, and the calculated channels come after these; Draw and DrawCalculated
    // find their graphs by that index.
    for (int channel = 0; channel < ChartChannels; ++channel)
        addGraph()->setPen(QPen(ChannelColour(channel), 0));
    mark_ = new QCPItemRect(this);
    mark_->setPen(QPen(QColor(20, 40, 120), 2));
    mark_->setBrush(QColor(70, 110, 200, 90));
    // Across, the mark lies at times on the x axis; down, it is placed by ratio, so it fills the
    // height whatever the value range is.
    for (QCPItemPosition* corner : {mark_->topLeft, mark_->bottomRight}) {
        corner->setTypeX(QCPItemPosition::ptPlotCoords);
        corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    setToolTip(QStringLiteral("The whole run: press or drag to move the view"));
}

void TOverviewStrip::Show(double start, double span, std::uint64_t computedScans) {
    if (run_.Info())
        Draw(computedScans);
    mark_->setVisible(run_.Info() != nullptr);
    mark_->topLeft->setCoords(start, 1);
    mark_->bottomRight->setCoords(start + span, 0);
    replot(QCustomPlot::rpQueuedReplot);
}

void TOverviewStrip::Draw(std::uint64_t computedScans) {
    const TRunInfo& info = *run_.Info();
    const int columns = std::max(axisRect()->width(), 1);
    std::vector<bool> shown;
    for (int n = 0; n < chart_.graphCount(); ++n)
        shown.push_back(chart_.graph(n)->visible());
    // All that the curves depend on. The view's start and span are not part of it, so a drag moves
    // the mark without reading the run again.
    const auto from = std::make_tuple(info.Name, info.Scans, computedScans, shown, columns);
    if (from == drawnFrom_)
        return;
    drawnFrom_ = from;
    const double rate = run_.Rate();
    const double duration = run_.Duration();
    TColumnCurves curves(0, duration, columns, CodeScale{1, 0});
    if (!run_.ReadSpan(0, info.Scans, columns,
                       [&](std::uint64_t first, std::uint64_t count, const TSummaryBlock& block) {
                           // The scan number over the rate gives seconds: scan 5000 at 1000 scans
                           // a second lies at 5.
                           curves.Add(static_cast<double>(first) / rate, count, block.Min,
                                      block.Max);
                       }))
        return;
    curves.Finish();
    bool found = false;
    QCPRange codes;
    for (int n = 0; n < ChartChannels; ++n) {
        QCPGraph* strip = graph(n);
        strip->setVisible(chart_.graph(n)->visible());
        strip->setData(curves.Keys(n), curves.Values(n), true);
        bool has = false;
        const QCPRange own = strip->data()->valueRange(has);
        // Hidden or empty channels do not widen the range: visible ones of 100 to 200 and 150 to
        // 400 give 100 to 400.
        if (strip->visible() && has) {
            codes =
                found ? QCPRange(std::min(codes.lower, own.lower), std::max(codes.upper, own.upper))
                      : own;
            found = true;
        }
    }
    // One code of room on both sides keeps a flat channel from giving a range of no height; with
    // nothing to show, the range still has a height for the calculated curves.
    codes = found ? QCPRange(codes.lower - 1, codes.upper + 1) : QCPRange(0, 65535);
    yAxis->setRange(codes);
    // At least one scan wide, so that a run of no duration still gives a valid axis.
    xAxis->setRange(0, std::max(duration, 1 / rate));
    DrawCalculated(codes);
}

void TOverviewStrip::DrawCalculated(const QCPRange& codes) {
    // The chart's graphs after the sixteen: the calculated channels, then other devices'.
    const int calcs = std::min(static_cast<int>(run_.Info()->Calculated.size()),
                               chart_.graphCount() - ChartChannels);
    // calcs is negative when the chart has fewer graphs than measured channels; the measured
    // graphs stay even then.
    while (graphCount() > ChartChannels + std::max(calcs, 0))
        removeGraph(graphCount() - 1);
    while (graphCount() < ChartChannels + calcs)
        addGraph()->setPen(QPen(CalculatedColour(graphCount() - ChartChannels), 0));
    if (calcs <= 0)
        return;
    const double rate = run_.Rate();
    const int columns = std::max(axisRect()->width(), 1);
    std::vector<TValueColumns> curves(static_cast<std::size_t>(calcs),
                                      TValueColumns(0, run_.Duration(), columns));
    const TShownRun::TCalcVisited visited = run_.VisitCalculated(
        0, run_.CalculatedScans(),
        [&](std::uint64_t first, std::uint64_t scans, std::size_t calc, double min, double max) {
            if (calc < curves.size())
                curves[calc].Add(static_cast<double>(first) / rate, scans, min, max);
        });
    // Blocks still to be worked out: drawn again at the chart's next drawing.
    if (visited != TShownRun::TCalcVisited::Whole)
        std::get<1>(drawnFrom_) = 0;
    for (std::size_t k = 0; k < curves.size(); ++k) {
        curves[k].Finish();
        QCPGraph* strip = graph(ChartChannels + static_cast<int>(k));
        strip->setVisible(chart_.graph(ChartChannels + static_cast<int>(k))->visible());
        QVector<double> values = curves[k].Values();
        // Each calculated channel is stretched by its own extremes over the range of the codes, so
        // heights cannot be compared between channels. With extremes 2 and 6 and codes 99 to 401,
        // the value 3 lands at 99 + 1/4 * 302 = 174.5. Values that are not finite are left as they
        // are.
        double low = 0;
        double high = 0;
        bool found = false;
        for (const double value : values)
            if (std::isfinite(value)) {
                low = found ? std::min(low, value) : value;
                high = found ? std::max(high, value) : value;
                found = true;
            }
        // A constant channel runs along the middle.
        for (double& value : values)
            if (std::isfinite(value))
                value = high > low ? codes.lower + (value - low) / (high - low) * codes.size()
                                   : codes.center();
        strip->setData(curves[k].Keys(), values, true);
    }
}

void TOverviewStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QCustomPlot::mousePressEvent(event);
        return;
    }
    // Moves and the release are handled here only while this is set; otherwise they go to the base
    // class.
    dragging_ = true;
    if (centre_)
        centre_(xAxis->pixelToCoord(event->position().x()));
}

void TOverviewStrip::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        QCustomPlot::mouseMoveEvent(event);
        return;
    }
    if (centre_)
        centre_(xAxis->pixelToCoord(event->position().x()));
}

void TOverviewStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_) {
        QCustomPlot::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
}
