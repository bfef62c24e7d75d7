// Writes a recording of the simulated wave: vesk_make_recording FILE SCANS RATE [plain], plain
// without the min/max summaries. For scripts/screenshot and trying the recording window out.
#include "WaveRecording.h"

#include <charconv>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    std::uint64_t scans = 0;
    double rate = 0;
    if (argc < 4 ||
        std::from_chars(argv[2], argv[2] + std::string_view(argv[2]).size(), scans).ec !=
            std::errc() ||
        std::from_chars(argv[3], argv[3] + std::string_view(argv[3]).size(), rate).ec !=
            std::errc() ||
        rate <= 0) {
        std::fputs("usage: vesk_make_recording FILE SCANS RATE [plain]\n", stderr);
        return 2;
    }
    const bool plain = argc > 4 && std::string_view(argv[4]) == "plain";
    try {
        WriteWaveRecording(argv[1], scans, rate, {.Summaries = !plain},
                           static_cast<std::uint64_t>(rate * 60));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
