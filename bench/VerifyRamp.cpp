// Checks a log file written from the simulated device's ramp signal: every data row, in
// order, must hold the ramp's values for scan 0, 1, 2, ... Prints the row count.
#include "ScanRows.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// The row's values after its time column, as the ramp gives them for scan k.
std::string RampValues(const VoltsText& volts, std::uint64_t k) {
    std::string values;
    for (std::uint32_t n = 0; n < ChannelCount; ++n)
        values += volts.Field(static_cast<std::uint16_t>((7 * k + 4099 * n) & 0xFFFF));
    return values;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vesk_verify_ramp LOGFILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 2;
    }
    const VoltsText volts(".");
    std::uint64_t rows = 0;
    std::uint64_t headers = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.back() != '\r') {
            std::cout << "rows=" << rows << " broken: line " << rows + headers + 1
                      << " does not end in CR LF\n";
            return 1;
        }
        line.pop_back();
        if (line.starts_with("\"Time\"")) {
            ++headers;
            continue;
        }
        const std::string expected = RampValues(volts, rows);
        if (!line.ends_with(expected) || line.find(',') != line.size() - expected.size()) {
            std::cout << "rows=" << rows << " broken: row " << rows << " is " << line << "\n";
            return 1;
        }
        ++rows;
    }
    std::cout << "rows=" << rows << " headers=" << headers << " ramp=ok\n";
    return 0;
}
