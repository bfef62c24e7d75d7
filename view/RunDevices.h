// The devices of a run of several devices as the recording window shows them together: the
// groups of one run, each device's scans placed among the first device's on the run's common
// time (the first device's scans are the chart's time axis), and the names that tell them apart.
#pragma once

#include "ChannelChart.h"
#include "RunInfo.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The groups of the run that `run` (a device's group) belongs to, by their place among its
// devices; empty for a run of one device.
std::vector<std::size_t> RunDeviceGroups(const std::vector<TRunInfo>& runs, std::size_t run);

// The run a device's group belongs to: "run_0001" of "run_0001/device_2".
std::string DeviceRunName(const TRunInfo& run);

// Where `device`'s scan `scan` lies among `reference`'s scans on the common time, in scans.
double ReferenceScanOf(const TRunInfo& reference, const TRunInfo& device, double scan);
// The scan of `device` nearest `reference`'s scan `scan` on the common time; none outside the
// device's scans.
std::optional<std::uint64_t> NearestDeviceScan(const TRunInfo& reference, std::uint64_t scan,
                                               const TRunInfo& device);

// Each channel's name begins with its device, "D2.V5", unless the stored name already does.
void NameByDevice(ChartChannelList& channels, std::int64_t device);
