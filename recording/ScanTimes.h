// The run's `time` dimension scale: the scan index 0, 1, 2, ... as int64, shuffled and deflated
// as HDF5's own filters would, so that netCDF readers turn it into times with the scale's
// `units` and `scale_factor`.
//
// A chunk holds nothing but indexes, so each is made whole, once, when the extent first reaches
// it, and written with one direct write; growing the scale afterwards only sets its extent. The
// chunk is deflated by hand: it is a few runs and a repeating pattern, which a fixed-code deflate
// stream says in a few thousand bytes without the cost of compressing half a megabyte.
#pragma once

#include "Hdf5.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

class TScanTimes {
public:
    // Scans a chunk holds: the bytes above the lowest two are then the same in every scan of it.
    static constexpr std::uint64_t ChunkScans = 65536;

    // Creates the empty dataset `name` in `group` with the chunking and the filters the chunks
    // are made for.
    static THid Create(hid_t group, const char* name);

    explicit TScanTimes(THid dataset) : dataset_(std::move(dataset)) {}

    hid_t Dataset() const { return dataset_.Get(); }
    // Sets the extent to `scans`, writing the chunks it reaches for the first time. Throws
    // EHdf5Error, the extent then no further than the chunks written.
    void Follow(std::uint64_t scans);
    void Close(std::string_view what) { dataset_.Close(what); }

private:
    void SetExtent(std::uint64_t scans);

    THid dataset_;
    std::uint64_t extent_ = 0;
    std::uint64_t chunksWritten_ = 0;
};

// The stored bytes of chunk `chunk`: the indexes chunk × ChunkScans onwards as little-endian
// int64, shuffled (byte k of every value together) and deflated in zlib's format.
std::vector<unsigned char> ScanIndexChunk(std::uint64_t chunk);
