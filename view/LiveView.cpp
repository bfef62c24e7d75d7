#include "LiveView.h"

#include "ChannelChart.h"
#include "ScanRows.h"

#include <qcustomplot.h>

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

static_assert(ChartChannels == ChannelCount);

namespace {

// At most 30 redraws a second; the present values about 10 times.
constexpr int RedrawMilliseconds = 34;
constexpr int ValuesMilliseconds = 100;
constexpr int DefaultSpan = 1;

ChannelCodes CodesOf(const TEnvelope::Codes& codes) {
    ChannelCodes out;
    for (std::size_t n = 0; n < ChannelCount; ++n)
        out[n] = TEnvelope::Channel(codes, n);
    return out;
}

} // namespace

TLiveView::TLiveView(const TEnvelope& envelope, const VoltsText& volts)
    : envelope_(envelope), volts_(volts), readoutRuns_(envelope.Runs()) {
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
    CreateMarkControls();
    controls->addWidget(markEdit_);
    controls->addWidget(markButton_);

    plot_ = new QCustomPlot(this);
    // Sixteen thin curves redrawn up to 30 times a second: no antialiasing.
    plot_->setNotAntialiasedElements(QCP::aeAll);
    plot_->xAxis->setLabel(QStringLiteral("Time (s)"));
    plot_->yAxis->setLabel(QStringLiteral("Volts"));
    SetUpChannelChart(*plot_, [this] { dirty_ = true; });
    for (int channel = 0; channel < ChannelCount; ++channel)
        for (std::size_t which = 0; which < 2; ++which) {
            auto* line = new QCPItemStraightLine(plot_);
            QPen pen(ChannelColour(channel));
            pen.setStyle(Qt::DashLine);
            line->setPen(pen);
            line->setVisible(false);
            limitLines_[static_cast<std::size_t>(channel)][which] = line;
        }
    plot_->setMouseTracking(true);
    // A mouse that leaves the chart points at nothing.
    plot_->installEventFilter(this);

    auto* valueGrid = new QGridLayout;
    const QColor panel = palette().color(QPalette::Window);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        auto* label = new QLabel(this);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, TextColourOn(ChannelColour(channel), panel));
        label->setPalette(colours);
        label->setMinimumWidth(
            label->fontMetrics().horizontalAdvance(QStringLiteral("V15 -5.000 V")));
        valueGrid->addWidget(label, channel / 8, channel % 8);
        values_[static_cast<std::size_t>(channel)] = label;
    }
    readout_ = new QLabel(this);
    // Lines wider than the window are cut rather than widening it.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    readout_->setFixedHeight(3 * readout_->fontMetrics().lineSpacing());
    readout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pictureStatus_ = new QLabel(this);
    pictureStatus_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pictureStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(plot_, 1);
    layout->addLayout(valueGrid);
    layout->addWidget(readout_);
    layout->addWidget(pictureStatus_);

    redrawTimer_ = new QTimer(this);
    redrawTimer_->setInterval(RedrawMilliseconds);
    valuesTimer_ = new QTimer(this);
    valuesTimer_->setInterval(ValuesMilliseconds);
    connect(redrawTimer_, &QTimer::timeout, this, [this] { RedrawTick(); });
    connect(valuesTimer_, &QTimer::timeout, this, [this] { ValuesTick(); });
    const auto changed = [this] { dirty_ = true; };
    connect(spanBox_, &QComboBox::currentIndexChanged, this, changed);
    connect(rangeBox_, &QComboBox::currentIndexChanged, this, changed);
    connect(pauseButton_, &QPushButton::toggled, this, [this](bool paused) { SetPaused(paused); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { AskAndSavePicture(); });
    connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { ShowReadout(event); });
    ValuesTick();
    Redraw();
}

TLiveView::~TLiveView() = default;

bool TLiveView::Paused() const {
    return pauseButton_->isChecked();
}

// Pausing keeps a copy of the envelope, so a span chosen meanwhile still has the data to show.
void TLiveView::SetPaused(bool paused) {
    if (paused)
        frozen_ = envelope_;
    else
        frozen_.reset();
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

bool TLiveView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == plot_ && event->type() == QEvent::Leave)
        readout_->clear();
    return QWidget::eventFilter(watched, event);
}

void TLiveView::RedrawTick() {
    if (envelope_.Runs() != readoutRuns_) {
        readoutRuns_ = envelope_.Runs();
        readout_->clear();
    }
    if (!isVisible() || pictureTaken_)
        return;
    const TEnvelope& shown = Shown();
    if (!dirty_ && drawnRuns_ == shown.Runs() && drawnScans_ == shown.ScanCount())
        return;
    Redraw();
}

