/*
 * Draws the other devices of a run on the first device's time axis and reads their codes at a
 * given moment. Times become scans of the first device, DeviceSpan turns these into scans of the
 * other device, and what is read is placed back in seconds through ReferenceScanOf. Graphs are
 * numbered in blocks of ChartChannels from firstGraph on, a block per device in the order of
 * OtherDevices, and styling and drawing both rely on that numbering.
 */
#include "DeviceCurves.h"

#include "ChannelColours.h"
#include "RunDevices.h"
#include "ShownRun.h"

#include <qcustomplot.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr std::array<Qt::PenStyle, 4> DeviceDashes{Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                                   Qt::DashDotDotLine};

// The device's scans that fall within the first device's scans [first, last), a scan more on
// either side so that the curve reaches the span's edges.
std::pair<std::uint64_t, std::uint64_t>
DeviceSpan(const TRunInfo& reference, const TRunInfo& device, double first, double last) {
    // Scans of the reference a scan of the device takes, nearly one.
    const double step =
        ReferenceScanOf(reference, device, 1) - ReferenceScanOf(reference, device, 0);
    const double zero = ReferenceScanOf(reference, device, 0);
    const auto scans = static_cast<double>(device.Scans);
    // Without a positive step, or with NaN, the division below has no use, so the span is empty.
    if (!(step > 0))
        return {0, 0};
    // With zero at 100 and step 1, reference scans [150, 160) give [49, 62): scan 49 lies before
    // the span and scan 61 after it. The lower bound of `to` is `from`, so a span wholly before or
    // after the device's scans comes out empty, never reversed.
    const double from = std::clamp(std::floor((first - zero) / step) - 1, 0.0, scans);
    const double to = std::clamp(std::ceil((last - zero) / step) + 2, from, scans);
    return {static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to)};
}

} // namespace

void StyleDeviceGraphs(QCustomPlot& plot, std::size_t firstGraph, std::size_t devices) {
    for (std::size_t d = 0; d < devices; ++d)
        for (int n = 0; n < ChartChannels; ++n) {
            // With 16 channels and firstGraph 16, channel 2 of the second device is graph 34.
            // Graphs the plot does not have are passed over.
            const auto graph = static_cast<int>(firstGraph + d * ChartChannels) + n;
            if (graph < plot.graphCount())
                plot.graph(graph)->setPen(
                    QPen(ChannelColour(n), 0, DeviceDashes[d % DeviceDashes.size()]));
        }
}

bool DrawOtherDevices(TShownRun& run, QCustomPlot& plot, std::size_t firstGraph, double start,
                      double end, int columns) {
    const TRunInfo* reference = run.Info();
    if (!reference)
        return true;
    const double rate = run.Rate();
    const std::vector<std::size_t> others = run.OtherDevices();
    for (std::size_t d = 0; d < others.size(); ++d) {
        const TRunInfo device = run.Reader()->Runs()[others[d]];
        std::array<CodeScale, ChartChannels> scales;
        const std::vector<ChartChannel>& all = run.AllChannels();
        const std::size_t own = firstGraph + d * ChartChannels;
        // Channels missing from the list keep a default scale.
        for (std::size_t n = 0; n < scales.size() && own + n < all.size(); ++n)
            scales[n] = all[own + n].Scale;
        TColumnCurves curves(start, end, columns, scales);
        const auto [first, last] = DeviceSpan(*reference, device, start * rate, end * rate);
        if (first < last) {
            const auto read = run.ReadDeviceSpan(
                others[d], first, last, columns,
                [&](std::uint64_t from, std::uint64_t count, const TSummaryBlock& block) {
                    // A block is placed by its first scan, converted to the reference's scans and
                    // then to seconds.
                    const double at =
                        ReferenceScanOf(*reference, device, static_cast<double>(from)) / rate;
                    curves.Add(at, count, block.Min, block.Max);
                });
            if (!read)
                return false;
        }
        // Reached with nothing added when the device has no scans in the span; the graphs are
        // still set below, so curves from an earlier span do not linger.
        curves.Finish();
        for (int n = 0; n < ChartChannels; ++n) {
            const auto graph = static_cast<int>(own) + n;
            if (graph < plot.graphCount())
                plot.graph(graph)->setData(curves.Keys(n), curves.Values(n), true);
        }
    }
    return true;
}

std::optional<std::vector<TDeviceCodes>> OtherDevicesAt(TShownRun& run, std::uint64_t scan) {
    std::vector<TDeviceCodes> codes;
    const TRunInfo* reference = run.Info();
    if (!reference)
        return codes;
    for (const std::size_t other : run.OtherDevices()) {
        // An entry is made for each device even when it has no scan there, so entries stay in the
        // order of OtherDevices. Codes then remain zero, and the empty Scan is what tells them
        // from measured ones.
        TDeviceCodes& at = codes.emplace_back();
        at.Scan = NearestDeviceScan(*reference, scan, run.Reader()->Runs()[other]);
        if (at.Scan && !run.ReadDeviceCodes(other, *at.Scan, at.Codes))
            return std::nullopt;
    }
    return codes;
}
