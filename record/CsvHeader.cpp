#include "CsvHeader.h"

#include "Convert.h"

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
    row.resize(row.size() - 2);
    for (const CalcDefinition& calc : calculated)
        row += ",\"" + CalcTitle(calc) + '"';
    row += "\r\n";
    return row;
}
