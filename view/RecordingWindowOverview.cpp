// The strip of the whole run below the recording window's chart: every shown channel in its
// codes (so that channels of any unit share it) from the coarsest summaries, and the span shown
// marked. Drawn again only when the run, its scans or the channels shown change.
#include "RecordingWindow.h"

#include "ChannelChart.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QMouseEvent>

#include <algorithm>

namespace {

// Draws the whole run in a low strip and lets the mouse move the main view from there.
// DrawOverview reads the run again only when the tuple in overviewDrawn_ differs, but moves the
// mark on every call that gets past the reading. MouseOnOverview turns a press or drag into a time
// for CentreAt, which calls ShowSpan. BuildOverview comes first and adds the graphs in channel
// order, so that graph n is channel n here as in plot_.
constexpr int StripPixels = 56;

} // namespace

void TRecordingWindow::BuildOverview() {
    overview_ = new QCustomPlot(this);
    overview_->setFixedHeight(StripPixels);
    overview_->setNotAntialiasedElements(QCP::aeAll);
    overview_->setPlottingHint(QCP::phFastPolylines, true);
    overview_->axisRect()->setAutoMargins(QCP::msNone);
    overview_->axisRect()->setMargins(QMargins(1, 1, 1, 1));
    for (QCPAxis* axis : {overview_->xAxis, overview_->yAxis}) {
        axis->setTicks(false);
        axis->setTickLabels(false);
    }
    for (int channel = 0; channel < ChartChannels; ++channel)
        overview_->addGraph()->setPen(QPen(ChannelColour(channel), 0));
    overviewMark_ = new QCPItemRect(overview_);
    overviewMark_->setPen(QPen(QColor(20, 40, 120), 2));
    overviewMark_->setBrush(QColor(70, 110, 200, 90));
    for (QCPItemPosition* corner : {overviewMark_->topLeft, overviewMark_->bottomRight}) {
        // Across, the mark follows time; down, it runs over the full height of the strip whatever
        // range the codes have.
        corner->setTypeX(QCPItemPosition::ptPlotCoords);
        corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    overview_->setToolTip(QStringLiteral("The whole run: press or drag to move the view"));
    // Lets the window see the strip's mouse events before the strip does.
    overview_->installEventFilter(this);
}

// With 4 s shown, a press at 10 s starts the view at 8 s. Following ends only if that is earlier
// than the present start.
void TRecordingWindow::CentreAt(double key) {
    const double start = key - span_ / 2;
    if (start < start_)
        followBox_->setChecked(false);
    ShowSpan(start, span_);
}

void TRecordingWindow::DrawOverview() {
    const TRunInfo* info = Info();
    // At least one column, even before the strip has been given a width.
    const int columns = std::max(overview_->axisRect()->width(), 1);
    std::uint32_t shown = 0;
    for (int n = 0; n < ChartChannels; ++n)
        if (plot_->graph(n)->visible())
            shown |= 1u << n;
    const auto drawnFrom =
        std::make_tuple(info ? info->Name : std::string(), info ? info->Scans : 0,
                        drawnComputedScans_, shown, columns);
    if (info && drawnFrom != overviewDrawn_) {
        overviewDrawn_ = drawnFrom;
        const double rate = Rate();
        // Scale 1 and offset 0 keep the curves in codes.
        TColumnCurves curves(0, Duration(), columns, CodeScale{1, 0});
        const TFileSummaries file(*reader_, run_);
        // The file's own summaries if the run has them, otherwise those in computed_, which may be
        // null.
        const TSummarySource* summaries =
            info->HasSummaries ? static_cast<const TSummarySource*>(&file) : computed_.get();
        try {
            ReadSpan(*reader_, run_, summaries, &kept_, 0, info->Scans, columns,
                     [&](std::uint64_t from, std::uint64_t count, const TSummaryBlock& block) {
                         curves.Add(static_cast<double>(from) / rate, count, block.Min, block.Max);
                     });
        } catch (const std::exception& error) {
            Lost(error.what());
            return;
        }
        curves.Finish();
        bool found = false;
        QCPRange codes;
        for (int n = 0; n < ChartChannels; ++n) {
            QCPGraph* graph = overview_->graph(n);
            graph->setVisible(plot_->graph(n)->visible());
            // The true promises keys already in ascending order, which spares the graph a sort.
            graph->setData(curves.Keys(n), curves.Values(n), true);
            bool has = false;
            const QCPRange own = graph->data()->valueRange(has);
            // Hidden channels and those without data do not widen the range.
            if (graph->visible() && has) {
                codes = found ? QCPRange(std::min(codes.lower, own.lower),
                                         std::max(codes.upper, own.upper))
                              : own;
                found = true;
            }
        }
        // One code of room at each end keeps a flat channel from giving an empty range: 500
        // throughout becomes 499 to 501. With nothing to show, the full 16-bit range is used.
        overview_->yAxis->setRange(found ? QCPRange(codes.lower - 1, codes.upper + 1)
                                         : QCPRange(0, 65535));
        // At least one scan wide, so that an empty run still has a usable axis.
        overview_->xAxis->setRange(0, std::max(Duration(), 1 / rate));
    }
    overviewMark_->setVisible(info != nullptr);
    overviewMark_->topLeft->setCoords(start_, 1);
    overviewMark_->bottomRight->setCoords(start_ + span_, 0);
    overview_->replot(QCustomPlot::rpQueuedReplot);
}

// True means the event was used. A press and each move while dragging go on to CentreAt; the
// release only ends the drag.
bool TRecordingWindow::MouseOnOverview(const QMouseEvent& mouse) {
    switch (mouse.type()) {
    case QEvent::MouseButtonPress:
        if (mouse.button() != Qt::LeftButton)
            return false;
        overviewDragging_ = true;
        break;
    case QEvent::MouseMove:
        if (!overviewDragging_)
            return false;
        break;
    case QEvent::MouseButtonRelease:
        if (!overviewDragging_)
            return false;
        overviewDragging_ = false;
        return true;
    default:
        return false;
    }
    CentreAt(overview_->xAxis->pixelToCoord(mouse.position().x()));
    return true;
}
