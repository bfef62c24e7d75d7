#include "Conversions.h"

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
    if (options.Hz) {
        if (!rates.Holds(*options.Hz))
            throw Exception(which + " was not logged at HZ=" + IntToStr(*options.Hz) + ": " +
                            (rates.Empty() ? "no whole rate fits its time column."
                                           : "its time column fits " + RateList(rates) + "."));
        return *options.Hz;
    }
    if (rates.Empty())
        throw Exception(which + ": no whole scan rate fits its time column.");
    if (!rates.Single())
        throw Exception(which + " is too short to tell its scan rate (" + RateList(rates) +
                        " fits); give the rate with HZ=n.");
    return rates.Lowest;
}

std::int64_t ModificationUnixNs(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw Exception("cannot read the modification time of " + Quoted(path) + ".");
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
    for (const ChannelColumn& column : columns)
        coarsest = std::max(coarsest, std::pow(10.0, -column.Decimals) / std::abs(column.Gain));
    if (coarsest <= RecordingLayout::Conversion)
        return std::nullopt;
    return coarsest;
}

} // namespace

void ConvertCsvLogToRecording(const std::string& logPath, const std::string& recording,
                              const TConvertOptions& options, const ChannelSetup* setup,
                              TProgress& progress) {
    RefuseToOverwrite(recording, options);
    // A setup without channel tables logs volts, as no setup does.
    std::vector<ChannelColumn> columns;
    std::shared_ptr<const TCsvRowFormat> format;
    if (setup && setup->DescribesChannels()) {
        columns = LoggedColumns(*setup);
        format =
            std::make_shared<const TCsvRowFormat>(columns, "setup " + Quoted(options.SetupFile));
    }
    progress.Begin("Reading " + logPath, 100);
    const TCsvLog log = SurveyCsvLog(
        logPath, options.Hz,
        [&](std::uint64_t done, std::uint64_t total) {
            ThrowIfStopped();
            progress.Show(total == 0 ? 100 : done * 100 / total);
        },
        format);
    for (const std::string& line : log.SkippedRows)
        progress.Say(line);

    std::vector<std::int64_t> rates;
    std::vector<TRunSpan> spans;
    for (std::size_t i = 0; i < log.Runs.size(); ++i) {
        rates.push_back(RunRate(log.Runs[i], i + 1, logPath, options));
        spans.push_back({log.Runs[i].StartMsOfDay, log.Runs[i].LastShownMs});
    }
    std::chrono::sys_days firstDate;
    std::string dateOrigin;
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
        description.Source = SourceOf(log, run);
        description.StartDateOrigin = dateOrigin;
        description.KnownScans = static_cast<std::uint64_t>(run.Scans);
        writer.BeginRun(description);
        ReadCsvRunCodes(log, run, [&](std::span<const std::uint16_t> codes) {
            ThrowIfStopped();
            writer.AppendCodes(codes);
            doneScans += codes.size() / log.Format->Columns();
            progress.Show(doneScans);
        });
        writer.EndRun();
    }
    writer.Close();
    ThrowIfStopped();
    CommitAll(outputs);
}

std::string RunTableName(const std::string& table, std::int64_t number) {
    std::filesystem::path name(table);
    const std::string extension = name.extension().string();
    name.replace_filename(name.stem().string() + "_run" + ZeroPadded(number, 4) + extension);
    return name.string();
}

void ConvertRecordingToCsv(const std::string& recording, const std::string& table,
                           const TConvertOptions& options, TProgress& progress) {
    TRecordingReader reader(recording, recording);
    for (const std::string& note : reader.Notes())
        progress.Say(Quoted(recording) + " " + note);
    const std::vector<TRunInfo>& runs = reader.Runs();
    if (runs.empty())
        throw Exception(Quoted(recording) + " holds no run.");

    // The runs to write and their tables, all checked before anything is written.
    std::vector<std::size_t> chosen;
    std::vector<std::string> tables;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (options.Run && runs[i].Number != *options.Run)
            continue;
        chosen.push_back(i);
        tables.push_back(options.Run || chosen.size() == 1 ? table
                                                           : RunTableName(table, runs[i].Number));
    }
    if (chosen.empty()) {
        std::string numbers;
        for (const TRunInfo& run : runs)
            numbers += (numbers.empty() ? "" : ", ") + IntToStr(run.Number);
        throw Exception(Quoted(recording) + " has no run " + IntToStr(*options.Run) +
                        " (its runs: " + numbers + ").");
    }
    std::uint64_t totalScans = 0;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const TRunInfo& run = runs[chosen[k]];
        if (!(run.ScanRateHz >= 1 && run.ScanRateHz <= 2147483647.0 &&
              run.ScanRateHz == static_cast<double>(static_cast<std::int64_t>(run.ScanRateHz))))
            throw Exception(Quoted(recording) + " " + run.Name +
                            " has a scan rate that is not a whole number from 1 up.");
        if (!options.Volts && !run.ColumnsProblem.empty())
            throw Exception(Quoted(recording) + " " + run.ColumnsProblem +
                            "; give VOLTS for a table in volts.");
        RefuseToOverwrite(tables[k], options);
        totalScans += run.Scans;
    }

    progress.Begin("Converting " + recording, totalScans);
    std::uint64_t doneScans = 0;
    std::vector<std::unique_ptr<TOutputFile>> outputs;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const TRunInfo& run = runs[chosen[k]];
        outputs.push_back(std::make_unique<TOutputFile>(tables[k]));
        TOutputFile& output = *outputs.back();
        ThrowIfStopped();
        WriteRunTable(
            reader, chosen[k], 0, run.Scans, {.IsoTime = options.IsoTime, .Volts = options.Volts},
            [&](std::string_view bytes) { output.Write(bytes); },
            [&](std::uint64_t scans) {
                progress.Show(doneScans + scans);
                ThrowIfStopped();
            });
        doneScans += run.Scans;
    }
    ThrowIfStopped();
    CommitAll(outputs);
}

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
            totalScans += runs[i].Calculated.empty() ? 0 : runs[i].CalculatedScans;
        }
    if (chosen.empty()) {
        std::string numbers;
        for (const TRunInfo& run : runs)
            numbers += (numbers.empty() ? "" : ", ") + IntToStr(run.Number);
        throw Exception(Quoted(recording) + " has no run " + IntToStr(*options.Run) +
                        " (its runs: " + numbers + ").");
    }
    progress.Begin("Verifying " + recording, totalScans);
    std::uint64_t doneScans = 0;
    bool agree = true;
    for (const std::size_t i : chosen) {
        const TRunInfo& run = runs[i];
        if (run.Calculated.empty()) {
            say("Run " + IntToStr(run.Number) + " has no calculated channels.");
            continue;
        }
        ThrowIfStopped();
        const std::vector<CalcVerdict> verdicts =
            VerifyCalculated(reader, i, [&](std::uint64_t scans) {
                progress.Show(doneScans + scans);
                ThrowIfStopped();
            });
        doneScans += run.CalculatedScans;
        progress.Clear();
        for (const CalcVerdict& verdict : verdicts) {
            agree &= verdict.Agrees();
            say(CalcVerdictLine(run.Number, verdict));
        }
    }
    return agree;
}
