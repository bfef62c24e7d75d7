#include "LiveView.h"

#include "Envelope.h"
#include "ScanRows.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// At most 30 redraws a second; the present values about 10 times.
constexpr int RedrawMilliseconds = 34;
constexpr int ValuesMilliseconds = 100;
constexpr int DefaultSpan = 1;

const QColor kChannelColours[ChannelCount] = {
    {31, 119, 180},  {255, 127, 14}, {44, 160, 44},   {214, 39, 40},
    {148, 103, 189}, {140, 86, 75},  {227, 119, 194}, {127, 127, 127},
    {188, 189, 34},  {23, 190, 207}, {0, 0, 128},     {128, 0, 0},
    {0, 128, 128},   {128, 128, 0},  {255, 0, 255},   {0, 0, 0}};

QString ChannelName(int channel) {
    return QStringLiteral("V%1").arg(channel);
}

// Per channel, the samples of one pixel column gathered from the buckets that start in it.
struct Column {
    std::int64_t Index = -1;
    std::uint64_t Scans = 0;
    double FirstKey = 0;
    std::array<std::uint16_t, ChannelCount> Min{};
    std::array<std::uint16_t, ChannelCount> Max{};
};

} // namespace

TLiveView::TLiveView(const TEnvelope& envelope, const VoltsText& volts)
    : envelope_(envelope), volts_(volts) {
    setWindowTitle(QStringLiteral("VESK Live"));
    // Closing the main window ends the program even while this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(960, 640);

    spanBox_ = new QComboBox(this);
    spanBox_->addItems({QStringLiteral("1 s"), QStringLiteral("10 s"), QStringLiteral("1 min"),
                        QStringLiteral("10 min")});
    spanBox_->setCurrentIndex(DefaultSpan);
    rangeBox_ = new QComboBox(this);
    rangeBox_->addItems({QStringLiteral("Autoscale"), QStringLiteral("-5 V to +5 V")});
    pauseButton_ = new QPushButton(QStringLiteral("Pause"), this);
    pauseButton_->setCheckable(true);
    saveButton_ = new QPushButton(QStringLiteral("Save Picture…"), this);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Span:"), this));
    controls->addWidget(spanBox_);
    controls->addSpacing(12);
    controls->addWidget(new QLabel(QStringLiteral("Volts:"), this));
    controls->addWidget(rangeBox_);
    controls->addSpacing(12);
    controls->addWidget(pauseButton_);
    controls->addWidget(saveButton_);
    controls->addStretch(1);

    plot_ = new QCustomPlot(this);
    // Sixteen thin curves redrawn up to 30 times a second: no antialiasing.
    plot_->setNotAntialiasedElements(QCP::aeAll);
    plot_->xAxis->setLabel(QStringLiteral("Time (s)"));
    plot_->yAxis->setLabel(QStringLiteral("Volts"));
    plot_->legend->setVisible(true);
    plot_->axisRect()->insetLayout()->take(plot_->legend);
    plot_->plotLayout()->addElement(0, 1, plot_->legend);
    plot_->plotLayout()->setColumnStretchFactor(1, 0.001);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        QCPGraph* graph = plot_->addGraph();
        graph->setName(ChannelName(channel));
        graph->setPen(QPen(kChannelColours[channel]));
    }
    plot_->setMouseTracking(true);

    auto* valueGrid = new QGridLayout;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        auto* label = new QLabel(this);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, kChannelColours[channel]);
        label->setPalette(palette);
        label->setMinimumWidth(
            label->fontMetrics().horizontalAdvance(QStringLiteral("V15 -5.000 V")));
        valueGrid->addWidget(label, channel / 8, channel % 8);
        values_[static_cast<std::size_t>(channel)] = label;
    }
    readout_ = new QLabel(this);
    readout_->setWordWrap(true);
    readout_->setMinimumHeight(2 * readout_->fontMetrics().height());

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(plot_, 1);
    layout->addLayout(valueGrid);
    layout->addWidget(readout_);

    redrawTimer_ = new QTimer(this);
    redrawTimer_->setInterval(RedrawMilliseconds);
    valuesTimer_ = new QTimer(this);
    valuesTimer_->setInterval(ValuesMilliseconds);
    connect(redrawTimer_, &QTimer::timeout, this, [this] { RedrawTick(); });
    connect(valuesTimer_, &QTimer::timeout, this, [this] { ValuesTick(); });
    const auto changed = [this] { dirty_ = true; };
    connect(spanBox_, &QComboBox::currentIndexChanged, this, changed);
    connect(rangeBox_, &QComboBox::currentIndexChanged, this, changed);
    connect(pauseButton_, &QPushButton::toggled, this, changed);
    connect(saveButton_, &QPushButton::clicked, this, [this] { AskAndSavePicture(); });
    connect(plot_, &QCustomPlot::legendClick, this,
            [this](QCPLegend*, QCPAbstractLegendItem* item, QMouseEvent*) {
                if (auto* entry = qobject_cast<QCPPlottableLegendItem*>(item))
                    for (int channel = 0; channel < ChannelCount; ++channel)
                        if (plot_->graph(channel) == entry->plottable())
                            ToggleChannel(channel);
            });
    connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { ShowReadout(event); });
    ValuesTick();
    Redraw();
}

TLiveView::~TLiveView() = default;

bool TLiveView::Paused() const {
    return pauseButton_->isChecked();
}

void TLiveView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    dirty_ = true;
    redrawTimer_->start();
    valuesTimer_->start();
}

void TLiveView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    redrawTimer_->stop();
    valuesTimer_->stop();
}

