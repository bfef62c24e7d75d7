#include "RecordingWindow.h"

#include "ChartCursors.h"
#include "ChartReadout.h"
#include "ChartSelection.h"
#include "OverviewStrip.h"
#include "RecordingMenuBar.h"
#include "ScanRows.h"
#include "SelectionExport.h"
#include "SelectionSpectrum.h"
#include "SelectionTable.h"

#include <qcustomplot.h>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int TimeOfDay = 0;
constexpr int FixedVolts = 1;
// A key's zoom halves or doubles the span.
constexpr double KeyZoom = 0.5;

// "H:MM:SS.mmm".
QString DurationText(double seconds) {
    const auto ms = static_cast<std::int64_t>(std::llround(seconds * 1000));
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3'600'000)
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

TRecordingWindow::TRecordingWindow(const std::string& path, const VoltsText& volts,
                                   TReaderMaker readers)
    : fileName_(QFileInfo(QString::fromStdString(path)).fileName()), identity_(IdentityOf(path)),
      shown_(path, volts.DecimalSeparator(), [this](const std::string& why) { Lost(why); }),
      readers_(std::move(readers)) {
    setWindowTitle(QStringLiteral("VESK — ") + fileName_);
    // Closing the main window ends the program even while recordings are open.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(1100, 680);
    BuildControls();
    StartOpening();
}

TRecordingWindow::~TRecordingWindow() = default;

void TRecordingWindow::StartOpening() {
    runInfo_->setText(QStringLiteral("Opening…"));
    opener_ = std::make_unique<TRecordingOpener>(
        [make = readers_.Make, path = shown_.Path(), name = fileName_.toStdString()] {
            return make(path, name);
        },
        [this](TOpened opened) { Opened(std::move(opened)); }, readers_.OffThread);
}

void TRecordingWindow::Opened(TOpened opened) {
    opener_.reset();
    const bool first = !opened_;
    if (opened.Error) {
        std::string line;
        try {
            std::rethrow_exception(opened.Error);
        } catch (const ERecordingError& error) {
            line = error.Message();
        } catch (const std::exception& error) {
            line =
                first ? "\"" + shown_.Path() + "\" cannot be shown: " + error.what() : error.what();
        }
        if (!first) {
            Lost(line);
            return;
        }
        if (failed_)
            failed_(line);
        close();
        return;
    }
    opened_ = true;
    const std::size_t runsBefore = runsSeen_;
    const bool wasLast = ShowingLast();
    shown_.Take(std::move(opened.Reader));
    ShowNotes();
    if (first) {
        LookAtWriter();
        ShowRuns();
        if (!shown_.Reader()->Runs().empty())
            ShowRun(0);
        else {
            ShowRunInfo();
            chart_->Redraw();
        }
        return;
    }
    TookUp(runsBefore, wasLast);
}

// What the reader left out or found cut short, in the window's message line.
void TRecordingWindow::ShowNotes() {
    if (!message_ || shown_.Reader()->Notes().empty())
        return;
    QStringList lines;
    for (const std::string& note : shown_.Reader()->Notes())
        lines << QString::fromStdString(note);
    message_->setText(lines.join(QLatin1Char('\n')));
}

