// Without Qt: buffers whose scans name themselves, the rows of a log file read back, the device
// library's calls as texts; for the tests of a run with or without a window.
#pragma once

#include "FakeKelvor.h"
#include "TempDir.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

inline const std::string kEllipsis = "\xE2\x80\xA6";
inline const std::string kHeader =
    "\"Time\",\"V0\",\"V1\",\"V2\",\"V3\",\"V4\",\"V5\",\"V6\",\"V7\","
    "\"V8\",\"V9\",\"V10\",\"V11\",\"V12\",\"V13\",\"V14\",\"V15\"";

// Samples 8 counts apart differ by more than one thousandth of a volt, so their texts differ.
constexpr int kCodeStep = 8;
constexpr int kCodesPerChannel = 8192;

// `count` scans numbered from `first`: channel 0 carries the number modulo 8192, channel 1 the
// rest; the unused samples and the other channels hold 0x8000.
inline Bytes Scans(int first, int count) {
    Bytes bytes;
    for (int scan = first; scan < first + count; ++scan) {
        for (int word = 0; word < 32; ++word) {
            std::uint16_t w = 0x8000;
            if (word == 1)
                w = static_cast<std::uint16_t>((scan % kCodesPerChannel) * kCodeStep);
            else if (word == 3)
                w = static_cast<std::uint16_t>((scan / kCodesPerChannel) * kCodeStep);
            bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(w >> 8));
        }
    }
    return bytes;
}

inline std::vector<std::string> Fields(const std::string& row) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma; (comma = row.find(',', start)) != std::string::npos; start = comma + 1)
        fields.push_back(row.substr(start, comma - start));
    fields.push_back(row.substr(start));
    return fields;
}

// The number a row of Scans() carries, or -1 when the row is not one of them.
inline int ScanNumberOf(const std::string& row) {
    const std::vector<std::string> fields = Fields(row);
    if (fields.size() != 17)
        return -1;
    const auto code = [](const std::string& text) {
        double volts = 0;
        std::from_chars(text.data(), text.data() + text.size(), volts);
        return std::lround((volts + 5.0) * 6553.6 / kCodeStep);
    };
    return static_cast<int>(code(fields[1]) + code(fields[2]) * kCodesPerChannel);
}

// The lines of a file, each of which must end in CR LF.
inline Texts FileLines(const std::string& path) {
    const std::string text = FileContents(path);
    Texts lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start != text.size())
        lines.push_back("unterminated: " + text.substr(start));
    return lines;
}

// A time of day as the status lines and the first row show it, replaced by "T".
inline std::string WithoutTimes(const std::string& line) {
    static const std::regex time(R"(\b\d{1,2}:\d\d:\d\d\.\d{3}\b)");
    return std::regex_replace(line, time, "T");
}

inline std::string Describe(const fake_kelvor::Call& call) {
    std::string text = call.Function + "(";
    for (std::size_t i = 0; i < call.Args.size(); ++i)
        text += (i ? "," : "") + std::to_string(call.Args[i]);
    return text + ")";
}

inline Texts Described() {
    Texts texts;
    for (const auto& call : fake_kelvor::Calls())
        texts.push_back(Describe(call));
    return texts;
}

// The calls after the device was configured.
inline Texts CallsAfterConfig() {
    Texts calls = Described();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind("ADC_SetConfig", 0) == 0)
            return Texts(calls.begin() + static_cast<std::ptrdiff_t>(i) + 1, calls.end());
    return calls;
}

// Scan numbers of the rows, in file order.
inline std::vector<int> ScanNumbers(const Texts& rows) {
    std::vector<int> numbers;
    for (const std::string& row : rows)
        numbers.push_back(ScanNumberOf(row));
    return numbers;
}

inline std::vector<int> Counting(int first, int count) {
    std::vector<int> numbers;
    for (int i = first; i < first + count; ++i)
        numbers.push_back(i);
    return numbers;
}
