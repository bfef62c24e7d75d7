// Checks recordings written from the simulated device's ramp signal: the scans of their first
// runs (or with --run=N of the reader's run N, a device's group of a run of several devices),
// file after file (the parts of a split run), must be the ramp from scan 0 on. Prints the scans
// and the bytes a scan the files take.
#include "RecordingReader.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    std::size_t run = 0;
    int firstFile = 1;
    if (argc > 1 && std::string_view(argv[1]).starts_with("--run=")) {
        run = std::strtoul(argv[1] + 6, nullptr, 10);
        firstFile = 2;
    }
    if (argc <= firstFile) {
        std::cerr << "usage: vesk_verify_recording [--run=N] RECORDING...\n";
        return 2;
    }
    std::uint64_t scan = 0;
    std::uintmax_t bytes = 0;
    std::vector<std::uint16_t> codes;
    try {
        for (int arg = firstFile; arg < argc; ++arg) {
            TRecordingReader reader(argv[arg], argv[arg]);
            bytes += std::filesystem::file_size(argv[arg]);
            if (reader.Runs().size() <= run)
                continue;
            const std::uint64_t scans = reader.Runs()[run].Scans;
            constexpr std::uint64_t Piece = 1 << 16;
            for (std::uint64_t first = 0; first < scans; first += Piece) {
                const std::uint64_t count = std::min(Piece, scans - first);
                codes.resize(count * 16);
                reader.ReadCodes(run, first, codes);
                for (std::uint64_t k = 0; k < count; ++k, ++scan)
                    for (std::uint64_t n = 0; n < 16; ++n)
                        if (codes[k * 16 + n] != static_cast<std::uint16_t>(7 * scan + 4099 * n)) {
                            std::cout << "scan " << scan << " channel " << n
                                      << " is not the ramp\n";
                            return 1;
                        }
            }
        }
    } catch (const std::exception& error) {
        std::cout << error.what() << "\n";
        return 1;
    }
    std::cout << scan << " scans, all in order; "
              << (scan ? static_cast<double>(bytes) / static_cast<double>(scan) : 0)
              << " bytes a scan\n";
    return 0;
}
