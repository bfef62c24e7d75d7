/*
 * Draws the newest span of the envelope as curves, with the present values as text below. While
 * the window is visible, a fast timer calls Redraw if scans, run, events or settings changed, and
 * a slower one rewrites the values. Redraw gathers buckets into curves, scales them to one axis
 * per unit, then places limits, events and the time axis. Graphs are found by number, so their
 * order is fixed: measured channels, calculated channels, other devices' channels, device
 * headings. Pausing draws from copies of the envelopes.
 */
#include "LiveView.h"

#include "ChannelChart.h"
#include "ScanRows.h"
#include "TimeTickers.h"

#include <qcustomplot.h>

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Channel n of a scan is drawn as graph n, so the chart helpers and the scans must agree on the
// number of channels.
static_assert(ChartChannels == ChannelCount);

namespace {

// At most 30 redraws a second; the present values about 10 times.
constexpr int RedrawMilliseconds = 34;
constexpr int ValuesMilliseconds = 100;
// An index into both the span box and TEnvelope::SpanSeconds: 1 is 10 s.
constexpr int DefaultSpan = 1;
// In volts; ShowScaledCurves puts both ends through a channel's gain and offset to get the fixed
// range in its unit.
constexpr double InputLow = -5.0;
constexpr double InputHigh = 5.0;
// An event's line within this many pixels of the mouse puts its text in the readout.
constexpr double EventPixels = 4;
// In the order of the time box's entries, because its current index is compared with these values.
enum LiveTime { LiveTimeOfDay, LiveSinceStart };
// Drawn under the curves, so that the segments' tint hides none of them.
const QString UnderCurves = QStringLiteral("grid");
// QCustomPlot's own.
const QColor ChartBackground(Qt::white);
// Present values a row: V0 to V15 fit in two rows, named quantities in four.
constexpr int VoltsPerRow = 8;
constexpr int QuantitiesPerRow = 4;

// Undoes the envelope's signed storage: code 40000 is kept as 7232, and Channel() flips the top
// bit to give 40000 back.
ChannelCodes CodesOf(const TEnvelope::Codes& codes) {
    ChannelCodes out;
    for (std::size_t n = 0; n < ChannelCount; ++n)
        out[n] = TEnvelope::Channel(codes, n);
    return out;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

QString AxisLabel(const QString& unit) {
    if (unit == QLatin1String("V"))
        return QStringLiteral("Volts");
    return unit.isEmpty() ? QStringLiteral("(no unit)") : unit;
}

// The axis line and ticks in `colour`, its numbers and label in the shade of it that reads on
// the chart's background.
void ColourAxis(QCPAxis& axis, const QColor& colour, const QColor& background) {
    const QColor text = TextColourOn(colour, background);
    for (const auto set : {&QCPAxis::setBasePen, &QCPAxis::setTickPen, &QCPAxis::setSubTickPen})
        (axis.*set)(QPen(colour));
    axis.setTickLabelColor(text);
    axis.setLabelColor(text);
}

// "1.234 V", "12.5 bar", or the value alone for a quantity without a unit.
QString ValueText(double value, std::int32_t decimals, const QString& unit,
                  std::string_view separator, QChar glue) {
    const QString number = Text(FormatFixed(value, decimals, separator));
    return unit.isEmpty() ? number : number + glue + unit;
}

// quantity = volts × Gain + Offset; a calculated channel's limits are in its unit already.
struct ChannelScale {
    double Gain;
    double Offset;
};

// A limit's line: dashed, in its channel's colour, hidden until it has a place.
QCPItemStraightLine* LimitLineIn(QCustomPlot& plot, const QColor& colour) {
    // The plot owns its items, so a line is taken away with removeItem and not deleted directly.
    auto* line = new QCPItemStraightLine(&plot);
    QPen pen(colour);
    pen.setStyle(Qt::DashLine);
    line->setPen(pen);
    line->setVisible(false);
    return line;
}

// The line at the limit, scaled to the graph's axis, shown while the graph is; no limit hides
// it.
void PlaceLimitLine(QCPItemStraightLine& line, const std::optional<double>& limit,
                    const ChannelScale& scale, QCPGraph& graph, QCPAxis& time) {
    // Set before the early return, so that taking a limit away also hides the line that stood for
    // it.
    line.setVisible(limit.has_value() && graph.visible());
    if (!limit)
        return;
    // With a gain of 2 and an offset of 1, a limit of 1.5 V is drawn at 4 in the channel's unit.
    const double value = *limit * scale.Gain + scale.Offset;
    // A redraw may give the graph another value axis, as axes are dealt out by the units in view,
    // so both points are tied to the present one each time.
    for (QCPItemPosition* point : {line.point1, line.point2})
        point->setAxes(&time, graph.valueAxis());
    // The keys 0 and 1 only set the direction: a straight line item runs on through both points,
    // so equal values make it level across the whole chart.
    line.point1->setCoords(0, value);
    line.point2->setCoords(1, value);
}

} // namespace

// Builds the controls, chart, labels and timers, connects them, and ends with SetChannels, which
// needs the graphs, value labels and grid to exist. The timers are left stopped here; showEvent
// starts them.
TLiveView::TLiveView(const TEnvelope& envelope, const VoltsText& volts)
    : envelope_(envelope), volts_(volts), readoutRuns_(envelope.Runs()) {
    setWindowTitle(QStringLiteral("VESK Live"));
    // Closing the main window ends the program even while this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(960, 640);

    spanBox_ = new QComboBox(this);
    // Entry k must stand for SpanSeconds[k], that is 1, 10, 60 and 600 s, because Redraw hands the
    // box's index straight to the envelope.
    spanBox_->addItems({QStringLiteral("1 s"), QStringLiteral("10 s"), QStringLiteral("1 min"),
                        QStringLiteral("10 min")});
    spanBox_->setCurrentIndex(DefaultSpan);
    // Index 1 is what ShowScaledCurves takes for the fixed range, so the order of the entries
    // matters.
    rangeBox_ = new QComboBox(this);
    // Fixed, each axis spans what -5 V to +5 V mean in its unit.
    rangeBox_->addItems({QStringLiteral("Autoscale"), QStringLiteral("-5 V to +5 V")});
    timeBox_ = new QComboBox(this);
    timeBox_->addItems({QStringLiteral("Time of day"), QStringLiteral("Since Start")});
    pauseButton_ = new QPushButton(QStringLiteral("Pause"), this);
    pauseButton_->setCheckable(true);
    saveButton_ = new QPushButton(QStringLiteral("Save Picture…"), this);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Span:"), this));
    controls->addWidget(spanBox_);
    controls->addSpacing(12);
    controls->addWidget(new QLabel(QStringLiteral("Range:"), this));
    controls->addWidget(rangeBox_);
    controls->addSpacing(12);
    controls->addWidget(new QLabel(QStringLiteral("Time:"), this));
    controls->addWidget(timeBox_);
    controls->addSpacing(12);
    controls->addWidget(pauseButton_);
    controls->addWidget(saveButton_);
    controls->addStretch(1);
    CreateMarkControls();
    controls->addWidget(markEdit_);
    controls->addWidget(markButton_);

    plot_ = new QCustomPlot(this);
    // Sixteen thin curves redrawn up to 30 times a second: no antialiasing.
    plot_->setNotAntialiasedElements(QCP::aeAll);
    secondsTicker_ = QSharedPointer<TSecondsTicker>::create();
    clockTicker_ = QSharedPointer<TClockTicker>::create();
    plot_->yAxis->setLabel(QStringLiteral("Volts"));
    // The first unit in view takes the left axis and the second the right one; UnitAxis makes more
    // from the third unit on.
    axes_ = {plot_->yAxis, plot_->yAxis2};
    // The callback only sets dirty_, so that several changes between two ticks cost one redraw.
    SetUpChannelChart(*plot_, [this] { dirty_ = true; });
    // Two lines a channel, the low limit at 0 and the high one at 1, the order in which
    // SetAlarmLimits stores the limits.
    for (int channel = 0; channel < ChannelCount; ++channel)
        for (std::size_t which = 0; which < 2; ++which)
            limitLines_[static_cast<std::size_t>(channel)][which] =
                LimitLineIn(*plot_, ChannelColour(channel));
    // Without tracking, Qt sends move events only while a button is held, and the readout is to
    // follow the bare mouse.
    plot_->setMouseTracking(true);
    // A mouse that leaves the chart points at nothing.
    plot_->installEventFilter(this);

    valueGrid_ = new QGridLayout;
    const QColor panel = palette().color(QPalette::Window);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        auto* label = new QLabel(this);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, TextColourOn(ChannelColour(channel), panel));
        label->setPalette(colours);
        // Room for a full volts text, so that the columns keep their places when a value changes
        // its sign.
        label->setMinimumWidth(
            label->fontMetrics().horizontalAdvance(QStringLiteral("V15 -5.000 V")));
        values_[static_cast<std::size_t>(channel)] = label;
    }
    readout_ = new QLabel(this);
    // Lines wider than the window are cut rather than widening it.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Three lines are held free even when the readout is empty, so that filling or clearing it
    // does not change the chart's height.
    readout_->setFixedHeight(3 * readout_->fontMetrics().lineSpacing());
    readout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pictureStatus_ = new QLabel(this);
    pictureStatus_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pictureStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(plot_, 1);
    layout->addLayout(valueGrid_);
    layout->addWidget(readout_);
    layout->addWidget(pictureStatus_);

    redrawTimer_ = new QTimer(this);
    redrawTimer_->setInterval(RedrawMilliseconds);
    valuesTimer_ = new QTimer(this);
    valuesTimer_->setInterval(ValuesMilliseconds);
    connect(redrawTimer_, &QTimer::timeout, this, [this] { RedrawTick(); });
    connect(valuesTimer_, &QTimer::timeout, this, [this] { ValuesTick(); });
    // A changed setting waits for the next RedrawTick. While the window is hidden nothing is
    // drawn, and showEvent marks the view for drawing anyway.
    const auto changed = [this] { dirty_ = true; };
    connect(spanBox_, &QComboBox::currentIndexChanged, this, changed);
    connect(rangeBox_, &QComboBox::currentIndexChanged, this, changed);
    connect(timeBox_, &QComboBox::currentIndexChanged, this, changed);
    connect(pauseButton_, &QPushButton::toggled, this, [this](bool paused) { SetPaused(paused); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { AskAndSavePicture(); });
    connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { ShowReadout(event); });
    SetChannels(ChannelSetup{});
}

