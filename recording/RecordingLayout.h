// What a VESK recording holds and how it is named, shared by its writer and its reader.
//
// The file: attributes format "VESK recording", format_version 4, software "VESK x.y.z".
// One group a run, run_0001, run_0002, ..., with the run's attributes (start_time,
// start_time_unix_ns, scan_rate_hz, device_index, device_product_id, and for a converted run
// source and start_date_origin) and these datasets:
//   codes          uint16 (scans, columns): the samples, volts = code × conversion + offset;
//                  16 columns, or 1 to 15 of the channels in order with `channel_numbers` naming
//                  each column's device channel
//   calculated     float64 (scans, calculated channels), only for a run with calculated channels:
//                  each one's value at each scan, NaN where not finite, never more rows than
//                  codes; calculated_names, _units, _expressions and _decimals describe the
//                  columns, and the dimension calculated_channel names them as channel does
// and in its subgroup `aux` what each file of a split run holds for itself:
//   clock          int64 (rows, 2): a scan index and the wall clock in unix ns
//   events         (scan_index int64, unix_ns int64, text): the run's status lines; a line shown
//                  before the file's first scan (while a trigger waited) has a negative index
//   summary_256    uint16 (blocks, 2, columns): per column the minimum [0] and maximum [1] code of
//   summary_65536  each block of that many scans from the run's start; the last may be partial
//
// A run of several devices has in its run group, instead of its codes, attribute device_count
// and a group for each device, device_0 to device_31 by its index: each such group holds a run's
// attributes and datasets as above, and beside them device_position (0 is the first device,
// whose time is the common time), device_count, its clock fit and the first device's
// (clock_pairs, clock_scan_zero_ns, clock_ns_per_scan, reference_clock_scan_zero_ns,
// reference_clock_ns_per_scan) and time_scale and time_offset: scan k lies k × time_scale +
// time_offset seconds of common time after the group's start_time, which `time` says by its
// scale_factor and add_offset.
//
// Every text is of fixed length (a scalar attribute is what netCDF calls text), so that it sits
// in an object header, under its checksum, with a size the reader checks before reading it;
// HDF5's global heap, where texts of variable length live, has no checksum.
//
// Each run group is also a netCDF-4 group under the CF conventions (`Conventions` "CF-1.8" on
// the file): every axis of every dataset lies on a named dimension, an HDF5 dimension scale.
//   time           int64 (scans): the scan index, `units` "seconds since " start_time,
//                  `scale_factor` 1 / rate; the dimension of codes' rows, as long as codes
//   channel        a dimension (columns) whose variable, the dataset `_nc4_non_coord_channel`,
//                  holds the columns' names as characters (columns, channel_bytes); codes'
//                  columns, the summaries' last axis
//   aux/clock_column, aux/extreme: characters (2, bytes) of "scan_index", "unix_ns" and of "min",
//                  "max", as channel; clock's columns and the summaries' middle axis
//   aux/event_scan, aux/event_time (int64 ns since 1970 UTC), aux/event_text (char (events,
//                  256)): the events again as plain variables, since netCDF readers skip compound
//                  types
//   clock_pair, event, event_text_bytes, block_256, block_65536: dimensions without values
// So `time` meets nothing of the aux group, and the files of a split run join along it.
//
// Format versions 1 and 2 (2 once a run keeps fewer than sixteen columns) had texts of variable
// length, `channel`, `clock_column` and `extreme` as datasets of them, and kept the aux datasets
// in the run's group; a run added to such a file is written as they were.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct RecordingLayout {
    static constexpr const char* Format = "VESK recording";
    // Of a new file.
    static constexpr std::int64_t FormatVersion = 4;
    // From this version on: texts of fixed length, and the aux group.
    static constexpr std::int64_t FormatVersionFixedTexts = 4;
    // The versions before: 1, or 2 for a file with a run of fewer than sixteen columns, so that a
    // reader that knows only sixteen refuses it rather than misreads it.
    static constexpr std::int64_t FormatVersionVariableTexts = 1;
    static constexpr std::int64_t FormatVersionSomeColumns = 2;
    // The subgroup of a run that holds its clock, events and summaries.
    static constexpr const char* AuxGroup = "aux";
    static constexpr std::size_t Channels = 16;
    // A scan as the device delivers it: 32 little-endian words, channel n in word 2n + 1.
    static constexpr std::size_t ScanBytes = 64;
    // Volts of code 0 and of one code step: exact in a double.
    static constexpr double Offset = -5.0;
    static constexpr double Conversion = 10.0 / 65536;
    // Longer status lines are cut at a character boundary.
    static constexpr std::size_t EventTextBytes = 256;
    static constexpr std::array<std::uint64_t, 2> SummaryBlockScans{256, 65536};

    // "run_0001" for run 1.
    static std::string RunName(std::int64_t number);
    // The run's number from its group name, or 0 for any other name.
    static std::int64_t RunNumber(std::string_view name);
    // A run of several devices holds a group for each inside the run's group, "device_2" for
    // the device of index 2, each laid out as a run's group is.
    static constexpr std::int64_t MostDeviceIndex = 31;
    static std::string DeviceGroupName(std::int64_t index);
    // The device's index from its group's name, or -1 for any other name.
    static std::int64_t DeviceIndex(std::string_view name);
    // "summary_256" for blocks of 256 scans.
    static std::string SummaryName(std::uint64_t blockScans);
};

// One block's summary: per channel the least and the greatest code. A block with no scan yet
// has Min above Max everywhere.
struct TSummaryBlock {
    std::array<std::uint16_t, RecordingLayout::Channels> Min;
    std::array<std::uint16_t, RecordingLayout::Channels> Max;

    static TSummaryBlock Empty() {
        TSummaryBlock block;
        block.Min.fill(0xFFFF);
        block.Max.fill(0);
        return block;
    }
    // Takes one scan of 16 codes.
    void Fold(const std::uint16_t* codes) {
        for (std::size_t n = 0; n < RecordingLayout::Channels; ++n) {
            Min[n] = std::min(Min[n], codes[n]);
            Max[n] = std::max(Max[n], codes[n]);
        }
    }
    void Fold(const TSummaryBlock& other) {
        for (std::size_t n = 0; n < RecordingLayout::Channels; ++n) {
            Min[n] = std::min(Min[n], other.Min[n]);
            Max[n] = std::max(Max[n], other.Max[n]);
        }
    }
    bool operator==(const TSummaryBlock&) const = default;
};
static_assert(sizeof(TSummaryBlock) == 2 * RecordingLayout::Channels * sizeof(std::uint16_t));

// The time as ISO 8601 local time with its UTC offset and microseconds,
// "2024-05-01T09:05:03.020000+02:00", in the process's time zone.
std::string IsoLocalTime(std::int64_t unixNs);

// The UTF-8 text cut to at most `bytes` bytes, never inside a character.
std::string_view CutAtCharacter(std::string_view text, std::size_t bytes);
