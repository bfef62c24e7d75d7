/*
 * Draws the shown run over a span kept in seconds from its start, and turns box, wheel, drag and
 * scroll bar into new spans. Changes of the span end in ShowSpan, which keeps it within the run,
 * brings the span box and scroll bar in line with their signals blocked, and redraws. Draw reads
 * the run by pixel columns, fills the graphs, sets the axes and calls the drawn handler before the
 * replot. After a change of run KeepRunChannels must come before the drawing, since Draw relies on
 * the graphs it makes. Zoomed value ranges are remembered by unit until they are reset.
 */
#include "RunChart.h"

#include "DeviceCurves.h"
#include "RunDevices.h"
#include "ShownRun.h"
#include "TimeTickers.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The narrowest span: ten scans.
constexpr double FewestScans = 10;
// A press and release closer than this is a click.
constexpr double ClickPixels = 3;
// The scroll bar's range stays within an int.
constexpr std::uint64_t ScrollSteps = 1 << 30;
// Each wheel step shows this much of the span, of time or of values.
constexpr double WheelZoom = 0.8;

// Zero stands for the whole run. Otherwise the unit follows the size: 0.5 gives "500 ms", 90 gives
// "1.5 min" and 7200 gives "2 h". It names in-between spans too, rounded to six significant
// digits.
QString SpanName(double seconds) {
    if (seconds == 0)
        return QStringLiteral("All");
    if (seconds < 1)
        return QString::number(seconds * 1000) + QStringLiteral(" ms");
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral(" s");
    if (seconds < 3600)
        return QString::number(seconds / 60) + QStringLiteral(" min");
    return QString::number(seconds / 3600) + QStringLiteral(" h");
}

} // namespace

TRunChart::TRunChart(TShownRun& run, QWidget* parent) : run_(run) {
    spanBox_ = new QComboBox(parent);
    // Items stand in the order of SpanSeconds, so an index in the box is also the preset's number,
    // as ChooseSpan and WholeRun expect.
    for (const double seconds : SpanSeconds)
        spanBox_->addItem(SpanName(seconds));
    plot_ = new QCustomPlot(parent);
    plot_->setNotAntialiasedElements(QCP::aeAll);
    // Sixteen dense curves of whole hours: lines drawn as polylines, without antialiasing.
    plot_->setPlottingHint(QCP::phFastPolylines, true);
    plot_->yAxis->setLabel(QStringLiteral("Volts"));
    SetUpChannelChart(*plot_, [this] { Redraw(); });
    secondsTicker_ = QSharedPointer<TSecondsTicker>::create();
    clockTicker_ = QSharedPointer<TClockTicker>::create();
    scrollBar_ = new QScrollBar(Qt::Horizontal, parent);
    // A value counts steps of scrollScans_ scans: at 1000 scans a second and one scan a step, 500
    // means 0.5 s. The chart does not move itself here; it hands the start to the scroll handler.
    QObject::connect(scrollBar_, &QScrollBar::valueChanged, plot_, [this](int value) {
        const double start = static_cast<double>(value) * scrollScans_ / run_.Rate();
        if (scrolled_)
            scrolled_(start);
    });
}

TRunChart::~TRunChart() = default;

void TRunChart::ShowSpan(double start, double span) {
    const double fewest = FewestScans / run_.Rate();
    const double duration = run_.Duration();
    // The upper bound is raised to ten scans because clamp needs its bounds in order. A run of 5
    // scans at 1000 a second lasts 0.005 s, yet is shown in a span of 0.01 s.
    span_ = std::clamp(span, fewest, std::max(duration, fewest));
    // Pushes the start back so that the span ends within the run: 10 s asked for at 55 s of a 60 s
    // run start at 50 s.
    start_ = std::clamp(start, 0.0, std::max(duration - span_, 0.0));
    {
        // The preset that names the span, none after a zoom between them.
        const QSignalBlocker quiet(spanBox_);
        int preset = -1;
        // The zero entry is skipped, as it means the whole run and not a length. The tolerance is
        // relative, so rounding does not hide a match on short or long spans.
        for (std::size_t n = 0; n < SpanSeconds.size(); ++n)
            if (SpanSeconds[n] != 0 && std::abs(SpanSeconds[n] - span_) < 1e-9 * span_)
                preset = static_cast<int>(n);
        // When the run is exactly as long as a preset, the box keeps "All" if it already says so.
        // This matters for a growing run: ShowNewest and ShowAgain read the box to decide whether
        // the span grows along.
        if (span_ >= duration && (preset < 0 || spanBox_->currentIndex() == WholeRun))
            preset = WholeRun;
        spanBox_->setCurrentIndex(preset);
        // Between the presets the box names the span in grey.
        spanBox_->setPlaceholderText(SpanName(span_));
    }
    UpdateScrollBar();
    Redraw();
}

