/*
 * Collects rows in a memory chunk and writes it straight into the dataset, keeping the extent in
 * step. The caller fills rows at Tail(), at most Free() of them, then calls Commit. A full chunk
 * whose write fails is queued, and Flush writes the queue before the partial chunk, so data reach
 * the file in row order.
 */
#include "ChunkedRows.h"

#include <algorithm>
#include <vector>

TChunkedRows::TChunkedRows(THid dataset, std::size_t rowValues, std::size_t chunkRows)
    : dataset_(std::move(dataset)), rowValues_(rowValues), chunkRows_(chunkRows),
      chunk_(NewChunk()), dims_(Extent(dataset_.Get())) {}

TChunkedRows::TChunk TChunkedRows::NewChunk() const {
    return std::make_unique_for_overwrite<std::uint16_t[]>(chunkRows_ * rowValues_);
}

std::optional<EHdf5Error> TChunkedRows::Commit(std::size_t rows) {
    fill_ += rows;
    rows_ += rows;
    changed_ = changed_ || rows > 0;
    if (fill_ < chunkRows_)
        return std::nullopt;
    const std::uint64_t index = index_++;
    fill_ = 0;
    changed_ = false;
    std::optional<EHdf5Error> failure;
    // Once a chunk is held, later full ones join the queue without a write attempt and without an
    // error returned.
    if (held_.empty()) {
        try {
            WriteChunk(index, chunk_.get(), rows_);
            return std::nullopt;
        } catch (const EHdf5Error& error) {
            failure = error;
        }
    }
    // Behind chunks that could not be written: in order, at the next flush.
    held_.emplace_back(index, std::exchange(chunk_, NewChunk()));
    return failure;
}

void TChunkedRows::Flush(std::size_t extra) {
    while (!held_.empty()) {
        WriteChunk(held_.front().first, held_.front().second.get(), rows_);
        // Removed after its write, so a throw leaves the chunk queued for the next Flush.
        held_.pop_front();
    }
    if (!changed_ && extra == 0)
        return;
    // Beyond the extent: zeros rather than an older chunk's rows.
    std::fill(Tail() + extra * rowValues_, chunk_.get() + chunkRows_ * rowValues_, 0);
    WriteChunk(index_, chunk_.get(), rows_ + extra);
    changed_ = false;
}

void TChunkedRows::WriteChunk(std::uint64_t index, const std::uint16_t* values,
                              std::uint64_t rowsAfter) {
    const std::uint64_t first = index * chunkRows_;
    // The last chunk may be partial: with 1000-row chunks, index 2 and 2300 rows, first is 2000
    // and last 2300.
    const std::uint64_t last = std::min<std::uint64_t>(rowsAfter, first + chunkRows_);
    try {
        // HDF5 writes a chunk only inside the extent.
        SetExtent(std::max<std::uint64_t>(dims_[0], last));
        std::vector<hsize_t> offset(dims_.size(), 0);
        offset[0] = first;
        Check(H5Dwrite_chunk(dataset_.Get(), H5P_DEFAULT, 0, offset.data(),
                             chunkRows_ * rowValues_ * sizeof(std::uint16_t), values),
              "writing rows");
    } catch (const EHdf5Error&) {
        Retreat();
        throw;
    }
    // A chunk beyond a gap must not count, or Retreat would expose rows never written.
    if (first <= inFile_)
        inFile_ = std::max(inFile_, last);
}

void TChunkedRows::SetExtent(std::uint64_t rows) {
    if (rows == dims_[0])
        return;
    auto dims = dims_;
    dims[0] = rows;
    Check(H5Dset_extent(dataset_.Get(), dims.data()), "extending a dataset");
    // Updated after HDF5 agreed, so dims_ keeps matching the dataset when the call fails.
    dims_ = dims;
}

void TChunkedRows::Retreat() {
    try {
        SetExtent(inFile_);
    } catch (const EHdf5Error&) {
        // HDF5 could not go on; the file keeps what its last flush made visible.
    }
}
