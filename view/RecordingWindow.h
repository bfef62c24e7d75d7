// A window of its own for one recording, "VESK — FILE.h5": a run drawn whole or in any span
// down to single scans from the min/max summaries, the exact volts of the scan under the mouse,
// the run's events on the time axis, and Follow for a recording that is still being written.
#pragma once

#include "RecordingChannels.h"
#include "RecordingFacts.h"
#include "RecordingReader.h"
#include "RunSummaries.h"

#include <QPointer>
#include <QSharedPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QCPAxisTicker;
class QCPItemLine;
class QCPItemRect;
class QCustomPlot;
class QAction;
class QLabel;
class QMenuBar;
class QContextMenuEvent;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class QProgressBar;
class QScrollBar;
class QTimer;
class TClockTicker;
class TSecondsTicker;
class TSelectionStats;
class TSelectionTable;
class TSpectrumWindow;
class VoltsText;

class TRecordingWindow : public QWidget {
public:
    // The span presets in seconds, the last one (0) the whole run.
    static constexpr std::array<double, 8> SpanSeconds{0.01, 0.1, 1, 10, 60, 600, 3600, 0};
    static constexpr int WholeRun = 7;
    // How often the window looks for what a writer added.
    static constexpr int LookMilliseconds = 250;

    // Opens the recording at `path` and shows its first run whole. Throws ERecordingError with
    // the message to show when the file is not a recording, was left open by a writer that
    // stopped, or cannot be read; the file is never changed. `volts` (the decimal separator)
    // outlives the window.
    TRecordingWindow(const std::string& path, const VoltsText& volts);
    ~TRecordingWindow() override;

    const std::string& Path() const { return path_; }
    // Whether the window shows that file, by whatever name.
    bool Shows(const TFileIdentity& file) const { return identity_ && *identity_ == file; }
    // Lets go of the file, so that a writer of this process can open it; the next look takes it
    // up again and finds what the writer added.
    void LetGo();
    bool Holding() const { return reader_ != nullptr; }
    // A look for new scans and new runs, taking the file up again when it was let go or a read
    // failed: the timer's tick.
    void Look();
    // Told once the window has been closed.
    void SetClosedHandler(std::function<void()> handler) { closed_ = std::move(handler); }
    // File menu's Open Recording…, asked with this window as the dialog's parent.
    void SetOpenHandler(std::function<void(QWidget*)> handler) { open_ = std::move(handler); }
    // File menu's Logger Window.
    void SetLoggerHandler(std::function<void()> handler) { logger_ = std::move(handler); }

    QCustomPlot* Plot() const { return plot_; }
    QComboBox* RunBox() const { return runBox_; }
    QComboBox* SpanBox() const { return spanBox_; }
    QComboBox* TimeBox() const { return timeBox_; }
    QComboBox* RangeBox() const { return rangeBox_; }
    QCheckBox* FollowBox() const { return followBox_; }
    // "being written" or "finished", beside Follow.
    QLabel* Writing() const { return writing_; }
    QMenuBar* MenuBar() const { return menuBar_; }
    // The menu's action of that text, without the "&"; null when there is none.
    QAction* MenuAction(const QString& text) const;
    QScrollBar* ScrollBar() const { return scrollBar_; }
    QProgressBar* Progress() const { return progress_; }
    QLabel* RunInfo() const { return runInfo_; }
    QLabel* Readout() const { return readout_; }
    // The readout as plain text; the label shows each channel in its colour.
    const QString& ReadoutText() const { return readoutText_; }
    // The last problem or the outcome of Save Picture.
    QLabel* Message() const { return message_; }

