// The scans a simulated device produces: 16 channels, two 16-bit words each,
// stored little-endian, 64 bytes a scan.
#pragma once

#include "SimSettings.h"

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t kSimChannels = 16;
inline constexpr std::size_t kSimWordsPerScan = 2 * kSimChannels;
inline constexpr std::size_t kSimScanBytes = 2 * kSimWordsPerScan;

// Ramp: word 2n+1 of scan k is (7k + 4099n) mod 65536, word 2n that value XOR 0x8000.
std::uint16_t SimRampWord(std::uint64_t scan, std::size_t word);

class SimScanSource {
public:
    explicit SimScanSource(SimSignal signal);

    // Writes out.size() / 64 scans, the first being scan number `firstScan` of the run.
    // The wave's periods are in seconds, so it needs the scan rate.
    void Fill(std::uint64_t firstScan, std::span<std::uint8_t> out, double scanRate);

private:
    void FillRamp(std::uint64_t firstScan, std::span<std::uint8_t> out) const;
    void FillWave(std::uint64_t firstScan, std::span<std::uint8_t> out, double scanRate);
    std::int32_t Noise(std::int32_t amplitude);

    SimSignal signal_;
    std::uint32_t noiseState_ = 0x9E3779B9u;
};
