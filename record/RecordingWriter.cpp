/*
 * Appends one run of multi-channel 16-bit samples to an HDF5 file that others can read while it
 * grows. Construction claims the file, then starts a new one or checks and repairs an old one;
 * BeginRun creates the datasets and switches to SWMR writing, and only then may data be appended.
 * Scans gather in a chunk buffer that goes to the file whole when full, and fold into minimum and
 * maximum summaries on the way. Summary rows, clock pairs and events wait in memory until Flush,
 * which also writes the partial chunk. Data whose write failed stays in memory for the next Flush.
 */
#include "RecordingWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The chunk buffer holds the file's little-endian bytes as they are; a big-endian port would
// swap them on the way in and out.
static_assert(std::endian::native == std::endian::little);

constexpr std::size_t Channels = RecordingLayout::Channels;
// A clock row is two 64-bit integers, so such a chunk takes 16 KiB.
constexpr std::uint64_t ClockChunkRows = 1024;
constexpr std::uint64_t EventChunkRows = 64;
// Summary rows a chunk holds (4 KiB and 1 KiB): a flush writes its partial chunks whole.
constexpr std::array<std::uint64_t, 2> SummaryChunkRows{64, 16};

// Rounds up, so a partial block counts as a row: 130 scans in blocks of 64 give 193 / 64 = 3. Zero
// scans give zero rows.
std::uint64_t CeilDiv(std::uint64_t value, std::uint64_t divisor) {
    return (value + divisor - 1) / divisor;
}

// Channel n is word 2n + 1: the upper half of the scan's 32-bit word n.
void PickCodes(const std::byte* in, std::uint16_t* out, std::size_t scans) {
#if defined(__SSE2__)
    for (std::size_t scan = 0; scan < scans; ++scan) {
        // Four 16-byte loads cover one scan of 64 bytes; each holds four 32-bit words, and the
        // shift leaves the upper half of each, the channel's code.
        __m128i words[4];
        for (int i = 0; i < 4; ++i)
            words[i] =
                _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in) + i), 16);
        // The shifted halves are in the signed 16-bit range, so packing keeps their bits.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(words[0], words[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + 1, _mm_packs_epi32(words[2], words[3]));
        in += RecordingLayout::ScanBytes;
        out += Channels;
    }
#else
    for (std::size_t scan = 0; scan < scans; ++scan) {
        for (std::size_t n = 0; n < Channels; ++n)
            std::memcpy(out + n, in + 4 * n + 2, 2);
        in += RecordingLayout::ScanBytes;
        out += Channels;
    }
#endif
}

// Folds `scans` scans of codes into the block.
void FoldCodes(TSummaryBlock& block, const std::uint16_t* codes, std::size_t scans) {
#if defined(__SSE2__)
    // Unsigned minimum and maximum from the saturating difference, which SSE2 has.
    const auto lanes = [](const std::uint16_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    // The block's extremes stay in registers for the whole loop, eight channels in each, and go
    // back to memory once after the last scan.
    __m128i low[2] = {lanes(block.Min.data()), lanes(block.Min.data() + 8)};
    __m128i high[2] = {lanes(block.Max.data()), lanes(block.Max.data() + 8)};
    for (std::size_t scan = 0; scan < scans; ++scan, codes += Channels) {
        for (int half = 0; half < 2; ++half) {
            const __m128i code = lanes(codes + 8 * half);
            // With low = 10, a code of 7 gives a difference of 3 and a new low of 7; a code of 12
            // saturates to 0 and leaves 10. The next line mirrors this for the maximum.
            low[half] = _mm_sub_epi16(low[half], _mm_subs_epu16(low[half], code));
            high[half] = _mm_add_epi16(high[half], _mm_subs_epu16(code, high[half]));
        }
    }
    for (int half = 0; half < 2; ++half) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block.Min.data() + 8 * half), low[half]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block.Max.data() + 8 * half), high[half]);
    }