TLiveView::~TLiveView() = default;

// Gathers what labels, legend and scaling need of one channel. A negative `device` means there is
// only one, so names get no device prefix; a described channel keeps its own name and title even
// among several devices.
TLiveView::ShownChannel TLiveView::ShownOf(const ChannelColumn& column, bool on,
                                           std::int32_t device) {
    ShownChannel shown;
    shown.On = on;
    shown.Title = Text(ColumnTitle(column));
    // An undescribed channel has no name and is in volts; with several devices it is D2.V5.
    shown.Name = column.Name.empty() ? ChannelName(column.Channel) : Text(column.Name);
    if (column.Name.empty() && device >= 0) {
        shown.Name = QStringLiteral("D%1.").arg(device) + shown.Name;
        shown.Title = shown.Name;
    }
    shown.Unit = column.Name.empty() ? QStringLiteral("V") : Text(column.Unit);
    shown.Gain = column.Gain;
    shown.Offset = column.Offset;
    shown.Decimals = column.Decimals;
    return shown;
}

// Gives the channels new names, scales and calculated companions. The devices' graphs are removed
// first and added last, because SetCalculated expects nothing behind the calculated graphs and
// trims surplus ones from the back. Samples already held are redrawn at once with the new gains
// and offsets.
void TLiveView::SetChannels(const ChannelSetup& setup) {
    setup_ = setup;
    RemoveDeviceGraphs();
    for (const ChannelColumn& column : DescribedColumns(setup)) {
        const auto n = static_cast<std::size_t>(column.Channel);
        channels_[n] = ShownOf(column, setup.Channels[n].Enabled, firstIndex_);
        QCPGraph* graph = plot_->graph(column.Channel);
        graph->setName(channels_[n].Title);
        graph->setVisible(channels_[n].On);
    }
    SetCalculated(setup.Calculated);
    AddDeviceGraphs();
    FillLegend();
    // The legend's entries were made anew: those in alarm are marked again.
    for (int n = 0; n < plot_->graphCount(); ++n)
        if (GraphAlarmed(n))
            MarkAlarmInLegend(n);
    PlaceValueLabels();
    readout_->clear();
    // The labels hold names and units besides the numbers, so they are rewritten now and not at
    // the next timer tick.
    ValuesTick();
    Redraw();
}

