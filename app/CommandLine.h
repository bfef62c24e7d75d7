// The command-line option pass: HZ, B, LOG and START preset the window's inputs; VIEW opens
// the live view.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What the pass leaves for the window; an empty optional leaves that input as it is.
struct CommandLineOptions {
    std::optional<std::string> HzText;  // always a valid integer text when set
    std::optional<std::int32_t> Behind; // the radio group clamps it
    std::optional<std::string> LogFileName;
    bool AutoStart = false;
    bool View = false;                    // open the live view
    std::vector<std::string> StatusLines; // in command-line order
};

// Reads the parameters after the program name, in order; later ones override earlier ones.
CommandLineOptions ReadCommandLine(std::span<const std::string> parameters);

// Removes every character below code 33 from both ends.
std::string TrimControls(std::string_view text);