#else
    for (std::size_t scan = 0; scan < scans; ++scan)
        block.Fold(codes + scan * Channels);
#endif
}

// The dataset starts with no rows. `rowShape` holds the dimensions after the row index, so an
// empty one makes a plain list, as the events use it.
THid ChunkedDataset(hid_t group, const char* name, hid_t type, std::vector<hsize_t> rowShape,
                    hsize_t chunkRows) {
    std::vector<hsize_t> dims{0};
    dims.insert(dims.end(), rowShape.begin(), rowShape.end());
    const THid space = Dataspace(dims, true);
    // The same vector now serves as the chunk shape: only the row count differs from the initial
    // extent, and a chunk spans the full width of a row.
    dims[0] = chunkRows;
    const THid create(H5Pcreate(H5P_DATASET_CREATE), "creating dataset properties");
    Check(H5Pset_chunk(create.Get(), static_cast<int>(dims.size()), dims.data()),
          "choosing the chunks");
    return THid(H5Dcreate2(group, name, type, space.Get(), H5P_DEFAULT, create.Get(), H5P_DEFAULT),
                std::string("creating dataset ") + name);
}

// Reads the present extent first, so the dimensions after the rows keep their sizes and a call
// that changes nothing stays away from HDF5.
void SetExtentRows(hid_t dataset, hsize_t rows) {
    auto dims = Extent(dataset);
    if (dims.at(0) == rows)
        return;
    dims[0] = rows;
    Check(H5Dset_extent(dataset, dims.data()), "extending a dataset");
}

// Sets the extent to `firstRow + rows` and writes the rows; after a failure the extent is put
// back to `keepRows`, as far as HDF5 still can, so that no row without data shows.
void WriteRowsAt(hid_t dataset, hid_t memoryType, hsize_t keepRows, hsize_t firstRow, hsize_t rows,
                 const void* data) {
    try {
        SetExtentRows(dataset, firstRow + rows);
        WriteRows(dataset, memoryType, firstRow, rows, data);
    } catch (const EHdf5Error&) {
        // A second failure is swallowed here, so the caller gets the error that stopped the write
        // and not the one from undoing it.
        try {
            SetExtentRows(dataset, keepRows);
        } catch (const EHdf5Error&) {
            // HDF5 could not go on; the file keeps what its last flush made visible.
        }
        throw;
    }
}

std::vector<std::string> ChannelNames() {
    std::vector<std::string> names;
    for (std::size_t n = 0; n < Channels; ++n)
        names.push_back("V" + std::to_string(n));
    return names;
}

} // namespace

// The claim is taken before the body runs, so the size is read through the claimed descriptor. An
// empty file gets a new recording; one with content must pass the checks of OpenExisting.
TRecordingWriter::TRecordingWriter(const std::string& path, const std::string& displayName,
                                   TRecordingOptions options)
    : displayName_(displayName), options_(options), claim_(path, displayName) {
    QuietHdf5();
    struct stat status {};
    if (::fstat(claim_.Fd(), &status) != 0 || status.st_size == 0)
        CreateNew(path);
    else
        OpenExisting(path);
}

// A destructor must not throw, so a failed last flush goes unreported here. A caller that needs to
// know whether the data reached the file calls Close itself first.
TRecordingWriter::~TRecordingWriter() {
    try {
        Close();
    } catch (const ERecordingError&) {
        // The file stays as a crash leaves it; the next writer repairs it.
    }
}

void TRecordingWriter::CreateNew(const std::string& path) {
    try {
        const THid access = FileAccess(false);
        file_ = THid(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.Get()),
                     "creating the file");
        // OpenExisting later looks for this attribute to accept the file as a recording.
        WriteAttribute(file_.Get(), "format", RecordingLayout::Format);
        WriteAttribute(file_.Get(), "format_version", RecordingLayout::FormatVersion);
        WriteAttribute(file_.Get(), "software", std::string("VESK ") + VESK_VERSION);
    } catch (const EHdf5Error& error) {
        throw ERecordingError(ERecordingError::TReason::CannotOpen,
                              "Unable to create/open log file \"" + displayName_ +
                                  "\": " + error.Reason());
    }
}