    // The run shown, as an index into the runs; none while the file holds no run.
    std::optional<std::size_t> ShownRun() const;
    std::optional<TRunInfo> ShownRunInfo() const;
    // The span shown, in seconds from the run's start.
    double ViewStart() const { return start_; }
    double ViewSpan() const { return span_; }
    // Shows that span, kept within the run, at least ten scans and at most the whole run.
    void ShowSpan(double start, double span);
    // The wheel's zoom: the span times `factor`, `key` staying where it is.
    void ZoomAround(double key, double factor);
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
    void ZoomUnit(const QString& unit, double value, double factor);
    void ResetValues();
    // The run's channels: names, units, scaling.
    const ChartChannelList& Channels() const { return channels_; }
    // The value axes, one for each unit among the shown channels.
    const std::vector<TUnitAxis>& UnitAxes() const { return unitAxes_; }
    // What the last drawing read.
    const TSpanRead& Drawn() const { return drawn_; }
    std::uint64_t Redraws() const { return redraws_; }
    // The summaries of a run whose recorder wrote none are still being computed.
    bool ComputingSummaries() const;
    // The readout as with the mouse at `key` seconds: the scan there, its exact volts and the
    // line marking it; kept for the mouse's place through every change of the view.
    void ShowReadoutAt(double key);
    // The line that marks the readout's scan; hidden while the mouse is away.
    QCPItemLine* ScanLine() const { return scanLine_; }
    // The strip of the whole run below the chart, with the span shown marked; a press or a drag
    // on it moves the span there.
    QCustomPlot* Overview() const { return overview_; }
    QCPItemRect* OverviewMark() const { return overviewMark_; }
    // Moves the span shown so that its middle is at `key` seconds, as the strip does.
    void CentreAt(double key);
    // Selects scans [first, end) of the run shown and shows each shown channel's statistics
    // there, read from the codes; Shift+drag on the chart does the same.
    void Select(std::uint64_t first, std::uint64_t end);
    void ClearSelection();
    // The scans selected, first and end.
    const std::optional<std::pair<std::uint64_t, std::uint64_t>>& Selection() const {
        return selection_;
    }
    TSelectionTable* StatsTable() const { return statsTable_; }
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
    const std::optional<std::uint64_t>& Cursor(std::size_t which) const {
        return cursors_.at(which);
    }
    // A click on the chart at `x` pixels: the first cursor not yet placed goes there, or with
    // both placed the nearer one.
    void PlaceCursor(double x);
    // Selects the scans from one cursor to the other, both included.
    void SelectBetweenCursors();
    QLabel* CursorInfo() const { return cursorInfo_; }
    TSelectionTable* CursorTable() const { return cursorTable_; }
    // Writes the chart as it stands, titled with the file, the run and the span, in the format
    // the suffix names; says how in Message().
    bool SavePicture(const QString& fileName);
    QString PictureTitle() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The run shown; null while the file is let go or holds no run.
    const TRunInfo* Info() const;
    void BuildControls();
    void BuildMenu();
    // Whether a writer has the file now; Follow ends with the writing.
    void LookAtWriter();
    void Open();
    void ShowNotes();
    void ShowRuns();
    void ShowRun(std::size_t run);
    void ShowRunInfo();
    void ReadEvents();
    void StartSummaries();
    void ShowNewest();
    void ChooseSpan(int preset);
    void ShowTimeAxis();
    // The run's names, units and scaling on the legend and in every reading.
    void TakeChannels();
    void UpdateScrollBar();
    void Redraw();
    void Draw();
    // A read failed: the file is let go and taken up again at the next look.
    void Lost(const std::string& why);
    void MouseOnChart(QMouseEvent* event);
    bool KeyOnChart(const QKeyEvent& key);
    void WheelOnChart(const QWheelEvent& wheel);
    void MenuOnChart(const QContextMenuEvent& event);
    void SetReadout(const QString& text, const QString& html);
    // The scan nearest `x` pixels, as a selection's edge: 0 to the run's scans.
    std::uint64_t ScanAt(double x) const;
    void ShowSelection(const TSelectionStats& stats);
    // Hands scans [first, end) of the run shown to `take` a piece at a time; false when a read
    // failed and the file was let go.
    bool ReadScans(std::uint64_t first, std::uint64_t end,
                   const std::function<void(std::span<const std::uint16_t>)>& take);
    void BuildCursors();
    void BuildOverview();
    // The strip redrawn when what it shows changed, and its mark moved to the span.
    void DrawOverview();
    bool MouseOnOverview(const QMouseEvent& mouse);
    void ShowCursors();
    bool SelectOnChart(const QMouseEvent& mouse);
    // A press on a cursor's line takes it, the moves drag it, the release lets go; true when
    // the event was the cursor's.
    bool DragCursor(const QMouseEvent& mouse);
    // The cursor whose line is within a few pixels of `x`, the nearer of two.
    std::optional<std::size_t> CursorNear(double x) const;
    // The readout for the scan under the mouse as the view stands, or none.
    void UpdateReadout();
    void LeaveChart();
    QString TimeText(std::uint64_t scan) const;
    double Duration() const;
    double Rate() const;
    void AskAndSavePicture();
    void AskAndExportSelection();

