// Delivered buffers cut into whole scans: the scan held across buffers, and the batches of whole
// scans that the drain hands to the file and to the live view.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

inline constexpr std::int32_t ScanWords = 32;
inline constexpr std::int32_t ChannelCount = 16;
inline constexpr std::size_t ScanBytes = 2 * ScanWords;

// A word as the device delivers it, low byte first, in host order.
inline std::uint16_t WordAt(const std::byte* bytes) {
    std::uint16_t word;
    std::memcpy(&word, bytes, 2);
    if constexpr (std::endian::native == std::endian::big)
        word = static_cast<std::uint16_t>((word >> 8) | (word << 8));
    return word;
}

// Nanoseconds since 1970, as batches and recordings count the wall clock.
inline std::int64_t UnixNanoseconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Whole scans as delivered, ScanBytes each; channel n is word 2n + 1. `First` is the run's index
// of the first of them; `TakenAtNs` the wall clock (nanoseconds since 1970) when the drain took
// the buffer that completed them.
struct ScanBatch {
    std::span<const std::byte> Bytes;
    std::int64_t First = 0;
    std::int64_t TakenAtNs = 0;

    std::size_t Count() const { return Bytes.size() / ScanBytes; }
    const std::byte* Scan(std::size_t k) const { return Bytes.data() + k * ScanBytes; }
    // The sample code of `channel` in scan k.
    std::uint16_t Code(std::size_t k, std::size_t channel) const {
        return WordAt(Scan(k) + (2 * channel + 1) * 2);
    }
};

// A taker of every batch the drain cuts: the live view's envelope folds it, the run's file
// writes it. The drain hands each batch to a list of them, in the list's order.
class TScanSink {
public:
    virtual void Take(const ScanBatch& batch) = 0;

protected:
    ~TScanSink() = default;
};

// The scan being assembled across buffers: its first ScanFill words, ScanRemaining to come.
// Kept as delivered bytes, so a scan finished from it is a batch like any other.
struct HeldScan {
    std::array<std::byte, ScanBytes> ScanBuffer{};
    std::int32_t ScanFill = 0;
    std::int32_t ScanRemaining = ScanWords;
};

// The next whole scans cut from a buffer, and how many of its bytes that used.
struct ScanPiece {
    std::span<const std::byte> Scans;
    std::size_t Taken = 0;
};

// True when `bytes` more bytes complete at least one scan.
inline bool CompletesScan(const HeldScan& held, std::size_t bytes) {
    return bytes / 2 >= static_cast<std::size_t>(held.ScanRemaining);
}

// The next whole scans of `bytes`, at most `maxScans` (at least 1): a held scan is finished first,
// as a piece of its own in the held buffer; otherwise whole scans straight from `bytes`. Bytes that
// finish no scan are held, and a last odd byte is dropped; the piece is then empty and took all.
inline ScanPiece NextScans(HeldScan& held, std::span<const std::byte> bytes, std::size_t maxScans) {
    const std::size_t words = bytes.size() / 2;
    const auto remaining = static_cast<std::size_t>(held.ScanRemaining);
    if (held.ScanFill != 0 && words >= remaining) {
        std::memcpy(held.ScanBuffer.data() + held.ScanFill * 2, bytes.data(), remaining * 2);
        held.ScanFill = 0;
        held.ScanRemaining = ScanWords;
        return {held.ScanBuffer, remaining * 2};
    }
    if (held.ScanFill == 0 && words >= ScanWords) {
        const std::size_t scans = std::min(words / ScanWords, maxScans);
        return {bytes.first(scans * ScanBytes), scans * ScanBytes};
    }
    std::memcpy(held.ScanBuffer.data() + held.ScanFill * 2, bytes.data(), words * 2);
    held.ScanFill += static_cast<std::int32_t>(words);
    held.ScanRemaining -= static_cast<std::int32_t>(words);
    return {{}, bytes.size()};
}

// Cuts a whole buffer: onScans(scans) for each piece of at most `maxScans` whole scans, in order.
template <class OnScans>
void CutIntoScans(HeldScan& held, std::span<const std::byte> buffer, std::size_t maxScans,
                  OnScans&& onScans) {
    while (!buffer.empty()) {
        const ScanPiece piece = NextScans(held, buffer, maxScans);
        if (!piece.Scans.empty())
            onScans(piece.Scans);
        buffer = buffer.subspan(piece.Taken);
    }
}