// The steps that only read come first: the superblock, then a read-only look at the format
// attribute. Only a file that passes both is lengthened, repaired if marked open, and opened for
// writing, so a foreign file is refused unchanged.
void TRecordingWriter::OpenExisting(const std::string& path) {
    using TReason = ERecordingError::TReason;
    const std::string quoted = "The log file \"" + displayName_ + "\"";
    const TSuperblock superblock = ReadSuperblock(claim_.Fd());
    // Recordings are written in the latest format, whose superblock is of version 2 or more.
    if (!superblock.Found || superblock.Version < 2)
        throw ERecordingError(TReason::NotARecording,
                              quoted + " is not a VESK recording; nothing was written to it.");
    bool recording = false;
    // The handles of this look are local to the block, so they are closed before the repair and
    // the opening for writing, which would otherwise meet a file still open read-only.
    try {
        // Read without HDF5's locks, regardless of the open mark and of where the allocation
        // ends: nothing is changed.
        const THid access = FileAccess(false, true);
        const THid file(H5Fopen(path.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, access.Get()),
                        "opening the file");
        recording = HasAttribute(file.Get(), "format") &&
                    ReadStringAttribute(file.Get(), "format") == RecordingLayout::Format;
    } catch (const EHdf5Error& error) {
        throw ERecordingError(TReason::Unreadable,
                              quoted + " cannot be read as a recording: " + error.Message());
    }
    if (!recording)
        throw ERecordingError(TReason::NotARecording,
                              quoted + " is not a VESK recording; nothing was written to it.");
    // A close that failed for want of room left the allocation mark beyond the end; the space
    // between held nothing that the last flush made visible.
    if (!LengthenToAllocation(claim_.Fd(), superblock))
        throw ERecordingError(TReason::CannotOpen, quoted + " cannot be lengthened to its "
                                                            "allocated size.");
    // Our claim is held, so the writer that marked it open has stopped.
    if (superblock.MarkedOpen) {
        // A lock held by another program is told apart from a failed repair, since only the latter
        // calls for the repair command.
        try {
            RepairLeftOpen(path);
        } catch (const EHdf5Error& error) {
            if (error.FileLocked())
                throw ERecordingError(TReason::InUse, quoted + " is in use by another program.");
            throw ERecordingError(TReason::LeftOpen,
                                  quoted +
                                      " was left open by a program that stopped and could "
                                      "not be repaired; repair it with: " +
                                      RepairCommand(displayName_));
        }
    }
    try {
        const THid access = FileAccess(false);
        file_ = THid(H5Fopen(path.c_str(), H5F_ACC_RDWR, access.Get()), "opening the file");
    } catch (const EHdf5Error& error) {
        if (error.FileLocked())
            throw ERecordingError(TReason::InUse, quoted + " is in use by another program.");
        throw ERecordingError(TReason::Unreadable,
                              quoted + " cannot be read as a recording: " + error.Message());
    }
}

// Takes one more than the highest number found and fills no gaps: runs 1, 2 and 5 give 6, and a
// file without runs gives 1. The order in which HDF5 visits the links therefore does not matter.
std::int64_t TRecordingWriter::NextRunNumber() const {
    std::int64_t last = 0;
    // HDF5 takes a plain function pointer, so the lambda captures nothing and reaches the result
    // through `data`; returning 0 lets the iteration go on.
    const auto visit = [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
        auto& highest = *static_cast<std::int64_t*>(data);
        highest = std::max(highest, RecordingLayout::RunNumber(name));
        return 0;
    };
    Check(H5Literate(file_.Get(), H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, visit, &last),
          "listing the runs");
    return last + 1;
}

