// The header row that starts each logging run's block in the log file.
#pragma once

#include "CalcDefinition.h"
#include "ChannelColumns.h"

#include <span>
#include <string>
#include <string_view>

// "Time","V0",...,"V15" followed by CR LF: 94 bytes.
std::string CsvHeaderRow();
// Whether `line` (without its line end) is a header row this program writes: "Time" and one or
// more quoted titles (sixteen at most measured, then any calculated ones).
bool IsCsvHeaderLine(std::string_view line);
// "Time" and each column's title, "Inlet pressure [bar]", each quoted, followed by CR LF.
std::string CsvHeaderRow(std::span<const ChannelColumn> columns);
// The same with the calculated channels' titles, "power [W]", after the measured ones.
std::string CsvHeaderRow(std::span<const ChannelColumn> columns,
                         std::span<const CalcDefinition> calculated);