void TRunChart::ZoomAround(double key, double factor) {
    const double before = span_;
    const double fewest = FewestScans / run_.Rate();
    // Limited here as well as in ShowSpan, because the start is worked out from the final span;
    // otherwise the point under the mouse would slide at the limits. Start 10, span 20, key 15 and
    // factor 0.5 give span 10 and start 12.5, with the key still a quarter of the way in.
    const double span = std::clamp(before * factor, fewest, std::max(run_.Duration(), fewest));
    ShowSpan(key - (key - start_) * span / before, span);
}

// With `newest` the span ends at the run's end; otherwise its middle stays, so 10 s to 30 s
// narrowed to 10 s starts at 15 s. A preset longer than the run gives a start and span that
// ShowSpan cuts back.
void TRunChart::ChooseSpan(int preset, bool newest) {
    const double seconds = SpanSeconds.at(static_cast<std::size_t>(preset));
    const double span = seconds == 0 ? run_.Duration() : seconds;
    if (newest)
        ShowSpan(run_.Duration() - span, span);
    else
        ShowSpan(start_ + (span_ - span) / 2, span);
}

// Under "All" the span is taken anew from the run's length; otherwise it keeps its length. When a
// run grows to 110 s, "All" shows 0 to 110 and a span of 10 s shows 100 to 110.
void TRunChart::ShowNewest() {
    const double span = spanBox_->currentIndex() == WholeRun ? run_.Duration() : span_;
    ShowSpan(run_.Duration() - span, span);
}

void TRunChart::ShowAgain() {
    ShowSpan(start_, spanBox_->currentIndex() == WholeRun ? run_.Duration() : span_);
}

// The box is set first, so that ShowSpan keeps "All" even when a preset has the run's length. Its
// signal is blocked, or ChooseSpan would draw once more.
void TRunChart::ShowWholeRun() {
    const QSignalBlocker quiet(spanBox_);
    spanBox_->setCurrentIndex(WholeRun);
    ShowSpan(0, run_.Duration());
}

void TRunChart::UpdateScrollBar() {
    const std::uint64_t scans = run_.Scans();
    // Scans in one step, rounded up so that the steps fit the limit: 2 billion scans need 2 a
    // step. An empty run still gets 1, which keeps the divisions below from dividing by zero.
    scrollScans_ = std::max<std::uint64_t>(1, (scans + ScrollSteps - 1) / ScrollSteps);
    const double perStep = static_cast<double>(scrollScans_) / run_.Rate();
    // Both the new range and the new value could otherwise be reported as scrolling and move the
    // span being shown.
    const QSignalBlocker quiet(scrollBar_);
    const int page = static_cast<int>(std::max(1.0, std::round(span_ / perStep)));
    // The largest value is the last possible start, and 0 when the whole run is in view. At 1000
    // scans a second, 10 s of a 60 s run give a range to 50000 and a page of 10000.
    scrollBar_->setRange(
        0, static_cast<int>(std::round(std::max(run_.Duration() - span_, 0.0) / perStep)));
    scrollBar_->setPageStep(page);
    scrollBar_->setSingleStep(std::max(1, page / 10));
    // Set after the range, because the scroll bar cuts a value to the range it has at that moment.
    scrollBar_->setValue(static_cast<int>(std::round(start_ / perStep)));
}