// Everything the run needs in the file is created here, attributes included, because SWMR writing
// starts at the end. A new dataset or attribute has to be added before that call.
void TRecordingWriter::BeginRun(const TRunDescription& run) {
    QuietHdf5();
    if (!runName_.empty() || !file_.Valid())
        throw std::logic_error("BeginRun: one run per writer");
    try {
        runName_ = RecordingLayout::RunName(NextRunNumber());
        THid group(H5Gcreate2(file_.Get(), runName_.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                   "creating the run");
        WriteAttribute(group.Get(), "start_time", IsoLocalTime(run.StartTimeUnixNs));
        WriteAttribute(group.Get(), "start_time_unix_ns", run.StartTimeUnixNs);
        WriteAttribute(group.Get(), "scan_rate_hz", run.ScanRateHz);
        // The optional details leave no attribute when they are not given, so a reader must expect
        // them to be absent.
        if (run.DeviceIndex)
            WriteAttribute(group.Get(), "device_index", *run.DeviceIndex);
        if (run.DeviceProductId)
            WriteAttribute(group.Get(), "device_product_id", *run.DeviceProductId);
        if (!run.Source.empty())
            WriteAttribute(group.Get(), "source", run.Source);
        if (!run.StartDateOrigin.empty())
            WriteAttribute(group.Get(), "start_date_origin", run.StartDateOrigin);
        CreateDatasets(group.Get());
        // Written here and not in CreateDatasets, since the value comes from the run; without one,
        // the step of a single code stands in for it.
        WriteAttribute(codes_.Get(), "resolution",
                       run.Resolution.value_or(RecordingLayout::Conversion));
        // Closed by hand, so that a failure reaches the handler below like those of the other
        // steps.
        group.Close("closing the run");
        // Every object exists now; SWMR writing allows no new ones.
        Check(H5Fstart_swmr_write(file_.Get()), "starting SWMR writing");
    } catch (const EHdf5Error& error) {
        Fail(error);
    }
    // The buffer starts uninitialized: rows below chunkFill_ are filled before they are read, and
    // WritePartialChunk zeros the rest before it writes the chunk.
    chunk_ = std::make_unique_for_overwrite<std::uint16_t[]>(ChunkScans * Channels);
}

void TRecordingWriter::CreateDatasets(hid_t group) {
    codes_ = ChunkedDataset(group, "codes", H5T_STD_U16LE, {Channels}, ChunkScans);
    const hid_t codes = codes_.Get();
    WriteAttribute(codes, "description",
                   "Samples as 16-bit codes, one row a scan; volts = code * conversion + offset");
    WriteAttribute(codes, "unit", "V");
    WriteAttribute(codes, "conversion", RecordingLayout::Conversion);
    WriteAttribute(codes, "offset", RecordingLayout::Offset);
    // The same factor and offset again, under the attribute names that the netCDF conventions use.
    WriteAttribute(codes, "scale_factor", RecordingLayout::Conversion);
    WriteAttribute(codes, "add_offset", RecordingLayout::Offset);
    const auto names = ChannelNames();
    WriteAttribute(codes, "channel_names", names);

    clock_ = ChunkedDataset(group, "clock", H5T_STD_I64LE, {2}, ClockChunkRows);
    WriteAttribute(clock_.Get(), "description",
                   "Pairs of a scan index and the computer's clock in ns since 1970-01-01 UTC "
                   "when the scans up to that index had arrived");
    const std::string clockColumns[] = {"scan_index", "unix_ns"};
    WriteAttribute(clock_.Get(), "column_names", clockColumns);

    // The memory type is kept in a member because each flush writes events with it; the file type
    // is needed only to create the dataset.
    eventType_ = EventMemoryType();
    const THid fileType = EventFileType();
    events_ = ChunkedDataset(group, "events", fileType.Get(), {}, EventChunkRows);
    WriteAttribute(events_.Get(), "description",
                   "The run's status lines with the scan index and the computer's clock in ns "
                   "since 1970-01-01 UTC when each was shown");

    // With summaries off the list stays empty, which is what makes FoldSummaries and
    // WriteSummaries do nothing.
    if (!options_.Summaries)
        return;
    // Levels must run from the finest to the coarsest, since FoldSummaries feeds the first and
    // FinishBlock hands each block to the next. SummaryChunkRows is indexed by the same level, so
    // an added level needs an entry there too.
    for (std::size_t level = 0; level < RecordingLayout::SummaryBlockScans.size(); ++level) {
        TSummaryLevel summary;
        summary.BlockScans = RecordingLayout::SummaryBlockScans[level];
        const std::string name = RecordingLayout::SummaryName(summary.BlockScans);
        // WriteSummaries writes rows straight from TSummaryBlock objects, so this shape has to
        // match their layout: the minima of the channels, then the maxima.
        summary.Dataset = ChunkedDataset(group, name.c_str(), H5T_STD_U16LE, {2, Channels},
                                         SummaryChunkRows[level]);
        WriteAttribute(summary.Dataset.Get(), "block_scans",
                       static_cast<std::int64_t>(summary.BlockScans));
        WriteAttribute(summary.Dataset.Get(), "description",
                       "Per channel the least [0] and the greatest [1] code of each block of "
                       "block_scans scans of codes; the last block may be partial");
        summaries_.push_back(std::move(summary));
    }
}

// The run's name outlasts Close, so the file handle has to be tested as well to refuse calls on a
// closed writer.
void TRecordingWriter::RequireRun() const {
    if (runName_.empty() || !file_.Valid())
        throw std::logic_error("TRecordingWriter: no run begun, or closed");
}

// Does not return. Callers rely on that: in Flush, the line after the handler runs only when every
// step succeeded.
void TRecordingWriter::Fail(const EHdf5Error& error) {
    throw ERecordingError(ERecordingError::TReason::WriteFailed,
                          "Error writing log file \"" + displayName_ + "\": " + error.Reason());
}

// Converts no more scans than the chunk has room for and leaves chunkFill_ alone; TakeScans
// advances it and calls again for the rest.
std::size_t TRecordingWriter::PickScans(std::span<const std::byte> scans) {
    const std::size_t count =
        std::min(scans.size() / RecordingLayout::ScanBytes, ChunkScans - chunkFill_);
    PickCodes(scans.data(), chunk_.get() + chunkFill_ * Channels, count);
    return count;
}

void TRecordingWriter::AppendScans(std::span<const std::byte> scans) {
    RequireRun();
    // Refused before anything is taken, because part of a scan would shift the channels of all
    // that follow.
    if (scans.size() % RecordingLayout::ScanBytes != 0)
        throw std::invalid_argument("AppendScans: not whole scans");
    TakeScans(scans.size() / RecordingLayout::ScanBytes, [&](std::size_t done) {
        return PickScans(scans.subspan(done * RecordingLayout::ScanBytes));
    });
}

void TRecordingWriter::AppendCodes(std::span<const std::uint16_t> codes) {
    RequireRun();
    if (codes.size() % Channels != 0)
        throw std::invalid_argument("AppendCodes: not whole scans");
    TakeScans(codes.size() / Channels, [&](std::size_t done) {
        const std::size_t count = std::min(codes.size() / Channels - done, ChunkScans - chunkFill_);
        std::memcpy(chunk_.get() + chunkFill_ * Channels, codes.data() + done * Channels,
                    count * Channels * sizeof(std::uint16_t));
        return count;
    });
}

// Shared loop of both append methods: `take(done)` copies scans from position `done` into the free
// part of the chunk and returns how many. With room for 3, ten scans are taken as 3 and then the
// other 7, if a chunk holds that many. A full chunk is emptied at once, so there is room for at
// least one scan on each pass.
template <class TakeFn> void TRecordingWriter::TakeScans(std::size_t total, TakeFn&& take) {
    std::optional<EHdf5Error> failure;
    for (std::size_t done = 0; done < total;) {
        const std::size_t count = take(done);
        // Folding comes before chunkFill_ moves, as it still marks where the new scans begin, and
        // before FinishChunk, which may give the buffer away.
        FoldSummaries(chunk_.get() + chunkFill_ * Channels, count);
        chunkFill_ += count;
        // Must be counted before FinishChunk, since WriteChunk uses scans_ as the upper bound for
        // the rows in the file.
        scans_ += count;
        done += count;
        if (chunkFill_ == ChunkScans) {
            // Every scan is taken first; a failed write is reported once they are all held.
            if (auto error = FinishChunk(); error && !failure)
                failure = std::move(error);
        }
    }
    if (failure)
        Fail(*failure);
}

// Only the finest level sees the codes; coarser levels are built from its finished blocks. Input
// that crosses a block's end is split there, so with 10 scans missing from a block, 25 scans fold
// as 10 and then the remainder.
void TRecordingWriter::FoldSummaries(const std::uint16_t* codes, std::size_t count) {
    if (summaries_.empty())
        return;
    TSummaryLevel& fine = summaries_.front();
    while (count > 0) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(count, fine.BlockScans - fine.CurrentScans));
        FoldCodes(fine.Current, codes, n);
        fine.CurrentScans += n;
        codes += n * Channels;
        count -= n;
        if (fine.CurrentScans == fine.BlockScans)
            FinishBlock(0);
    }
}

