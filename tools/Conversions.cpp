/*
 * Converts CSV logs to recordings and recordings to CSV tables, and checks the calculated channels
 * of a recording. Both conversions settle what can be refused early, such as taken names, unclear
 * rates and unknown runs, before they write data. They then write through TOutputFile objects and
 * call CommitAll once everything is complete, so a failure or a stop on the way gives no output
 * its final name. Problems are thrown as Exception, and ThrowIfStopped is called between pieces of
 * work so that a long job can be stopped.
 */
#include "Conversions.h"

#include "AlignedTable.h"
#include "CalcVerify.h"
#include "ChannelColumns.h"
#include "Convert.h"
#include "CsvLogReader.h"
#include "OutputFile.h"
#include "RecordingReader.h"
#include "RecordingWriter.h"
#include "RunDates.h"
#include "RunTables.h"
#include "ScanRows.h"
#include "StopSignals.h"
#include "TidyCsv.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

// A converted run's values in volts are millivolts.
constexpr double CsvResolution = 0.001;

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

void RefuseToOverwrite(const std::string& path, const TConvertOptions& options) {
    if (!options.Force && PathTaken(path))
        throw Exception(Quoted(path) + " exists; give FORCE to write over it.");
}

// Lowest is the only bound that must exist. With no Highest the range is open, and the text says
// "or more".
std::string RateList(const TRateRange& rates) {
    if (!rates.Highest)
        return "any rate of " + IntToStr(rates.Lowest) + " or more";
    if (rates.Single())
        return IntToStr(rates.Lowest) + " only";
    return "any rate from " + IntToStr(rates.Lowest) + " to " + IntToStr(*rates.Highest);
}

// The scan rate of run `number` (from 1) of the log: the one its time column allows, or HZ=.
std::int64_t RunRate(const TCsvRun& run, std::size_t number, const std::string& log,
                     const TConvertOptions& options) {
    const TRateRange rates = run.Rates.Rates();
    const std::string which = Quoted(log) + " run " + std::to_string(number);
    // HZ= picks among the rates that fit but never overrules the time column. It applies to every
    // run of the log, so a single run it does not fit ends the conversion.
    if (options.Hz) {
        if (!rates.Holds(*options.Hz))
            throw Exception(which + " was not logged at HZ=" + IntToStr(*options.Hz) + ": " +
                            (rates.Empty() ? "no whole rate fits its time column."
                                           : "its time column fits " + RateList(rates) + "."));
        return *options.Hz;
    }
    if (rates.Empty())
        throw Exception(which + ": no whole scan rate fits its time column.");
    // A few rows with rounded times can fit several rates, and guessing one would stretch or
    // shrink the whole run, so the user has to choose.
    if (!rates.Single())
        throw Exception(which + " is too short to tell its scan rate (" + RateList(rates) +
                        " fits); give the rate with HZ=n.");
    return rates.Lowest;
}

std::int64_t ModificationUnixNs(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw Exception("cannot read the modification time of " + Quoted(path) + ".");
    // The seconds are widened to 64 bits before the multiplication: 1,700,000,000 s and 500 ns
    // become 1,700,000,000,000,000,500.
    return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::string DateText(std::chrono::sys_days date) {
    const std::chrono::year_month_day day{date};
    return ZeroPadded(static_cast<int>(day.year()), 4) + "-" +
           ZeroPadded(static_cast<unsigned>(day.month()), 2) + "-" +
           ZeroPadded(static_cast<unsigned>(day.day()), 2);
}

// The names of the files a run's rows came from, without their folders.
std::string SourceOf(const TCsvLog& log, const TCsvRun& run) {
    std::string source;
    // Each part holds an index into log.Files, and names are joined in the order of the parts, as
    // in "a.csv, b.csv".
    for (const TCsvRunPart& part : run.Parts) {
        if (!source.empty())
            source += ", ";
        source += std::filesystem::path(log.Files[part.File]).filename().string();
    }
    return source;
}

// Volts of the coarsest last decimal among the log's columns; none when every column tells
// each code from the next, so that the codes come back exactly.
std::optional<double> ShownResolution(std::span<const ChannelColumn> columns) {
    if (columns.empty())
        return CsvResolution;
    double coarsest = 0;
    // One step of the last decimal, divided by the gain, is that step in volts. Three decimals at
    // gain 1 give 0.001 V and two decimals at gain 100 give 0.0001 V, so the coarsest of the two
    // is 0.001 V. The sign of the gain does not matter.
    for (const ChannelColumn& column : columns)
        coarsest = std::max(coarsest, std::pow(10.0, -column.Decimals) / std::abs(column.Gain));
    // Steps no larger than one code's worth of volts keep neighbouring codes apart, so there is no
    // loss to report.
    if (coarsest <= RecordingLayout::Conversion)
        return std::nullopt;
    return coarsest;
}

} // namespace

