/*
 * Turns a run's description into the chart's channel list and spreads the shown graphs over value
 * axes on the left by unit. The list starts as plain volt channels, and the run's columns then
 * overwrite the entries they describe. The axes are worked out from the plot as it stands, so
 * visibility and points must be set before the call. Graph n is taken to be channel n throughout.
 * Ranges are set here, but the plot is not redrawn.
 */
#include "RecordingChannels.h"

#include "ChannelColumns.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

QString AxisLabel(const QString& unit) {
    if (unit == QLatin1String("V"))
        return QStringLiteral("Volts");
    return unit.isEmpty() ? QStringLiteral("(no unit)") : unit;
}

// The shown points' range with a margin; none when no shown graph has a point.
std::optional<QCPRange> PointsRange(const QCustomPlot& plot, const std::vector<int>& graphs) {
    // Empty until a graph with points is met, so that no made-up zero stretches the range.
    std::optional<QCPRange> range;
    for (const int n : graphs) {
        bool found = false;
        const QCPRange own = plot.graph(n)->data()->valueRange(found);
        if (!found)
            continue;
        range = range
                    ? QCPRange(std::min(range->lower, own.lower), std::max(range->upper, own.upper))
                    : own;
    }
    if (!range)
        return range;
    const double spread = range->upper - range->lower;
    // Points from 1 to 3 have a spread of 2 and a margin of 0.1, so 0.9 to 3.1 is shown. A flat
    // line at 2 would give an empty range; the least margin makes it 1.99 to 2.01.
    const double margin = std::max(spread * 0.05, 0.01);
    return QCPRange(range->lower - margin, range->upper + margin);
}

} // namespace

ChartChannelList RecordingChannels(const TRunInfo& run) {
    ChartChannelList channels = VoltChannels(CodeScale{run.Conversion, run.Offset});
    // A run's columns are its kept channels, each at its device channel's place.
    if (run.Columns.size() != run.ChannelNumbers.size())
        return channels;
    for (std::size_t n = 0; n < run.Columns.size(); ++n) {
        // With ChannelNumbers 0 and 5, column 1 describes channels[5]; the channels between keep
        // their volt defaults.
        const auto number = static_cast<std::size_t>(run.ChannelNumbers[n]);
        if (number >= channels.size())
            continue;
        const TColumnScale& column = run.Columns[n];
        ChartChannel& channel = channels[number];
        channel.Name = QString::fromStdString(column.Name);
        channel.Unit = QString::fromStdString(column.Unit);
        channel.Scale = CodeScale{column.Conversion, column.Offset};
        // A column in volts on exactly the run's own scale keeps the default decimals. Any other
        // gets decimals fitting one code step, whose size is taken without the sign of its
        // conversion.
        const bool deviceVolts = column.Unit == "V" && column.Conversion == run.Conversion &&
                                 column.Offset == run.Offset;
        if (!deviceVolts)
            channel.Decimals = CodeStepDecimals(std::abs(column.Conversion));
    }
    return channels;
}

std::vector<TUnitAxis> ShowUnitAxes(QCustomPlot& plot, std::span<const ChartChannel> channels,
                                    bool fixedVolts, const TUnitRanges& zoomed) {
    std::vector<TUnitAxis> axes;
    std::vector<std::vector<int>> graphs;
    const int described = std::min(plot.graphCount(), static_cast<int>(channels.size()));
    for (int n = 0; n < described; ++n) {
        if (!plot.graph(n)->visible())
            continue;
        const QString& unit = channels[static_cast<std::size_t>(n)].Unit;
        // axes and graphs grow together: graphs[k] holds the graphs of axes[k]. Shown channels in
        // V, A and V give V with graphs 0 and 2, then A with graph 1.
        auto at = std::find_if(axes.begin(), axes.end(),
                               [&](const TUnitAxis& axis) { return axis.Unit == unit; });
        if (at == axes.end()) {
            axes.push_back({unit, nullptr});
            graphs.emplace_back();
            // The push_back may have moved the elements, so the iterator is taken anew.
            at = axes.end() - 1;
        }
        graphs[static_cast<std::size_t>(at - axes.begin())].push_back(n);
    }
    if (axes.empty())
        axes.push_back({QStringLiteral("V"), nullptr});
    // Axes left by an earlier call are used again before new ones are added; those still in the
    // list after the loop are surplus.
    QList<QCPAxis*> extra = plot.axisRect()->axes(QCPAxis::atLeft);
    extra.removeAll(plot.yAxis);
    for (std::size_t k = 0; k < axes.size(); ++k) {
        if (k == 0) {
            axes[k].Axis = plot.yAxis;
        } else if (!extra.isEmpty()) {
            axes[k].Axis = extra.takeFirst();
        } else {
            axes[k].Axis = plot.axisRect()->addAxis(QCPAxis::atLeft);
        }
        axes[k].Axis->setLabel(AxisLabel(axes[k].Unit));
    }
    // Every graph leaves the axes about to go before they go: hidden ones wait on the first.
    for (int n = 0; n < plot.graphCount(); ++n)
        plot.graph(n)->setValueAxis(plot.yAxis);
    for (QCPAxis* axis : extra)
        plot.axisRect()->removeAxis(axis);
    for (std::size_t k = 0; k < graphs.size(); ++k)
        for (const int n : graphs[k])
            plot.graph(n)->setValueAxis(axes[k].Axis);
    for (std::size_t k = 0; k < axes.size(); ++k) {
        QCPAxis& axis = *axes[k].Axis;
        const auto chosen = zoomed.find(axes[k].Unit);
        const std::optional<QCPRange> points =
            k < graphs.size() ? PointsRange(plot, graphs[k]) : std::nullopt;
        // A zoomed range goes before the fixed volts, and those before the points. An axis without
        // points, as when nothing is shown, falls back to -5 to 5.
        if (chosen != zoomed.end())
            axis.setRange(chosen->second.first, chosen->second.second);
        else if ((fixedVolts && axes[k].Unit == QLatin1String("V")) || !points)
            axis.setRange(-5, 5);
        else
            axis.setRange(*points);
    }
    return axes;
}
