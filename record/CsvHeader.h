// The header row that starts each logging run's block in the log file.
#pragma once

#include <string>

// "Time","V0",...,"V15" followed by CR LF: 94 bytes.
std::string CsvHeaderRow();