// Goes through the log twice: a survey finds the runs, then each run's codes are read and
// appended. The rate and start of every run are settled between the two passes, so a log that
// cannot be converted is refused before the recording is begun.
void ConvertCsvLogToRecording(const std::string& logPath, const std::string& recording,
                              const TConvertOptions& options, const ChannelSetup* setup,
                              TProgress& progress) {
    RefuseToOverwrite(recording, options);
    // A setup without channel tables logs volts, as no setup does.
    std::vector<ChannelColumn> columns;
    // Stays null for a log in volts. Later code uses the format in the survey's result instead of
    // this one.
    std::shared_ptr<const TCsvRowFormat> format;
    if (setup && setup->DescribesChannels()) {
        columns = LoggedColumns(*setup);
        format =
            std::make_shared<const TCsvRowFormat>(columns, "setup " + Quoted(options.SetupFile));
    }
    progress.Begin("Reading " + logPath, 100);
    // The first pass reports its progress as a percentage; an empty total counts as 100 to avoid
    // dividing by zero.
    const TCsvLog log = SurveyCsvLog(
        logPath, options.Hz,
        [&](std::uint64_t done, std::uint64_t total) {
            ThrowIfStopped();
            progress.Show(total == 0 ? 100 : done * 100 / total);
        },
        format);
    for (const std::string& line : log.SkippedRows)
        progress.Say(line);

    // `rates`, `spans` and later `starts` run parallel to log.Runs, so index i means the same run
    // in all of them.
    std::vector<std::int64_t> rates;
    std::vector<TRunSpan> spans;
    for (std::size_t i = 0; i < log.Runs.size(); ++i) {
        rates.push_back(RunRate(log.Runs[i], i + 1, logPath, options));
        spans.push_back({log.Runs[i].StartMsOfDay, log.Runs[i].LastShownMs});
    }
    std::chrono::sys_days firstDate;
    std::string dateOrigin;
    // The spans give times of day without a date, so the first run's date has to come from DATE=
    // or from the last file's modification time. The choice is kept in `dateOrigin` and stored
    // with each run, so a reader can tell a given date from a derived one.
    if (options.Date) {
        firstDate = *options.Date;
        dateOrigin = "DATE=" + DateText(firstDate) + " given for the first run";
    } else {
        const std::string& last = log.Files.back();
        firstDate = FirstRunDate(spans, LocalWallMs(ModificationUnixNs(last)));
        dateOrigin = "modification time of " + std::filesystem::path(last).filename().string() +
                     " taken as the end of the last run";
    }

    const std::vector<std::int64_t> starts = RunStartsUnixNs(spans, firstDate);
    std::uint64_t totalScans = 0;
    for (const TCsvRun& run : log.Runs)
        totalScans += static_cast<std::uint64_t>(run.Scans);
    progress.Begin("Converting " + logPath, totalScans);
    // Declared before the writer, so if something throws, the writer is destroyed while the output
    // it writes to still exists.
    std::vector<std::unique_ptr<TOutputFile>> outputs;
    outputs.push_back(std::make_unique<TOutputFile>(recording));
    std::uint64_t doneScans = 0;
    // One writer for every run: the new file is no one's to read before it takes its name, and
    // reopened at each run it would be checked again whole, run after run.
    TRecordingWriter writer(outputs.front()->WorkingPath(), recording, {.Swmr = false});
    for (std::size_t i = 0; i < log.Runs.size(); ++i) {
        const TCsvRun& run = log.Runs[i];
        TRunDescription description;
        description.StartTimeUnixNs = starts[i];
        description.ScanRateHz = static_cast<double>(rates[i]);
        description.Resolution = ShownResolution(columns);
        description.Channels = columns;
        // Names only the files this run came from, which may be fewer than all the files of the
        // log.
        description.Source = SourceOf(log, run);
        description.StartDateOrigin = dateOrigin;
        description.KnownScans = static_cast<std::uint64_t>(run.Scans);
        writer.BeginRun(description);
        ReadCsvRunCodes(log, run, [&](std::span<const std::uint16_t> codes) {
            ThrowIfStopped();
            writer.AppendCodes(codes);
            // The codes come scan after scan, one for each column of the format: 800 codes of 8
            // columns are 100 scans.
            doneScans += codes.size() / log.Format->Columns();
            progress.Show(doneScans);
        });
        writer.EndRun();
    }
    // The recording must be closed before CommitAll gives it its name, or a file still being
    // written could be seen under it.
    writer.Close();
    ThrowIfStopped();
    CommitAll(outputs);
}

