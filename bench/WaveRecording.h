// A recording of the simulated device's wave, made with the recorder's own writer, for the
// recording window's benchmarks and the README's picture, and the folder they are kept in.
#pragma once

#include "RecordingWriter.h"
#include "SimScans.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// Where the benchmarks keep the large recordings they make once and reuse.
inline std::filesystem::path CacheFolder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return std::filesystem::path(cache) / "vesk-bench";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".cache" / "vesk-bench";
    return std::filesystem::temp_directory_path() / "vesk-bench";
}

// `scans` scans at `rate` scans a second from 2026-12-16 09:00 local time, flushed every
// `flushScans`, with a status line as an event every `eventScans` (0: none).
inline void WriteWaveRecording(const std::string& path, std::uint64_t scans, double rate,
                               TRecordingOptions options = {}, std::uint64_t eventScans = 0) {
    constexpr std::size_t PieceScans = 8192;
    TRecordingWriter writer(path, path, options);
    TRunDescription run;
    std::tm morning{};
    morning.tm_year = 2026 - 1900;
    morning.tm_mon = 11;
    morning.tm_mday = 16;
    morning.tm_hour = 9;
    morning.tm_isdst = -1;
    run.StartTimeUnixNs = static_cast<std::int64_t>(std::mktime(&morning)) * 1'000'000'000;
    run.ScanRateHz = rate;
    run.DeviceIndex = 0;
    run.DeviceProductId = 0x8040;
    writer.BeginRun(run);
    SimScanSource source(SimSignal::Wave);
    std::vector<std::uint8_t> bytes(PieceScans * kSimScanBytes);
    for (std::uint64_t at = 0; at < scans;) {
        const std::size_t count = std::min<std::uint64_t>(PieceScans, scans - at);
        const std::span<std::uint8_t> piece(bytes.data(), count * kSimScanBytes);
        source.Fill(at, piece, rate);
        writer.AppendScans(std::as_bytes(piece));
        if (eventScans > 0 && at / eventScans != (at + count) / eventScans) {
            const std::uint64_t scan = (at + count) / eventScans * eventScans;
            writer.AppendEvent(static_cast<std::int64_t>(scan),
                               run.StartTimeUnixNs + static_cast<std::int64_t>(
                                                         static_cast<double>(scan) / rate * 1e9),
                               "Logged " + std::to_string(scan) + " scans.");
        }
        at += count;
        writer.Flush();
    }
    writer.Close();
}