// Replaces the other devices shown beside the first. With none, firstIndex_ becomes -1, which
// keeps the D prefix off the names. The work ends in SetChannels with the setup already held,
// because the first device's own names depend on firstIndex_ too.
void TLiveView::SetDevices(std::int32_t firstIndex, std::vector<LiveDevice> others) {
    RemoveDeviceGraphs();
    firstIndex_ = others.empty() ? -1 : firstIndex;
    devices_.clear();
    for (LiveDevice& device : others) {
        ShownDevice& shown = devices_.emplace_back();
        for (const ChannelColumn& column : DescribedColumns(device.Channels)) {
            const auto n = static_cast<std::size_t>(column.Channel);
            shown.Channels[n] = ShownOf(column, device.Channels.Channels[n].Enabled, device.Index);
        }
        // Moved only after the loop, which still reads the device's channels and index.
        shown.Device = std::move(device);
    }
    SetChannels(setup_);
}

// Position 0 is the first device, whose graphs are the chart's first; position p is devices_[p -
// 1]. For position 2 and channel 5 the graph is FirstDeviceGraph() + 1 * 16 + 5, that is 21 past
// the first device graph.
QCPGraph* TLiveView::DeviceGraph(std::size_t position, int channel) const {
    if (position == 0)
        return plot_->graph(channel);
    return plot_->graph(FirstDeviceGraph() + static_cast<int>(position - 1) * ChannelCount +
                        channel);
}

// Takes graphs from the back, headings included, so that the numbers of those that stay do not
// shift.
void TLiveView::RemoveDeviceGraphs() {
    while (plot_->graphCount() > FirstDeviceGraph())
        plot_->removeGraph(plot_->graphCount() - 1);
}

// Each device's channels in the colours of their numbers, dashed for every device after the
// first; a heading is a graph without a pen or data, which the legend lists as a line of text.
void TLiveView::AddDeviceGraphs() {
    for (const ShownDevice& device : devices_)
        for (int n = 0; n < ChannelCount; ++n) {
            QCPGraph* graph = plot_->addGraph();
            QPen pen(ChannelColour(n));
            pen.setStyle(Qt::DashLine);
            graph->setPen(pen);
            graph->setName(device.Channels[static_cast<std::size_t>(n)].Title);
        }
    if (devices_.empty())
        return;
    // The headings come behind all the devices' channels and not between them, so that a channel's
    // graph number stays a plain multiple of ChannelCount plus the channel.
    const auto heading = [this](std::int32_t index) {
        QCPGraph* graph = plot_->addGraph();
        graph->setPen(Qt::NoPen);
        graph->setName(QStringLiteral("Device %1").arg(index));
    };
    heading(firstIndex_);
    for (const ShownDevice& device : devices_)
        heading(device.Device.Index);
}

// The emptiness test matters: with no other device there are no headings, and a number past the
// last graph must not count as one.
bool TLiveView::HeadingGraph(int graph) const {
    return !devices_.empty() &&
           graph >= FirstDeviceGraph() + static_cast<int>(devices_.size()) * ChannelCount;
}

// Null for a calculated channel and for a heading, which have no ShownChannel; callers tell the
// two apart themselves. Otherwise the reverse of DeviceGraph: 21 past the first device graph is 21
// / 16 = 1, so devices_[1], and 21 % 16 = 5, its channel 5.
const TLiveView::ShownChannel* TLiveView::ShownOfGraph(int graph) const {
    if (graph < ChannelCount)
        return &channels_[static_cast<std::size_t>(graph)];
    const int other = graph - FirstDeviceGraph();
    if (other < 0 || HeadingGraph(graph))
        return nullptr;
    return &devices_[static_cast<std::size_t>(other / ChannelCount)]
                .Channels[static_cast<std::size_t>(other % ChannelCount)];
}

// The legend in channel order, the calculated channels last; with several devices each device's
// channels under its heading.
void TLiveView::FillLegend() {
    plot_->legend->clearItems();
    // The number of the first device's heading; that of devices_[k] follows at headings + 1 + k,
    // the order in which AddDeviceGraphs made them.
    const int headings = FirstDeviceGraph() + static_cast<int>(devices_.size()) * ChannelCount;
    const auto add = [this](int graph) {
        // Calculated channels and headings have no ShownChannel and are listed without a
        // condition; other channels only when they are on.
        const ShownChannel* shown = ShownOfGraph(graph);
        if (!shown || shown->On)
            plot_->graph(graph)->addToLegend();
    };
    if (!devices_.empty())
        add(headings);
    for (int n = 0; n < FirstDeviceGraph(); ++n)
        add(n);
    for (std::size_t k = 0; k < devices_.size(); ++k) {
        add(headings + 1 + static_cast<int>(k));
        for (int n = 0; n < ChannelCount; ++n)
            add(FirstDeviceGraph() + static_cast<int>(k) * ChannelCount + n);
    }
    // With several devices a column a device's heading and channels, so that the legend stays
    // within the chart's height.
    plot_->legend->setFillOrder(QCPLayoutGrid::foRowsFirst, false);
    // A new wrap does not move entries already placed. The order is therefore set twice: first
    // without rearranging, so that nothing is laid out by the old wrap, and then with it, once the
    // new wrap holds. A wrap of 0 keeps a single column.
    plot_->legend->setWrap(devices_.empty() ? 0 : 1 + ChannelCount);
    plot_->legend->setFillOrder(QCPLayoutGrid::foRowsFirst, true);
    // Entries shown again read as shown, not as hidden by a click.
    ShowChannels(*plot_, [this](int n) {
        const ShownChannel* shown = ShownOfGraph(n);
        return !shown || shown->On;
    });
}