void TRecordingWindow::BuildControls() {
    runBox_ = new QComboBox(this);
    runInfo_ = new QLabel(this);
    runInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    chart_ = std::make_unique<TRunChart>(shown_, this);
    timeBox_ = new QComboBox(this);
    timeBox_->addItems({QStringLiteral("Time of day"), QStringLiteral("Seconds since start")});
    rangeBox_ = new QComboBox(this);
    rangeBox_->addItems({QStringLiteral("Autoscale"), QStringLiteral("-5 V to +5 V")});
    followBox_ = new QCheckBox(QStringLiteral("Follow"), this);
    followBox_->setToolTip(QStringLiteral("Keep the newest scans in view as they are written"));
    auto* saveButton = new QPushButton(QStringLiteral("Save Picture…"), this);
    writing_ = new QLabel(this);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 1000);
    progress_->setFormat(QStringLiteral("Summaries %p%"));
    progress_->setMaximumWidth(220);
    progress_->hide();

    QCustomPlot& plot = *chart_->Plot();
    plot.setMouseTracking(true);
    plot.setFocusPolicy(Qt::StrongFocus);
    plot.installEventFilter(this);
    // Less than its legend asks for, so that the tables below can have room.
    plot.setMinimumHeight(150);
    readout_ = std::make_unique<TChartReadout>(shown_, plot, this);
    selection_ = std::make_unique<TChartSelection>(shown_, plot, this);
    cursors_ = std::make_unique<TChartCursors>(shown_, plot, this);
    overview_ = new TOverviewStrip(shown_, plot, this);
    spectrum_ = std::make_unique<TSelectionSpectrum>(shown_, plot, this);
    message_ = new QLabel(this);
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* runRow = new QHBoxLayout;
    runRow->addWidget(new QLabel(QStringLiteral("Run:"), this));
    runRow->addWidget(runBox_);
    runRow->addSpacing(8);
    runRow->addWidget(runInfo_, 1);
    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Span:"), this));
    controls->addWidget(chart_->SpanBox());
    for (const auto& [label, widget] : {std::pair{QStringLiteral("Time:"), timeBox_},
                                        std::pair{QStringLiteral("Volts:"), rangeBox_}}) {
        controls->addSpacing(12);
        controls->addWidget(new QLabel(label, this));
        controls->addWidget(widget);
    }
    controls->addSpacing(12);
    controls->addWidget(followBox_);
    controls->addWidget(writing_);
    controls->addSpacing(12);
    controls->addWidget(saveButton);
    controls->addStretch(1);
    controls->addWidget(progress_);

    // The chart above, the measurements' tables side by side below, a splitter between: the
    // window keeps to a laptop's screen however many rows the tables have, and they scroll.
    auto* chartPane = new QWidget(this);
    auto* chartColumn = new QVBoxLayout(chartPane);
    chartColumn->setContentsMargins(0, 0, 0, 0);
    chartColumn->addWidget(&plot, 1);
    for (QWidget* widget : std::initializer_list<QWidget*>{overview_, chart_->ScrollBar(),
                                                           readout_->Label(), cursors_->Info()})
        chartColumn->addWidget(widget);
    tables_ = new QWidget(this);
    auto* tableRow = new QHBoxLayout(tables_);
    tableRow->setContentsMargins(0, 0, 0, 0);
    for (TSelectionTable* table :
         std::initializer_list<TSelectionTable*>{cursors_->Table(), selection_->Table()}) {
        tableRow->addWidget(table);
        table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() * 2);
        // The pane goes with the last table shown in it.
        table->installEventFilter(this);
    }
    tables_->hide();
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(chartPane);
    splitter->addWidget(tables_);

    auto* layout = new QVBoxLayout(this);
    menuBar_ = MakeRecordingMenuBar(*this, *followBox_,
                                    {.Open =
                                         [this] {
                                             if (open_)
                                                 open_(this);
                                         },
                                     .SavePicture = [this] { AskAndSavePicture(); },
                                     .ExportSelection = [this] { AskAndExportSelection(); },
                                     .Logger =
                                         [this] {
                                             if (logger_)
                                                 logger_();
                                         },
                                     .Close = [this] { close(); },
                                     .ZoomIn = [this] { ZoomIn(); },
                                     .ZoomOut = [this] { ZoomOut(); },
                                     .ShowAll = [this] { ShowAll(); },
                                     .ResetValues = [this] { ResetValues(); },
                                     .Spectrum = [this] { ShowSpectrum(); }});
    layout->setMenuBar(menuBar_);
    layout->addLayout(runRow);
    layout->addLayout(controls);
    layout->addWidget(splitter, 1);
    layout->addWidget(message_);

    chart_->SetDrawnHandler([this] {
        readout_->Update();
        overview_->Show(chart_->Start(), chart_->Span(), chart_->DrawnComputedScans());
    });
    chart_->SetScrolledHandler([this](double start) {
        if (start + chart_->Span() < shown_.Duration())
            followBox_->setChecked(false);
        chart_->ShowSpan(start, chart_->Span());
    });
    chart_->SetEarlierHandler([this] { followBox_->setChecked(false); });
    cursors_->SetDraggedHandler([this](double x) {
        readout_->SetMouseX(x);
        readout_->Update();
    });
    selection_->SetChangedHandler([this](bool selected) {
        for (const QString& needsSelection :
             {QStringLiteral("Spectrum…"), QStringLiteral("Export Selection…")})
            MenuAction(needsSelection)->setEnabled(selected);
    });
    overview_->SetCentreHandler([this](double key) { CentreAt(key); });

    lookTimer_ = new QTimer(this);
    lookTimer_->setInterval(LookMilliseconds);
    connect(lookTimer_, &QTimer::timeout, this, [this] { Look(); });
    connect(runBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && shown_.Holding())
            ShowRun(static_cast<std::size_t>(index));
    });
    connect(chart_->SpanBox(), &QComboBox::currentIndexChanged, this, [this](int preset) {
        if (preset >= 0)
            chart_->ChooseSpan(preset, followBox_->isChecked());
    });
    connect(timeBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        shown_.SetTimeOfDay(index == TimeOfDay);
        chart_->Redraw();
    });
    connect(rangeBox_, &QComboBox::currentIndexChanged, this,
            [this](int index) { chart_->SetFixedVolts(index == FixedVolts); });
    connect(followBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            return;
        // Follow is of the run being written, whichever run was shown.
        const std::size_t runs = shown_.Holding() ? shown_.Reader()->Runs().size() : 0;
        if (written_ && runs > 0 && shown_.Index() != runs - 1) {
            // With the span preset chosen, not the whole run a new run shows first.
            const int preset = chart_->SpanBox()->currentIndex();
            ShowRun(runs - 1);
            if (preset >= 0 && preset != WholeRun) {
                chart_->ChooseSpan(preset, true);
                return;
            }
        }
        chart_->ShowNewest();
    });
    connect(saveButton, &QPushButton::clicked, this, [this] { AskAndSavePicture(); });
    // The keys work from the start, before the chart is first clicked.
    plot.setFocus(Qt::OtherFocusReason);
}

