/*
 * Shows one recording on a chart that can be scrolled, zoomed and followed while the file is still
 * being written. Changes of the span in view go through ShowSpan, which clamps start_ and span_,
 * updates the controls and calls Redraw; Draw then reads the scans and fills the chart. A timer
 * calls Look, which refreshes the reader, picks the run and moves the background summaries on. A
 * failed read ends in Lost, which drops the reader until the next Look opens the file again, so
 * code here has to expect a null reader_, usually by way of Info().
 */
#include "RecordingWindow.h"

#include "ChannelChart.h"
#include "ScanRows.h"
#include "SelectionTable.h"
#include "TidyCsv.h"
#include "TimeTickers.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <regex>

namespace {

constexpr int TimeOfDay = 0;
// A start time without a UTC offset: no time of day can be shown.
constexpr std::int32_t NoOffset = INT32_MIN;
constexpr int FixedVolts = 1;
// The narrowest span: ten scans.
constexpr double FewestScans = 10;
// A mouse this close to an event's mark shows its text.
constexpr double MarkPixels = 4;
// A press and release closer than this is a click.
constexpr double ClickPixels = 3;
// The scroll bar's range stays within an int.
constexpr std::uint64_t ScrollSteps = 1 << 30;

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

// "H:MM:SS.mmm".
QString DurationText(double seconds) {
    // Rounded to whole milliseconds before it is split, so that a carry reaches every field:
    // 59.9996 s becomes 60000 ms and reads 0:01:00.000, not 59 seconds and 1000 milliseconds.
    const auto ms = static_cast<std::int64_t>(std::llround(seconds * 1000));
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3'600'000)
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// "UTC+02:00".
QString ZoneText(std::int32_t offset) {
    // The sign is written separately, so the divisions work on a positive number: -12600 gives
    // UTC-03:30.
    const std::int32_t magnitude = std::abs(offset);
    return QStringLiteral("UTC%1%2:%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(magnitude / 3600, 2, 10, QLatin1Char('0'))
        .arg(magnitude / 60 % 60, 2, 10, QLatin1Char('0'));
}

// "Logged 1200000 scans."
bool IsProgressLine(const std::string& text) {
    // Static, so the pattern is compiled once and not for each event. The whole text has to match;
    // an event that merely contains such a phrase is kept.
    static const std::regex progress(R"(Logged \d+ scans\.)");
    return std::regex_match(text, progress);
}

// The thin line that marks the readout's scan; the chart owns its items.
QCPItemLine* NewScanLine(QCustomPlot& plot) {
    auto* line = new QCPItemLine(&plot);
    line->setPen(QPen(QColor(60, 60, 60), 0));
    // Across, the ends are at a time on the axis; down, they are at a fraction of the axis
    // rectangle. The line therefore spans the full height whatever the value axes show.
    for (QCPItemPosition* end : {line->start, line->end}) {
        end->setTypeX(QCPItemPosition::ptPlotCoords);
        end->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    line->setSelectable(false);
    line->setVisible(false);
    return line;
}

// The selection, shaded across the chart's height.
QCPItemRect* NewSelectionRect(QCustomPlot& plot) {
    auto* rect = new QCPItemRect(&plot);
    rect->setPen(QPen(QColor(70, 110, 200), 0));
    rect->setBrush(QColor(70, 110, 200, 40));
    for (QCPItemPosition* corner : {rect->topLeft, rect->bottomRight}) {
        corner->setTypeX(QCPItemPosition::ptPlotCoords);
        corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    rect->setSelectable(false);
    rect->setVisible(false);
    return rect;
}

} // namespace

TRecordingWindow::TRecordingWindow(const std::string& path, const VoltsText& volts)
    : path_(path), fileName_(QFileInfo(QString::fromStdString(path)).fileName()), volts_(volts),
      identity_(IdentityOf(path)) {
    // Opened before any control exists. An exception from here leaves the constructor, as nothing
    // catches it.
    Open();
    setWindowTitle(QStringLiteral("VESK — ") + fileName_);
    // Closing the main window ends the program even while recordings are open.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(1100, 680);
    BuildControls();
    // The call inside Open() came before the message line was built, so the notes are shown now.
    ShowNotes();
    LookAtWriter();
    ShowRuns();
    if (!reader_->Runs().empty())
        ShowRun(0);
    else
        Redraw();
}

TRecordingWindow::~TRecordingWindow() = default;

void TRecordingWindow::Open() {
    reader_ = std::make_unique<TRecordingReader>(path_, fileName_.toStdString());
    ShowNotes();
}

// What the reader left out or found cut short, in the window's message line.
void TRecordingWindow::ShowNotes() {
    // Without notes the line is left alone, so an earlier message stays readable.
    if (!message_ || reader_->Notes().empty())
        return;
    QStringList lines;
    for (const std::string& note : reader_->Notes())
        lines << QString::fromStdString(note);
    message_->setText(lines.join(QLatin1Char('\n')));
}

void TRecordingWindow::BuildControls() {
    runBox_ = new QComboBox(this);
    runInfo_ = new QLabel(this);
    runInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    spanBox_ = new QComboBox(this);
    // The entries keep the order of SpanSeconds, because ChooseSpan and ShowSpan use the box's
    // index as an index into it.
    for (const double seconds : SpanSeconds)
        spanBox_->addItem(SpanName(seconds));
    timeBox_ = new QComboBox(this);
    // The order here and in the range box must agree with TimeOfDay and FixedVolts, which are
    // compared with the current index.
    timeBox_->addItems({QStringLiteral("Time of day"), QStringLiteral("Seconds since start")});
    rangeBox_ = new QComboBox(this);
    rangeBox_->addItems({QStringLiteral("Autoscale"), QStringLiteral("-5 V to +5 V")});
    followBox_ = new QCheckBox(QStringLiteral("Follow"), this);
    followBox_->setToolTip(QStringLiteral("Keep the newest scans in view as they are written"));
    auto* saveButton = new QPushButton(QStringLiteral("Save Picture…"), this);
    writing_ = new QLabel(this);
    progress_ = new QProgressBar(this);
    // In thousandths, so that the bar moves in finer steps than whole percents.
    progress_->setRange(0, 1000);
    progress_->setFormat(QStringLiteral("Summaries %p%"));
    progress_->setMaximumWidth(220);
    progress_->hide();

    auto* runRow = new QHBoxLayout;
    runRow->addWidget(new QLabel(QStringLiteral("Run:"), this));
    runRow->addWidget(runBox_);
    runRow->addSpacing(8);
    runRow->addWidget(runInfo_, 1);
    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Span:"), this));
    controls->addWidget(spanBox_);
    controls->addSpacing(12);
    controls->addWidget(new QLabel(QStringLiteral("Time:"), this));
    controls->addWidget(timeBox_);
    controls->addSpacing(12);
    controls->addWidget(new QLabel(QStringLiteral("Volts:"), this));
    controls->addWidget(rangeBox_);
    controls->addSpacing(12);
    controls->addWidget(followBox_);
    controls->addWidget(writing_);
    controls->addSpacing(12);
    controls->addWidget(saveButton);
    controls->addStretch(1);
    controls->addWidget(progress_);

    plot_ = new QCustomPlot(this);
    plot_->setNotAntialiasedElements(QCP::aeAll);
    // Sixteen dense curves of whole hours: lines drawn as polylines, without antialiasing.
    plot_->setPlottingHint(QCP::phFastPolylines, true);
    plot_->yAxis->setLabel(QStringLiteral("Volts"));
    SetUpChannelChart(*plot_, [this] { Redraw(); });
    plot_->setMouseTracking(true);
    // Key presses reach eventFilter only while the chart has the focus; this policy lets it take
    // the focus by Tab as well as by a click.
    plot_->setFocusPolicy(Qt::StrongFocus);
    plot_->installEventFilter(this);
    // Both tickers live as long as the window, and ShowTimeAxis switches the axis between them.
    secondsTicker_ = QSharedPointer<TSecondsTicker>::create();
    scanLine_ = NewScanLine(*plot_);
    selectionRect_ = NewSelectionRect(*plot_);
    statsTable_ =
        new TSelectionTable({QStringLiteral("Channel"), QStringLiteral("Min"),
                             QStringLiteral("Max"), QStringLiteral("Mean"), QStringLiteral("RMS"),
                             QStringLiteral("Peak-to-peak"), QStringLiteral("Scans")},
                            this);
    statsTable_->hide();
    BuildCursors();
    clockTicker_ = QSharedPointer<TClockTicker>::create();
    scrollBar_ = new QScrollBar(Qt::Horizontal, this);
    BuildOverview();

    readout_ = new QLabel(this);
    // A long line must not widen the window, and a fixed height of four lines keeps the chart from
    // changing size each time the readout's text changes.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    readout_->setFixedHeight(4 * readout_->fontMetrics().lineSpacing());
    readout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    readout_->setTextFormat(Qt::RichText);
    message_ = new QLabel(this);
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    BuildMenu();
    layout->setMenuBar(menuBar_);
    layout->addLayout(runRow);
    layout->addLayout(controls);
    layout->addWidget(plot_, 1);
    layout->addWidget(overview_);
    layout->addWidget(scrollBar_);
    layout->addWidget(readout_);
    layout->addWidget(cursorInfo_);
    layout->addWidget(cursorTable_);
    layout->addWidget(statsTable_);
    layout->addWidget(message_);

    lookTimer_ = new QTimer(this);
    lookTimer_->setInterval(LookMilliseconds);
    connect(lookTimer_, &QTimer::timeout, this, [this] { Look(); });
    // Connected after the boxes are filled: adding the first item already changes the current
    // index, which would call the handlers before there is a run to show.
    connect(runBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && reader_)
            ShowRun(static_cast<std::size_t>(index));
    });
    connect(spanBox_, &QComboBox::currentIndexChanged, this, [this](int preset) {
        if (preset >= 0)
            ChooseSpan(preset);
    });
    connect(timeBox_, &QComboBox::currentIndexChanged, this, [this] { Redraw(); });
    connect(rangeBox_, &QComboBox::currentIndexChanged, this, [this] { ResetValues(); });
    connect(followBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            ShowNewest();
    });
    // One step of the bar is scrollScans_ scans. With 100 s recorded and a span of 10 s, scrolling
    // to 80 s puts the right edge at 90 s, away from the newest scan, so Follow goes off.
    // UpdateScrollBar moves the bar with its signals blocked and so does not come through here.
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
        const double start = static_cast<double>(value) * scrollScans_ / Rate();
        if (start + span_ < Duration())
            followBox_->setChecked(false);
        ShowSpan(start, span_);
    });
    connect(saveButton, &QPushButton::clicked, this, [this] { AskAndSavePicture(); });
}

