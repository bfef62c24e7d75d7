// What a recording's run says of its channels on the recording window's chart: names, units and
// scaling from the recorder's setup, and one value axis for each unit among the shown channels.
#pragma once

#include "ChannelChart.h"
#include "RecordingReader.h"

#include <QString>

#include <map>
#include <span>
#include <utility>
#include <vector>

class QCPAxis;

// The run's channels as its recorder described them, else V0 … V15 in volts on the run's scale.
ChartChannelList RecordingChannels(const TRunInfo& run);

// A value axis and the unit it shows.
struct TUnitAxis {
    QString Unit;
    QCPAxis* Axis = nullptr;
};

// The value ranges chosen by zooming, by unit.
using TUnitRanges = std::map<QString, std::pair<double, double>>;

// Gives each unit among the shown channels (the graphs `channels` describes) an axis on the left,
// the first being the plot's own yAxis, and each shown graph the axis of its unit; axes no unit
// needs go. Each axis is ranged over its channels' points, volts from -5 V to +5 V when
// `fixedVolts`, and as `zoomed` says where it names the unit.
std::vector<TUnitAxis> ShowUnitAxes(QCustomPlot& plot, std::span<const ChartChannel> channels,
                                    bool fixedVolts, const TUnitRanges& zoomed);
