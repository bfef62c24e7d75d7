// VESK CSV logs made by the logger's own row code, for the tests of reading them back.
#pragma once

#include "RecordingFixture.h"
#include "ScanRows.h"

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace csv_log_test {

inline const std::string Header =
    "\"Time\",\"V0\",\"V1\",\"V2\",\"V3\",\"V4\",\"V5\",\"V6\",\"V7\",\"V8\",\"V9\",\"V10\","
    "\"V11\",\"V12\",\"V13\",\"V14\",\"V15\"\r\n";

// The rows of ramp scans [first, first + count) at `rate`, as the logger writes a file whose
// first row is the run's scan `first` shown as `startTime`; `separator` is the decimal one.
inline std::string RampRows(std::int32_t rate, const std::string& startTime, std::uint64_t first,
                            std::size_t count, std::string_view separator = ".") {
    TimeColumn time;
    time.ResetForFile(rate, startTime, static_cast<std::int64_t>(first));
    const VoltsText volts(separator);
    PendingRows rows;
    const auto scans = recording_test::RampScans(first, count);
    for (std::size_t scan = 0; scan < count; ++scan)
        AppendScanRow(time, volts, scans.data() + scan * RecordingLayout::ScanBytes, rows);
    return std::string(rows.Text());
}

// The same rows of a run whose setup describes `columns`, each value its column's quantity.
inline std::string QuantityRows(std::span<const ChannelColumn> columns, std::int32_t rate,
                                const std::string& startTime, std::uint64_t first,
                                std::size_t count, std::string_view separator = ".") {
    TimeColumn time;
    time.ResetForFile(rate, startTime, static_cast<std::int64_t>(first));
    const QuantityText quantities(columns, separator);
    PendingRows rows;
    const auto scans = recording_test::RampScans(first, count);
    for (std::size_t scan = 0; scan < count; ++scan)
        LogQuantityRow(time, quantities, scans.data() + scan * RecordingLayout::ScanBytes, rows);
    return std::string(rows.Text());
}

inline void WriteFile(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace csv_log_test