QAction* TRecordingWindow::MenuAction(const QString& text) const {
    return MenuActionOf(*menuBar_, text);
}

std::optional<TRunInfo> TRecordingWindow::ShownRunInfo() const {
    if (const TRunInfo* info = shown_.Info())
        return *info;
    return std::nullopt;
}

QLabel* TRecordingWindow::Readout() const {
    return readout_->Label();
}

const QString& TRecordingWindow::ReadoutText() const {
    return readout_->Text();
}

QCPItemLine* TRecordingWindow::ScanLine() const {
    return readout_->ScanLine();
}

QCustomPlot* TRecordingWindow::Overview() const {
    return overview_;
}

QCPItemRect* TRecordingWindow::OverviewMark() const {
    return overview_->Mark();
}

const std::optional<std::pair<std::uint64_t, std::uint64_t>>& TRecordingWindow::Selection() const {
    return selection_->Selection();
}

TSelectionTable* TRecordingWindow::StatsTable() const {
    return selection_->Table();
}

TSpectrumWindow* TRecordingWindow::SpectrumWindow() const {
    return spectrum_->Window();
}

const std::optional<std::uint64_t>& TRecordingWindow::Cursor(std::size_t which) const {
    return cursors_->At(which);
}

QLabel* TRecordingWindow::CursorInfo() const {
    return cursors_->Info();
}

TSelectionTable* TRecordingWindow::CursorTable() const {
    return cursors_->Table();
}

// The list offers every run; the one shown stays chosen.
void TRecordingWindow::ShowRuns() {
    const QSignalBlocker quiet(runBox_);
    runBox_->clear();
    const auto& runs = shown_.Reader()->Runs();
    // Each run by name, start and length, so that a day's runs tell apart in the list.
    for (const TRunInfo& run : runs) {
        QString start = QString::fromStdString(run.StartTime).section(QLatin1Char('.'), 0, 0);
        start.replace(QLatin1Char('T'), QLatin1Char(' '));
        runBox_->addItem(
            QStringLiteral("%1 · %2 · %3")
                .arg(QString::fromStdString(run.Name), start, DurationText(run.DurationSeconds())));
    }
    shown_.FindAgain();
    runBox_->setCurrentIndex(runs.empty() ? -1 : static_cast<int>(*shown_.Index()));
    runsSeen_ = runs.size();
}

void TRecordingWindow::ShowRun(std::size_t run) {
    if (run >= shown_.Reader()->Runs().size())
        return;
    if (shown_.Choose(run)) {
        // Marks stand at the scan's time, which the new run's rate sets.
        readout_->ForgetEvents();
        selection_->Clear();
        cursors_->Clear();
    }
    chart_->KeepRunChannels();
    {
        const QSignalBlocker quiet(runBox_);
        runBox_->setCurrentIndex(static_cast<int>(run));
    }
    ShowRunInfo();
    ReadEvents();
    StartSummaries();
    chart_->ShowWholeRun();
}