    std::string path_;
    QString fileName_;
    const VoltsText& volts_;
    std::optional<TFileIdentity> identity_;
    std::unique_ptr<TRecordingReader> reader_;
    // The run shown, by name, so it is found again when the file is opened anew.
    std::string runName_;
    // The channels whose columns the run shown kept, which the legend lists; none before the
    // first run.
    std::vector<std::int32_t> keptChannels_;
    std::size_t run_ = 0;
    // Runs in the list, also while the file is let go.
    std::size_t runsSeen_ = 0;
    // Summaries computed here; the computation goes before them.
    std::unique_ptr<TSharedSummaries> computed_;
    std::unique_ptr<TSummaryComputation> computation_;
    std::uint64_t drawnComputedScans_ = 0;
    TKeptBlocks kept_;
    std::vector<TEvent> events_;
    std::vector<QCPItemLine*> marks_;
    double start_ = 0;
    double span_ = 1;
    TSpanRead drawn_;
    std::uint64_t redraws_ = 0;
    // Scans a scroll bar step stands for, so a run of any length fits its int range.
    std::uint64_t scrollScans_ = 1;
    ChartChannelList channels_ = VoltChannels();
    std::vector<TUnitAxis> unitAxes_;
    // The values shown after a zoom of a value axis, lowest and highest, by unit.
    TUnitRanges valueRanges_;
    QString readoutText_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> selection_;
    bool selecting_ = false;
    std::uint64_t selectFrom_ = 0;
    QCPItemRect* selectionRect_ = nullptr;
    TSelectionTable* statsTable_ = nullptr;
    QPointer<TSpectrumWindow> spectrum_;
    std::array<std::optional<std::uint64_t>, 2> cursors_;
    std::array<QCPItemLine*, 2> cursorLines_{};
    QLabel* cursorInfo_ = nullptr;
    TSelectionTable* cursorTable_ = nullptr;
    // The mouse's place on the chart, in pixels; none while it is away.
    std::optional<double> mouseX_;
    bool dragging_ = false;
    // A press and release this close is a click, not a drag.
    bool dragMoved_ = false;
    std::optional<std::size_t> movingCursor_;
    double dragX_ = 0;
    double dragStart_ = 0;

    QComboBox* runBox_ = nullptr;
    QLabel* runInfo_ = nullptr;
    QComboBox* spanBox_ = nullptr;
    QComboBox* timeBox_ = nullptr;
    QComboBox* rangeBox_ = nullptr;
    QCheckBox* followBox_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QCustomPlot* plot_ = nullptr;
    QScrollBar* scrollBar_ = nullptr;
    QCustomPlot* overview_ = nullptr;
    QCPItemRect* overviewMark_ = nullptr;
    // What the strip was drawn from: the run, its scans, the summaries computed, the channels
    // shown and the strip's width.
    std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint32_t, int> overviewDrawn_;
    bool overviewDragging_ = false;
    QLabel* readout_ = nullptr;
    QLabel* message_ = nullptr;
    QTimer* lookTimer_ = nullptr;
    QCPItemLine* scanLine_ = nullptr;
    QSharedPointer<TSecondsTicker> secondsTicker_;
    QSharedPointer<TClockTicker> clockTicker_;
    std::function<void()> closed_;
    std::function<void(QWidget*)> open_;
    std::function<void()> logger_;
    QMenuBar* menuBar_ = nullptr;
    QLabel* writing_ = nullptr;
    bool written_ = false;
};
