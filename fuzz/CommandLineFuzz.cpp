// The option pass over any argument vector (the input cut at NUL bytes) against a model of the
// pass: the same options and status lines, and a scan-rate text that always converts.
#include "IntegerModel.h"

#include "CommandLine.h"
#include "Convert.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

std::vector<std::string> Arguments(std::string_view input) {
    std::vector<std::string> arguments;
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\0'), input.size());
        arguments.emplace_back(input.substr(0, end));
        input.remove_prefix(std::min(end + 1, input.size()));
    }
    return arguments;
}

std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) < 33; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

CommandLineOptions Model(const std::vector<std::string>& arguments) {
    CommandLineOptions options;
    for (const std::string& argument : arguments) {
        const std::size_t equals = argument.find('=');
        std::string name = argument.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
        if (name.starts_with('/'))
            name.erase(0, 1);
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        if (name == "HZ") {
            const auto hz = model::TryStrToInt(Trimmed(value));
            options.HzText = hz ? std::to_string(*hz) : "200";
            if (!hz)
                options.StatusLines.push_back("Error: Invalid speed HZ=" + value +
                                              " on the command line.");
        } else if (name == "B") {
            const auto behind = model::TryStrToInt(Trimmed(value));
            options.Behind = behind.value_or(0);
            if (!behind)
                options.StatusLines.push_back("Error: Invalid rebuffer mode B=" + value +
                                              " on the command line.");
        } else if (name == "LOG") {
            options.LogFileName = std::string(Trimmed(value));
        } else if (name == "START") {
            options.AutoStart = true;
        }
    }
    return options;
}

bool IsErrorLine(std::string_view line) {
    const bool hz = line.starts_with("Error: Invalid speed HZ=");
    const bool behind = line.starts_with("Error: Invalid rebuffer mode B=");
    return (hz || behind) && line.ends_with(" on the command line.");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto arguments = Arguments({reinterpret_cast<const char*>(data), size});
    const CommandLineOptions options = ReadCommandLine(arguments);

    if (options.HzText) {
        const auto hz = TryStrToInt(*options.HzText);
        Check(hz && IntToStr(*hz) == *options.HzText);
    }
    for (const std::string& line : options.StatusLines)
        Check(IsErrorLine(line));

    const CommandLineOptions expected = Model(arguments);
    Check(options.HzText == expected.HzText);
    Check(options.Behind == expected.Behind);
    Check(options.LogFileName == expected.LogFileName);
    Check(options.AutoStart == expected.AutoStart);
    Check(options.StatusLines == expected.StatusLines);
    return 0;
}