std::optional<std::size_t> TRecordingWindow::ShownRun() const {
    // Covers both a reader that was dropped and a file that has no run yet.
    if (!reader_ || run_ >= reader_->Runs().size())
        return std::nullopt;
    return run_;
}

// The pointer leads into the reader's own list. Do not use it after Lost() or LetGo(), which
// destroy the reader; ShownRunInfo gives a copy that stays valid.
const TRunInfo* TRecordingWindow::Info() const {
    const auto run = ShownRun();
    return run ? &reader_->Runs()[*run] : nullptr;
}

std::optional<TRunInfo> TRecordingWindow::ShownRunInfo() const {
    if (const TRunInfo* info = Info())
        return *info;
    return std::nullopt;
}

double TRecordingWindow::Rate() const {
    const TRunInfo* info = Info();
    // Falls back to 1 so that callers can divide by the rate without a check, also when no run is
    // shown.
    return info && info->ScanRateHz > 0 ? info->ScanRateHz : 1;
}

double TRecordingWindow::Duration() const {
    const TRunInfo* info = Info();
    // 1000 scans at 250 Hz last 4 s.
    return info ? static_cast<double>(info->Scans) / Rate() : 0;
}

bool TRecordingWindow::ComputingSummaries() const {
    return computation_ && !computation_->Finished();
}