void TLiveView::ValuesTick() {
    const TEnvelope& shown = Shown();
    const bool any = shown.ScanCount() > 0;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const std::uint16_t code = TEnvelope::Channel(shown.LastScan(), channel);
        QString text = ChannelName(channel);
        if (alarmed_[static_cast<std::size_t>(channel)])
            text += QStringLiteral(" ALARM");
        if (any)
            text +=
                QLatin1Char(' ') +
                QString::fromStdString(FormatVolts(SampleVolts(code), volts_.DecimalSeparator())) +
                QStringLiteral(" V");
        values_[static_cast<std::size_t>(channel)]->setText(text);
    }
}

void TLiveView::Redraw() {
    const TEnvelope& shown = Shown();
    const auto span = static_cast<std::size_t>(std::max(spanBox_->currentIndex(), 0));
    const double rate = shown.Rate();
    const double spanSeconds = TEnvelope::SpanSeconds[span];
    const double end = std::max(spanSeconds, static_cast<double>(shown.ScanCount()) / rate);
    const double start = end - spanSeconds;

    TColumnCurves curves(start, end, plot_->axisRect()->width());
    shown.ForEachBucket(
        span, [&](std::uint64_t first, std::uint64_t scans, const TEnvelope::Bucket& bucket) {
            curves.Add(static_cast<double>(first) / rate, scans, CodesOf(bucket.Min),
                       CodesOf(bucket.Max));
        });
    curves.Finish();

    ShowCurves(*plot_, curves, rangeBox_->currentIndex() == 1);
    // A limit is drawn with its channel.
    for (int channel = 0; channel < ChannelCount; ++channel)
        for (std::size_t which = 0; which < 2; ++which) {
            const std::optional<double>& limit =
                limits_[2 * static_cast<std::size_t>(channel) + which];
            limitLines_[static_cast<std::size_t>(channel)][which]->setVisible(
                limit.has_value() && plot_->graph(channel)->visible());
        }
    plot_->xAxis->setRange(start, end);
    plot_->replot();
    // What was under the mouse has moved.
    readout_->clear();
    ++redraws_;
    drawnRuns_ = shown.Runs();
    drawnScans_ = shown.ScanCount();
    dirty_ = false;
}

void TLiveView::ShowReadout(QMouseEvent* event) {
    if (!plot_->axisRect()->rect().contains(event->position().toPoint())) {
        readout_->clear();
        return;
    }
    readout_->setText(ReadoutText(*plot_, plot_->xAxis->pixelToCoord(event->position().x()),
                                  volts_.DecimalSeparator()));
}

void TLiveView::TakePicture() {
    pictureTaken_ = true;
}

void TLiveView::DropPicture() {
    pictureTaken_ = false;
}

bool TLiveView::SavePicture(const QString& fileName) {
    const PictureOutcome outcome = SaveChartPicture(*plot_, fileName);
    pictureStatus_->setText(outcome.Message);
    DropPicture();
    return outcome.Saved;
}

// The picture is the chart at the press: it stands still while the dialog is open.
void TLiveView::AskAndSavePicture() {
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
    markAction_->setShortcut(QKeySequence(Qt::Key_M));
    addAction(markAction_);
    connect(markAction_, &QAction::triggered, this, [this] { Mark(); });
    connect(markButton_, &QPushButton::clicked, this, [this] { Mark(); });
    connect(markEdit_, &QLineEdit::returnPressed, this, [this] { Mark(); });
}

void TLiveView::Mark() {
    const QString text = markEdit_->text();
    markEdit_->clear();
    if (markHandler_)
        markHandler_(text);
}

void TLiveView::SetAlarmLimits(int channel, std::optional<double> lowVolts,
                               std::optional<double> highVolts) {
    const auto n = static_cast<std::size_t>(channel);
    const std::optional<double> limits[] = {lowVolts, highVolts};
    for (std::size_t which = 0; which < 2; ++which) {
        limits_[2 * n + which] = limits[which];
        QCPItemStraightLine* line = limitLines_[n][which];
        if (limits[which]) {
            line->point1->setCoords(0, *limits[which]);
            line->point2->setCoords(1, *limits[which]);
        }
        line->setVisible(limits[which].has_value() && plot_->graph(channel)->visible());
    }
    dirty_ = true;
}

void TLiveView::SetAlarmed(int channel, bool alarmed) {
    const auto n = static_cast<std::size_t>(channel);
    if (alarmed_[n] == alarmed)
        return;
    alarmed_[n] = alarmed;
    QCPGraph* graph = plot_->graph(channel);
    if (QCPPlottableLegendItem* entry = plot_->legend->itemWithPlottable(graph)) {
        QFont font = plot_->legend->font();
        font.setBold(alarmed);
        entry->setFont(font);
        entry->setTextColor(alarmed            ? QColor(Qt::red)
                            : graph->visible() ? QColor(Qt::black)
                                               : QColor(Qt::gray));
    }
    ValuesTick();
    dirty_ = true;
}