// For "out/log.csv" and run 3 this gives "out/log_run0003.csv". Only the last extension is split
// off, so "a.b.csv" keeps "a.b" as its stem.
std::string RunTableName(const std::string& table, std::int64_t number) {
    std::filesystem::path name(table);
    const std::string extension = name.extension().string();
    name.replace_filename(name.stem().string() + "_run" + ZeroPadded(number, 4) + extension);
    return name.string();
}

// Turns "log.csv" into "log_device2.csv". Applied after RunTableName, it gives
// "log_run0003_device2.csv".
std::string DeviceTableName(const std::string& table, std::int64_t device) {
    std::filesystem::path name(table);
    const std::string extension = name.extension().string();
    name.replace_filename(name.stem().string() + "_device" + std::to_string(device) + extension);
    return name.string();
}

namespace {

// A table to write: one run, or with ALIGNED the device groups of one run, its first device's
// first.
struct TTable {
    std::vector<std::size_t> Runs;
    std::string Name;
};

// The runs chosen in their tables: every device group a table of its own, or with ALIGNED one
// table for the devices of a run; the first run's tables have no run number in their names.
std::vector<TTable> ChosenTables(const std::vector<TRunInfo>& runs, const std::string& table,
                                 const TConvertOptions& options) {
    std::vector<TTable> tables;
    std::optional<std::int64_t> firstNumber;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const TRunInfo& run = runs[i];
        if (options.Run && run.Number != *options.Run)
            continue;
        // The first run chosen, not the first in the recording, gets the plain name: with only run
        // 3 chosen, its table is named just as the user gave it.
        if (!firstNumber)
            firstNumber = run.Number;
        const std::string base =
            run.Number == *firstNumber ? table : RunTableName(table, run.Number);
        // Looks only at the last table made, so the device groups of a run must follow one another
        // in `runs`.
        if (options.Aligned && run.Device && !tables.empty() &&
            runs[tables.back().Runs.front()].Number == run.Number &&
            runs[tables.back().Runs.front()].Device) {
            std::vector<std::size_t>& devices = tables.back().Runs;
            devices.push_back(i);
            // The first device's group first: its scans are the table's rows.
            std::stable_sort(devices.begin(), devices.end(), [&](std::size_t a, std::size_t b) {
                // Both sides have a Device: the condition above let in only groups that do.
                return runs[a].Device->Position < runs[b].Device->Position;
            });
            continue;
        }
        // An aligned table holds all devices of its run, so no device number goes into its name.
        tables.push_back(
            {{i},
             run.Device && !options.Aligned ? DeviceTableName(base, run.Device->Index) : base});
    }
    return tables;
}

} // namespace

// Writes one table after another but commits them together at the end, so the user gets all the
// chosen tables or, after an error while writing, none.
void ConvertRecordingToCsv(const std::string& recording, const std::string& table,
                           const TConvertOptions& options, TProgress& progress) {
    TRecordingReader reader(recording, recording);
    for (const std::string& note : reader.Notes())
        progress.Say(Quoted(recording) + " " + note);
    const std::vector<TRunInfo>& runs = reader.Runs();
    if (runs.empty())
        throw Exception(Quoted(recording) + " holds no run.");

    // The runs to write and their tables, all checked before anything is written.
    const std::vector<TTable> tables = ChosenTables(runs, table, options);
    // Only a chosen run number can leave this empty, since `runs` is not, so options.Run holds a
    // value here.
    if (tables.empty()) {
        std::string numbers;
        // A run of several devices once.
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (i == 0 || runs[i].Number != runs[i - 1].Number)
                numbers += (numbers.empty() ? "" : ", ") + IntToStr(runs[i].Number);
        throw Exception(Quoted(recording) + " has no run " + IntToStr(*options.Run) +
                        " (its runs: " + numbers + ").");
    }
    std::uint64_t totalScans = 0;
    for (const TTable& chosen : tables) {
        for (const std::size_t i : chosen.Runs) {
            const TRunInfo& run = runs[i];
            // The range is tested before the cast, because casting a double too large for the
            // integer type is undefined. Written as a negated condition, it also refuses NaN.
            if (!(run.ScanRateHz >= 1 && run.ScanRateHz <= 2147483647.0 &&
                  run.ScanRateHz == static_cast<double>(static_cast<std::int64_t>(run.ScanRateHz))))
                throw Exception(Quoted(recording) + " " + run.Name +
                                " has a scan rate that is not a whole number from 1 up.");
            // Volts do not need the channel columns, so a problem with those matters only without
            // VOLTS.
            if (!options.Volts && !run.ColumnsProblem.empty())
                throw Exception(Quoted(recording) + " " + run.ColumnsProblem +
                                "; give VOLTS for a table in volts.");
        }
        RefuseToOverwrite(chosen.Name, options);
        // Only the first group counts, even in an aligned table, as its scans are the table's rows
        // and `done` reports them.
        totalScans += runs[chosen.Runs.front()].Scans;
    }

    progress.Begin("Converting " + recording, totalScans);
    std::uint64_t doneScans = 0;
    // Keeps every finished table uncommitted until the last one is written.
    std::vector<std::unique_ptr<TOutputFile>> outputs;
    for (const TTable& chosen : tables) {
        const TRunInfo& run = runs[chosen.Runs.front()];
        outputs.push_back(std::make_unique<TOutputFile>(chosen.Name));
        TOutputFile& output = *outputs.back();
        ThrowIfStopped();
        // A run's table keeps its calculated channels as its CSV log would have them.
        const TRunTableOptions tableOptions{.IsoTime = options.IsoTime,
                                            .Volts = options.Volts,
                                            .Calculated = chosen.Runs.size() == 1};
        const auto write = [&](std::string_view bytes) { output.Write(bytes); };
        const auto done = [&](std::uint64_t scans) {
            // `scans` counts within the current table, so the scans of the earlier tables are
            // added for the overall progress.
            progress.Show(doneScans + scans);
            ThrowIfStopped();
        };
        // With ALIGNED, a run that has a single group still takes the plain path, since there is
        // nothing to align.
        if (chosen.Runs.size() > 1)
            WriteAlignedTable(reader, chosen.Runs, tableOptions, write, done);
        else
            WriteRunTable(reader, chosen.Runs.front(), 0, run.Scans, tableOptions, write, done);
        doneScans += run.Scans;
    }
    ThrowIfStopped();
    CommitAll(outputs);
}