// The list offers every run; the one shown stays chosen.
void TRecordingWindow::ShowRuns() {
    // Clearing and refilling the box changes its index, and each change would call ShowRun.
    const QSignalBlocker quiet(runBox_);
    runBox_->clear();
    for (const TRunInfo& run : reader_->Runs())
        runBox_->addItem(QString::fromStdString(run.Name));
    const auto& runs = reader_->Runs();
    // Found by name and not by place, because the file may have been opened anew. If the name is
    // gone, the first run is taken, and Look sees from the differing name that it has to call
    // ShowRun.
    const auto shown = std::find_if(runs.begin(), runs.end(),
                                    [&](const TRunInfo& run) { return run.Name == runName_; });
    run_ = shown != runs.end() ? static_cast<std::size_t>(shown - runs.begin()) : 0;
    runBox_->setCurrentIndex(runs.empty() ? -1 : static_cast<int>(run_));
    runsSeen_ = runs.size();
}

void TRecordingWindow::ShowRun(std::size_t run) {
    const auto& runs = reader_->Runs();
    if (run >= runs.size())
        return;
    // The same name means that the same run is shown again, so its summaries, cached data,
    // selection and cursors are kept. For another run the computation goes before computed_, which
    // it was given to write into.
    if (runs[run].Name != runName_) {
        computation_.reset();
        computed_.reset();
        kept_.Clear();
        drawnComputedScans_ = 0;
        // Marks stand at the scan's time, which the new run's rate sets.
        events_.clear();
        ClearSelection();
        ClearCursors();
    }
    run_ = run;
    runName_ = runs[run].Name;
    // Runs with the same channels leave the graphs as they are.
    if (runs[run].ChannelNumbers != keptChannels_) {
        keptChannels_ = runs[run].ChannelNumbers;
        KeepChannels(*plot_, [&](int channel) { return HasChannel(runs[run], channel); });
    }
    {
        const QSignalBlocker quiet(runBox_);
        runBox_->setCurrentIndex(static_cast<int>(run));
    }
    ShowRunInfo();
    // This can end in Lost, which destroys the reader that `runs` refers to, so `runs` is not used
    // from here on. The calls below get by without a reader.
    ReadEvents();
    StartSummaries();
    const QSignalBlocker quiet(spanBox_);
    // Set before ShowSpan, which looks at the current entry to decide between the whole run and a
    // preset of the same length. The blocker keeps ChooseSpan from running on the old span.
    spanBox_->setCurrentIndex(WholeRun);
    ShowSpan(0, Duration());
}

void TRecordingWindow::ShowRunInfo() {
    const TRunInfo* info = Info();
    if (!info) {
        runInfo_->setText(QStringLiteral("No run yet."));
        return;
    }
    QString start = QString::fromStdString(info->StartTime);
    // The start time is in ISO form with a T between date and time; a space reads better.
    start.replace(QLatin1Char('T'), QLatin1Char(' '));
    runInfo_->setText(QStringLiteral("Started %1 · %2 Hz · %3 scans · %4")
                          .arg(start, QString::number(info->ScanRateHz, 'g', 12),
                               QString::number(info->Scans), DurationText(Duration())));
}