// Grows or shrinks the limit lines, graphs and labels to the number of definitions, so that entry
// k of each list belongs to calculated channel k and graph ChannelCount + k. The devices' graphs
// must be gone by now, or they would be counted as calculated ones.
void TLiveView::SetCalculated(const std::vector<CalcDefinition>& calcs) {
    calcs_.clear();
    // Other channels: none is in alarm before their run's watch says so.
    calcAlarmed_.assign(calcs.size(), false);
    calcLimits_.assign(calcs.size(), {});
    while (calcLimitLines_.size() > calcs.size()) {
        for (QCPItemStraightLine* line : calcLimitLines_.back())
            plot_->removeItem(line);
        calcLimitLines_.pop_back();
    }
    while (calcLimitLines_.size() < calcs.size()) {
        // The size before the new entry is added is that entry's own number, which picks the same
        // colour as its graph's.
        const QColor colour = CalculatedColour(static_cast<int>(calcLimitLines_.size()));
        calcLimitLines_.push_back({LimitLineIn(*plot_, colour), LimitLineIn(*plot_, colour)});
    }
    for (const CalcDefinition& calc : calcs)
        calcs_.push_back(
            {Text(CalcTitle(calc)), Text(calc.Name), Text(calc.Unit), CalcDecimalsOf(calc)});
    const int graphs = ChannelCount + static_cast<int>(calcs_.size());
    while (plot_->graphCount() > graphs)
        plot_->removeGraph(plot_->graphCount() - 1);
    const QColor panel = palette().color(QPalette::Window);
    while (plot_->graphCount() < graphs) {
        const int k = plot_->graphCount() - ChannelCount;
        QCPGraph* graph = plot_->addGraph();
        graph->setPen(QPen(CalculatedColour(k), CalculatedPenWidth));
        auto* label = new QLabel(this);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, TextColourOn(CalculatedColour(k), panel));
        label->setPalette(colours);
        calcValues_.push_back(label);
    }
    while (calcValues_.size() > calcs_.size()) {
        // Deleting the label also takes it out of the window and the grid, so it needs no removal
        // from the layout first.
        delete calcValues_.back();
        calcValues_.pop_back();
    }
    for (std::size_t k = 0; k < calcs_.size(); ++k)
        CalcGraph(k)->setName(calcs_[k].Title);
}

QCPGraph* TLiveView::CalcGraph(std::size_t calc) const {
    return plot_->graph(ChannelCount + static_cast<int>(calc));
}

void TLiveView::PlaceValueLabels() {
    bool volts = true;
    // Titles of channels that are off count as well: a single described channel among the sixteen
    // makes rows of four for all.
    for (int n = 0; n < ChannelCount; ++n)
        volts = volts && channels_[static_cast<std::size_t>(n)].Title == ChannelName(n);
    const int perRow = volts ? VoltsPerRow : QuantitiesPerRow;
    for (QLabel* label : values_)
        valueGrid_->removeWidget(label);
    // Counts only the channels that are on, so that one switched off leaves no gap in the grid.
    int place = 0;
    for (std::size_t n = 0; n < ChannelCount; ++n) {
        values_[n]->setVisible(channels_[n].On);
        if (!channels_[n].On)
            continue;
        valueGrid_->addWidget(values_[n], place / perRow, place % perRow);
        ++place;
    }
    // The calculated channels on rows of their own below.
    place = (place + QuantitiesPerRow - 1) / QuantitiesPerRow * QuantitiesPerRow;
    // The place is now a multiple of four. After 5 measured channels it is 8, which is row 2,
    // while those five take row 0 at eight a row or rows 0 and 1 at four, so the two groups share
    // no cell.
    for (QLabel* label : calcValues_) {
        valueGrid_->removeWidget(label);
        valueGrid_->addWidget(label, place / QuantitiesPerRow, place % QuantitiesPerRow);
        label->setVisible(true);
        ++place;
    }
}

// There may be more axes than units in view; those from axesInUse_ on are hidden.
std::vector<QCPAxis*> TLiveView::UnitAxes() const {
    return {axes_.begin(), axes_.begin() + static_cast<std::ptrdiff_t>(axesInUse_)};
}

// Makes the axes up to k when first asked for and keeps them for later redraws. The chart starts
// with two, so axis 2 goes to the left, axis 3 to the right, and so on.
QCPAxis* TLiveView::UnitAxis(std::size_t k) {
    while (axes_.size() <= k) {
        // Further axes take turns on the left and the right.
        const auto side = axes_.size() % 2 == 0 ? QCPAxis::atLeft : QCPAxis::atRight;
        axes_.push_back(plot_->axisRect()->addAxis(side));
    }
    return axes_[k];
}

bool TLiveView::Paused() const {
    return pauseButton_->isChecked();
}

// Pausing keeps a copy of the envelope, so a span chosen meanwhile still has the data to show.
void TLiveView::SetPaused(bool paused) {
    // Going on needs no redraw here: RedrawTick compares the live envelope with what was drawn
    // last and sees the scans that came meanwhile.
    if (paused)
        frozen_ = envelope_;
    else
        frozen_.reset();
    // The other devices are frozen in the same call, because Redraw puts all devices' curves on
    // one time axis.
    for (ShownDevice& device : devices_) {
        if (paused)
            device.Frozen = *device.Device.Envelope;
        else
            device.Frozen.reset();
    }
}

// Marked for drawing, since the timers stood still while the window was hidden and the chart may
// have another size now.
void TLiveView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    dirty_ = true;
    redrawTimer_->start();
    valuesTimer_->start();
}

// A hidden window costs no drawing; the envelope is filled elsewhere, so no scan is lost to the
// view.
void TLiveView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    redrawTimer_->stop();
    valuesTimer_->stop();
}

// Only looks on: the event is passed to the base class, so the chart still handles its own
// leaving.
bool TLiveView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == plot_ && event->type() == QEvent::Leave)
        readout_->clear();
    return QWidget::eventFilter(watched, event);
}

