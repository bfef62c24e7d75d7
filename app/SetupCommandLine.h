// The command line with SETUP=FILE: the setup's options stand where SETUP= stands, so options
// after it override the file's, and its channels describe the runs.
#pragma once

#include "ChannelSetup.h"
#include "CommandLine.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SetupCommandLine {
    CommandLineOptions Options;
    // The last setup given that could be used, and its file.
    std::optional<ChannelSetup> Setup;
    std::string SetupFile;
    // The log file when a setup named it and nothing after it did: a file from elsewhere, which
    // a run only appends to when it is a log.
    std::optional<std::string> SetupLog;
    // The setup's calculated channels, then CALC='s, one of the same name in the setup's place.
    std::vector<CalcDefinition> Calculated;
};

// What a setup asks of VESK beyond measuring: a program to run, a file to read a password
// from, a broker to send a password to. Key as the file spells it.
struct SetupRisk {
    std::string File;
    std::int64_t Line = 0;
    std::string Key;
    std::string Value;
};
// Asked once with every risk of the setups given; true takes them.
using SetupQuestion = std::function<bool(std::span<const SetupRisk> risks)>;

// The question's words: what the setups would make VESK do, each on a line of its own.
std::string SetupQuestionText(std::span<const SetupRisk> risks);

using SetupLoader = std::function<SetupReading(const std::string& fileName)>;

// A setup that cannot be used is one status line and a bad value (a usage error without a
// display); its options and channels are left out. A trigger that cannot be used is one line
// that says it was given `where`, and a bad value. A setup's relative log is in the setup's
// folder. The setups' risks are taken with TRUST_SETUP among the parameters or when `ask` says
// yes; otherwise each is left out with one line, and it counts as never given.
SetupCommandLine ReadSetupAndCommandLine(std::span<const std::string> parameters,
                                         const SetupLoader& load = &LoadSetup,
                                         std::string_view where = " on the command line",
                                         const SetupQuestion& ask = {});

// The parameters that read the setup at `path` opened in the window: TRUST_SETUP with it when
// the program's command line gave it.
std::vector<std::string> SetupParameters(const std::string& path,
                                         std::span<const std::string> commandLine);
// The "log" among `options` as a setup saved at `setupFile` keeps it (LogNameForSetup).
void KeepLogBesideSetup(std::vector<SetupOption>& options, std::string_view setupFile);

// The log's name as a setup at `setupFile` keeps it: relative to the setup's folder when the
// log lies in it or below, otherwise absolute.
std::string LogNameForSetup(std::string_view log, std::string_view setupFile);

// The line for the first option of the setup that the command line would refuse; none when
// every one is good.
std::optional<std::string> CheckSetupOptions(const ChannelSetup& setup, std::string_view fileName);
