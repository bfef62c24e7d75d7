// A span of a recorded run written as a plain table (TidyCsv.h): what vesk-convert writes for
// each run and the recording window for its selection.
#pragma once

#include "RecordingReader.h"

#include <cstdint>
#include <functional>
#include <string_view>

struct TRunTableOptions {
    // An ISO 8601 time column first.
    bool IsoTime = false;
    // Volts even where the run's setup gave the channels quantities.
    bool Volts = false;
    // The run's calculated channels after the measured ones, each with its name and unit and
    // its decimals; a scan without a finite value has the empty field.
    bool Calculated = false;
};

// Writes scans [first, end) of run `run` of `reader` as a table to `write`, a piece at a time:
// the header row, then a row a scan, the time counting from `first`'s (the ISO column gives each
// scan's wall-clock time). `done(scans)` is told after each piece and may throw to stop. The
// run's rate must be a whole number from 1 up and its columns usable unless `Volts`; throws what
// the reader throws.
void WriteRunTable(TRecordingReader& reader, std::size_t run, std::uint64_t first,
                   std::uint64_t end, const TRunTableOptions& options,
                   const std::function<void(std::string_view)>& write,
                   const std::function<void(std::uint64_t)>& done = {});
