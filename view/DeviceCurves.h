// The other devices of a run shown together, on the recording window's chart: their graphs after
// the run shown's own, each device's scans placed on the first device's time axis by the run's
// common time, and their codes at the scan nearest a scan of the first device.
#pragma once

#include "ChannelChart.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class QCustomPlot;
class TShownRun;

// Pens of the other devices' graphs: a channel's colour, a dash of its device's own.
void StyleDeviceGraphs(QCustomPlot& plot, std::size_t firstGraph, std::size_t devices);

// Draws the span from `start` to `end` seconds of the first device's time axis in `columns`
// columns, each other device's sixteen graphs from `firstGraph` on; false when a read failed.
bool DrawOtherDevices(TShownRun& run, QCustomPlot& plot, std::size_t firstGraph, double start,
                      double end, int columns);

// Each other device's codes at its scan nearest the first device's `scan`, none outside its
// scans; empty when a read failed.
struct TDeviceCodes {
    std::optional<std::uint64_t> Scan;
    ChannelCodes Codes{};
};
std::optional<std::vector<TDeviceCodes>> OtherDevicesAt(TShownRun& run, std::uint64_t scan);