// Stores the finished block and folds it into the next level, which may finish in turn and
// recurse.
void TRecordingWriter::FinishBlock(std::size_t level) {
    TSummaryLevel& summary = summaries_[level];
    summary.Finished.push_back(summary.Current);
    if (level + 1 < summaries_.size()) {
        TSummaryLevel& coarser = summaries_[level + 1];
        coarser.Current.Fold(summary.Current);
        coarser.CurrentScans += summary.BlockScans;
        // The test for equality needs each level's block length to be a multiple of the finer
        // one's; otherwise the count would step over it and the block would never finish.
        if (coarser.CurrentScans == coarser.BlockScans)
            FinishBlock(level + 1);
    }
    // Reset only after the coarser level has folded the block.
    summary.Current = TSummaryBlock::Empty();
    summary.CurrentScans = 0;
}

std::optional<EHdf5Error> TRecordingWriter::FinishChunk() {
    // The index advances even if the write fails, so each chunk keeps its own place in the file
    // however late it is written.
    const std::uint64_t index = chunkIndex_++;
    chunkFill_ = 0;
    if (heldChunks_.empty()) {
        try {
            WriteChunk(index, chunk_.get());
            return std::nullopt;
        } catch (const EHdf5Error& error) {
            // The queue takes over the full buffer and a fresh one replaces it. While chunks are
            // held, each further full chunk also stays in memory until a flush gets them written.
            heldChunks_.emplace_back(index, std::move(chunk_));
            chunk_ = std::make_unique_for_overwrite<std::uint16_t[]>(ChunkScans * Channels);
            return error;
        }
    }
    // Behind chunks that could not be written: in order, at the next flush.
    heldChunks_.emplace_back(index, std::move(chunk_));
    chunk_ = std::make_unique_for_overwrite<std::uint16_t[]>(ChunkScans * Channels);
    return std::nullopt;
}

