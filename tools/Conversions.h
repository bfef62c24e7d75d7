// The two directions of vesk-convert: a CSV log (and its split files) into a recording, and a
// recording's runs into plain CSV tables. Each throws Exception with the one line to show.
#pragma once

#include "ChannelSetup.h"
#include "ConvertOptions.h"
#include "Progress.h"

#include <functional>
#include <string>

// With a `setup` that describes channels the log's columns are those it logs, each value turned
// back into the nearest code through its channel's scaling, and the recording's runs are what
// the logger writes with that setup.
void ConvertCsvLogToRecording(const std::string& log, const std::string& recording,
                              const TConvertOptions& options, const ChannelSetup* setup,
                              TProgress& progress);

void ConvertRecordingToCsv(const std::string& recording, const std::string& table,
                           const TConvertOptions& options, TProgress& progress);

// Works out every calculated channel of the recording's runs (RUN= only one) again from the codes
// and says for each, through `say`, whether the stored values agree; true when all do.
bool VerifyRecording(const std::string& recording, const TConvertOptions& options,
                     TProgress& progress, const std::function<void(const std::string&)>& say);

// The table of run `number` when a recording's runs go to `table`: "OUT_run0002.csv" for
// "OUT.csv" and run 2.
std::string RunTableName(const std::string& table, std::int64_t number);
