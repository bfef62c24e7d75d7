// vesk-convert's command line: two files and options as NAME=value (names in any case), as
// vesk takes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct TConvertOptions {
    std::vector<std::string> Files; // in order: the input, the output
    std::optional<std::int64_t> Hz;
    std::optional<std::chrono::sys_days> Date;
    std::optional<std::int64_t> Run;
    bool IsoTime = false;
    // The setup a CSV log was written with, whose channels name its columns.
    std::string SetupFile;
    bool Volts = false; // a recording's table in volts, whatever its setup
    bool Force = false;
    // Only the recording is given: its calculated channels are worked out again and compared.
    bool Verify = false;
    bool ShowHelp = false;
    bool ShowVersion = false;
    // One line each, without the program's name; any of them is a usage error.
    std::vector<std::string> Errors;
};

// Reads the parameters after the program name. A parameter is an option when its name (before
// "=") is one of the options; anything else is a file.
TConvertOptions ReadConvertOptions(std::span<const std::string> parameters);

// The usage text of --help, every line ending in a line feed.
std::string ConvertUsageText();
