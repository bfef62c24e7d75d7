// The keys, the wheel and the mouse on the recording window's chart, each given to the part that
// takes it, and the moves of the span that they, the scroll bar and the overview strip make; a
// move back to earlier scans is told, as it ends Follow. Also the chart's right-click menu.
#pragma once

#include <QObject>

#include <functional>

class QContextMenuEvent;
class QKeyEvent;
class QMenuBar;
class QMouseEvent;
class TChartCursors;
class TChartReadout;
class TChartSelection;
class TRunChart;
class TShownRun;

// The parts that the chart's input goes to.
struct TChartParts {
    TShownRun& Run;
    TRunChart& Chart;
    TChartReadout& Readout;
    TChartCursors& Cursors;
    TChartSelection& Selection;
};

class TChartInput : public QObject {
public:
    // Takes the chart's events from now on and gives it the keyboard; the right-click menu also
    // offers entries of `menuBar`. Goes before the parts do.
    TChartInput(const TChartParts& parts, const QMenuBar& menuBar);

    // The view moved back to earlier scans.
    void SetEarlierHandler(std::function<void()> handler) { earlier_ = std::move(handler); }

    // The keys' moves: by `fraction` of the span (negative: earlier), half or twice the span
    // around its middle, the whole run.
    void Pan(double fraction);
    void ZoomIn();
    void ZoomOut();
    void ShowAll();
    // The span's middle at `key` seconds, as the strip asks.
    void CentreAt(double key);
    // The scans from one cursor to the other, both included, selected.
    void SelectBetweenCursors();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Key(const QKeyEvent& key);
    bool Mouse(const QMouseEvent& mouse);
    void Menu(const QContextMenuEvent& event);
    void Earlier();

    TChartParts parts_;
    const QMenuBar& menuBar_;
    std::function<void()> earlier_;
};
