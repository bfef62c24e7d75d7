// A window of its own for one recording, "VESK — FILE.h5": a run drawn whole or in any span
// down to single scans from the min/max summaries, the exact volts of the scan under the mouse,
// the run's events on the time axis, and Follow for a recording that is still being written.
// The window composes its parts, each with its own state: the run shown (ShownRun), the file
// kept up (RecordingLooks), the run list (RunList), Follow, the chart and its span (RunChart),
// the input on the chart (ChartInput), the readout (ChartReadout), the cursors (ChartCursors),
// the selection and its statistics (ChartSelection), the overview strip (OverviewStrip), the
// spectrum (SelectionSpectrum), the export (SelectionExport), the menus (RecordingMenuBar) and
// the panes (RecordingPanes); a run of several devices shows its devices together on the chart
// and in the readout (DeviceCurves).
#pragma once

#include "RecordingFacts.h"
#include "RecordingLooks.h"
#include "RecordingReader.h"
#include "RunChart.h"
#include "ShownRun.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QCPItemLine;
class QCPItemRect;
class QCustomPlot;
class QLabel;
class QMenuBar;
class QProgressBar;
class QScrollBar;
class TChartCursors;
class TChartInput;
class TChartReadout;
class TChartSelection;
class TFollow;
class TOverviewStrip;
class TRunList;
class TSelectionSpectrum;
class TSelectionTable;
class TSpectrumWindow;
class VoltsText;

class TRecordingWindow : public QWidget {
public:
    static constexpr auto SpanSeconds = TRunChart::SpanSeconds;
    static constexpr int WholeRun = TRunChart::WholeRun;
    // How often the window looks for what a writer added.
    static constexpr int LookMilliseconds = TRecordingLooks::LookMilliseconds;

    // Opens the recording at `path` with a reader `readers` make, off this thread where they
    // may, and shows its first run whole; until then the window says "Opening…" and can be
    // closed. When the file is not a recording, was left open by a writer that stopped, or
    // cannot be read, the failure handler gets the line to show and the window closes; the file
    // is never changed. `volts` (the decimal separator) outlives the window.
    TRecordingWindow(const std::string& path, const VoltsText& volts,
                     TReaderMaker readers = WindowReaders());
    ~TRecordingWindow() override;

    const std::string& Path() const { return shown_.Path(); }
    // Whether the window shows that file, by whatever name.
    bool Shows(const TFileIdentity& file) const { return identity_ && *identity_ == file; }
    // Lets go of the file, so that a writer of this process can open it; the next look takes it
    // up again and finds what the writer added.
    void LetGo();
    bool Holding() const { return shown_.Holding(); }
    // A look for new scans and new runs, taking the file up again when it was let go or a read
    // failed: the timer's tick.
    void Look();
    // Told the status line when the file could not be opened, just before the window closes.
    void SetFailedHandler(std::function<void(const std::string& line)> handler) {
        failed_ = std::move(handler);
    }
    // The file is being opened: the window shows no run yet.
    bool Opening() const { return looks_->Opening(); }
    // Told once the window has been closed.
    void SetClosedHandler(std::function<void()> handler) { closed_ = std::move(handler); }
    // File menu's Open Recording…, asked with this window as the dialog's parent.
    void SetOpenHandler(std::function<void(QWidget*)> handler) { open_ = std::move(handler); }
    // File menu's Logger Window.
    void SetLoggerHandler(std::function<void()> handler) { logger_ = std::move(handler); }

    QCustomPlot* Plot() const { return chart_->Plot(); }
    QComboBox* RunBox() const;
    QComboBox* SpanBox() const { return chart_->SpanBox(); }
    QComboBox* TimeBox() const { return timeBox_; }
    QComboBox* RangeBox() const { return rangeBox_; }
    QCheckBox* FollowBox() const;
    // "being written" or "finished", beside Follow.
    QLabel* Writing() const;
    QMenuBar* MenuBar() const { return menuBar_; }
    // The menu's action of that text, without the "&"; null when there is none.
    QAction* MenuAction(const QString& text) const;
    QScrollBar* ScrollBar() const { return chart_->ScrollBar(); }
    QProgressBar* Progress() const { return looks_->Progress(); }
    QLabel* RunInfo() const;
    QLabel* Readout() const;
    // The readout as plain text; the label shows each channel in its colour.
    const QString& ReadoutText() const;
    // The last problem or the outcome of Save Picture.
    QLabel* Message() const { return message_; }