void TLiveView::RedrawTick() {
    if (Paused() || !isVisible())
        return;
    if (!dirty_ && drawnRuns_ == envelope_.Runs() && drawnScans_ == envelope_.ScanCount())
        return;
    Redraw();
}

void TLiveView::ValuesTick() {
    if (Paused())
        return;
    const bool any = envelope_.ScanCount() > 0;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const std::uint16_t code = TEnvelope::Channel(envelope_.LastScan(), channel);
        QString text = ChannelName(channel);
        if (any)
            text += QLatin1Char(' ') + VoltsOf(SampleVolts(code)) + QStringLiteral(" V");
        values_[static_cast<std::size_t>(channel)]->setText(text);
    }
}

QString TLiveView::VoltsOf(double volts) const {
    return QString::fromStdString(FormatVolts(volts, volts_.DecimalSeparator()));
}

// Buckets are laid out in pixel columns: a column that holds one scan shows it as it is, a
// column of many shows their minimum and maximum, so no spike falls between two points.
void TLiveView::Redraw() {
    const auto span = static_cast<std::size_t>(std::max(spanBox_->currentIndex(), 0));
    const double rate = envelope_.Rate();
    const double spanSeconds = TEnvelope::SpanSeconds[span];
    const double end = std::max(spanSeconds, static_cast<double>(envelope_.ScanCount()) / rate);
    const double start = end - spanSeconds;
    const int columns = std::max(plot_->axisRect()->width(), 1);
    const double perColumn = spanSeconds / columns;

    std::array<QVector<double>, ChannelCount> keys;
    std::array<QVector<double>, ChannelCount> values;
    Column column;
    const auto flush = [&] {
        if (column.Scans == 0)
            return;
        const double middle = std::min(start + (column.Index + 0.5) * perColumn, end);
        for (std::size_t n = 0; n < ChannelCount; ++n) {
            if (column.Scans == 1 || column.Min[n] == column.Max[n]) {
                keys[n].push_back(column.Scans == 1 ? column.FirstKey : middle);
                values[n].push_back(SampleVolts(column.Min[n]));
                continue;
            }
            keys[n].push_back(middle);
            values[n].push_back(SampleVolts(column.Min[n]));
            keys[n].push_back(middle);
            values[n].push_back(SampleVolts(column.Max[n]));
        }
    };
    envelope_.ForEachBucket(
        span, [&](std::uint64_t first, std::uint64_t scans, const TEnvelope::Bucket& bucket) {
            const double key = static_cast<double>(first) / rate;
            const auto index = std::max<std::int64_t>(
                static_cast<std::int64_t>(std::floor((key - start) / perColumn)), 0);
            if (index != column.Index) {
                flush();
                column = Column{index, 0, key, {}, {}};
                column.Min.fill(0xFFFF);
            }
            column.Scans += scans;
            for (std::size_t n = 0; n < ChannelCount; ++n) {
                column.Min[n] = std::min(column.Min[n], TEnvelope::Channel(bucket.Min, n));
                column.Max[n] = std::max(column.Max[n], TEnvelope::Channel(bucket.Max, n));
            }
        });
    flush();

    double low = 0;
    double high = 0;
    bool found = false;
    for (int n = 0; n < ChannelCount; ++n) {
        QCPGraph* graph = plot_->graph(n);
        const auto& v = values[static_cast<std::size_t>(n)];
        if (graph->visible() && !v.isEmpty()) {
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            low = found ? std::min(low, *lo) : *lo;
            high = found ? std::max(high, *hi) : *hi;
            found = true;
        }
        graph->setData(keys[static_cast<std::size_t>(n)], v, true);
    }
    plot_->xAxis->setRange(start, end);
    if (rangeBox_->currentIndex() == 1 || !found) {
        plot_->yAxis->setRange(-5, 5);
    } else {
        const double margin = std::max((high - low) * 0.05, 0.01);
        plot_->yAxis->setRange(low - margin, high + margin);
    }
    plot_->replot();
    ++redraws_;
    drawnRuns_ = envelope_.Runs();
    drawnScans_ = envelope_.ScanCount();
    dirty_ = false;
}

void TLiveView::ToggleChannel(int channel) {
    QCPGraph* graph = plot_->graph(channel);
    graph->setVisible(!graph->visible());
    if (QCPPlottableLegendItem* entry = plot_->legend->itemWithPlottable(graph))
        entry->setTextColor(graph->visible() ? Qt::black : Qt::gray);
    dirty_ = true;
    plot_->replot();
}

void TLiveView::ShowReadout(QMouseEvent* event) {
    const QRect area = plot_->axisRect()->rect();
    if (!area.contains(event->position().toPoint())) {
        readout_->clear();
        return;
    }
    const double key = plot_->xAxis->pixelToCoord(event->position().x());
    QString text = VoltsOf(key) + QStringLiteral(" s:");
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const QCPGraph* graph = plot_->graph(channel);
        if (!graph->visible() || graph->data()->isEmpty())
            continue;
        auto at = graph->data()->findBegin(key, false);
        if (at == graph->data()->constEnd())
            --at;
        text += QStringLiteral("  ") + ChannelName(channel) + QLatin1Char(' ') + VoltsOf(at->value);
    }
    readout_->setText(text);
}

bool TLiveView::SavePicture(const QString& fileName) {
    return plot_->savePng(fileName);
}

void TLiveView::AskAndSavePicture() {
    const QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("Save Picture"),
                                                          QStringLiteral("vesk-live.png"),
                                                          QStringLiteral("PNG images (*.png)"));
    if (fileName.isEmpty())
        return;
    if (!SavePicture(fileName))
        readout_->setText(QStringLiteral("Could not write \"%1\".").arg(fileName));
}
