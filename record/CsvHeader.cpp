/*
 * Builds the quoted title row that starts a run's block in the log, and recognises such a row when
 * it is read back. The builders and the recogniser each spell out the "Time" title and the
 * comma-and-quote pattern, so a change to the row's shape has to be made on both sides.
 */
#include "CsvHeader.h"

#include "Convert.h"

#include <algorithm>

std::string CsvHeaderRow() {
    std::string row = "\"Time\"";
    for (int channel = 0; channel <= 15; ++channel) {
        row += ",\"V";
        row += IntToStr(channel);
        row += '"';
    }
    row += "\r\n";
    return row;
}

bool IsCsvHeaderLine(std::string_view line) {
    constexpr std::string_view Time = "\"Time\"";
    if (!line.starts_with(Time))
        return false;
    line.remove_prefix(Time.size());
    int titles = 0;
    while (!line.empty()) {
        if (!line.starts_with(",\""))
            return false;
        // Searching from 2 skips the comma and the opening quote, so an empty title passes.
        const std::size_t end = line.find('"', 2);
        if (end == std::string_view::npos)
            return false;
        const std::string_view title = line.substr(2, end - 2);
        if (std::any_of(title.begin(), title.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 32; }))
            return false;
        line.remove_prefix(end + 1);
        ++titles;
    }
    return titles > 0;
}

std::string CsvHeaderRow(std::span<const ChannelColumn> columns) {
    std::string row = "\"Time\"";
    for (const ChannelColumn& column : columns)
        row += ",\"" + ColumnTitle(column) + '"';
    row += "\r\n";
    return row;
}

std::string CsvHeaderRow(std::span<const ChannelColumn> columns,
                         std::span<const CalcDefinition> calculated) {
    std::string row = CsvHeaderRow(columns);
    // Takes off the CR LF the measured row ends with, so that the calculated titles continue it.
    row.resize(row.size() - 2);
    for (const CalcDefinition& calc : calculated)
        row += ",\"" + CalcTitle(calc) + '"';
    row += "\r\n";
    return row;
}