// Scales both distances from `value`, which therefore stays in place: 0 to 10 around 4 with factor
// 0.5 becomes 2 to 7. A unit without an axis is ignored.
void TRunChart::ZoomUnit(const QString& unit, double value, double factor) {
    const auto axis = std::find_if(unitAxes_.begin(), unitAxes_.end(),
                                   [&](const TUnitAxis& shown) { return shown.Unit == unit; });
    if (axis == unitAxes_.end())
        return;
    QCPRange range = axis->Axis->range();
    range =
        QCPRange(value - (value - range.lower) * factor, value + (range.upper - value) * factor);
    // Remembered for the next drawing, which sets the axes anew from these ranges. For now moving
    // the axis and replotting is enough, without reading the run.
    valueRanges_[unit] = {range.lower, range.upper};
    axis->Axis->setRange(range);
    plot_->replot();
}

void TRunChart::ResetValues() {
    valueRanges_.clear();
    Redraw();
}

// A choice of range also drops the zoomed ranges, which would otherwise still take part in the
// next drawing.
void TRunChart::SetFixedVolts(bool fixed) {
    fixedVolts_ = fixed;
    ResetValues();
}

void TRunChart::Wheel(const QWheelEvent& wheel) {
    // A notch of a common wheel reports 120, and finer devices report parts of it. One step
    // forward multiplies the span by 0.8, one back by 1.25; a purely sideways turn gives 0 and is
    // ignored.
    const double steps = wheel.angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    const QPointF at = wheel.position();
    const double factor = std::pow(WheelZoom, steps);
    // ZoomUnit leaves unitAxes_ itself alone, so it can be called while looping over it; a Redraw
    // in the loop would replace the list.
    if (wheel.modifiers().testFlag(Qt::ControlModifier)) {
        // Every unit's axis, each around the value under the mouse.
        for (const TUnitAxis& axis : unitAxes_)
            ZoomUnit(axis.Unit, axis.Axis->pixelToCoord(at.y()), factor);
    } else if (at.x() < plot_->axisRect()->left()) {
        // The axis under the mouse, else the one nearest the chart.
        const TUnitAxis* chosen = unitAxes_.empty() ? nullptr : &unitAxes_.front();
        // selectTest gives a negative number when the point misses the axis.
        for (const TUnitAxis& axis : unitAxes_)
            if (axis.Axis->selectTest(at, false) >= 0)
                chosen = &axis;
        if (chosen)
            ZoomUnit(chosen->Unit, chosen->Axis->pixelToCoord(at.y()), factor);
    } else {
        ZoomAround(plot_->xAxis->pixelToCoord(at.x()), factor);
    }
}

// Lays the graphs out by index: the run's own channels, the calculated ones up to `own`, then a
// block of ChartChannels for each other device. With sixteen channels, two calculated and one
// other device, `own` is 18 and there are 34 graphs. The same set as last time returns early and
// leaves graphs and legend untouched.
void TRunChart::KeepRunChannels() {
    const TRunInfo* info = run_.Info();
    if (!info)
        return;
    std::vector<std::string> calcs;
    for (const TCalculatedChannel& calc : info->Calculated)
        calcs.push_back(calc.Name);
    const std::vector<std::size_t> others = run_.OtherDevices();
    if (info->ChannelNumbers == keptChannels_ && calcs == keptCalcs_ && others == keptOthers_)
        return;
    keptChannels_ = info->ChannelNumbers;
    keptCalcs_ = std::move(calcs);
    keptOthers_ = others;
    const int own = ChartChannels + static_cast<int>(keptCalcs_.size());
    const int graphs = own + static_cast<int>(others.size()) * ChartChannels;
    // The other devices' graphs follow the calculated ones: made anew with them.
    while (plot_->graphCount() > own)
        plot_->removeGraph(plot_->graphCount() - 1);
    while (plot_->graphCount() < graphs) {
        const int k = plot_->graphCount() - ChartChannels;
        plot_->addGraph()->setPen(QPen(CalculatedColour(k), CalculatedPenWidth));
    }
    // Repeated for graphs that were already there: when `own` grows from 18 to 20, graphs 18 and
    // 19 may have belonged to another device and are now calculated ones.
    for (int k = 0; k < own - ChartChannels; ++k)
        plot_->graph(ChartChannels + k)->setPen(QPen(CalculatedColour(k), CalculatedPenWidth));
    StyleDeviceGraphs(*plot_, static_cast<std::size_t>(own), others.size());
    const auto& runs = run_.Reader()->Runs();
    KeepChannels(*plot_, [&](int channel) {
        if (channel < ChartChannels)
            return HasChannel(*info, channel);
        if (channel < own)
            return true;
        // Finds the device's block and the channel in it: with `own` 18 and sixteen channels,
        // graph 37 is channel 3 of the second other device.
        const auto device = static_cast<std::size_t>((channel - own) / ChartChannels);
        return HasChannel(runs[others[device]], (channel - own) % ChartChannels);
    });
    // Together, a column of the legend for each device.
    if (!others.empty() || plot_->legend->wrap() != 0) {
        // Also reached without other devices while an earlier wrap is still set, to take it back
        // to 0.
        plot_->legend->setWrap(others.empty() ? 0 : own);
        plot_->legend->setFillOrder(QCPLayoutGrid::foRowsFirst, true);
    }
}

