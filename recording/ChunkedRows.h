// Rows of 16-bit values gathered into whole chunks of a chunked dataset and written with one
// direct write each, past HDF5's chunk cache: a chunk when it fills, the partial one at a flush.
#pragma once

#include "Hdf5.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TChunkedRows {
public:
    TChunkedRows(THid dataset, std::size_t rowValues, std::size_t chunkRows);

    hid_t Dataset() const { return dataset_.Get(); }
    // Where the next rows go, and how many the current chunk still takes (at least one).
    std::uint16_t* Tail() { return chunk_.get() + fill_ * rowValues_; }
    std::size_t Free() const { return chunkRows_ - fill_; }
    // Takes `rows` rows written at Tail(). A chunk they fill is written, or held in order when
    // that fails; the failure is returned.
    std::optional<EHdf5Error> Commit(std::size_t rows);
    // Writes the held chunks and the partial chunk with `extra` rows written at Tail() but not
    // taken (a partial summary block), and sets the extent to Rows() + extra. Throws EHdf5Error.
    void Flush(std::size_t extra = 0);
    // After a failure: the extent back to the rows whose data are in the file, as far as HDF5
    // still can.
    void Retreat();
    std::uint64_t Rows() const { return rows_; }
    // Rows the dataset's extent shows now: beyond Rows() only at a flush with `extra` rows.
    std::uint64_t ExtentRows() const { return dims_[0]; }
    void Close(std::string_view what) { dataset_.Close(what); }

private:
    using TChunk = std::unique_ptr<std::uint16_t[]>;
    TChunk NewChunk() const;
    void WriteChunk(std::uint64_t index, const std::uint16_t* values, std::uint64_t rowsAfter);
    void SetExtent(std::uint64_t rows);

    THid dataset_;
    std::size_t rowValues_;
    std::size_t chunkRows_;
    TChunk chunk_;
    std::size_t fill_ = 0;
    std::uint64_t index_ = 0;
    // Full chunks a failed write left, oldest first, with their indexes.
    std::deque<std::pair<std::uint64_t, TChunk>> held_;
    std::uint64_t rows_ = 0;
    // Rows from the first whose data reached the file.
    std::uint64_t inFile_ = 0;
    // Rows were taken into the current chunk since it was last written.
    bool changed_ = false;
    // The dataset's extent.
    std::vector<hsize_t> dims_;
};
