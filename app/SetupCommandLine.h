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
    // The setup's calculated channels, then CALC='s, one of the same name in the setup's place.
    std::vector<CalcDefinition> Calculated;
};

using SetupLoader = std::function<SetupReading(const std::string& fileName)>;

// A setup that cannot be used is one status line and a bad value (a usage error without a
// display); its options and channels are left out. A trigger that cannot be used is one line
// that says it was given `where`, and a bad value.
SetupCommandLine ReadSetupAndCommandLine(std::span<const std::string> parameters,
                                         const SetupLoader& load = &LoadSetup,
                                         std::string_view where = " on the command line");

// The line for the first option of the setup that the command line would refuse; none when
// every one is good.
std::optional<std::string> CheckSetupOptions(const ChannelSetup& setup, std::string_view fileName);
