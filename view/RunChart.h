// The recording window's chart and its span: the run's channels drawn from the best summaries
// for the span shown, the span's presets and scroll bar, the time axis, the value axes of each
// unit and their zoom, the wheel, and a drag that pans.
#pragma once

#include "RecordingChannels.h"
#include "RunSummaries.h"

#include <QSharedPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QCustomPlot;
class QMouseEvent;
class QScrollBar;
class QWheelEvent;
class QWidget;
class TClockTicker;
class TSecondsTicker;
class TShownRun;

class TRunChart {
public:
    // The span presets in seconds, the last one (0) the whole run.
    static constexpr std::array<double, 8> SpanSeconds{0.01, 0.1, 1, 10, 60, 600, 3600, 0};
    static constexpr int WholeRun = 7;

    // The chart, the presets' box and the scroll bar, made as children of `parent`.
    TRunChart(TShownRun& run, QWidget* parent);
    ~TRunChart();

    QCustomPlot* Plot() const { return plot_; }
    QComboBox* SpanBox() const { return spanBox_; }
    QScrollBar* ScrollBar() const { return scrollBar_; }

    // Called as each drawing is done, before the chart is painted.
    void SetDrawnHandler(std::function<void()> handler) { drawnHandler_ = std::move(handler); }
    // The scroll bar moved by the user to show from `start` seconds.
    void SetScrolledHandler(std::function<void(double start)> handler) {
        scrolled_ = std::move(handler);
    }
    // A drag moved the view to earlier scans.
    void SetEarlierHandler(std::function<void()> handler) { earlier_ = std::move(handler); }

    // The span shown, in seconds from the run's start.
    double Start() const { return start_; }
    double Span() const { return span_; }
    // Shows that span, kept within the run, at least ten scans and at most the whole run.
    void ShowSpan(double start, double span);
    // The span times `factor`, `key` staying where it is.
    void ZoomAround(double key, double factor);
    // The preset's span around the middle of the span shown, or at the run's end when `newest`.
    void ChooseSpan(int preset, bool newest);
    // The span shown at the run's end, the whole run while All is chosen.
    void ShowNewest();
    // The span as it was, the whole run while All is chosen: after the run grew.
    void ShowAgain();
    // The run shown whole, with All chosen.
    void ShowWholeRun();

    // The values of that unit's channels shown times `factor`, `value` staying where it is;
    // kept until ResetValues.
    void ZoomUnit(const QString& unit, double value, double factor);
    void ResetValues();
    // The volts from -5 V to +5 V rather than autoscaled.
    void SetFixedVolts(bool fixed);
    const std::vector<TUnitAxis>& UnitAxes() const { return unitAxes_; }
    // Over a value axis, or with Ctrl, the wheel zooms values; elsewhere time.
    void Wheel(const QWheelEvent& wheel);

    // A picture's title: the file named `fileName`, the run and the span shown.
    QString Title(const QString& fileName) const;

    // The legend lists the channels whose columns the run shown kept, then its calculated ones.
    void KeepRunChannels();
    void Redraw();
    // What the last drawing read, and the summaries computed here it drew from.
    const TSpanRead& Drawn() const { return drawn_; }
    std::uint64_t DrawnComputedScans() const { return drawnComputedScans_; }
    std::uint64_t Redraws() const { return redraws_; }

    // A press, moves and the release of the left button on the chart: a drag pans, and a
    // release where the press was (a click) returns the press's x.
    void PressToPan(const QMouseEvent& mouse);
    bool Panning() const { return dragging_; }
    // True when the move was part of a drag.
    bool MoveToPan(const QMouseEvent& mouse);
    std::optional<double> ReleaseToPan(const QMouseEvent& mouse);

private:
    void Draw();
    void ShowTimeAxis();
    void UpdateScrollBar();
    void NameChannels();

    TShownRun& run_;
    QCustomPlot* plot_ = nullptr;
    QComboBox* spanBox_ = nullptr;
    QScrollBar* scrollBar_ = nullptr;
    QSharedPointer<TSecondsTicker> secondsTicker_;
    QSharedPointer<TClockTicker> clockTicker_;
    std::function<void()> drawnHandler_;
    std::function<void(double)> scrolled_;
    std::function<void()> earlier_;
    double start_ = 0;
    double span_ = 1;
    TSpanRead drawn_;
    std::uint64_t drawnComputedScans_ = 0;
    std::uint64_t redraws_ = 0;
    // Scans a scroll bar step stands for, so a run of any length fits its int range.
    std::uint64_t scrollScans_ = 1;
    std::vector<TUnitAxis> unitAxes_;
    // The values shown after a zoom of a value axis, lowest and highest, by unit.
    TUnitRanges valueRanges_;
    bool fixedVolts_ = false;
    // The channels whose columns the legend lists; none before the first run.
    std::vector<std::int32_t> keptChannels_;
    // The calculated channels whose graphs follow the sixteen.
    std::vector<std::string> keptCalcs_;
    // The groups of the other devices shown together, whose graphs follow.
    std::vector<std::size_t> keptOthers_;
    // A drawing that leaves calculated values still to work out asks for the next.
    bool calcPending_ = false;
    bool dragging_ = false;
    // A press and release this close is a click, not a drag.
    bool dragMoved_ = false;
    double dragX_ = 0;
    double dragStart_ = 0;
};
