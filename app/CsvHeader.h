// The header row that starts each logging run's block in the log file.
#pragma once

#include <cstddef>
#include <string>

class TDFileStream;

// "Time","V0",...,"V15" followed by CR LF: 94 bytes.
std::string CsvHeaderRow();

// Writes the header row with one WriteString at the stream's position; returns what it wrote.
// Nothing checks whether the file's last line is complete, so the row may continue it.
std::size_t WriteCsvHeader(TDFileStream& stream);
