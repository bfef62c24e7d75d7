// The two directions of vesk-convert: a CSV log (and its split files) into a recording, and a
// recording's runs into plain CSV tables. Each throws Exception with the one line to show.
#pragma once

#include "ConvertOptions.h"
#include "Progress.h"

#include <string>

void ConvertCsvLogToRecording(const std::string& log, const std::string& recording,
                              const TConvertOptions& options, TProgress& progress);

void ConvertRecordingToCsv(const std::string& recording, const std::string& table,
                           const TConvertOptions& options, TProgress& progress);

// The table of run `number` when a recording's runs go to `table`: "OUT_run0002.csv" for
// "OUT.csv" and run 2.
std::string RunTableName(const std::string& table, std::int64_t number);