void TRecordingWindow::ReadEvents() {
    std::vector<TEvent> events;
    try {
        events = reader_->ReadEvents(run_);
    } catch (const std::exception& error) {
        Lost(error.what());
        return;
    }
    // The unattended run's progress lines would bury the marks that matter.
    std::erase_if(events, [](const TEvent& event) { return IsProgressLine(event.Text); });
    // The second test matters after a change of run: ShowRun empties events_ but leaves the marks
    // on the chart. If the new run has no events either, the lists are equal, and only the number
    // of marks shows that old ones must go.
    if (events == events_ && marks_.size() == events_.size())
        return;
    events_ = std::move(events);
    // removeItem deletes the mark, so the pointers left in marks_ are dangling until it is
    // cleared.
    for (QCPItemLine* mark : marks_)
        plot_->removeItem(mark);
    marks_.clear();
    for (const TEvent& event : events_) {
        // The chart owns its items.
        auto* mark = new QCPItemLine(plot_);
        // Solid: a dashed line costs a redraw of hundreds of marks several milliseconds.
        mark->setPen(QPen(QColor(130, 130, 130)));
        // The time axis counts seconds from the run's start, so scan 500 at 250 Hz is marked at 2.
        const double key = static_cast<double>(event.ScanIndex) / Rate();
        for (QCPItemPosition* end : {mark->start, mark->end}) {
            end->setTypeX(QCPItemPosition::ptPlotCoords);
            end->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        mark->start->setCoords(key, 1);
        mark->end->setCoords(key, 0);
        marks_.push_back(mark);
    }
}

// A run without the recorder's summaries gets them computed in the background, from where the
// computation got to up to the scans seen now.
void TRecordingWindow::StartSummaries() {
    // Look calls this again and again, so a run that grows gets a further computation once the
    // last one has finished. It does nothing when no run is shown, the file has its own summaries
    // or a computation is still going on.
    const TRunInfo* info = Info();
    if (!info || info->HasSummaries || ComputingSummaries())
        return;
    // A computation that failed is tried again only when there is more to compute.
    if (computation_ && !computation_->Failure().empty()) {
        message_->setText(QString::fromStdString(computation_->Failure()));
        if (info->Scans <= computation_->Target())
            return;
    }
    // Kept from one computation to the next, so that the scans already summarised are not read
    // again.
    if (!computed_)
        computed_ = std::make_unique<TSharedSummaries>();
    if (computed_->Scans() >= info->Scans)
        return;
    computation_ =
        std::make_unique<TSummaryComputation>(path_, info->Name, info->Scans, *computed_);
    progress_->setValue(0);
    progress_->show();
}

// Drops what reads the file, the computation first. computed_, kept_ and the view stay, so when
// the file is opened again the same run carries on from them.
void TRecordingWindow::LetGo() {
    computation_.reset();
    reader_.reset();
    progress_->hide();
}

// One tick of the timer: opens or refreshes the file, then shows what changed, then moves the
// summaries on. Each of these can lose the reader, so it is checked again in between.
void TRecordingWindow::Look() {
    // Taken before ShowRuns overwrites runsSeen_ and run_. With three runs seen and the third
    // shown, wasLast is true, and a fourth run is then shown at once if Follow is on.
    const std::size_t runsBefore = runsSeen_;
    const bool wasLast = runsBefore == 0 || run_ + 1 == runsBefore;
    bool changed = false;
    try {
        if (!reader_) {
            Open();
            changed = true;
        } else {
            const TRecordingReader::TRefresh refresh = reader_->Refresh();
            changed = refresh.NewRun || refresh.NewScans;
        }
    } catch (const std::exception& error) {
        Lost(error.what());
        return;
    }
    if (changed) {
        ShowRuns();
        const std::size_t runs = reader_->Runs().size();
        const auto now = ShownRunInfo();
        // The shown run's name differs when the first run appears or when the file no longer holds
        // the run that was shown. Otherwise the run changes only if Follow is on, the last run was
        // shown and a new one has come.
        if (runs > 0 && (!now || now->Name != runName_ ||
                         (followBox_->isChecked() && wasLast && runs > runsBefore))) {
            ShowRun(followBox_->isChecked() && wasLast ? runs - 1 : run_);
        } else {
            if (runs > runsBefore && runsBefore > 0)
                message_->setText(QStringLiteral("A new run, %1, is in the run list.")
                                      .arg(QString::fromStdString(reader_->Runs().back().Name)));
            ShowRunInfo();
            ReadEvents();
            if (followBox_->isChecked())
                ShowNewest();
            else
                ShowSpan(start_, spanBox_->currentIndex() == WholeRun ? Duration() : span_);
        }
    }
    // The drawing above may have failed and dropped the reader.
    if (!reader_)
        return;
    LookAtWriter();
    StartSummaries();
    if (computation_) {
        computation_->Step();
        // At least 1, so the division below cannot be by zero. 300000 of 1200000 scans give 250,
        // which the bar shows as 25 %.
        const std::uint64_t target = std::max<std::uint64_t>(computation_->Target(), 1);
        progress_->setValue(static_cast<int>(computed_->Scans() * 1000 / target));
        progress_->setVisible(!computation_->Finished());
        // Redrawn only when more scans are summarised than the chart last used; an idle tick costs
        // no drawing.
        if (computed_->Scans() != drawnComputedScans_)
            Redraw();
    }
}

void TRecordingWindow::LookAtWriter() {
    const bool written = BeingWritten(path_);
    writing_->setText(written ? QStringLiteral("being written") : QStringLiteral("finished"));
    // Acts on the change only: when the writer has just finished, the last scans are shown once
    // more and Follow goes off, as nothing further will come.
    if (written_ && !written && followBox_->isChecked()) {
        ShowNewest();
        followBox_->setChecked(false);
    }
    written_ = written;
}

void TRecordingWindow::ShowNewest() {
    // The whole run takes its new, longer duration; another span keeps its length and moves to the
    // end.
    const bool whole = spanBox_->currentIndex() == WholeRun;
    const double span = whole ? Duration() : span_;
    ShowSpan(Duration() - span, span);
}

void TRecordingWindow::ChooseSpan(int preset) {
    const double seconds = SpanSeconds.at(static_cast<std::size_t>(preset));
    const double span = seconds == 0 ? Duration() : seconds;
    // While following, the right edge stays on the newest scan. Otherwise the centre stays: going
    // from a span of 60 s at 100 s to one of 10 s gives a start of 125 s, and both views are
    // centred on 130 s.
    if (followBox_->isChecked())
        ShowSpan(Duration() - span, span);
    else
        ShowSpan(start_ + (span_ - span) / 2, span);
}

void TRecordingWindow::ShowSpan(double start, double span) {
    // At 100 Hz the narrowest span is 0.1 s. A run of only 5 scans is shorter than that, so the
    // upper bound is raised to the same 0.1 s; std::clamp needs its bounds in order. The start is
    // then 0.
    const double fewest = FewestScans / Rate();
    const double duration = Duration();
    span_ = std::clamp(span, fewest, std::max(duration, fewest));
    // Clamped after the span, because the latest possible start depends on it.
    start_ = std::clamp(start, 0.0, std::max(duration - span_, 0.0));
    {
        // The preset that names the span, none after a zoom between them.
        const QSignalBlocker quiet(spanBox_);
        int preset = -1;
        // Compared with a relative tolerance, as a span reached by zooming carries rounding
        // errors. The zero entry is the whole run and is handled below.
        for (std::size_t n = 0; n < SpanSeconds.size(); ++n)
            if (SpanSeconds[n] != 0 && std::abs(SpanSeconds[n] - span_) < 1e-9 * span_)
                preset = static_cast<int>(n);
        // A run exactly as long as a preset fits both entries; the box then stays on the whole run
        // only if that was the one chosen.
        if (span_ >= duration && (preset < 0 || spanBox_->currentIndex() == WholeRun))
            preset = WholeRun;
        spanBox_->setCurrentIndex(preset);
        // Between the presets the box names the span in grey.
        spanBox_->setPlaceholderText(SpanName(span_));
    }
    UpdateScrollBar();
    Redraw();
}

// Keeps `key` at the same place in the chart. From start 0 and span 100, a factor of 0.5 around 25
// gives span 50 and start 12.5, with 25 still a quarter of the way in. The span is clamped here
// already, as the start is worked out from it; near the run's ends ShowSpan may still shift the
// view.
void TRecordingWindow::ZoomAround(double key, double factor) {
    const double before = span_;
    const double fewest = FewestScans / Rate();
    const double span = std::clamp(before * factor, fewest, std::max(Duration(), fewest));
    ShowSpan(key - (key - start_) * span / before, span);
}

void TRecordingWindow::UpdateScrollBar() {
    const TRunInfo* info = Info();
    const std::uint64_t scans = info ? info->Scans : 0;
    // Scans per step, rounded up: runs of up to 2^30 scans move scan by scan, while 3000000000
    // scans need steps of 3.
    scrollScans_ = std::max<std::uint64_t>(1, (scans + ScrollSteps - 1) / ScrollSteps);
    const double perStep = static_cast<double>(scrollScans_) / Rate();
    // Otherwise setting the value would call the scroll handler, which would call ShowSpan and
    // come back here.
    const QSignalBlocker quiet(scrollBar_);
    const int page = static_cast<int>(std::max(1.0, std::round(span_ / perStep)));
    // The largest value is the last possible start, not the run's end, because the page comes on
    // top of it.
    scrollBar_->setRange(0,
                         static_cast<int>(std::round(std::max(Duration() - span_, 0.0) / perStep)));
    scrollBar_->setPageStep(page);
    scrollBar_->setSingleStep(std::max(1, page / 10));
    scrollBar_->setValue(static_cast<int>(std::round(start_ / perStep)));
}

void TRecordingWindow::ShowTimeAxis() {
    const TRunInfo* info = Info();
    // An unreadable offset or a missing run gives NoOffset, and the axis then counts seconds
    // whatever the box says. So `info` is not null in the first branch.
    const std::int32_t offset = info ? UtcOffsetOf(info->StartTime).value_or(NoOffset) : NoOffset;
    if (timeBox_->currentIndex() == TimeOfDay && offset != NoOffset) {
        // The offset is added to the Unix time, so the ticker gets local time and needs no time
        // zone of its own.
        clockTicker_->SetOrigin(static_cast<double>(info->StartTimeUnixNs) / 1e9 + offset);
        // 172800 s are two days.
        clockTicker_->SetDays(span_ > 172800);
        plot_->xAxis->setTicker(clockTicker_);
        plot_->xAxis->setLabel(QStringLiteral("Time of day (%1)").arg(ZoneText(offset)));
    } else {
        plot_->xAxis->setTicker(secondsTicker_);
        plot_->xAxis->setLabel(QStringLiteral("Seconds since start"));
    }
}

void TRecordingWindow::Redraw() {
    const int columns = plot_->axisRect()->width();
    Draw();
    // The first drawing lays the chart out: only then are its columns known.
    if (plot_->axisRect()->width() != columns)
        Draw();
}

// Reads the scans in view, reduces them to about what the chart's pixel columns can show, then
// sets axes, readout and overview. It reads and never changes start_ and span_.
void TRecordingWindow::Draw() {
    const TRunInfo* info = Info();
    const int columns = std::max(plot_->axisRect()->width(), 1);
    // First, because the curves are built with these channels' scales.
    TakeChannels();
    std::array<CodeScale, ChartChannels> scales;
    for (std::size_t n = 0; n < scales.size(); ++n)
        scales[n] = channels_[n].Scale;
    TColumnCurves curves(start_, start_ + span_, columns, scales);
    drawn_ = {};
    if (info) {
        const double rate = Rate();
        const auto scans = static_cast<double>(info->Scans);
        // The floor and the extra scan at the end take in neighbours just outside the view, so the
        // lines run on to the chart's edges. At 10 Hz a view from 1.25 s to 3.25 s gives first 12
        // and last 34. Both are kept within the run.
        const auto first =
            static_cast<std::uint64_t>(std::clamp(std::floor(start_ * rate), 0.0, scans));
        const auto last = static_cast<std::uint64_t>(
            std::clamp(std::ceil((start_ + span_) * rate) + 1, static_cast<double>(first), scans));
        const TFileSummaries file(*reader_, run_);
        // The file's own summaries are preferred, else those computed so far, which may be null.
        // `file` lives only for this call, so the pointer must not be kept.
        const TSummarySource* summaries =
            info->HasSummaries ? static_cast<const TSummarySource*>(&file) : computed_.get();
        drawnComputedScans_ = computed_ ? computed_->Scans() : 0;
        try {
            drawn_ = ReadSpan(
                *reader_, run_, summaries, &kept_, first, last, columns,
                [&](std::uint64_t from, std::uint64_t count, const TSummaryBlock& block) {
                    curves.Add(static_cast<double>(from) / rate, count, block.Min, block.Max);
                });
        } catch (const std::exception& error) {
            // `info` is dangling after this, so Draw returns at once. The chart keeps its last
            // picture until the file is open again.
            Lost(error.what());
            return;
        }
    }
    curves.Finish();
    // The curves go into the graphs first, since ShowUnitAxes ranges the axes over the points the
    // graphs hold.
    ShowCurves(*plot_, curves, rangeBox_->currentIndex() == FixedVolts);
    unitAxes_ =
        ShowUnitAxes(*plot_, channels_, rangeBox_->currentIndex() == FixedVolts, valueRanges_);
    // Has to come before UpdateReadout, which turns the mouse's pixel into a time by this range.
    plot_->xAxis->setRange(start_, start_ + span_);
    ShowTimeAxis();
    UpdateReadout();
    plot_->replot();
    DrawOverview();
    ++redraws_;
}

void TRecordingWindow::TakeChannels() {
    const TRunInfo* info = Info();
    if (!info)
        return;
    channels_ = RecordingChannels(*info);
    for (int n = 0; n < ChartChannels; ++n)
        plot_->graph(n)->setName(LegendName(channels_[static_cast<std::size_t>(n)]));
}

// Called from the catch blocks, which return straight afterwards because the reader is gone.
// start_, span_ and runName_ are kept, so after reopening the view resumes at the same place.
void TRecordingWindow::Lost(const std::string& why) {
    message_->setText(QStringLiteral("Reading \"%1\" failed (%2); it is opened again.")
                          .arg(fileName_, QString::fromStdString(why)));
    LetGo();
}

QString TRecordingWindow::TimeText(std::uint64_t scan) const {
    const TRunInfo* info = Info();
    const std::string& separator = volts_.DecimalSeparator();
    const double seconds = static_cast<double>(scan) / Rate();
    const std::int32_t offset = info ? UtcOffsetOf(info->StartTime).value_or(NoOffset) : NoOffset;
    if (timeBox_->currentIndex() != TimeOfDay || offset == NoOffset)
        return QString::fromStdString(FormatDecimals(seconds, 6, separator)) + QStringLiteral(" s");
    // Whole nanoseconds in 64-bit integers: present Unix times in nanoseconds are far beyond 2^53,
    // up to which a double holds every integer.
    const std::int64_t localNs =
        info->StartTimeUnixNs + std::llround(seconds * 1e9) + std::int64_t{offset} * 1'000'000'000;
    const std::int64_t dayNs = 86'400'000'000'000;
    // The remainder of a negative number is negative, so a day is added and the remainder taken
    // again: one second before midnight on 1 January 1970 becomes 23:59:59. A time 3723.5 s into
    // the day reads 01:02:03.500000 with a point as separator.
    const std::int64_t ofDay = (localNs % dayNs + dayNs) % dayNs;
    const std::int64_t micros = ofDay / 1000;
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(micros / 3'600'000'000, 2, 10, QLatin1Char('0'))
        .arg(micros / 60'000'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(micros / 1'000'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(QString::fromStdString(separator))
        .arg(micros % 1'000'000, 6, 10, QLatin1Char('0'));
}

void TRecordingWindow::ShowReadoutAt(double key) {
    // The pixel is stored and not the time, so when the view moves under a resting mouse, the next
    // drawing shows the scan that is there now.
    mouseX_ = plot_->xAxis->coordToPixel(key);
    UpdateReadout();
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void TRecordingWindow::UpdateReadout() {
    const TRunInfo* info = Info();
    // No scans must be caught here, as Scans - 1 below would wrap around.
    if (!mouseX_ || !info || info->Scans == 0) {
        SetReadout({}, {});
        scanLine_->setVisible(false);
        return;
    }
    const double key = plot_->xAxis->pixelToCoord(*mouseX_);
    // The nearest scan, kept within the run: at 10 Hz a mouse at 1.26 s reads scan 13.
    const auto scan = static_cast<std::uint64_t>(
        std::clamp(std::llround(key * Rate()), 0LL, static_cast<long long>(info->Scans - 1)));
    std::array<std::uint16_t, RecordingLayout::Channels> codes{};
    try {
        reader_->ReadCodes(run_, scan, codes);
    } catch (const std::exception& error) {
        Lost(error.what());
        return;
    }
    const double scanKey = static_cast<double>(scan) / Rate();
    scanLine_->start->setCoords(scanKey, 1);
    scanLine_->end->setCoords(scanKey, 0);
    scanLine_->setVisible(true);
    const QString separator = QString::fromStdString(volts_.DecimalSeparator());
    const auto value = [&](int channel) {
        const auto n = static_cast<std::size_t>(channel);
        const ChartChannel& shown = channels_[n];
        // On the device's own scale the digits are those of vesk-convert's tables.
        const bool deviceScale = shown.Scale.Conversion == RecordingLayout::Conversion &&
                                 shown.Scale.Offset == RecordingLayout::Offset &&
                                 shown.Unit == QLatin1String("V");
        // FormatDecimals is asked for a point and not for the separator, so the one replacement
        // below serves both kinds of text.
        return QString::fromStdString(
                   deviceScale ? TidyVoltsText(codes[n])
                               : FormatDecimals(shown.Scale.Volts(codes[n]), shown.Decimals, "."))
            .replace(QLatin1Char('.'), separator);
    };
    const QString head = QStringLiteral("Scan %1 at %2").arg(scan).arg(TimeText(scan));
    QString text = head + ChannelValueLines(*plot_, value, &channels_);
    QString html =
        head.toHtmlEscaped() +
        ChannelValueHtml(*plot_, value, readout_->palette().color(QPalette::Window), &channels_);
    // Every event whose mark is under the mouse, several on one scan together.
    QStringList texts;
    for (const TEvent& event : events_) {
        // Compared in pixels, so a mark is equally easy to hit at every zoom.
        const double at = plot_->xAxis->coordToPixel(static_cast<double>(event.ScanIndex) / Rate());
        if (std::abs(at - *mouseX_) <= MarkPixels)
            texts << QString::fromStdString(event.Text);
    }
    // MouseOnChart searches the plain text for this very prefix to fill the tooltip, so the two
    // must change together. The HTML gets the event's text escaped, or a "<" in it would be taken
    // for markup.
    for (const QString& event : texts) {
        text += QStringLiteral("\nEvent: ") + event;
        html += QStringLiteral("<br>Event: ") + event.toHtmlEscaped();
    }
    SetReadout(text, html);
}

// The label holds rich text; the plain text is kept beside it for searching.
void TRecordingWindow::SetReadout(const QString& text, const QString& html) {
    readoutText_ = text;
    readout_->setText(html);
}

void TRecordingWindow::LeaveChart() {
    mouseX_.reset();
    UpdateReadout();
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void TRecordingWindow::MouseOnChart(QMouseEvent* event) {
    const QPointF at = event->position();
    // Once the mouse has moved far enough the drag goes on, even if it comes back to within
    // ClickPixels of the press.
    if (dragging_ && (dragMoved_ || std::abs(at.x() - dragX_) > ClickPixels)) {
        dragMoved_ = true;
        mouseX_ = at.x();
        // Measured from the press and not from the last move, so rounding does not add up. On a
        // chart 1000 pixels wide showing 50 s, 100 pixels to the right move the view 5 s back,
        // which also ends Follow.
        const double moved = (at.x() - dragX_) * span_ / std::max(plot_->axisRect()->width(), 1);
        if (moved > 0)
            followBox_->setChecked(false);
        ShowSpan(dragStart_ - moved, span_);
        return;
    }
    if (!plot_->axisRect()->rect().contains(at.toPoint())) {
        LeaveChart();
        return;
    }
    ShowReadoutAt(plot_->xAxis->pixelToCoord(at.x()));
    // Two events leave "Event: a" and "Event: b" on lines of their own; the tooltip drops the
    // first line break and the prefixes and shows a above b.
    const qsizetype eventLine = readoutText_.indexOf(QStringLiteral("\nEvent: "));
    if (eventLine >= 0)
        QToolTip::showText(event->globalPosition().toPoint(),
                           readoutText_.mid(eventLine + 1).remove(QStringLiteral("Event: ")),
                           plot_);
    else
        QToolTip::hideText();
}

// Returning true keeps the event from the chart itself; false lets the chart handle it as well.
bool TRecordingWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == overview_ &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
         event->type() == QEvent::MouseButtonRelease))
        return MouseOnOverview(*static_cast<QMouseEvent*>(event));
    if (watched != plot_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel:
        WheelOnChart(*static_cast<QWheelEvent*>(event));
        return true;
    case QEvent::KeyPress:
        return KeyOnChart(*static_cast<QKeyEvent*>(event));
    case QEvent::ContextMenu:
        MenuOnChart(*static_cast<QContextMenuEvent*>(event));
        return true;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Selecting is tried first, then dragging a cursor; only a press that neither takes can
        // start a drag of the view or become a click.
        if (SelectOnChart(*mouse) || DragCursor(*mouse))
            return true;
        if (mouse->button() == Qt::LeftButton &&
            plot_->axisRect()->rect().contains(mouse->position().toPoint())) {
            dragging_ = true;
            dragMoved_ = false;
            dragX_ = mouse->position().x();
            dragStart_ = start_;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A press and release in one place is a click: it places a cursor where it pressed.
        if (dragging_ && !dragMoved_ && mouse->button() == Qt::LeftButton)
            PlaceCursor(dragX_);
        // Ended by the release of any button, after the click test that needs it.
        dragging_ = false;
        return SelectOnChart(*mouse) || DragCursor(*mouse);
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (SelectOnChart(*mouse) || DragCursor(*mouse))
            return true;
        MouseOnChart(mouse);
        return false;
    }
    case QEvent::Leave:
        LeaveChart();
        return false;
    default:
        return false;
    }
}

// The timer runs from here until closeEvent. A window shown again after closing has no reader, and
// the first Look opens the file anew.
void TRecordingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    lookTimer_->start();
    Redraw();
}

// A closed window holds nothing: the file, the thread and the summaries go.
void TRecordingWindow::closeEvent(QCloseEvent* event) {
    lookTimer_->stop();
    // Before computed_ goes, as the computation works on it.
    LetGo();
    computed_.reset();
    kept_.Clear();
    QWidget::closeEvent(event);
    // Called last: the handler finds a window that has already let go of everything, and no member
    // is touched after it.
    if (closed_)
        closed_();
}

QString TRecordingWindow::PictureTitle() const {
    const TRunInfo* info = Info();
    if (!info)
        return fileName_;
    const double rate = Rate();
    // TimeText takes scans, so the edges of the view are rounded to the nearest one.
    const auto first = static_cast<std::uint64_t>(std::llround(start_ * rate));
    const auto last = static_cast<std::uint64_t>(std::llround((start_ + span_) * rate));
    return QStringLiteral("%1 · %2 · %3 to %4 (%5)")
        .arg(fileName_, QString::fromStdString(info->Name), TimeText(first), TimeText(last),
             DurationText(span_));
}

bool TRecordingWindow::SavePicture(const QString& fileName) {
    const PictureOutcome outcome = SaveTitledChartPicture(*plot_, PictureTitle(), fileName);
    message_->setText(outcome.Message);
    return outcome.Saved;
}

void TRecordingWindow::AskAndSavePicture() {
    // completeBaseName removes only the last suffix, so "a.b.c" is offered as "a.b.png". An empty
    // answer means that no name was chosen, and nothing is written.
    const QString name = AskPictureName(this, QFileInfo(fileName_).completeBaseName() + ".png");
    if (!name.isEmpty())
        SavePicture(name);
}
