/*
 * Generates the bytes of simulated scans, either an exactly predictable ramp or levels and sines
 * with noise. Fill chooses the generator, and both work from the absolute scan number, so
 * consecutive calls join up if the caller counts firstScan onwards. Only the noise state moves on
 * from call to call, so wave fills of one source must not overlap.
 */
#include "SimScans.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

// Counts per volt: code 0 is -5 V, 32768 is 0 V, 65535 just below +5 V.
constexpr float kCountsPerVolt = 65536.0f / 10.0f;

struct ChannelShape {
    float levelVolts;
    float amplitudeVolts; // 0: a steady level
    float periodSeconds;
    // The noise reaches this many codes either way: 3 allows -3 to +3.
    std::int32_t noiseCounts;
};

// Something like a bench: supplies, a thermocouple drifting, sensors swinging slowly.
constexpr std::array<ChannelShape, kSimChannels> kShapes{{
    {1.25f, 0.0f, 0.0f, 3},
    {0.0f, 2.0f, 10.0f, 4},
    {-2.5f, 0.0f, 0.0f, 2},
    {0.5f, 4.0f, 3.7f, 6},
    {3.3f, 0.0f, 0.0f, 3},
    {-1.0f, 0.8f, 25.0f, 5},
    {0.0f, 0.0f, 0.0f, 8},
    {2.0f, 1.5f, 1.3f, 4},
    {-4.0f, 0.5f, 60.0f, 2},
    {0.1f, 0.05f, 7.0f, 10},
    {4.5f, 0.0f, 0.0f, 2},
    {-3.0f, 1.0f, 5.5f, 4},
    {0.0f, 4.8f, 17.0f, 3},
    {1.8f, 0.3f, 0.9f, 6},
    {-0.75f, 0.0f, 0.0f, 12},
    {2.75f, 2.0f, 42.0f, 4},
}};

// The size is a power of two so that the top bits of a phase index the table directly, with no
// bounds check.
constexpr int kSineBits = 10;
constexpr std::size_t kSineSize = std::size_t{1} << kSineBits;

const std::array<float, kSineSize>& SineTable() {
    static const auto table = [] {
        std::array<float, kSineSize> sine{};
        for (std::size_t i = 0; i < kSineSize; ++i)
            sine[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                  static_cast<double>(kSineSize)));
        return sine;
    }();
    return table;
}

void PutWord(std::uint8_t* at, std::uint16_t word) {
    at[0] = static_cast<std::uint8_t>(word & 0xFF);
    at[1] = static_cast<std::uint8_t>(word >> 8);
}

// Rounds to the nearest code. Clamping comes first because converting a float outside the target's
// range is undefined; 65535 + 0.5 still truncates to 65535.
std::uint16_t ToCode(float counts) {
    return static_cast<std::uint16_t>(std::clamp(counts, 0.0f, 65535.0f) + 0.5f);
}

} // namespace

// For scan 1, word 3 is 7 + 4099 = 4106 and word 2 is 4106 XOR 0x8000 = 36874. Overflow of the
// 64-bit product is harmless, as 65536 divides 2^64.
std::uint16_t SimRampWord(std::uint64_t scan, std::size_t word) {
    const auto channel = static_cast<std::uint64_t>(word / 2);
    const auto value = static_cast<std::uint16_t>((7 * scan + 4099 * channel) & 0xFFFF);
    return word % 2 == 1 ? value : static_cast<std::uint16_t>(value ^ 0x8000);
}

SimScanSource::SimScanSource(SimSignal signal) : signal_(signal) {}

void SimScanSource::Fill(std::uint64_t firstScan, std::span<std::uint8_t> out, double scanRate) {
    if (signal_ == SimSignal::Ramp)
        FillRamp(firstScan, out);
    else
        FillWave(firstScan, out, scanRate);
}

void SimScanSource::FillRamp(std::uint64_t firstScan, std::span<std::uint8_t> out) const {
    const std::size_t scans = out.size() / kSimScanBytes;
    std::uint8_t* at = out.data();
    for (std::size_t i = 0; i < scans; ++i) {
        // Must give the same values as SimRampWord. The cast takes the remainder modulo 65536:
        // scan 9363 gives 65541, kept as 5.
        const auto base = static_cast<std::uint16_t>(7 * (firstScan + i));
        for (std::size_t n = 0; n < kSimChannels; ++n, at += 4) {
            const auto value = static_cast<std::uint16_t>(base + 4099 * n);
            PutWord(at, static_cast<std::uint16_t>(value ^ 0x8000));
            PutWord(at + 2, value);
        }
    }
}

// xorshift32: cheap enough for 32 million words a second.
std::int32_t SimScanSource::Noise(std::int32_t amplitude) {
    // The state must never be 0, which these steps would keep at 0 for good; from a non-zero state
    // they cannot reach it.
    noiseState_ ^= noiseState_ << 13;
    noiseState_ ^= noiseState_ >> 17;
    noiseState_ ^= noiseState_ << 5;
    // Amplitude 3 gives a span of 7, remainders 0 to 6 and so noise of -3 to 3. The amplitude must
    // not be negative.
    const auto span = static_cast<std::uint32_t>(2 * amplitude + 1);
    return static_cast<std::int32_t>(noiseState_ % span) - amplitude;
}

void SimScanSource::FillWave(std::uint64_t firstScan, std::span<std::uint8_t> out,
                             double scanRate) {
    // A sine's phase is scan × step in 64-bit fixed point, so no state carries between calls.
    std::array<std::uint64_t, kSimChannels> step{};
    std::array<float, kSimChannels> level{};
    std::array<float, kSimChannels> amplitude{};
    for (std::size_t n = 0; n < kSimChannels; ++n) {
        const ChannelShape& shape = kShapes[n];
        // 1.25 V becomes 32768 + 8192 = 40960.
        level[n] = 32768.0f + shape.levelVolts * kCountsPerVolt;
        amplitude[n] = shape.amplitudeVolts * kCountsPerVolt;
        const double scansPerPeriod = static_cast<double>(shape.periodSeconds) * scanRate;
        // A whole period is 2^64, so a 10 s period at 1000 scans a second advances by 2^64 / 10000
        // a scan. A steady channel keeps step 0, stays at the table's first entry, sine 0, and
        // shows its level alone.
        if (shape.amplitudeVolts != 0.0f && scansPerPeriod >= 1.0)
            step[n] = static_cast<std::uint64_t>(18446744073709551616.0 / scansPerPeriod);
    }
    const auto& sine = SineTable();
    const std::size_t scans = out.size() / kSimScanBytes;
    std::uint8_t* at = out.data();
    for (std::size_t i = 0; i < scans; ++i) {
        const std::uint64_t scan = firstScan + i;
        for (std::size_t n = 0; n < kSimChannels; ++n, at += 4) {
            // The product wraps modulo 2^64, which just drops whole periods. As the phase depends
            // on step, a sine runs on smoothly between calls only while scanRate stays the same.
            const std::uint64_t phase = scan * step[n];
            const float clean = level[n] + amplitude[n] * sine[phase >> (64 - kSineBits)];
            const std::int32_t noise = kShapes[n].noiseCounts;
            // Both words share the clean value but draw their own noise, so they usually differ by
            // a few codes.
            PutWord(at, ToCode(clean + static_cast<float>(Noise(noise))));
            PutWord(at + 2, ToCode(clean + static_cast<float>(Noise(noise))));
        }
    }
}