void TLiveView::RedrawTick() {
    // Asks the live envelope and not the frozen copy, so that a new run clears the readout even
    // while the view is paused, hidden or held for a picture.
    if (envelope_.Runs() != readoutRuns_) {
        readoutRuns_ = envelope_.Runs();
        readout_->clear();
    }
    if (!isVisible() || pictureTaken_)
        return;
    const TEnvelope& shown = Shown();
    // The run is compared as well as the count, because a new run can reach the very count drawn
    // last. Events have a counter of their own, as a mark can come without a new scan.
    if (!dirty_ && drawnRuns_ == shown.Runs() && drawnScans_ == shown.ScanCount() &&
        drawnEventChanges_ == shown.Events().Changes())
        return;
    Redraw();
}

void TLiveView::ValuesTick() {
    const TEnvelope& shown = Shown();
    // Before the first scan the codes held are no samples, so the labels show names and alarms
    // alone.
    const bool any = shown.ScanCount() > 0;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const std::uint16_t code = TEnvelope::Channel(shown.LastScan(), channel);
        const ShownChannel& shown = channels_[static_cast<std::size_t>(channel)];
        QString text = shown.Name;
        if (alarmed_[static_cast<std::size_t>(channel)])
            text += QStringLiteral(" ALARM");
        if (any)
            text += QLatin1Char(' ') + ValueText(SampleVolts(code) * shown.Gain + shown.Offset,
                                                 shown.Decimals, shown.Unit,
                                                 volts_.DecimalSeparator(), QLatin1Char(' '));
        values_[static_cast<std::size_t>(channel)]->setText(text);
    }
    const TCalcEnvelope& calculated = Shown().Calculated();
    // The envelope's number of calculated channels is set by its Reset and the names by
    // SetCalculated, at different moments. A channel that the envelope does not hold yet shows its
    // name without a value.
    for (std::size_t k = 0; k < calcs_.size(); ++k) {
        const ShownCalc& calc = calcs_[k];
        QString text = calc.Name;
        if (calcAlarmed_[k])
            text += QStringLiteral(" ALARM");
        // A value that is not finite (log of 0) shows as a dash.
        if (any && k < calculated.Channels()) {
            const double value = calculated.Last(k);
            text += QLatin1Char(' ') + (std::isfinite(value)
                                            ? ValueText(value, calc.Decimals, calc.Unit,
                                                        volts_.DecimalSeparator(), QLatin1Char(' '))
                                            : QStringLiteral("\u2013"));
        }
        calcValues_[k]->setText(text);
    }
}

void TLiveView::Redraw() {
    const TEnvelope& shown = Shown();
    // A box with no entry chosen reports -1, which is taken as the first span.
    const auto span = static_cast<std::size_t>(std::max(spanBox_->currentIndex(), 0));
    const double rate = shown.Rate();
    const double spanSeconds = TEnvelope::SpanSeconds[span];
    // The window is as wide as the span from the first scan on. At 200 scans per second and a 10 s
    // span, 500 scans are 2.5 s and the axis runs from 0 to 10 s; 3000 scans are 15 s and it runs
    // from 5 to 15 s.
    const double end = std::max(spanSeconds, static_cast<double>(shown.ScanCount()) / rate);
    const double start = end - spanSeconds;

    // Takes the time window and the chart's width in pixels, and is fed the buckets oldest first.
    // Finish comes after the last bucket and before the curves are read.
    TColumnCurves curves(start, end, plot_->axisRect()->width());
    shown.ForEachBucket(
        span, [&](std::uint64_t first, std::uint64_t scans, const TEnvelope::Bucket& bucket) {
            curves.Add(static_cast<double>(first) / rate, scans, CodesOf(bucket.Min),
                       CodesOf(bucket.Max));
        });
    curves.Finish();
    std::vector<TValueColumns> calcCurves;
    // A curve is made for a channel without buckets too, so that calcCurves[k] matches calcs_[k]
    // and CalcGraph(k).
    for (std::size_t k = 0; k < calcs_.size(); ++k) {
        TValueColumns& curve = calcCurves.emplace_back(start, end, plot_->axisRect()->width());
        if (k < shown.Calculated().Channels())
            shown.ForEachCalcBucket(
                span, k,
                [&](std::uint64_t first, std::uint64_t scans, const TCalcEnvelope::Bucket& bucket) {
                    curve.Add(static_cast<double>(first) / rate, scans, bucket.Min, bucket.Max);
                });
        curve.Finish();
    }

    // The other devices' buckets at their scans' common time.
    std::vector<TColumnCurves> deviceCurves;
    for (const ShownDevice& device : devices_) {
        TColumnCurves& curve = deviceCurves.emplace_back(start, end, plot_->axisRect()->width());
        const TEnvelope& envelope = device.Frozen ? *device.Frozen : *device.Device.Envelope;
        envelope.ForEachBucket(
            span, [&](std::uint64_t first, std::uint64_t scans, const TEnvelope::Bucket& bucket) {
                curve.Add(device.Device.Seconds(first), scans, CodesOf(bucket.Min),
                          CodesOf(bucket.Max));
            });
        curve.Finish();
    }
    // This comes before the limits, because it decides which axis a graph uses, and PlaceLimitLine
    // puts the line on that axis.
    ShowScaledCurves(curves, calcCurves, deviceCurves);
    ShowAlarmLimits();
    ShowEvents(shown);
    ShowTimeAxis(shown);
    plot_->xAxis->setRange(start, end);
    plot_->replot();
    // What was under the mouse has moved.
    readout_->clear();
    ++redraws_;
    // Noted for RedrawTick's comparison; the count of event changes was noted by ShowEvents when
    // it made the lines.
    drawnRuns_ = shown.Runs();
    drawnScans_ = shown.ScanCount();
    dirty_ = false;
}

// The mouse over the axis numbers or the margins points at no time, so the readout is emptied
// there.
void TLiveView::ShowReadout(QMouseEvent* event) {
    if (!plot_->axisRect()->rect().contains(event->position().toPoint())) {
        readout_->clear();
        return;
    }
    readout_->setText(ReadoutAt(plot_->xAxis->pixelToCoord(event->position().x())));
}