void TRunChart::ShowTimeAxis() {
    const std::optional<std::int32_t> offset = run_.ClockOffset();
    if (offset) {
        // The keys stay seconds from the run's start on both axes; only the ticker's origin, the
        // start in local seconds, turns them into a time of day. An offset is taken to mean that
        // there is a run.
        clockTicker_->SetOrigin(static_cast<double>(run_.Info()->StartTimeUnixNs) / 1e9 + *offset);
        clockTicker_->SetDays(span_ > 172800);
        plot_->xAxis->setTicker(clockTicker_);
        plot_->xAxis->setLabel(QStringLiteral("Time of day (%1)").arg(UtcOffsetText(*offset)));
    } else {
        plot_->xAxis->setTicker(secondsTicker_);
        plot_->xAxis->setLabel(QStringLiteral("Seconds since start"));
    }
}

// The drawn handler and the redraw count can go up twice for one call, once for each pass.
void TRunChart::Redraw() {
    const int columns = plot_->axisRect()->width();
    Draw();
    // The first drawing lays the chart out: only then are its columns known.
    if (plot_->axisRect()->width() != columns)
        Draw();
}

void TRunChart::NameChannels() {
    run_.TakeChannels();
    const std::vector<ChartChannel>& channels = run_.AllChannels();
    // Stops at the shorter of the two, as the graphs follow the channels only after
    // KeepRunChannels.
    for (int n = 0; n < plot_->graphCount() && static_cast<std::size_t>(n) < channels.size(); ++n)
        plot_->graph(n)->setName(LegendName(channels[static_cast<std::size_t>(n)]));
}

// Without a run it goes on with empty curves and so clears the chart. When a read fails it returns
// before the replot, the handler and the count.
void TRunChart::Draw() {
    const TRunInfo* info = run_.Info();
    const int columns = std::max(plot_->axisRect()->width(), 1);
    if (info)
        NameChannels();
    std::array<CodeScale, ChartChannels> scales;
    for (std::size_t n = 0; n < scales.size(); ++n)
        scales[n] = run_.Channels()[n].Scale;
    TColumnCurves curves(start_, start_ + span_, columns, scales);
    // A graph for each calculated channel past the sixteen, as KeepRunChannels made them.
    std::vector<TValueColumns> calcCurves(keptCalcs_.size(),
                                          TValueColumns(start_, start_ + span_, columns));
    drawn_ = {};
    if (info) {
        const double rate = run_.Rate();
        const auto scans = static_cast<double>(info->Scans);
        // Reaches a scan beyond the edges, so that the lines run to both sides of the chart. At
        // 1000 scans a second, 0.0105 s to 0.0205 s reads scans 10 up to but not including 22.
        const auto first =
            static_cast<std::uint64_t>(std::clamp(std::floor(start_ * rate), 0.0, scans));
        const auto last = static_cast<std::uint64_t>(
            std::clamp(std::ceil((start_ + span_) * rate) + 1, static_cast<double>(first), scans));
        // Noted before the read, so that scans summarised after this point count as not yet drawn
        // and lead to another redraw.
        drawnComputedScans_ = run_.ComputedScans();
        const auto read = run_.ReadSpan(
            first, last, columns,
            [&](std::uint64_t from, std::uint64_t count, const TSummaryBlock& block) {
                curves.Add(static_cast<double>(from) / rate, count, block.Min, block.Max);
            });
        if (!read)
            return;
        drawn_ = *read;
        const TShownRun::TCalcVisited calculated = run_.VisitCalculated(
            first, last,
            [&](std::uint64_t from, std::uint64_t count, std::size_t calc, double min, double max) {
                // The run may hold more calculated channels than KeepRunChannels last made graphs
                // for; those have no curve to go to.
                if (calc < calcCurves.size())
                    calcCurves[calc].Add(static_cast<double>(from) / rate, count, min, max);
            });
        if (calculated == TShownRun::TCalcVisited::Failed ||
            !DrawOtherDevices(run_, *plot_, ChartChannels + keptCalcs_.size(), start_,
                              start_ + span_, columns))
            return;
        // The rest of a long run's calculated values once the window has answered its events.
        if (calculated == TShownRun::TCalcVisited::Partial && !calcPending_) {
            // Keeps a single timer waiting however many drawings end partial. The plot is its
            // context, so the call is dropped if the plot is gone by then.
            calcPending_ = true;
            QTimer::singleShot(0, plot_, [this] {
                // Cleared before the redraw, so that a drawing that is again partial can ask for
                // the next one.
                calcPending_ = false;
                Redraw();
            });
        }
    }
    curves.Finish();
    ShowCurves(*plot_, curves, fixedVolts_);
    for (std::size_t k = 0; k < calcCurves.size(); ++k) {
        calcCurves[k].Finish();
        // The last argument tells QCustomPlot that the keys already ascend, which saves a sort;
        // the columns have to come out in that order.
        plot_->graph(ChartChannels + static_cast<int>(k))
            ->setData(calcCurves[k].Keys(), calcCurves[k].Values(), true);
    }
    unitAxes_ = ShowUnitAxes(*plot_, run_.AllChannels(), fixedVolts_, valueRanges_);
    plot_->xAxis->setRange(start_, start_ + span_);
    ShowTimeAxis();
    // Comes before the replot, so that what the handler changes on the plot is painted with the
    // new curves.
    if (drawnHandler_)
        drawnHandler_();
    plot_->replot();
    ++redraws_;
}

