// The strip of the whole run below the recording window's chart: every shown channel in its
// codes (so that channels of any unit share it) from the coarsest summaries, each shown
// calculated channel from its least to its greatest value over the strip's height, and the span
// shown marked; a press or a drag on it moves the span there. Drawn again only when the run, its
// scans or the channels shown change.
#pragma once

#include <qcustomplot.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

class TShownRun;

class TOverviewStrip : public QCustomPlot {
public:
    // `chart` is the chart whose shown channels the strip shows.
    TOverviewStrip(TShownRun& run, const QCustomPlot& chart, QWidget* parent);

    QCPItemRect* Mark() const { return mark_; }
    // A press or a drag asks for the span's middle at `key` seconds.
    void SetCentreHandler(std::function<void(double key)> handler) { centre_ = std::move(handler); }
    // The strip redrawn when what it shows changed (`computedScans` the summaries computed so
    // far), and its mark moved to the span from `start` for `span` seconds.
    void Show(double start, double span, std::uint64_t computedScans);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Draw(std::uint64_t computedScans);

    TShownRun& run_;
    const QCustomPlot& chart_;
    QCPItemRect* mark_ = nullptr;
    // Its calculated channels' curves put on the codes' range.
    void DrawCalculated(const QCPRange& codes);

    // What the strip was drawn from: the run, its scans, the summaries computed, the channels
    // shown (the calculated ones after the sixteen) and the strip's width.
    std::tuple<std::string, std::uint64_t, std::uint64_t, std::vector<bool>, int> drawnFrom_;
    bool dragging_ = false;
    std::function<void(double)> centre_;
};
