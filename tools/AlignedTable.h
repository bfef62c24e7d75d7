// The devices of a run of several devices as one table on the first device's scans: each other
// device's value at each row is the one of its scan nearest to the row's instant of the common
// time, and empty where the device has no scan there (it started later or ended earlier).
#pragma once

#include "RecordingReader.h"
#include "RunTables.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// The column title of a device's channel: "D2.V5", or as the device's group names it when its
// name says its device already.
std::string DeviceColumnTitle(std::int64_t device, const std::string& title);

// The scan of `run` nearest to the common-time instant of scan `scan` of `reference` (both
// device groups of one run), or -1 when that lies beyond the run's scans.
std::int64_t NearestScan(const TRunInfo& reference, std::uint64_t scan, const TRunInfo& run);

// Writes the table of the device groups `runs` of `reader` (the run's devices, the first of
// them at position 0) to `write` a piece at a time, as WriteRunTable does, `done(scans)` told
// the first device's scans written so far.
void WriteAlignedTable(TRecordingReader& reader, std::span<const std::size_t> runs,
                       const TRunTableOptions& options,
                       const std::function<void(std::string_view)>& write,
                       const std::function<void(std::uint64_t)>& done = {});