// Fills the graphs and shares out the value axes. Channels with the same unit text share one axis,
// in the order in which units first turn up. The first pass gathers a unit's extent over its
// visible curves, measured ones before calculated ones; the second gives each axis its label,
// colour and range.
void TLiveView::ShowScaledCurves(const TColumnCurves& curves,
                                 const std::vector<TValueColumns>& calcs,
                                 const std::vector<TColumnCurves>& deviceCurves) {
    const bool fixed = rangeBox_->currentIndex() == 1;
    struct Extent {
        QString Unit;
        double Low = 0;
        double High = 0;
        bool Found = false;
        // The input's whole range in the unit, and a step of 10 mV in it for the margin.
        double InputLow = 0;
        double InputHigh = 0;
        double Step = 0;
        // Some measured channel has the unit; a calculated channel's range is only its values'.
        bool HasInput = true;
    };
    std::vector<Extent> units;
    // The colour of each unit's first curve, which its axis takes.
    std::vector<QColor> colours;
    for (std::size_t position = 0; position <= devices_.size(); ++position)
        for (int n = 0; n < ChannelCount; ++n) {
            // Position 0 is the first device with its own curves; from 1 on, devices_ and
            // deviceCurves are both read at position - 1.
            const ShownChannel& shown =
                position == 0 ? channels_[static_cast<std::size_t>(n)]
                              : devices_[position - 1].Channels[static_cast<std::size_t>(n)];
            const TColumnCurves& deviceCurve = position == 0 ? curves : deviceCurves[position - 1];
            QCPGraph* graph = DeviceGraph(position, n);
            QVector<double> values = deviceCurve.Values(n);
            for (double& value : values)
                value = value * shown.Gain + shown.Offset;
            // The last argument says that the keys already ascend, which saves a sort. A hidden
            // graph gets its data as well, but neither claims an axis nor widens a range.
            graph->setData(deviceCurve.Keys(n), values, true);
            if (!graph->visible())
                continue;
            auto unit = std::find_if(units.begin(), units.end(),
                                     [&](const Extent& e) { return e.Unit == shown.Unit; });
            // A negative gain swaps the ends: with a gain of -2 and an offset of 1, -5 V gives 11
            // and +5 V gives -9, so the range is -9 to 11.
            const double atLow = InputLow * shown.Gain + shown.Offset;
            const double atHigh = InputHigh * shown.Gain + shown.Offset;
            const double low = std::min(atLow, atHigh);
            const double high = std::max(atLow, atHigh);
            if (unit == units.end()) {
                units.push_back(Extent{shown.Unit, 0, 0, false, low, high, 0});
                colours.push_back(ChannelColour(n));
                // Adding an entry may move the vector's storage, so the iterator is taken anew.
                unit = units.end() - 1;
            }
            unit->InputLow = std::min(unit->InputLow, low);
            unit->InputHigh = std::max(unit->InputHigh, high);
            // Channels sharing a unit may differ in gain; the largest step wins. A gain of 2.5
            // makes 10 mV a step of 0.025 in the unit.
            unit->Step = std::max(unit->Step, 0.01 * std::abs(shown.Gain));
            graph->setValueAxis(UnitAxis(static_cast<std::size_t>(unit - units.begin())));
            if (values.isEmpty())
                continue;
            const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
            unit->Low = unit->Found ? std::min(unit->Low, *lo) : *lo;
            unit->High = unit->Found ? std::max(unit->High, *hi) : *hi;
            unit->Found = true;
        }
    for (std::size_t k = 0; k < calcs.size(); ++k) {
        QCPGraph* graph = CalcGraph(k);
        graph->setData(calcs[k].Keys(), calcs[k].Values(), true);
        if (!graph->visible())
            continue;
        const QString& unitName = calcs_[k].Unit;
        // A calculated channel in a unit that a measured one already has joins that axis and so
        // keeps its input range and step.
        auto unit = std::find_if(units.begin(), units.end(),
                                 [&](const Extent& e) { return e.Unit == unitName; });
        if (unit == units.end()) {
            Extent extent;
            extent.Unit = unitName;
            extent.HasInput = false;
            units.push_back(extent);
            colours.push_back(CalculatedColour(static_cast<int>(k)));
            unit = units.end() - 1;
        }
        graph->setValueAxis(UnitAxis(static_cast<std::size_t>(unit - units.begin())));
        // Values that are not finite are left out of the extent, since one infinity or NaN would
        // leave the axis without a usable range.
        for (const double value : calcs[k].Values()) {
            if (!std::isfinite(value))
                continue;
            unit->Low = unit->Found ? std::min(unit->Low, value) : value;
            unit->High = unit->Found ? std::max(unit->High, value) : value;
            unit->Found = true;
        }
    }
    // With no channel shown the chart keeps its volts axis.
    if (units.empty()) {
        // Found stays false, so this axis gets the input's range of -5 to +5 even with autoscale
        // chosen.
        units.push_back({QStringLiteral("V"), 0, 0, false, InputLow, InputHigh, 0.01});
        colours.push_back(QColor(Qt::black));
    }
    // Axes left over from a redraw with more units are hidden and kept for reuse.
    axesInUse_ = units.size();
    for (std::size_t k = 0; k < axes_.size(); ++k)
        axes_[k]->setVisible(k < units.size());
    for (std::size_t k = 0; k < units.size(); ++k) {
        const Extent& unit = units[k];
        QCPAxis* axis = UnitAxis(k);
        axis->setLabel(AxisLabel(unit.Unit));
        axis->setTickLabels(true);
        ColourAxis(*axis, colours[k], ChartBackground);
        // The fixed range holds only for units that have an input. A purely calculated unit scales
        // to its values in either setting, and gets -1 to 1 while it has none.
        if (unit.HasInput && (fixed || !unit.Found)) {
            axis->setRange(unit.InputLow, unit.InputHigh);
        } else if (!unit.Found) {
            axis->setRange(-1, 1);
        } else {
            // A calculated unit's margin follows its values, as it has no input range.
            const double step =
                unit.HasInput
                    ? unit.Step
                    : std::max(1e-3 * std::max(std::abs(unit.Low), std::abs(unit.High)), 1e-9);
            // Five hundredths of the extent, but at least one step, so that a flat curve does not
            // give a range of zero height. Values from 1 to 3 V are shown from 0.9 to 3.1; a
            // steady 2 V at a gain of 1 from 1.99 to 2.01.
            const double margin = std::max((unit.High - unit.Low) * 0.05, step);
            axis->setRange(unit.Low - margin, unit.High + margin);
        }
    }
}

