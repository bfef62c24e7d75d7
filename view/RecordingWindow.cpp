/*
 * Puts the parts of one recording's window together and carries news between them. The parts share
 * the shown run by reference, so a choice made there reaches them without copying. The looks at
 * the file drive the window: the first reader taken leads to ShowRun for run 0, and later takes
 * and growth go through TookUp, which shows another run or brings the present view up to date. A
 * drawing of the chart comes back through its drawn handler to the readout and the overview strip.
 * BuildControls must finish before the first look, whose callbacks use the widgets it makes.
 */
#include "RecordingWindow.h"

#include "ChartCursors.h"
#include "ChartInput.h"
#include "ChartReadout.h"
#include "ChartSelection.h"
#include "Follow.h"
#include "OverviewStrip.h"
#include "RecordingMenuBar.h"
#include "RecordingPanes.h"
#include "RunList.h"
#include "SelectionExport.h"
#include "SelectionSpectrum.h"
#include "SelectionTable.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

namespace {

// Positions of the items in the time and range boxes, in the order BuildControls adds them; the
// index handlers compare against these, so a reordering there must change them too.
constexpr int TimeOfDay = 0;
constexpr int FixedVolts = 1;

} // namespace

// The callback given to the shown run uses looks_, which stays null until BuildControls makes it,
// so a loss may be reported only after that.
TRecordingWindow::TRecordingWindow(const std::string& path, const VoltsText& volts,
                                   TReaderMaker readers)
    : fileName_(QFileInfo(QString::fromStdString(path)).fileName()), identity_(IdentityOf(path)),
      shown_(path, volts.DecimalSeparator(),
             [this](const std::string& why) { looks_->Lost(why); }) {
    setWindowTitle(QStringLiteral("VESK — ") + fileName_);
    // Closing the main window ends the program even while recordings are open.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(1100, 680);
    BuildControls(std::move(readers));
    // Comes last because a look can report through the callbacks, which use the run list, the
    // chart and the message line.
    looks_->Look();
}

// Defaulted here, where the parts' headers are included: the header only declares several of these
// types, and unique_ptr needs the whole type to destroy one.
TRecordingWindow::~TRecordingWindow() = default;

