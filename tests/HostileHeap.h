// Recordings the writer made with one field of their global heap edited: the heap, which no
// checksum covers, holds the variable-length texts, among them the `format` attribute's.
#pragma once

#include "RecordingFixture.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace hostile_heap {

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Where the global heap holds the size of the `format` text's object: the heap, which no
// checksum covers, begins "GCOL", version, three reserved bytes and its size; each object is its
// index (2 bytes), references (2), reserved (4), size (8), then its bytes padded to 8.
inline std::size_t FormatObjectSizeAt(const std::string& file) {
    const std::size_t heap = file.find("GCOL");
    if (heap == std::string::npos)
        return 0;
    for (std::size_t at = heap + 16; at + 16 < file.size();) {
        std::uint64_t size = 0;
        std::memcpy(&size, file.data() + at + 8, sizeof size);
        if (file.compare(at + 16, size, RecordingLayout::Format) == 0 &&
            size == std::strlen(RecordingLayout::Format))
            return at + 8;
        if (size > file.size())
            return 0;
        at += 16 + (size + 7) / 8 * 8;
    }
    return 0;
}

// A ramp of 50 scans in the layout before format_version 4, whose texts lie in the global heap,
// with the `format` object claiming `formatSize` bytes.
inline void WriteHeapEdit(const std::string& path, std::uint64_t formatSize) {
    recording_test::WriteRamp(path, 50, {.OldLayout = true});
    std::string bytes = ReadAll(path);
    const std::size_t at = FormatObjectSizeAt(bytes);
    if (at == 0)
        throw std::runtime_error("no format object in the heap of " + path);
    std::memcpy(bytes.data() + at, &formatSize, sizeof formatSize);
    WriteAll(path, bytes);
}

struct THeapEdit {
    const char* Name;
    std::uint64_t FormatSize;
    // How the line ends with a watchdog of 1 s.
    const char* Ending;
};

// An object size that wraps the heap's walk to a step of nothing loops in HDF5 for ever; one
// that runs past the heap, or is copied into the text's 14 bytes, overruns a buffer.
inline const THeapEdit HeapEdits[] = {
    {"loop.h5", UINT64_MAX - 15, "the reader stopped after 1 s."},
    {"overrun.h5", UINT64_MAX - 7, "the reader crashed."},
    {"copied.h5", std::uint64_t{8400} << 20, "the reader crashed."},
};

} // namespace hostile_heap