void TRecordingWindow::ShowRunInfo() {
    const TRunInfo* info = shown_.Info();
    if (!info) {
        runInfo_->setText(QStringLiteral("No run yet."));
        return;
    }
    QString start = QString::fromStdString(info->StartTime);
    start.replace(QLatin1Char('T'), QLatin1Char(' '));
    runInfo_->setText(QStringLiteral("Started %1 · %2 Hz · %3 scans · %4")
                          .arg(start, QString::number(info->ScanRateHz, 'g', 12),
                               QString::number(info->Scans), DurationText(shown_.Duration())));
}

void TRecordingWindow::ReadEvents() {
    std::vector<TEvent> events;
    try {
        events = shown_.Reader()->ReadEvents(*shown_.Index());
    } catch (const std::exception& error) {
        Lost(error.what());
        return;
    }
    readout_->ShowEvents(std::move(events));
}

void TRecordingWindow::StartSummaries() {
    const TShownRun::TSummariesStart start = shown_.StartSummaries();
    if (!start.Failure.empty())
        message_->setText(QString::fromStdString(start.Failure));
    if (start.Started) {
        progress_->setValue(0);
        progress_->show();
    }
}

void TRecordingWindow::LetGo() {
    // An open under way would hold the file again: the next look opens it anew.
    opener_.reset();
    shown_.LetGo();
    progress_->hide();
}

void TRecordingWindow::Look() {
    if (opener_)
        return;
    if (!opened_ || (!shown_.Holding() && readers_.OffThread)) {
        StartOpening();
        return;
    }
    const std::size_t runsBefore = runsSeen_;
    const bool wasLast = ShowingLast();
    bool changed = false;
    try {
        if (!shown_.Holding()) {
            shown_.Take(readers_.Make(shown_.Path(), fileName_.toStdString()));
            ShowNotes();
            changed = true;
        } else {
            const TRecordingReader::TRefresh refresh = shown_.Reader()->Refresh();
            changed = refresh.NewRun || refresh.NewScans;
        }
    } catch (const std::exception& error) {
        Lost(error.what());
        return;
    }
    if (changed)
        TookUp(runsBefore, wasLast);
    if (!shown_.Holding())
        return;
    LookAtWriter();
    StartSummaries();
    if (const std::optional<int> progress = shown_.StepSummaries()) {
        progress_->setValue(*progress);
        progress_->setVisible(shown_.ComputingSummaries());
        if (shown_.ComputedScans() != chart_->DrawnComputedScans())
            chart_->Redraw();
    }
}

bool TRecordingWindow::ShowingLast() const {
    return runsSeen_ == 0 || shown_.Chosen() + 1 == runsSeen_;
}

void TRecordingWindow::TookUp(std::size_t runsBefore, bool wasLast) {
    const std::string name = shown_.Name();
    ShowRuns();
    const std::size_t runs = shown_.Reader()->Runs().size();
    const TRunInfo* now = shown_.Info();
    const bool follow = followBox_->isChecked() && wasLast;
    if (runs > 0 && (!now || now->Name != name || (follow && runs > runsBefore))) {
        ShowRun(follow ? runs - 1 : *shown_.Index());
    } else {
        if (runs > runsBefore && runsBefore > 0)
            message_->setText(
                QStringLiteral("A new run, %1, is in the run list.")
                    .arg(QString::fromStdString(shown_.Reader()->Runs().back().Name)));
        ShowRunInfo();
        ReadEvents();
        if (followBox_->isChecked())
            chart_->ShowNewest();
        else
            chart_->ShowAgain();
    }
}

void TRecordingWindow::LookAtWriter() {
    const bool written = BeingWritten(shown_.Path());
    writing_->setText(written ? QStringLiteral("being written") : QStringLiteral("finished"));
    if (written_ && !written && followBox_->isChecked()) {
        chart_->ShowNewest();
        followBox_->setChecked(false);
    }
    written_ = written;
}

void TRecordingWindow::Lost(const std::string& why) {
    message_->setText(QStringLiteral("Reading \"%1\" failed (%2); it is opened again.")
                          .arg(fileName_, QString::fromStdString(why)));
    LetGo();
}

void TRecordingWindow::Pan(double fraction) {
    if (fraction < 0)
        followBox_->setChecked(false);
    chart_->ShowSpan(chart_->Start() + fraction * chart_->Span(), chart_->Span());
}

void TRecordingWindow::ZoomIn() {
    chart_->ZoomAround(chart_->Start() + chart_->Span() / 2, KeyZoom);
}

void TRecordingWindow::ZoomOut() {
    chart_->ZoomAround(chart_->Start() + chart_->Span() / 2, 1 / KeyZoom);
}

