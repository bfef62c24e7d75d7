// What a recording says about its runs, as its readers hand it on: plain values, checked before
// they are handed out, whichever process read them from the file.
#pragma once

#include "RecordingLayout.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A column of a run recorded with a setup: quantity = code × Conversion + Offset.
struct TColumnScale {
    std::string Name;
    std::string Unit;
    double Conversion = 0;
    double Offset = 0;
};

// A channel computed from the codes while the run was recorded: its values are a column of the
// run's `calculated`, in double precision.
struct TCalculatedChannel {
    std::string Name;
    std::string Unit;
    std::string Expression;
    std::int32_t Decimals = 3;
    bool operator==(const TCalculatedChannel&) const = default;
};

// One device of a run of several devices: its group, run_0001/device_2, is a run of its own.
struct TRunDevice {
    std::int64_t Index = 0;
    // Among the run's devices (0: the one whose time is the common time) and how many it has.
    std::int64_t Position = 0;
    std::int64_t Count = 1;
    // Its clock line and the first device's (host ns of scan 0, ns a scan) from ClockPairs
    // pairs; none yet: the nominal rate.
    std::int64_t ClockPairs = 0;
    std::int64_t ClockScanZeroNs = 0;
    double ClockNsPerScan = 0;
    std::int64_t ReferenceScanZeroNs = 0;
    double ReferenceNsPerScan = 0;
    // The group's scan k lies k × TimeScale + TimeOffset seconds of common time after the
    // run's start_time.
    double TimeScale = 0;
    double TimeOffset = 0;
    bool operator==(const TRunDevice&) const = default;
};

struct TRunInfo {
    std::string Name; // run_0001
    std::int64_t Number = 0;
    std::string StartTime; // ISO 8601 with the UTC offset
    std::int64_t StartTimeUnixNs = 0;
    double ScanRateHz = 0;
    std::optional<std::int64_t> DeviceIndex;
    std::optional<std::int64_t> DeviceProductId;
    std::string Source;
    std::string StartDateOrigin;
    // volts = code × Conversion + Offset
    double Conversion = RecordingLayout::Conversion;
    double Offset = RecordingLayout::Offset;
    double Resolution = RecordingLayout::Conversion;
    // The device channel of each column of the codes, ascending: 0 to 15, or those that were on.
    std::vector<std::int32_t> ChannelNumbers;
    // The codes' channel_names, channel_units, channel_conversion and channel_offset, one per
    // column, where the run has them; else empty, and ColumnsProblem says why when they are
    // there but unusable.
    std::vector<TColumnScale> Columns;
    std::string ColumnsProblem;
    // As far as the last open or Refresh saw, up to the first part of the codes never written.
    std::uint64_t Scans = 0;
    // The calculated channels, one per column of `calculated`, and the scans it holds (never
    // more than Scans); empty when the run has none or they were left out.
    std::vector<TCalculatedChannel> Calculated;
    std::uint64_t CalculatedScans = 0;
    // Whether the recorder wrote the min/max summaries of RecordingLayout::SummaryBlockScans.
    bool HasSummaries = false;
    // A triggered run's segment: the condition that started it, and the index of the scan that
    // fired it (outside the codes when a split file cut the segment).
    std::string Trigger;
    std::optional<std::int64_t> TriggerScan;
    // Set for a device's group of a run of several devices; Name is then run_0001/device_2.
    std::optional<TRunDevice> Device;

    double DurationSeconds() const {
        return ScanRateHz > 0 ? static_cast<double>(Scans) / ScanRateHz : 0;
    }
};

struct TClockPair {
    std::int64_t ScanIndex = 0;
    std::int64_t UnixNs = 0;
    bool operator==(const TClockPair&) const = default;
};

struct TEvent {
    std::int64_t ScanIndex = 0;
    std::int64_t UnixNs = 0;
    std::string Text;
    bool operator==(const TEvent&) const = default;
};

// Seconds from the run's StartTimeUnixNs to its scan `scan`: on the common time of its run's
// devices for a device's group, else scan / rate.
double ScanSeconds(const TRunInfo& run, double scan);

// Whether the run kept the channel's column.
bool HasChannel(const TRunInfo& run, int channel);
