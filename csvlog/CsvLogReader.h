// Reads VESK's CSV logs back: a log file, with the files a split run continued into beside it
// (LOG_0002.csv, LOG_0003.csv, ...), becomes runs of 16-bit codes, each with the time of day of
// its first row and what its time column says about its rate.
//
// Two passes: SurveyCsvLog reads only the time column (and checks the rows around a header and
// at the end, where a crash tears them); ReadCsvRunCodes then parses the values of one run.
// A log in volts has sixteen values a row; one written with a setup that describes its
// channels has the setup's logged columns, read through a TCsvRowFormat of that setup.
#pragma once

#include "CsvRowFormat.h"
#include "Exceptions.h"
#include "RateFinder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A file that is not a VESK CSV log, or cannot be read; the message is the one line to show.
class ECsvLogError : public Exception {
public:
    using Exception::Exception;
    std::string_view ClassName() const override { return "ECsvLogError"; }
};

// The rows of one run in one file.
struct TCsvRunPart {
    std::size_t File = 0;        // index into TCsvLog::Files
    std::uint64_t FirstByte = 0; // where the first row begins
    std::uint64_t EndByte = 0;   // just past the last row's line end
    std::int64_t FirstLine = 0;  // the first row's line number, from 1
    std::int64_t Rows = 0;
};

struct TCsvRun {
    // The first row's time column, milliseconds after midnight.
    std::int64_t StartMsOfDay = 0;
    std::int64_t Scans = 0;
    // The milliseconds the time column has shown up to the last row.
    std::int64_t LastShownMs = 0;
    TRateFinder Rates;
    std::vector<TCsvRunPart> Parts;
};

struct TCsvLog {
    std::vector<std::string> Files; // the log, then the files its split run continued into
    std::vector<TCsvRun> Runs;      // in the order of the files and their rows
    // One line for each torn row that was left out.
    std::vector<std::string> SkippedRows;
    std::uint64_t Bytes = 0; // of every file
    // How its header and rows read.
    std::shared_ptr<const TCsvRowFormat> Format;
};

// Bytes read so far of all there are; called now and then while the survey reads.
using TReadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Reads the time column of `path` and of LOG_0002.csv, LOG_0003.csv, ... up to the first that
// is missing. A later file's first run continues the last run of the file before when its first
// time of day is that run's nominal time (at `givenRate` when there is one). Every header must
// be that of `format` (none: V0 to V15 in volts). Throws ECsvLogError.
TCsvLog SurveyCsvLog(const std::string& path, std::optional<std::int64_t> givenRate = {},
                     const TReadProgress& progress = {},
                     std::shared_ptr<const TCsvRowFormat> format = nullptr);

// Codes of every scan of `run`, the log format's Columns() a scan, handed to `take` a block at
// a time. Throws ECsvLogError for a row that is not VESK's.
void ReadCsvRunCodes(const TCsvLog& log, const TCsvRun& run,
                     const std::function<void(std::span<const std::uint16_t>)>& take);
