/*
 * Filters the plot's events and turns them into moves of the visible span, cursor placements,
 * selections and readout updates. eventFilter sorts by event type and hands on to Key, Mouse or
 * Menu; its result tells Qt whether the plot still gets the event. When panning, centring,
 * scrolling or Home takes the view back, Earlier runs before the chart moves. The object holds
 * references to the parts and the menu bar, so they must outlive its use of them.
 */
#include "ChartInput.h"

#include "ChannelChart.h"
#include "ChartCursors.h"
#include "ChartReadout.h"
#include "ChartSelection.h"
#include "RecordingMenuBar.h"
#include "RunChart.h"
#include "ShownRun.h"

#include <qcustomplot.h>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

// A key's zoom halves or doubles the span.
constexpr double KeyZoom = 0.5;

} // namespace

TChartInput::TChartInput(const TChartParts& parts, const QMenuBar& menuBar)
    : parts_(parts), menuBar_(menuBar) {
    QCustomPlot& plot = *parts_.Chart.Plot();
    // Without tracking, Qt sends moves only while a button is down, and the readout could not
    // follow a bare mouse.
    plot.setMouseTracking(true);
    plot.setFocusPolicy(Qt::StrongFocus);
    plot.installEventFilter(this);
    parts_.Chart.SetScrolledHandler([this](double start) {
        TRunChart& chart = parts_.Chart;
        // A scroll that leaves the run's end out of view counts as going back: with 100 s recorded
        // and a span of 10 s, a start of 80 calls Earlier and a start of 90 does not.
        if (start + chart.Span() < parts_.Run.Duration())
            Earlier();
        chart.ShowSpan(start, chart.Span());
    });
    parts_.Chart.SetEarlierHandler([this] { Earlier(); });
    // Mouse returns as soon as a cursor takes a move, so Hover is not reached during a cursor
    // drag; this handler keeps the readout at the mouse instead.
    parts_.Cursors.SetDraggedHandler([this](double x) {
        parts_.Readout.SetMouseX(x);
        parts_.Readout.Update();
    });
    // The keys work from the start, before the chart is first clicked.
    plot.setFocus(Qt::OtherFocusReason);
}

void TChartInput::Earlier() {
    if (earlier_)
        earlier_();
}

void TChartInput::Pan(double fraction) {
    TRunChart& chart = parts_.Chart;
    if (fraction < 0)
        Earlier();
    chart.ShowSpan(chart.Start() + fraction * chart.Span(), chart.Span());
}

void TChartInput::ZoomIn() {
    TRunChart& chart = parts_.Chart;
    chart.ZoomAround(chart.Start() + chart.Span() / 2, KeyZoom);
}

void TChartInput::ZoomOut() {
    TRunChart& chart = parts_.Chart;
    chart.ZoomAround(chart.Start() + chart.Span() / 2, 1 / KeyZoom);
}

void TChartInput::ShowAll() {
    parts_.Chart.ShowSpan(0, parts_.Run.Duration());
}

void TChartInput::CentreAt(double key) {
    TRunChart& chart = parts_.Chart;
    const double start = key - chart.Span() / 2;
    // Centring on 30 s with a 10 s span starts at 25 s; that is a step back only if the view now
    // starts later.
    if (start < chart.Start())
        Earlier();
    chart.ShowSpan(start, chart.Span());
}

void TChartInput::SelectBetweenCursors() {
    if (const auto between = parts_.Cursors.Between())
        parts_.Selection.Select(between->first, between->second);
}

bool TChartInput::Key(const QKeyEvent& key) {
    TRunChart& chart = parts_.Chart;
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
        Earlier();
        chart.ShowSpan(0, chart.Span());
        return true;
    case Qt::Key_End:
        chart.ShowSpan(parts_.Run.Duration() - chart.Span(), chart.Span());
        return true;
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
        // With the mouse away there is no scan to use, so no cursor moves, but the key still
        // counts as taken.
        if (const auto& x = parts_.Readout.MouseX())
            parts_.Cursors.Set(key.key() == Qt::Key_BracketLeft ? 0 : 1,
                               ScanAt(parts_.Run, *chart.Plot()->xAxis, *x));
        return true;
    default:
        return false;
    }
}