// Only notes where the drag begins; whether it is a pan or a click is settled by the moves that
// follow.
void TRunChart::PressToPan(const QMouseEvent& mouse) {
    if (mouse.button() != Qt::LeftButton ||
        !plot_->axisRect()->rect().contains(mouse.position().toPoint()))
        return;
    dragging_ = true;
    dragMoved_ = false;
    dragX_ = mouse.position().x();
    dragStart_ = start_;
}

// Returns false until the mouse has gone more than three pixels. After that it pans even when the
// mouse comes back near the press.
bool TRunChart::MoveToPan(const QMouseEvent& mouse) {
    const double x = mouse.position().x();
    if (!dragging_ || (!dragMoved_ && std::abs(x - dragX_) <= ClickPixels))
        return false;
    dragMoved_ = true;
    // Turns pixels into seconds: 100 pixels to the right on a chart 1000 wide with 10 s shown is 1
    // s earlier. It counts from the start at the press, so movement past the run's end does not
    // add up.
    const double moved = (x - dragX_) * span_ / std::max(plot_->axisRect()->width(), 1);
    if (moved > 0 && earlier_)
        earlier_();
    ShowSpan(dragStart_ - moved, span_);
    return true;
}

// Gives the place of the press when the mouse never moved far enough to pan, else nothing. The
// drag ends whichever button was released.
std::optional<double> TRunChart::ReleaseToPan(const QMouseEvent& mouse) {
    const bool click = dragging_ && !dragMoved_ && mouse.button() == Qt::LeftButton;
    dragging_ = false;
    if (click)
        return dragX_;
    return std::nullopt;
}

QString TRunChart::Title(const QString& fileName) const {
    const TRunInfo* info = run_.Info();
    if (!info)
        return fileName;
    const double rate = run_.Rate();
    // Rounded to the nearest scan, because the product can fall just short of a whole number: 1.5
    // s at 1000 scans a second must name scan 1500, not 1499.
    const auto first = static_cast<std::uint64_t>(std::llround(start_ * rate));
    const auto last = static_cast<std::uint64_t>(std::llround((start_ + span_) * rate));
    return QStringLiteral("%1 · %2 · %3 to %4 (%5)")
        .arg(fileName, QString::fromStdString(run_.Together() ? DeviceRunName(*info) : info->Name),
             run_.TimeText(first), run_.TimeText(last), LengthText(span_));
}