// Writes one full chunk at row `index * ChunkScans`; a chunk that an earlier flush wrote in part
// is overwritten in place.
void TRecordingWriter::WriteChunk(std::uint64_t index, const std::uint16_t* codes) {
    const std::uint64_t first = index * ChunkScans;
    try {
        // HDF5 writes a chunk only inside the extent.
        SetCodesExtent(std::max(codesExtent_, first + ChunkScans));
        const std::array<hsize_t, 2> offset{first, 0};
        // This call stores the bytes as they are, without type conversion, so the buffer must be
        // in the dataset's little-endian format, cover a whole chunk and start at a chunk
        // boundary.
        Check(H5Dwrite_chunk(codes_.Get(), H5P_DEFAULT, 0, offset.data(),
                             ChunkScans * Channels * sizeof(std::uint16_t), codes),
              "writing scans");
    } catch (const EHdf5Error&) {
        // No scan without data shows: the extent goes back to what the file holds.
        SetCodesExtentQuietly(codesInFile_);
        throw;
    }
    codesInFile_ = std::max(codesInFile_, std::min(scans_, first + ChunkScans));
}

void TRecordingWriter::SetCodesExtent(std::uint64_t scans) {
    if (scans == codesExtent_)
        return;
    const std::array<hsize_t, 2> dims{scans, Channels};
    Check(H5Dset_extent(codes_.Get(), dims.data()), "extending the scans");
    // Updated only after HDF5 accepted the change, so after a failure it still gives the last
    // extent that was set.
    codesExtent_ = scans;
}

