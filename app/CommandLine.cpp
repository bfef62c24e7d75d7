#include "CommandLine.h"

#include "Convert.h"
#include "TheseUtils.h"

namespace {

bool IsControlOrBlank(char c) {
    return static_cast<unsigned char>(c) < 33;
}

void UpperCaseAscii(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

void ApplyHz(const std::string& value, CommandLineOptions& options) {
    if (const auto hz = TryStrToInt(TrimControls(value))) {
        options.HzText = IntToStr(*hz);
        return;
    }
    options.HzText = "200";
    options.StatusLines.push_back("Error: Invalid speed HZ=" + value + " on the command line.");
}

void ApplyBehind(const std::string& value, CommandLineOptions& options) {
    if (const auto item = TryStrToInt(TrimControls(value))) {
        options.Behind = *item;
        return;
    }
    options.Behind = 0;
    options.StatusLines.push_back("Error: Invalid rebuffer mode B=" + value +
                                  " on the command line.");
}

} // namespace

std::string TrimControls(std::string_view text) {
    while (!text.empty() && IsControlOrBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsControlOrBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

CommandLineOptions ReadCommandLine(std::span<const std::string> parameters) {
    CommandLineOptions options;
    std::string name, value;
    for (const std::string& parameter : parameters) {
        SplitAt(parameter, '=', name, value);
        if (!name.empty() && name.front() == '/')
            name.erase(0, 1);
        UpperCaseAscii(name);
        if (name == "HZ")
            ApplyHz(value, options);
        else if (name == "B")
            ApplyBehind(value, options);
        else if (name == "LOG")
            options.LogFileName = TrimControls(value);
        else if (name == "START")
            options.AutoStart = true;
        else if (name == "VIEW")
            options.View = true;
    }
    return options;
}
