/*
 * Groups a run's devices by the part of their names before the slash and converts scan numbers
 * between devices. Both conversions pass through seconds on a shared clock: one device's scan
 * becomes seconds, the difference of the two start times shifts it, and the other device's offset
 * and scale turn it back into a scan.
 */
#include "RunDevices.h"

#include "RecordingReader.h"

#include <algorithm>
#include <cmath>

std::string DeviceRunName(const TRunInfo& run) {
    return run.Name.substr(0, run.Name.find('/'));
}

std::vector<std::size_t> RunDeviceGroups(const std::vector<TRunInfo>& runs, std::size_t run) {
    if (run >= runs.size() || !runs[run].Device)
        return {};
    const std::string name = DeviceRunName(runs[run]);
    std::vector<std::size_t> groups;
    for (std::size_t n = 0; n < runs.size(); ++n)
        if (runs[n].Device && DeviceRunName(runs[n]) == name)
            groups.push_back(n);
    std::stable_sort(groups.begin(), groups.end(), [&](std::size_t a, std::size_t b) {
        return runs[a].Device->Position < runs[b].Device->Position;
    });
    return groups;
}

double ReferenceScanOf(const TRunInfo& reference, const TRunInfo& device, double scan) {
    // The start times are subtracted before the cast, since a double cannot hold nanoseconds since
    // 1970 exactly.
    const double seconds =
        ScanSeconds(device, scan) +
        static_cast<double>(device.StartTimeUnixNs - reference.StartTimeUnixNs) * 1e-9;
    if (!reference.Device || reference.Device->TimeScale <= 0)
        return seconds * reference.ScanRateHz;
    return (seconds - reference.Device->TimeOffset) / reference.Device->TimeScale;
}

std::optional<std::uint64_t> NearestDeviceScan(const TRunInfo& reference, std::uint64_t scan,
                                               const TRunInfo& device) {
    if (!device.Device || device.Device->TimeScale <= 0 || device.Scans == 0)
        return std::nullopt;
    const double seconds =
        ScanSeconds(reference, static_cast<double>(scan)) +
        static_cast<double>(reference.StartTimeUnixNs - device.StartTimeUnixNs) * 1e-9;
    const double at = std::round((seconds - device.Device->TimeOffset) / device.Device->TimeScale);
    // Written as a negation so that NaN is refused too. With 1500 scans, 1499 is the last
    // accepted.
    if (!(at >= 0) || at >= static_cast<double>(device.Scans))
        return std::nullopt;
    return static_cast<std::uint64_t>(at);
}

void NameByDevice(ChartChannelList& channels, std::int64_t device) {
    const QString prefix = QStringLiteral("D%1.").arg(device);
    // Testing for the prefix makes a second call harmless: "V5" becomes "D2.V5" and then stays so.
    for (ChartChannel& channel : channels)
        if (!channel.Name.startsWith(prefix))
            channel.Name = prefix + channel.Name;
}
