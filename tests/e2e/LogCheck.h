// What a log file written from the simulated device's ramp (KELVOR_SIM signal=ramp) must hold,
// worked out here independently of the program's own row code, and the device's stats file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One logging run of a file: the first row's time column and the scan rate; a later file of a
// split run begins with the run's scan FirstScan.
struct RampRun {
    std::string StartTime;
    std::int32_t Hz = 0;
    std::uint64_t FirstScan = 0;
};

struct RampLog {
    std::vector<std::uint64_t> BlockRows; // rows under each header row, in file order
    std::string Failure;                  // the first fault found; empty when the file is sound
};

// The sample code of channel n in scan k: (7k + 4099n) mod 65536.
std::uint16_t RampCode(std::uint64_t scan, int channel);
// The exact volts of a sample code (code × 10/65536 − 5) with three decimals, halves away from
// zero, never "-0.000".
std::string VoltsOfCode(std::uint16_t code);

// Reads the file as blocks of a header row and rows, every line ending in CR LF, and checks that
// block i holds the ramp from scan 0 on as runs[i] logged it, with no more blocks than runs.
// Streams the file, so it suits long runs.
RampLog CheckRampLog(const std::filesystem::path& file, std::span<const RampRun> runs);

// The number of line feeds in the file; 0 when it does not exist.
std::uint64_t CountLines(const std::filesystem::path& file);

// What the simulated device wrote at the end of acquisition (KELVOR_SIM stats=PATH).
struct SimStats {
    std::uint64_t Scans = 0;
    std::uint64_t Buffers = 0;
};
std::optional<SimStats> ReadSimStats(const std::filesystem::path& file);

// The time in a "Started at 9:05:03.007." line; empty when the line is no such line.
std::string StartTimeOf(std::string_view startedLine);
// "H:MM:SS.mmm" `ms` milliseconds after the time of day `time` in that form.
std::string TimeOfDayAfter(std::string_view time, std::uint64_t ms);