// Returns true when no verdict disagrees. A run without calculated channels is mentioned but does
// not count against the result. `say` gets the result lines, while the reader's notes go to
// `progress`.
bool VerifyRecording(const std::string& recording, const TConvertOptions& options,
                     TProgress& progress, const std::function<void(const std::string&)>& say) {
    TRecordingReader reader(recording, recording);
    for (const std::string& note : reader.Notes())
        progress.Say(Quoted(recording) + " " + note);
    const std::vector<TRunInfo>& runs = reader.Runs();
    if (runs.empty())
        throw Exception(Quoted(recording) + " holds no run.");
    std::vector<std::size_t> chosen;
    std::uint64_t totalScans = 0;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (!options.Run || runs[i].Number == *options.Run) {
            chosen.push_back(i);
            // Runs without calculated channels are skipped below, so they must not add to the
            // total or the progress would never reach its end.
            totalScans += runs[i].Calculated.empty() ? 0 : runs[i].CalculatedScans;
        }
    // As in the conversion, this can be empty only when a run number was given.
    if (chosen.empty()) {
        std::string numbers;
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (i == 0 || runs[i].Number != runs[i - 1].Number)
                numbers += (numbers.empty() ? "" : ", ") + IntToStr(runs[i].Number);
        throw Exception(Quoted(recording) + " has no run " + IntToStr(*options.Run) +
                        " (its runs: " + numbers + ").");
    }
    progress.Begin("Verifying " + recording, totalScans);
    std::uint64_t doneScans = 0;
    bool agree = true;
    for (const std::size_t i : chosen) {
        const TRunInfo& run = runs[i];
        // A device's group of a run of several devices says which device it is.
        const auto named = [&](std::string line) {
            // The position is the length of "Run " plus the digits of the number: for run 12 it is
            // 6, which gives "Run 12 device 1 ...". Lines passed in must therefore begin with "Run
            // " and the number.
            if (run.Device)
                line.insert(4 + IntToStr(run.Number).size(),
                            " device " + std::to_string(run.Device->Index));
            return line;
        };
        if (run.Calculated.empty()) {
            say(named("Run " + IntToStr(run.Number) + " has no calculated channels."));
            continue;
        }
        ThrowIfStopped();
        const std::vector<CalcVerdict> verdicts =
            VerifyCalculated(reader, i, [&](std::uint64_t scans) {
                progress.Show(doneScans + scans);
                ThrowIfStopped();
            });
        doneScans += run.CalculatedScans;
        // The progress display is cleared before the result lines are given out.
        progress.Clear();
        for (const CalcVerdict& verdict : verdicts) {
            // Gathers the verdicts without stopping at the first disagreement, so each channel
            // checked still gets its line.
            agree &= verdict.Agrees();
            say(named(CalcVerdictLine(run.Number, verdict)));
        }
    }
    return agree;
}