void TChartInput::Menu(const QContextMenuEvent& event) {
    QCustomPlot& plot = *parts_.Chart.Plot();
    QMenu menu(&plot);
    auto* entry = qobject_cast<QCPPlottableLegendItem*>(plot.layoutElementAt(event.pos()));
    // Stays -1 unless the click hit the legend entry of one of the plot's graphs. The graph's
    // index is also the channel's index in AllChannels.
    int channel = -1;
    for (int n = 0; entry && n < plot.graphCount(); ++n)
        if (plot.graph(n) == entry->plottable())
            channel = n;
    const auto show = [this, &plot](std::function<bool(int)> shown) {
        return [this, &plot, shown = std::move(shown)] {
            ShowChannels(plot, shown);
            parts_.Chart.Redraw();
        };
    };
    const std::vector<ChartChannel>& channels = parts_.Run.AllChannels();
    if (channel >= 0 && static_cast<std::size_t>(channel) < channels.size())
        menu.addAction(
            QStringLiteral("Only %1").arg(channels[static_cast<std::size_t>(channel)].Name), this,
            show([channel](int n) { return n == channel; }));
    if (entry || plot.legend->selectTest(event.pos(), false) >= 0) {
        menu.addAction(QStringLiteral("Show All Channels"), this, show([](int) { return true; }));
        menu.addAction(QStringLiteral("Hide All Channels"), this, show([](int) { return false; }));
    } else {
        // The scan is fixed when the menu opens, so a view that moves while it is open does not
        // shift where the cursor goes.
        const std::uint64_t scan = ScanAt(parts_.Run, *plot.xAxis, event.pos().x());
        for (std::size_t which = 0; which < 2; ++which)
            menu.addAction(QStringLiteral("Cursor %1 Here").arg(which + 1), this,
                           [this, which, scan] { parts_.Cursors.Set(which, scan); });
        QAction* between = menu.addAction(QStringLiteral("Select Between Cursors"), this,
                                          [this] { SelectBetweenCursors(); });
        between->setEnabled(parts_.Cursors.Both());
        QAction* clear = menu.addAction(QStringLiteral("Clear Cursors"), this,
                                        [this] { parts_.Cursors.Clear(); });
        clear->setEnabled(parts_.Cursors.At(0) || parts_.Cursors.At(1));
        // The entries are the menu bar's own actions, looked up by their text, so they do the same
        // here and share its enabled and checked states. A text changed in the menu bar has to be
        // changed here too.
        const auto entries = [this](std::initializer_list<const char*> texts) {
            QList<QAction*> actions;
            for (const char* text : texts)
                actions << MenuActionOf(menuBar_, QString::fromUtf8(text));
            return actions;
        };
        menu.addSeparator();
        menu.addActions(entries({"Zoom In", "Zoom Out", "Show All", "Reset Volts"}));
        menu.addSeparator();
        menu.addActions(entries({"Follow", "Spectrum…", "Export Selection…", "Save Picture…"}));
    }
    menu.exec(event.globalPos());
}

// A mouse event goes to the first part that takes it: the selection (Shift+drag), a cursor's
// line, then a drag that pans or a click that places a cursor, else the readout.
bool TChartInput::Mouse(const QMouseEvent& mouse) {
    TRunChart& chart = parts_.Chart;
    // Each Drag refuses moves and releases whose press it did not take, so a gesture stays with
    // one part to its end and a pan cannot start under it.
    if (parts_.Selection.Drag(mouse) || parts_.Cursors.Drag(mouse))
        return true;
    switch (mouse.type()) {
    case QEvent::MouseButtonPress:
        chart.PressToPan(mouse);
        return false;
    case QEvent::MouseButtonRelease:
        if (const std::optional<double> click = chart.ReleaseToPan(mouse))
            parts_.Cursors.Place(*click);
        return false;
    case QEvent::MouseMove:
        // Hover, which otherwise stores the mouse's place, is passed over when MoveToPan takes the
        // move, so the place is stored here first.
        if (chart.Panning())
            parts_.Readout.SetMouseX(mouse.position().x());
        if (!chart.MoveToPan(mouse))
            parts_.Readout.Hover(mouse);
        return false;
    default:
        return false;
    }
}

bool TChartInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched != parts_.Chart.Plot())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel:
        parts_.Chart.Wheel(*static_cast<QWheelEvent*>(event));
        // Taken here, so the plot's own wheel handling does not run as well.
        return true;
    case QEvent::KeyPress:
        return Key(*static_cast<QKeyEvent*>(event));
    case QEvent::ContextMenu:
        Menu(*static_cast<QContextMenuEvent*>(event));
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        return Mouse(*static_cast<QMouseEvent*>(event));
    case QEvent::Leave:
        parts_.Readout.Leave();
        return false;
    default:
        return false;
    }
}
