/*
 * Computes the amplitude spectral density of one channel picked out of interleaved scans.
 * CodeSpectrum and ValueSpectrum check the layout and wrap their data in an accessor, and Welch
 * does the work for both: it windows half-overlapping segments, sums their power through one FFTW
 * plan and scales the sum to a density. Nothing is kept between calls, but FFTW's planner is
 * shared by the whole process, so two calls must not make plans at the same time.
 */
#include "AmplitudeDensity.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace {

// Both limits are powers of two, so doubling from the smaller lands exactly on the larger.
constexpr std::size_t FewestSegmentScans = 256;
constexpr std::size_t MostSegmentScans = 65'536;

struct FftwFree {
    void operator()(void* memory) const { fftw_free(memory); }
};
struct PlanDestroy {
    void operator()(fftw_plan plan) const { fftw_destroy_plan(plan); }
};
using Plan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, PlanDestroy>;

// The elements are left uninitialised, so this suits plain number types that are written before
// they are read.
template <typename T> std::unique_ptr<T[], FftwFree> FftwArray(std::size_t count) {
    auto* memory = static_cast<T*>(fftw_malloc(sizeof(T) * count));
    if (memory == nullptr)
        throw std::bad_alloc();
    return std::unique_ptr<T[], FftwFree>(memory);
}

} // namespace

std::size_t SpectrumSegment(std::size_t scans) {
    if (scans < FewestSegmentScans)
        return scans;
    // Eight segments overlapping by half span 4.5 segments.
    std::size_t segment = FewestSegmentScans;
    // The test is 4.5 × the doubled segment <= scans, multiplied by two to stay in whole numbers.
    // For 10,000 scans, 2048 passes (18,432 <= 20,000) and 4096 does not (36,864), so the segment
    // is 2048.
    while (segment * 2 <= MostSegmentScans && segment * 2 * 9 <= scans * 2)
        segment *= 2;
    return segment;
}

namespace {

// Welch's method over `scans` samples, the n-th of them at(n), in units of `conversion`; at(n)
// is NaN where a sample has no value, which counts as its segment's mean.
template <class At>
TSpectrum Welch(std::size_t scans, const At& at, double conversion, double rate) {
    TSpectrum spectrum;
    // With one scan the hop would be 0 and the segment loop would never end. Writing the rate's
    // test as a negation also turns away NaN.
    if (scans < 2 || !(rate > 0))
        return spectrum;
    const std::size_t length = SpectrumSegment(scans);
    const std::size_t hop = length / 2;
    const std::size_t bins = length / 2 + 1;

    std::vector<double> window(length);
    double windowPower = 0;
    for (std::size_t n = 0; n < length; ++n) {
        // The periodic Hann window, as Welch's segments want.
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) /
                                              static_cast<double>(length));
        window[n] = w;
        windowPower += w * w;
    }
    const auto in = FftwArray<double>(length);
    const auto out = FftwArray<fftw_complex>(bins);
    // The plan is bound to these two buffers. FFTW_ESTIMATE plans without running trial
    // transforms.
    const Plan plan(
        fftw_plan_dft_r2c_1d(static_cast<int>(length), in.get(), out.get(), FFTW_ESTIMATE));
    if (!plan)
        throw std::runtime_error("FFTW made no plan");

    std::vector<double> power(bins, 0.0);
    std::size_t segments = 0;
    // Scans after the last full segment are left out: 10,000 scans with segments of 2048 give 8
    // segments and leave 784 scans unused.
    for (std::size_t first = 0; first + length <= scans; first += hop, ++segments) {
        double mean = 0;
        std::size_t finite = 0;
        for (std::size_t n = 0; n < length; ++n) {
            const double v = at(first + n);
            // NaN is the only value that differs from itself.
            if (v == v) {
                mean += v;
                ++finite;
            }
        }
        // A segment without a single value divides by 1 instead of 0; it then adds no power but
        // still counts in the average.
        mean /= static_cast<double>(std::max<std::size_t>(finite, 1));
        for (std::size_t n = 0; n < length; ++n) {
            const double v = at(first + n);
            in[n] = v == v ? (v - mean) * window[n] : 0.0;
        }
        fftw_execute(plan.get());
        for (std::size_t k = 0; k < bins; ++k)
            power[k] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
    }
    // One-sided density: every bin but 0 Hz and the Nyquist frequency counts twice.
    const double scale =
        conversion * conversion / (rate * windowPower * static_cast<double>(segments));
    spectrum.Density.resize(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        // Only an even length has a Nyquist bin: 256 scans give 129 bins with bin 128 at half the
        // rate, while the last bin of an odd length counts twice.
        const bool edge = k == 0 || (length % 2 == 0 && k == bins - 1);
        spectrum.Density[k] = std::sqrt(power[k] * scale * (edge ? 1 : 2));
    }
    spectrum.BinHz = rate / static_cast<double>(length);
    spectrum.SegmentScans = length;
    spectrum.Segments = segments;
    return spectrum;
}

} // namespace

TSpectrum CodeSpectrum(std::span<const std::uint16_t> codes, std::size_t stride,
                       std::size_t channel, double conversion, double rate) {
    if (stride == 0 || channel >= stride)
        return {};
    // The division drops an incomplete last scan.
    return Welch(
        codes.size() / stride,
        [&](std::size_t n) { return static_cast<double>(codes[n * stride + channel]); }, conversion,
        rate);
}

TSpectrum ValueSpectrum(std::span<const double> values, std::size_t stride, std::size_t column,
                        double rate) {
    if (stride == 0 || column >= stride)
        return {};
    return Welch(
        values.size() / stride, [&](std::size_t n) { return values[n * stride + column]; }, 1.0,
        rate);
}