// The readout's text for the time `key` in seconds since the start: the time, the events close by,
// then the channels' values. Values are read back from the graphs, so they are the points drawn,
// already in their units, and not single scans.
QString TLiveView::ReadoutAt(double key) const {
    // No-break spaces hold each name to its value.
    const QChar glue(0x00A0);
    const std::string_view separator = volts_.DecimalSeparator();
    const TEnvelope& shown = Shown();
    QString time = Text(FormatVolts(key, separator)) + glue + QLatin1Char('s');
    if (const std::optional<double> origin = ClockOrigin(shown))
        time = QDateTime::fromMSecsSinceEpoch(std::llround((*origin + key) * 1000), Qt::UTC)
                   .toString(QStringLiteral("hh:mm:ss.zzz"));
    // Every event whose line is under the mouse, on the time's line: the readout's lines are few.
    QString events;
    // Compared in pixels and not in seconds, so that a line is as easy to hit in a 10 min span as
    // in a 1 s one.
    const double mouse = plot_->xAxis->coordToPixel(key);
    for (const LiveEvent& event : shown.Events().Events()) {
        const double at =
            plot_->xAxis->coordToPixel(static_cast<double>(event.Scan) / shown.Rate());
        if (std::abs(at - mouse) <= EventPixels)
            events += QStringLiteral("   Event: ") + Text(event.Text);
    }
    return time + events + ChannelEntryLines(*plot_, [&](int channel) {
               const QCPGraph* graph = plot_->graph(channel);
               if (graph->data()->isEmpty() || HeadingGraph(channel))
                   return QString();
               // Finds the first point at or after the mouse. Right of the last point there is
               // none, so the step back takes the last; the data is known not to be empty here.
               auto at = graph->data()->findBegin(key, false);
               if (at == graph->data()->constEnd())
                   --at;
               if (const ShownChannel* shown = ShownOfGraph(channel))
                   return shown->Name + glue +
                          ValueText(at->value, shown->Decimals, shown->Unit, separator, glue);
               // Headings were turned away above and ShownOfGraph covers the measured channels, so
               // the number is that of a calculated channel and the subtraction stays within
               // calcs_.
               const ShownCalc& calc = calcs_[static_cast<std::size_t>(channel - ChannelCount)];
               if (!std::isfinite(at->value))
                   return QString();
               return calc.Name + glue +
                      ValueText(at->value, calc.Decimals, calc.Unit, separator, glue);
           });
}

void TLiveView::TakePicture() {
    // While this is set RedrawTick draws nothing, though scans go on coming in and the value
    // labels go on changing.
    pictureTaken_ = true;
}

void TLiveView::DropPicture() {
    pictureTaken_ = false;
}

bool TLiveView::SavePicture(const QString& fileName) {
    // The message is shown whether or not the saving worked, and the chart is let go in both
    // cases; otherwise it would stand still for good.
    const PictureOutcome outcome = SaveChartPicture(*plot_, fileName);
    pictureStatus_->setText(outcome.Message);
    DropPicture();
    return outcome.Saved;
}

// The picture is the chart at the press: it stands still while the dialog is open.
void TLiveView::AskAndSavePicture() {
    // Taken before the dialog opens, and dropped on either way out: here when no name is given, in
    // SavePicture otherwise.
    TakePicture();
    const QString name = AskPictureName(this, QStringLiteral("vesk-live.png"));
    if (name.isEmpty())
        DropPicture();
    else
        SavePicture(name);
}

void TLiveView::CreateMarkControls() {
    markEdit_ = new QLineEdit(this);
    markEdit_->setPlaceholderText(QStringLiteral("Mark text"));
    markEdit_->setMaxLength(100);
    markButton_ = new QPushButton(QStringLiteral("Mark"), this);
    markAction_ = new QAction(QStringLiteral("Mark"), this);
    // With the text field in focus the key is typed as a letter, so an m in a mark's text does not
    // set a mark.
    markAction_->setShortcut(QKeySequence(Qt::Key_M));
    addAction(markAction_);
    connect(markAction_, &QAction::triggered, this, [this] { Mark(); });
    connect(markButton_, &QPushButton::clicked, this, [this] { Mark(); });
    connect(markEdit_, &QLineEdit::returnPressed, this, [this] { Mark(); });
}

void TLiveView::Mark() {
    // The text is read before the field is emptied for the next mark. An empty text is handed on
    // too, so a mark needs no words.
    const QString text = markEdit_->text();
    markEdit_->clear();
    if (markHandler_)
        markHandler_(text);
}

// The limits of all channels lie in one row, low before high: channel 5 has places 10 and 11. They
// are kept in volts and scaled only when drawn, so a new gain from SetChannels moves the lines
// with the curves.
void TLiveView::SetAlarmLimits(int channel, std::optional<double> lowVolts,
                               std::optional<double> highVolts) {
    const auto n = static_cast<std::size_t>(channel);
    const std::optional<double> limits[] = {lowVolts, highVolts};
    for (std::size_t which = 0; which < 2; ++which)
        limits_[2 * n + which] = limits[which];
    ShowAlarmLimits();
    dirty_ = true;
}

// The limits are in the calculated channel's own unit. SetCalculated empties them, so they have to
// be set after the channels; a number past the last channel is ignored.
void TLiveView::SetCalcAlarmLimits(std::size_t calc, std::optional<double> low,
                                   std::optional<double> high) {
    if (calc >= calcLimits_.size())
        return;
    calcLimits_[calc] = {low, high};
    ShowAlarmLimits();
    dirty_ = true;
}

// A limit is drawn with its channel, in the channel's unit on its axis.
void TLiveView::ShowAlarmLimits() {
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const auto n = static_cast<std::size_t>(channel);
        const ShownChannel& shown = channels_[n];
        QCPGraph* graph = plot_->graph(channel);
        for (std::size_t which = 0; which < 2; ++which) {
            PlaceLimitLine(*limitLines_[n][which], limits_[2 * n + which],
                           {shown.Gain, shown.Offset}, *graph, *plot_->xAxis);
        }
    }
    // SetCalculated gives the limits and their lines the same length, so one index serves both.
    // Gain 1 and offset 0 leave the values as they are.
    for (std::size_t k = 0; k < calcLimits_.size(); ++k)
        for (std::size_t which = 0; which < 2; ++which)
            PlaceLimitLine(*calcLimitLines_[k][which], calcLimits_[k][which], {1.0, 0.0},
                           *CalcGraph(k), *plot_->xAxis);
}