    // The run shown, as an index into the runs; none while the file holds no run.
    std::optional<std::size_t> ShownRun() const { return shown_.Index(); }
    std::optional<TRunInfo> ShownRunInfo() const;
    // The span shown, in seconds from the run's start.
    double ViewStart() const { return chart_->Start(); }
    double ViewSpan() const { return chart_->Span(); }
    // Shows that span, kept within the run, at least ten scans and at most the whole run.
    void ShowSpan(double start, double span) { chart_->ShowSpan(start, span); }
    // The wheel's zoom: the span times `factor`, `key` staying where it is.
    void ZoomAround(double key, double factor) { chart_->ZoomAround(key, factor); }
    // The keys' moves: by `fraction` of the span (negative: earlier), half or twice the span
    // around its middle, the whole run.
    void Pan(double fraction);
    void ZoomIn();
    void ZoomOut();
    void ShowAll();
    // The volts shown times `factor`, `value` staying where it is; kept until Reset Volts or a
    // choice of the volts' range.
    void ZoomValues(double value, double factor);
    // The same for the axis of that unit's channels.
    void ZoomUnit(const QString& unit, double value, double factor) {
        chart_->ZoomUnit(unit, value, factor);
    }
    void ResetValues() { chart_->ResetValues(); }
    // The run's channels: names, units, scaling.
    const ChartChannelList& Channels() const { return shown_.Channels(); }
    // The value axes, one for each unit among the shown channels.
    const std::vector<TUnitAxis>& UnitAxes() const { return chart_->UnitAxes(); }
    // What the last drawing read.
    const TSpanRead& Drawn() const { return chart_->Drawn(); }
    std::uint64_t Redraws() const { return chart_->Redraws(); }
    // The summaries of a run whose recorder wrote none are still being computed.
    bool ComputingSummaries() const { return shown_.ComputingSummaries(); }
    // The readout as with the mouse at `key` seconds: the scan there, its exact volts and the
    // line marking it; kept for the mouse's place through every change of the view.
    void ShowReadoutAt(double key);
    // The line that marks the readout's scan; hidden while the mouse is away.
    QCPItemLine* ScanLine() const;
    // The strip of the whole run below the chart, with the span shown marked; a press or a drag
    // on it moves the span there.
    QCustomPlot* Overview() const;
    QCPItemRect* OverviewMark() const;
    // Moves the span shown so that its middle is at `key` seconds, as the strip does.
    void CentreAt(double key);
    // Selects scans [first, end) of the run shown and shows each shown channel's statistics
    // there, read from the codes; Shift+drag on the chart does the same.
    void Select(std::uint64_t first, std::uint64_t end);
    void ClearSelection();
    // The scans selected, first and end.
    const std::optional<std::pair<std::uint64_t, std::uint64_t>>& Selection() const;
    TSelectionTable* StatsTable() const;
    // Writes the selected scans to `fileName`: a recording of one run when it ends in .h5 or
    // .hdf5, else a table with each scan's time of day; says how in Message().
    bool ExportSelection(const QString& fileName);
    // The selection's spectrum, each shown channel's, in a window of its own (made once and
    // then refreshed); the menus' Spectrum…. Null without a selection or when the read fails.
    TSpectrumWindow* ShowSpectrum();
    TSpectrumWindow* SpectrumWindow() const;
    // Cursor 1 or 2 (`which` 0 or 1) at a scan: keys [ and ] at the mouse, or the right-click
    // menu. Both show Δt, 1/Δt and each shown channel's volts at both and their difference.
    void SetCursor(std::size_t which, std::uint64_t scan);
    void ClearCursors();
    const std::optional<std::uint64_t>& Cursor(std::size_t which) const;
    // A click on the chart at `x` pixels: the first cursor not yet placed goes there, or with
    // both placed the nearer one.
    void PlaceCursor(double x);
    // Selects the scans from one cursor to the other, both included.
    void SelectBetweenCursors();
    QLabel* CursorInfo() const;
    TSelectionTable* CursorTable() const;
    // Writes the chart as it stands, titled with the file, the run and the span, in the format
    // the suffix names; says how in Message().
    bool SavePicture(const QString& fileName);
    QString PictureTitle() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls(TReaderMaker readers);
    // The reader taken: the first run shown whole, or what changed meanwhile.
    void Taken(bool first);
    void TookUp();
    // `together`: a run of several devices with its devices together.
    void ShowRun(std::size_t run, bool together);
    void ReadEvents();
    void AskAndSavePicture();
    void AskAndExportSelection();

    QString fileName_;
    std::optional<TFileIdentity> identity_;
    TShownRun shown_;

    // The parts, each made by BuildControls with its widgets as this window's children.
    std::unique_ptr<TRecordingLooks> looks_;
    std::unique_ptr<TRunList> runList_;
    std::unique_ptr<TRunChart> chart_;
    std::unique_ptr<TFollow> follow_;
    std::unique_ptr<TChartReadout> readout_;
    std::unique_ptr<TChartCursors> cursors_;
    std::unique_ptr<TChartSelection> selection_;
    std::unique_ptr<TSelectionSpectrum> spectrum_;
    TOverviewStrip* overview_ = nullptr;

    QComboBox* timeBox_ = nullptr;
    QComboBox* rangeBox_ = nullptr;
    QLabel* message_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    std::function<void()> closed_;
    std::function<void(const std::string&)> failed_;
    std::function<void(QWidget*)> open_;
    std::function<void()> logger_;
    // Last, so that it goes first: no event reaches it once the parts it routes to are gone.
    std::unique_ptr<TChartInput> input_;
};