// For use inside handlers that rethrow: an error thrown here would replace the one that is being
// reported.
void TRecordingWriter::SetCodesExtentQuietly(std::uint64_t scans) {
    try {
        SetCodesExtent(scans);
    } catch (const EHdf5Error&) {
        // HDF5 could not go on; the file keeps what its last flush made visible.
    }
}

// Goes from the oldest chunk on and removes each only once it is written, so a failure leaves it
// and those behind it for the next flush.
void TRecordingWriter::WriteHeldChunks() {
    while (!heldChunks_.empty()) {
        WriteChunk(heldChunks_.front().first, heldChunks_.front().second.get());
        heldChunks_.pop_front();
    }
}

void TRecordingWriter::WritePartialChunk() {
    // The second test skips a chunk that an earlier flush wrote and that has gained no scans
    // since.
    if (chunkFill_ == 0 || codesInFile_ == scans_)
        return;
    // The rest of the chunk is beyond the extent; zeros rather than an older chunk's scans.
    std::fill(chunk_.get() + chunkFill_ * Channels, chunk_.get() + ChunkScans * Channels, 0);
    const std::uint64_t first = chunkIndex_ * ChunkScans;
    try {
        // The extent ends at the last scan taken and not at the chunk's end: with 5 scans in chunk
        // 2 it is 2 * ChunkScans + 5. The chunk stays in memory and is written again as it grows.
        SetCodesExtent(scans_);
        const std::array<hsize_t, 2> offset{first, 0};
        Check(H5Dwrite_chunk(codes_.Get(), H5P_DEFAULT, 0, offset.data(),
                             ChunkScans * Channels * sizeof(std::uint16_t), chunk_.get()),
              "writing scans");
    } catch (const EHdf5Error&) {
        SetCodesExtentQuietly(codesInFile_);
        throw;
    }
    // This counts the earlier chunks as written too, which holds only because Flush writes the
    // held ones first.
    codesInFile_ = scans_;
}

// Writes each level's finished blocks and, as a last row, its partial block. With blocks of 4 and
// 16 scans, 22 scans give the fine level 5 finished blocks and a partial of 2; the coarse one has
// 1 finished and a partial of 6, made of one fine block and those 2.
void TRecordingWriter::WriteSummaries() {
    const TSummaryBlock* finer = nullptr;
    TSummaryBlock finerPartial;
    for (auto& summary : summaries_) {
        // The partial block: its own finished parts and the finer level's partial block.
        TSummaryBlock partial = summary.Current;
        if (finer != nullptr)
            partial.Fold(*finer);
        const bool hasPartial = summary.CurrentScans > 0 || finer != nullptr;
        std::vector<TSummaryBlock>& rows = summary.Finished;
        if (hasPartial)
            rows.push_back(partial);
        // The rows that the last successful flush showed, its partial block included.
        const hsize_t keep = CeilDiv(flushedScans_, summary.BlockScans);
        try {
            WriteRowsAt(summary.Dataset.Get(), H5T_NATIVE_UINT16, keep, summary.FirstFinishedRow,
                        rows.size(), rows.data());
        } catch (const EHdf5Error&) {
            if (hasPartial)
                rows.pop_back();
            throw;
        }
        if (hasPartial)
            rows.pop_back();
        // The partial row is already removed and so not counted; the next flush writes over it
        // with the fuller or finished block.
        summary.FirstFinishedRow += rows.size();
        rows.clear();
        // Copied out of the loop body, because `partial` ends with this pass while the next level
        // still reads it through `finer`.
        finerPartial = partial;
        finer = hasPartial ? &finerPartial : nullptr;
    }
}