void TRecordingWindow::ShowAll() {
    chart_->ShowSpan(0, shown_.Duration());
}

void TRecordingWindow::ZoomValues(double value, double factor) {
    if (!UnitAxes().empty())
        chart_->ZoomUnit(UnitAxes().front().Unit, value, factor);
}

void TRecordingWindow::CentreAt(double key) {
    const double start = key - chart_->Span() / 2;
    if (start < chart_->Start())
        followBox_->setChecked(false);
    chart_->ShowSpan(start, chart_->Span());
}

void TRecordingWindow::ShowReadoutAt(double key) {
    readout_->ShowAt(key);
}

void TRecordingWindow::Select(std::uint64_t first, std::uint64_t end) {
    selection_->Select(first, end);
}

void TRecordingWindow::ClearSelection() {
    selection_->Clear();
}

void TRecordingWindow::SetCursor(std::size_t which, std::uint64_t scan) {
    cursors_->Set(which, scan);
}

void TRecordingWindow::ClearCursors() {
    cursors_->Clear();
}

void TRecordingWindow::PlaceCursor(double x) {
    cursors_->Place(x);
}

void TRecordingWindow::SelectBetweenCursors() {
    if (const auto between = cursors_->Between())
        selection_->Select(between->first, between->second);
}

TSpectrumWindow* TRecordingWindow::ShowSpectrum() {
    const auto& selected = selection_->Selection();
    if (!selected)
        return nullptr;
    return spectrum_->Show(selected->first, selected->second, fileName_);
}

bool TRecordingWindow::ExportSelection(const QString& fileName) {
    const auto& selected = selection_->Selection();
    if (!shown_.Info() || !selected)
        return false;
    const auto [first, end] = *selected;
    const TExportOutcome outcome =
        ExportScans(*shown_.Reader(), *shown_.Index(), first, end, fileName,
                    "scans " + std::to_string(first) + " to " + std::to_string(end - 1) + " of " +
                        shown_.Name() + " of " + fileName_.toStdString(),
                    identity_);
    message_->setText(outcome.Message);
    return outcome.Exported;
}

void TRecordingWindow::AskAndExportSelection() {
    if (!selection_->Selection())
        return;
    const QString name = AskExportName(this, QFileInfo(fileName_).completeBaseName() +
                                                 QStringLiteral("_selection.h5"));
    if (!name.isEmpty())
        ExportSelection(name);
}

bool TRecordingWindow::KeyOnChart(const QKeyEvent& key) {
    switch (key.key()) {
    case Qt::Key_Left:
        Pan(-0.1);
        return true;
    case Qt::Key_Right:
        Pan(0.1);
        return true;
    case Qt::Key_PageUp:
        Pan(-1);
        return true;
    case Qt::Key_PageDown:
        Pan(1);
        return true;
    case Qt::Key_Home:
        followBox_->setChecked(false);
        chart_->ShowSpan(0, chart_->Span());
        return true;
    case Qt::Key_End:
        chart_->ShowSpan(shown_.Duration() - chart_->Span(), chart_->Span());
        return true;
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
        if (const auto& x = readout_->MouseX())
            cursors_->Set(key.key() == Qt::Key_BracketLeft ? 0 : 1,
                          ScanAt(shown_, *Plot()->xAxis, *x));
        return true;
    default:
        return false;
    }
}

