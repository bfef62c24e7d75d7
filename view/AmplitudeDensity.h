// The amplitude spectrum of one channel of a span of scans: Welch's method with a Hann window on
// FFTW. Without Qt, tested alone. Plans are made on the calling thread only, as FFTW requires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct TSpectrum {
    // Bin k is at k × BinHz, from 0 Hz up to half the rate.
    double BinHz = 0;
    std::size_t SegmentScans = 0;
    std::size_t Segments = 0;
    // Amplitude spectral density per bin, in the channel's unit per √Hz. Each segment's mean is
    // taken away first, so bin 0 holds no offset.
    std::vector<double> Density;
};

// The segment for `scans`: the power of two giving about eight half-overlapping segments, 256 to
// 65536 scans; the whole span when it is shorter than 256.
std::size_t SpectrumSegment(std::size_t scans);

// Channel `channel` of scans of `stride` codes each, in volts = code × conversion (+ an offset
// the segments' means take away), sampled at `rate` Hz. Empty when there are fewer than two scans.
TSpectrum CodeSpectrum(std::span<const std::uint16_t> codes, std::size_t stride,
                       std::size_t channel, double conversion, double rate);

// The same of column `column` of rows of `stride` values each (a run's calculated channels);
// a value that is not finite counts as its segment's mean.
TSpectrum ValueSpectrum(std::span<const double> values, std::size_t stride, std::size_t column,
                        double rate);
