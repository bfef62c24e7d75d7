// Buffers as the device delivers them, for the tests of the cut and the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Little-endian bytes of the words, behind one extra byte so the data is never word-aligned.
struct Buffer {
    std::vector<std::byte> bytes;
    std::span<const std::byte> Data() const { return std::span(bytes).subspan(1); }
};

inline Buffer BytesOf(const std::vector<std::uint16_t>& words, bool oddByte = false) {
    Buffer buffer;
    buffer.bytes.push_back(std::byte{0xAA});
    for (const std::uint16_t w : words) {
        buffer.bytes.push_back(static_cast<std::byte>(w & 0xFF));
        buffer.bytes.push_back(static_cast<std::byte>(w >> 8));
    }
    if (oddByte)
        buffer.bytes.push_back(std::byte{0xEE});
    return buffer;
}