// The order follows what the constructors take: Follow needs the chart, and the readout,
// selection, cursors, strip and spectrum need its plot. Lambdas capture the window and look up
// members when called, so they may name parts made further down. Handlers between parts are set at
// the end, once both sides exist.
void TRecordingWindow::BuildControls(TReaderMaker readers) {
    runList_ = std::make_unique<TRunList>(shown_, this);
    chart_ = std::make_unique<TRunChart>(shown_, this);
    timeBox_ = new QComboBox(this);
    timeBox_->addItems({QStringLiteral("Time of day"), QStringLiteral("Seconds since start")});
    rangeBox_ = new QComboBox(this);
    rangeBox_->addItems({QStringLiteral("Autoscale"), QStringLiteral("-5 V to +5 V")});
    follow_ = std::make_unique<TFollow>(shown_, *chart_, this);
    auto* saveButton = new QPushButton(QStringLiteral("Save Picture…"), this);
    looks_ = std::make_unique<TRecordingLooks>(
        shown_, fileName_, std::move(readers),
        TLookEvents{.Opening = [this] { runList_->SayOpening(); },
                    .Failed =
                        [this](const std::string& line) {
                            if (failed_)
                                failed_(line);
                            // The line is handed over before closing, since closeEvent calls the
                            // closed handler; the receiver thus learns the reason first.
                            close();
                        },
                    .Taken = [this](bool first) { Taken(first); },
                    .Grew = [this] { TookUp(); },
                    .Looked = [this] { follow_->LookAtWriter(); },
                    .Computed =
                        [this] {
                            // Redraws only when more scans have been summarised than the last
                            // drawing knew of; a report that leaves the count as it was costs no
                            // read.
                            if (shown_.ComputedScans() != chart_->DrawnComputedScans())
                                chart_->Redraw();
                        },
                    .Tell = [this](const QString& line) { message_->setText(line); }},
        this);

    QCustomPlot& plot = *chart_->Plot();
    readout_ = std::make_unique<TChartReadout>(shown_, plot, this);
    selection_ = std::make_unique<TChartSelection>(shown_, plot, this);
    cursors_ = std::make_unique<TChartCursors>(shown_, plot, this);
    overview_ = new TOverviewStrip(shown_, plot, this);
    spectrum_ = std::make_unique<TSelectionSpectrum>(shown_, plot, this);
    message_ = new QLabel(this);
    // With an ignored width a long message does not widen the window or keep it from being
    // narrowed.
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    menuBar_ = MakeRecordingMenuBar(*this, *follow_->Box(),
                                    {.Open =
                                         [this] {
                                             // Checked when the action fires, as the handler is
                                             // set after construction and may be missing.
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
    LayOutRecordingWindow(
        *this, {.Menu = menuBar_,
                .Runs = runList_->Box(),
                .RunLine = runList_->Line(),
                .Labelled = {{QStringLiteral("Span:"), chart_->SpanBox()},
                             {QStringLiteral("Time:"), timeBox_},
                             {QStringLiteral("Volts:"), rangeBox_}},
                .Groups = {{follow_->Box(), follow_->Writing()}, {saveButton}},
                .Progress = looks_->Progress(),
                .Chart = &plot,
                .BelowChart = {overview_, chart_->ScrollBar(), readout_->Label(), cursors_->Info()},
                .Tables = new TTablesPane({cursors_->Table(), selection_->Table()}, this),
                .Message = message_});
    input_ = std::make_unique<TChartInput>(
        TChartParts{shown_, *chart_, *readout_, *cursors_, *selection_}, *menuBar_);

    // While Follow is on, TookUp brings the view back to the newest scans at each growth, so a
    // move to earlier times has to end it.
    input_->SetEarlierHandler([this] { follow_->End(); });
    // Follow changes the run but keeps the present choice of devices together, while the run list
    // below passes on its own.
    follow_->SetShowRunHandler([this](std::size_t run) { ShowRun(run, shown_.Together()); });
    runList_->SetChosenHandler([this](std::size_t run, bool together) { ShowRun(run, together); });
    // Runs inside the chart's drawing, before its replot, so what the readout changes on the plot
    // appears in the same picture. A drawing that fails to read does not get here.
    chart_->SetDrawnHandler([this] {
        readout_->Update();
        overview_->Show(chart_->Start(), chart_->Span(), chart_->DrawnComputedScans());
    });
    // The texts must equal the menu's own, the ellipsis included, because MenuAction finds an
    // action by its text and the result is used without a check.
    selection_->SetChangedHandler([this](bool selected) {
        for (const QString& needsSelection :
             {QStringLiteral("Spectrum…"), QStringLiteral("Export Selection…")})
            MenuAction(needsSelection)->setEnabled(selected);
    });
    overview_->SetCentreHandler([this](double key) { CentreAt(key); });
    // Index -1 means that the span lies between the presets; ChooseSpan looks its preset up with
    // at(), which would throw for it.
    connect(chart_->SpanBox(), &QComboBox::currentIndexChanged, this, [this](int preset) {
        if (preset >= 0)
            chart_->ChooseSpan(preset, follow_->On());
    });
    connect(timeBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The setting only changes how times are written; the redraw is what puts the matching
        // ticker and label on the axis.
        shown_.SetTimeOfDay(index == TimeOfDay);
        chart_->Redraw();
    });
    connect(rangeBox_, &QComboBox::currentIndexChanged, this,
            [this](int index) { chart_->SetFixedVolts(index == FixedVolts); });
    connect(saveButton, &QPushButton::clicked, this, [this] { AskAndSavePicture(); });
}

// A first reader fills the run list and opens run 0; one taken again later keeps the view and goes
// through TookUp.
void TRecordingWindow::Taken(bool first) {
    if (!first) {
        TookUp();
        return;
    }
    follow_->LookAtWriter();
    runList_->Fill();
    // A run of several devices opens with its devices together.
    if (!shown_.Reader()->Runs().empty())
        ShowRun(0, true);
    else {
        // Without runs ShowRun would return at once, so the line and the empty chart are brought
        // up here.
        runList_->ShowLine();
        chart_->Redraw();
    }
}

// What changed while the file was let go or since the last look: a run gone, renamed or added,
// or more scans of the one shown.
void TRecordingWindow::TookUp() {
    const TRunList::TChange change = runList_->Refill(follow_->On());
    // ShowRun does the line, the events and the drawing itself, so the steps below would only
    // repeat them.
    if (change.Show) {
        ShowRun(*change.Show, shown_.Together());
        return;
    }
    if (!change.NewRun.empty())
        message_->setText(QStringLiteral("A new run, %1, is in the run list.")
                              .arg(QString::fromStdString(change.NewRun)));
    runList_->ShowLine();
    ReadEvents();
    // With Follow the span slides to the run's end; without it the start stays put and only a view
    // of the whole run grows.
    if (follow_->On())
        chart_->ShowNewest();
    else
        chart_->ShowAgain();
}

// An index past the runs is ignored. The drawing comes last, so that it happens once, with
// channels, events and marks already those of the new run.
void TRecordingWindow::ShowRun(std::size_t run, bool together) {
    if (run >= shown_.Reader()->Runs().size())
        return;
    if (shown_.Choose(run, together)) {
        // Marks stand at the scan's time, which the new run's rate sets.
        readout_->ForgetEvents();
        // Selection and cursors are scan numbers of the run being left and would point at
        // unrelated scans in the new one.
        selection_->Clear();
        cursors_->Clear();
    }
    // Must precede the drawing, which writes calculated curves into graphs made here.
    chart_->KeepRunChannels();
    runList_->Mark(*shown_.Index());
    runList_->ShowLine();
    ReadEvents();
    looks_->StartSummaries();
    chart_->ShowWholeRun();
}

// No value leaves the events already shown in place; an empty list is passed on like any other.
void TRecordingWindow::ReadEvents() {
    if (std::optional<std::vector<TEvent>> events = shown_.ReadEvents())
        readout_->ShowEvents(std::move(*events));
}

void TRecordingWindow::LetGo() {
    looks_->LetGo();
}

void TRecordingWindow::Look() {
    looks_->Look();
}

// Start pairs with Stop in closeEvent. The redraw is needed because the curves are computed per
// pixel column, and the width may have been different before the window was shown.
void TRecordingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    looks_->Start();
    chart_->Redraw();
}

// A closed window holds nothing: the file, the thread and the summaries go.
void TRecordingWindow::closeEvent(QCloseEvent* event) {
    looks_->Stop();
    QWidget::closeEvent(event);
    // Called last: nothing of the window is touched here after the handler returns.
    if (closed_)
        closed_();
}

QComboBox* TRecordingWindow::RunBox() const {
    return runList_->Box();
}

QLabel* TRecordingWindow::RunInfo() const {
    return runList_->Line();
}

QCheckBox* TRecordingWindow::FollowBox() const {
    return follow_->Box();
}

QLabel* TRecordingWindow::Writing() const {
    return follow_->Writing();
}

QAction* TRecordingWindow::MenuAction(const QString& text) const {
    return MenuActionOf(*menuBar_, text);
}

// Returns a copy, which stays as it was when another run is chosen.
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

void TRecordingWindow::ShowReadoutAt(double key) {
    readout_->ShowAt(key);
}

QCustomPlot* TRecordingWindow::Overview() const {
    return overview_;
}

QCPItemRect* TRecordingWindow::OverviewMark() const {
    return overview_->Mark();
}

void TRecordingWindow::Pan(double fraction) {
    input_->Pan(fraction);
}

void TRecordingWindow::ZoomIn() {
    input_->ZoomIn();
}

void TRecordingWindow::ZoomOut() {
    input_->ZoomOut();
}

void TRecordingWindow::ShowAll() {
    input_->ShowAll();
}

void TRecordingWindow::CentreAt(double key) {
    input_->CentreAt(key);
}

// Acts on the first unit's axis, the one the wheel also falls back to beside the chart; does
// nothing while no axis has been drawn.
void TRecordingWindow::ZoomValues(double value, double factor) {
    if (!UnitAxes().empty())
        chart_->ZoomUnit(UnitAxes().front().Unit, value, factor);
}

const std::optional<std::pair<std::uint64_t, std::uint64_t>>& TRecordingWindow::Selection() const {
    return selection_->Selection();
}

void TRecordingWindow::Select(std::uint64_t first, std::uint64_t end) {
    selection_->Select(first, end);
}

void TRecordingWindow::ClearSelection() {
    selection_->Clear();
}

TSelectionTable* TRecordingWindow::StatsTable() const {
    return selection_->Table();
}

const std::optional<std::uint64_t>& TRecordingWindow::Cursor(std::size_t which) const {
    return cursors_->At(which);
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
    input_->SelectBetweenCursors();
}

QLabel* TRecordingWindow::CursorInfo() const {
    return cursors_->Info();
}

TSelectionTable* TRecordingWindow::CursorTable() const {
    return cursors_->Table();
}

// The menu's action is disabled without a selection, but direct callers arrive here too and get
// null.
TSpectrumWindow* TRecordingWindow::ShowSpectrum() {
    const auto& selected = selection_->Selection();
    if (!selected)
        return nullptr;
    return spectrum_->Show(selected->first, selected->second, fileName_);
}

TSpectrumWindow* TRecordingWindow::SpectrumWindow() const {
    return spectrum_->Window();
}

// Without a run or a selection it returns false and leaves the message line alone; otherwise the
// line tells the outcome, success or failure.
bool TRecordingWindow::ExportSelection(const QString& fileName) {
    const auto& selected = selection_->Selection();
    if (!shown_.Info() || !selected)
        return false;
    const TExportOutcome outcome =
        ExportShownScans(shown_, selected->first, selected->second, fileName, fileName_, identity_);
    message_->setText(outcome.Message);
    return outcome.Exported;
}

// Looks for a selection before the dialog, so that no name is asked for in vain.
void TRecordingWindow::AskAndExportSelection() {
    if (!selection_->Selection())
        return;
    // Only the last suffix is dropped: "a.b.h5" suggests "a.b_selection.h5".
    const QString name = AskExportName(this, QFileInfo(fileName_).completeBaseName() +
                                                 QStringLiteral("_selection.h5"));
    if (!name.isEmpty())
        ExportSelection(name);
}

QString TRecordingWindow::PictureTitle() const {
    return chart_->Title(fileName_);
}

bool TRecordingWindow::SavePicture(const QString& fileName) {
    const PictureOutcome outcome = SaveTitledChartPicture(*Plot(), PictureTitle(), fileName);
    message_->setText(outcome.Message);
    return outcome.Saved;
}

// Needs no run, unlike the export: the title is then the file's name alone. An empty name saves
// nothing and leaves the message as it was.
void TRecordingWindow::AskAndSavePicture() {
    const QString name = AskPictureName(this, QFileInfo(fileName_).completeBaseName() + ".png");
    if (!name.isEmpty())
        SavePicture(name);
}