void TRecordingWindow::MenuOnChart(const QContextMenuEvent& event) {
    QMenu menu(this);
    QCustomPlot& plot = *Plot();
    auto* entry = qobject_cast<QCPPlottableLegendItem*>(plot.layoutElementAt(event.pos()));
    int channel = -1;
    for (int n = 0; entry && n < ChartChannels; ++n)
        if (plot.graph(n) == entry->plottable())
            channel = n;
    const auto show = [this](std::function<bool(int)> shown) {
        return [this, shown = std::move(shown)] {
            ShowChannels(*Plot(), shown);
            chart_->Redraw();
        };
    };
    if (channel >= 0)
        menu.addAction(
            QStringLiteral("Only %1").arg(Channels()[static_cast<std::size_t>(channel)].Name), this,
            show([channel](int n) { return n == channel; }));
    if (entry || plot.legend->selectTest(event.pos(), false) >= 0) {
        menu.addAction(QStringLiteral("Show All Channels"), this, show([](int) { return true; }));
        menu.addAction(QStringLiteral("Hide All Channels"), this, show([](int) { return false; }));
    } else {
        const std::uint64_t scan = ScanAt(shown_, *plot.xAxis, event.pos().x());
        for (std::size_t which = 0; which < 2; ++which)
            menu.addAction(QStringLiteral("Cursor %1 Here").arg(which + 1), this,
                           [this, which, scan] { SetCursor(which, scan); });
        QAction* between = menu.addAction(QStringLiteral("Select Between Cursors"), this,
                                          [this] { SelectBetweenCursors(); });
        between->setEnabled(cursors_->Both());
        QAction* clear =
            menu.addAction(QStringLiteral("Clear Cursors"), this, [this] { ClearCursors(); });
        clear->setEnabled(cursors_->At(0) || cursors_->At(1));
        menu.addSeparator();
        menu.addActions(
            {MenuAction(QStringLiteral("Zoom In")), MenuAction(QStringLiteral("Zoom Out")),
             MenuAction(QStringLiteral("Show All")), MenuAction(QStringLiteral("Reset Volts"))});
        menu.addSeparator();
        menu.addActions({MenuAction(QStringLiteral("Follow")),
                         MenuAction(QStringLiteral("Spectrum…")),
                         MenuAction(QStringLiteral("Export Selection…")),
                         MenuAction(QStringLiteral("Save Picture…"))});
    }
    menu.exec(event.globalPos());
}

// A mouse event on the chart goes to the first part that takes it: the selection (Shift+drag),
// a cursor's line, then a drag that pans or a click that places a cursor, else the readout.
bool TRecordingWindow::MouseOnChart(const QMouseEvent& mouse) {
    if (selection_->Drag(mouse) || cursors_->Drag(mouse))
        return true;
    switch (mouse.type()) {
    case QEvent::MouseButtonPress:
        chart_->PressToPan(mouse);
        return false;
    case QEvent::MouseButtonRelease:
        if (const std::optional<double> click = chart_->ReleaseToPan(mouse))
            cursors_->Place(*click);
        return false;
    case QEvent::MouseMove:
        if (chart_->Panning())
            readout_->SetMouseX(mouse.position().x());
        if (!chart_->MoveToPan(mouse))
            readout_->Hover(mouse);
        return false;
    default:
        return false;
    }
}

bool TRecordingWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) &&
        tables_ && watched->parent() == tables_) {
        tables_->setVisible(cursors_->Table()->isVisibleTo(tables_) ||
                            selection_->Table()->isVisibleTo(tables_));
        return false;
    }
    if (watched != Plot())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel:
        chart_->Wheel(*static_cast<QWheelEvent*>(event));
        return true;
    case QEvent::KeyPress:
        return KeyOnChart(*static_cast<QKeyEvent*>(event));
    case QEvent::ContextMenu:
        MenuOnChart(*static_cast<QContextMenuEvent*>(event));
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        return MouseOnChart(*static_cast<QMouseEvent*>(event));
    case QEvent::Leave:
        readout_->Leave();
        return false;
    default:
        return false;
    }
}

void TRecordingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    lookTimer_->start();
    chart_->Redraw();
}

// A closed window holds nothing: the file, the thread and the summaries go.
void TRecordingWindow::closeEvent(QCloseEvent* event) {
    lookTimer_->stop();
    // A close never waits for an open: what it gives is dropped.
    LetGo();
    shown_.Forget();
    QWidget::closeEvent(event);
    if (closed_)
        closed_();
}

QString TRecordingWindow::PictureTitle() const {
    const TRunInfo* info = shown_.Info();
    if (!info)
        return fileName_;
    const double rate = shown_.Rate();
    const double start = chart_->Start(), span = chart_->Span();
    const auto first = static_cast<std::uint64_t>(std::llround(start * rate));
    const auto last = static_cast<std::uint64_t>(std::llround((start + span) * rate));
    return QStringLiteral("%1 · %2 · %3 to %4 (%5)")
        .arg(fileName_, QString::fromStdString(info->Name), shown_.TimeText(first),
             shown_.TimeText(last), DurationText(span));
}

bool TRecordingWindow::SavePicture(const QString& fileName) {
    const PictureOutcome outcome = SaveTitledChartPicture(*Plot(), PictureTitle(), fileName);
    message_->setText(outcome.Message);
    return outcome.Saved;
}

void TRecordingWindow::AskAndSavePicture() {
    const QString name = AskPictureName(this, QFileInfo(fileName_).completeBaseName() + ".png");
    if (!name.isEmpty())
        SavePicture(name);
}
