// The one place that decides whether an HDF5 file is a VESK recording (the layout is in
// RecordingLayout.h): every object the layout names is checked for kind, rank, shape, datatype
// and attributes before anything is sized from it, and a dataset's rows are cut to those whose
// storage the file really holds. Objects and attributes the layout does not name are left alone.
#pragma once

#include "Hdf5.h"
#include "RecordingLayout.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TRunDevice;
struct TRunInfo;

// The bounds within which a recording is read; the manual states them.
struct RecordingLimits {
    // The most columns of a run's codes and of each row of its summaries.
    static constexpr std::size_t CodeColumns = RecordingLayout::Channels;
    // The newest format_version read.
    static constexpr std::int64_t FormatVersion = RecordingLayout::FormatVersion;
    // The highest scan rate whose buffer VESK can ask the device for.
    static constexpr double HighestScanRateHz = 134'217'727;
    // A chunk of any dataset, which HDF5 holds whole in memory to read a row of it.
    static constexpr std::uint64_t ChunkBytes = 16u << 20;
    // Events and clock pairs of a run that are read; the first ones when there are more.
    static constexpr std::uint64_t Events = 100'000;
    static constexpr std::uint64_t ClockPairs = 16u << 20;
    // A text attribute of fixed length.
    static constexpr std::size_t TextBytes = 65536;
    // A column's name or unit, and the largest quantity a column's code may give.
    static constexpr std::size_t ColumnTextBytes = 256;
    static constexpr double Quantity = 1e15;
    // Calculated channels of a run, the bytes of an expression and the most decimals.
    static constexpr std::size_t CalculatedColumns = 256;
    static constexpr std::size_t ExpressionBytes = 1024;
    static constexpr std::int64_t CalculatedDecimals = 15;
    // A device's clock runs within this fraction of its nominal rate, and its scan 0 within this
    // many seconds of its run's start on the common time.
    static constexpr double DeviceRateError = 0.01;
    static constexpr double DeviceOffsetSeconds = 86400;
};

// Whether a device group's values are within the limits a recording keeps: "" when so, else
// what is not.
std::string DeviceProblem(const TRunDevice& device, double scanRateHz);

// A dataset the check let through, open, with the rows the file holds.
struct TCheckedRows {
    THid Dataset;
    // The rows from the first up to the first chunk never written, and within the limits.
    std::uint64_t Rows = 0;
    // The extent's first dimension, as the file declares it.
    std::uint64_t Declared = 0;
    // The rest of the extent, as checked.
    std::vector<hsize_t> Row;
    // The most rows read.
    std::uint64_t Limit = 0;
};

struct TCheckedRun {
    THid Group;
    TCheckedRows Codes;
    std::optional<TCheckedRows> Clock;
    std::optional<TCheckedRows> Events;
    // Every level of RecordingLayout::SummaryBlockScans, or none.
    std::vector<TCheckedRows> Summaries;
    // The calculated channels' values, when the run has them and they are as the layout says.
    std::optional<TCheckedRows> Calculated;
    // One line each for what was left out or cut short.
    std::vector<std::string> Notes;
};

// The whole check of an open file: its runs in order of their numbers, each with its attributes
// (Scans the readable ones) and its datasets, and the lines about what was left out. A run that
// holds no codes (its writer failed before making them) is passed over. Throws ERecordingError
// (NotARecording) whose message begins with `quoted` and names the object that is not as the
// layout has it; EHdf5Error when HDF5 cannot read on.
void CheckRecording(hid_t file, const std::string& quoted, std::vector<TRunInfo>& runs,
                    std::vector<TCheckedRun>& data, std::vector<std::string>& notes);

// The rows of a dataset with `declared` rows as far as its storage goes, from `known` rows found
// before: a chunked one is cut at the first chunk never written.
std::uint64_t ReadableRows(hid_t dataset, std::uint64_t declared, std::uint64_t known = 0);

// Takes a checked dataset's new extent after H5Drefresh; false when its rows changed shape.
bool RefreshRows(TCheckedRows& rows);