void TRecordingWriter::WriteClockAndEvents() {
    // The buffer is flat, two values to a row.
    const hsize_t clockRows = clockRows_.size() / 2;
    WriteRowsAt(clock_.Get(), H5T_NATIVE_INT64, clockWritten_, clockWritten_, clockRows,
                clockRows_.data());
    // Counted and cleared before the events are written, so that a failure there does not make the
    // next flush write the same clock rows twice.
    clockWritten_ += clockRows;
    clockRows_.clear();
    WriteRowsAt(events_.Get(), eventType_.Get(), eventsWritten_, eventsWritten_, eventRows_.size(),
                eventRows_.data());
    eventsWritten_ += eventRows_.size();
    eventRows_.clear();
}

void TRecordingWriter::AppendClock(std::int64_t scanIndex, std::int64_t unixNs) {
    RequireRun();
    clockRows_.push_back(scanIndex);
    clockRows_.push_back(unixNs);
}

void TRecordingWriter::AppendEvent(std::int64_t scanIndex, std::int64_t unixNs,
                                   std::string_view text) {
    RequireRun();
    // The empty braces zero the text field, so the bytes after a shorter text are zeros in the
    // file.
    TEventRow row{scanIndex, unixNs, {}};
    const std::string_view cut = CutAtCharacter(text, sizeof row.Text);
    std::memcpy(row.Text, cut.data(), cut.size());
    eventRows_.push_back(row);
}

// The order matters: held chunks go before the partial one, and the HDF5 flush comes last, when
// all rows are in place. A failure skips the remaining steps, and what was not written waits for
// the next call.
void TRecordingWriter::Flush() {
    RequireRun();
    QuietHdf5();
    try {
        WriteHeldChunks();
        WritePartialChunk();
        WriteSummaries();
        WriteClockAndEvents();
        Check(H5Fflush(file_.Get(), H5F_SCOPE_LOCAL), "flushing");
    } catch (const EHdf5Error& error) {
        Fail(error);
    }
    // Moves only after success, since WriteSummaries derives from it the rows to fall back to.
    flushedScans_ = scans_;
}

// A second call finds the file handle invalid and does nothing. A failed flush is remembered while
// the handles are still closed, and the first failure is the one thrown at the end.
void TRecordingWriter::Close() {
    if (!file_.Valid())
        return;
    QuietHdf5();
    std::optional<ERecordingError> failure;
    if (!runName_.empty()) {
        try {
            Flush();
        } catch (const ERecordingError& error) {
            failure = error;
        }
    }
    try {
        // Datasets and the type go before the file, as HDF5 by default keeps a file open while
        // objects in it are.
        for (auto& summary : summaries_)
            summary.Dataset.Close("closing a summary");
        codes_.Close("closing the scans");
        clock_.Close("closing the clock");
        events_.Close("closing the events");
        eventType_.Close("closing the event type");
        file_.Close("closing the file");
    } catch (const EHdf5Error& error) {
        if (!failure)
            failure.emplace(ERecordingError::TReason::WriteFailed,
                            "Error writing log file \"" + displayName_ + "\": " + error.Reason());
    }
    if (failure)
        throw *failure;
}