// An unchanged state returns early, so that a caller may report at every batch without rewriting
// labels and redrawing.
void TLiveView::SetAlarmed(int channel, bool alarmed) {
    const auto n = static_cast<std::size_t>(channel);
    if (alarmed_[n] == alarmed)
        return;
    alarmed_[n] = alarmed;
    MarkAlarmInLegend(channel);
    ValuesTick();
    dirty_ = true;
}

void TLiveView::SetCalcAlarmed(std::size_t calc, bool alarmed) {
    if (calc >= calcAlarmed_.size() || calcAlarmed_[calc] == alarmed)
        return;
    calcAlarmed_[calc] = alarmed;
    MarkAlarmInLegend(ChannelCount + static_cast<int>(calc));
    ValuesTick();
    dirty_ = true;
}

// Graphs of other devices and headings lie past the calculated channels and come out as not in
// alarm; SetChannels relies on this when it goes over every graph.
bool TLiveView::GraphAlarmed(int graph) const {
    const auto n = static_cast<std::size_t>(graph);
    return n < ChannelCount
               ? alarmed_[n]
               : n - ChannelCount < calcAlarmed_.size() && calcAlarmed_[n - ChannelCount];
}

void TLiveView::MarkAlarmInLegend(int channel) {
    const bool alarmed = GraphAlarmed(channel);
    QCPGraph* graph = plot_->graph(channel);
    // A channel that is switched off has no legend entry, so there is nothing to mark. When the
    // alarm ends, the colour goes back to grey for a hidden graph and black for a visible one.
    if (QCPPlottableLegendItem* entry = plot_->legend->itemWithPlottable(graph)) {
        QFont font = plot_->legend->font();
        font.setBold(alarmed);
        entry->setFont(font);
        entry->setTextColor(alarmed            ? QColor(Qt::red)
                            : graph->visible() ? QColor(Qt::black)
                                               : QColor(Qt::gray));
    }
}

void TLiveView::ShowEvents(const TEnvelope& shown) {
    const double rate = shown.Rate();
    const TLiveEvents& events = shown.Events();
    // Lines and tints are made anew only for another run or a change in the events. Otherwise they
    // stay, as their times are fixed and the moving axis alone shifts them.
    if (drawnEventRuns_ != shown.Runs() || drawnEventChanges_ != events.Changes()) {
        for (QCPItemLine* line : eventLines_)
            plot_->removeItem(line);
        for (QCPItemRect* span : segmentSpans_)
            plot_->removeItem(span);
        eventLines_.clear();
        segmentSpans_.clear();
        for (const LiveEvent& event : events.Events()) {
            // Marks as the recording window draws them, alarm events in red.
            QCPItemLine* line = NewUprightLine(*plot_, QPen(event.Kind == LiveEventKind::Alarm
                                                                ? QColor(210, 0, 0)
                                                                : QColor(130, 130, 130)));
            const double key = static_cast<double>(event.Scan) / rate;
            line->start->setCoords(key, 1);
            line->end->setCoords(key, 0);
            eventLines_.push_back(line);
        }
        for (std::size_t k = 0; k < events.Segments().size(); ++k) {
            auto* span = new QCPItemRect(plot_);
            span->setLayer(UnderCurves);
            span->setPen(Qt::NoPen);
            span->setBrush(QColor(255, 170, 0, 48));
            for (QCPItemPosition* corner : {span->topLeft, span->bottomRight}) {
                corner->setTypeX(QCPItemPosition::ptPlotCoords);
                corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
            }
            segmentSpans_.push_back(span);
        }
        drawnEventRuns_ = shown.Runs();
        drawnEventChanges_ = events.Changes();
    }
    // The open segment grows with every scan.
    for (std::size_t k = 0; k < segmentSpans_.size(); ++k) {
        const LiveSegment& segment = events.Segments()[k];
        // Index k fits both lists, because a segment added or forgotten raises the change count
        // and rebuilds the tints above. A segment without an end reaches to the newest scan.
        const std::uint64_t end = segment.End.value_or(shown.ScanCount());
        segmentSpans_[k]->topLeft->setCoords(static_cast<double>(segment.First) / rate, 0);
        segmentSpans_[k]->bottomRight->setCoords(static_cast<double>(end) / rate, 1);
    }
}

// The time of scan 0 in seconds since 1970, moved by the local offset from UTC, so that formatting
// it as UTC yields local time. A start at 10:00:00 UTC with an offset of 3600 s shows 2.5 s into
// the run as 11:00:02.500. Empty when time since the start is chosen or the start is not known
// yet.
std::optional<double> TLiveView::ClockOrigin(const TEnvelope& shown) const {
    const std::int64_t startNs = shown.Events().StartUnixNs();
    if (timeBox_->currentIndex() != LiveTimeOfDay || startNs == 0)
        return std::nullopt;
    const std::int64_t startMs = startNs / 1'000'000;
    const int offset = QDateTime::fromMSecsSinceEpoch(startMs).offsetFromUtc();
    return static_cast<double>(startNs) / 1e9 + offset;
}

void TLiveView::ShowTimeAxis(const TEnvelope& shown) {
    if (const std::optional<double> origin = ClockOrigin(shown)) {
        // The offset is that of the run's start, the same that ClockOrigin added, so the label and
        // the numbers agree even if the clocks change during the run.
        const int offset = QDateTime::fromMSecsSinceEpoch(shown.Events().StartUnixNs() / 1'000'000)
                               .offsetFromUtc();
        clockTicker_->SetOrigin(*origin);
        plot_->xAxis->setTicker(clockTicker_);
        plot_->xAxis->setLabel(QStringLiteral("Time of day (%1)").arg(UtcOffsetText(offset)));
    } else {
        plot_->xAxis->setTicker(secondsTicker_);
        plot_->xAxis->setLabel(QStringLiteral("Seconds since Start"));
    }
}
