// Recordings from the fuzzer's bytes through everything that reads one: the reader's check, the
// codes as the converter reads them into table rows, events, clock pairs, the summaries the
// recorder wrote and those computed from the codes, and the spans a drawing reads. An input that
// begins as an HDF5 file is taken as the file itself (the seeds are real recordings); any other
// builds one, its shapes, types, extents, chunks, contents and attributes picked by the bytes.
// Opening may refuse a file only with ERecordingError, reading only with VESK's own exceptions,
// and nothing may be read beyond what the file holds.
#include "Hdf5.h"
#include "RecordingFile.h"
#include "RecordingReader.h"
#include "RunSummaries.h"
#include "TidyCsv.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Aborts instead of throwing, so the handlers in the entry point cannot take a broken rule for a
// refused read.
void Require(bool condition) {
    if (!condition)
        std::abort();
}

// The path is made on the first call and kept for the whole process; each input then replaces the
// file's contents.
const std::string& ScratchPath() {
    static const std::string path = [] {
        std::string name = (std::filesystem::temp_directory_path() / "vesk-fuzz-XXXXXX").string();
        // Replaces the X's inside the string and creates the file at once, which reserves the
        // name. Only the name is needed, so the descriptor is closed again.
        const int fd = ::mkstemp(name.data());
        Require(fd >= 0);
        ::close(fd);
        std::atexit([] { std::remove(ScratchPath().c_str()); });
        return name;
    }();
    return path;
}

constexpr std::array<unsigned char, 8> Signature{0x89, 'H', 'D', 'F', '\r', '\n', 0x1A, '\n'};

void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    // Opening for writing truncates, so no tail of a longer earlier input is left behind the new
    // bytes.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    Require(file != nullptr);
    Require(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
}

// HDF5 calls whose failure only makes the built file different: their results are not needed.
class TBuilder {
public:
    // Every pick draws from this one provider in call order, so adding, removing or moving a draw
    // changes the file that a saved input builds.
    explicit TBuilder(FuzzedDataProvider& input) : in_(input) {}

    void Build(const std::string& path) {
        const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
        H5Pset_libver_bounds(access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        H5Pset_file_locking(access, false, true);
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
        H5Pclose(access);
        if (file < 0)
            return;
        if (in_.ConsumeIntegralInRange(0, 7) != 0)
            Text(file, "format", in_.ConsumeBool() ? "VESK recording" : "VESK");
        const auto version = in_.ConsumeIntegralInRange<std::int64_t>(-1, 5);
        Integer(file, "format_version", version);
        const int runs = in_.ConsumeIntegralInRange(0, 3);
        for (int run = 1; run <= runs; ++run)
            Run(file, "run_000" + std::to_string(run),
                version >= RecordingLayout::FormatVersionFixedTexts);
        H5Fclose(file);
    }

private:
    void Text(hid_t object, const char* name, const std::string& value) {
        const hid_t type = H5Tcopy(H5T_C_S1);
        // One byte more than the text for its terminator, which also keeps the size above zero for
        // an empty text, a size HDF5 would refuse.
        H5Tset_size(type, value.size() + 1);
        const hid_t space = H5Screate(H5S_SCALAR);
        const hid_t attribute = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(attribute, type, value.c_str());
        H5Aclose(attribute);
        H5Sclose(space);
        H5Tclose(type);
    }

    template <class T> void Value(hid_t object, const char* name, hid_t type, T value) {
        // One element makes a plain scalar; 0, 2 or 3 make a list of that length, so readers also
        // meet attributes with no value or too many. The array below holds three copies to cover
        // the longest list.
        const hsize_t count = in_.ConsumeIntegralInRange<hsize_t>(0, 3);
        const hid_t space =
            count == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr);
        const hid_t attribute = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
        const std::array<T, 3> values{value, value, value};
        // The file type doubles as the memory type here, so a caller must pass the native type
        // that matches T.
        H5Awrite(attribute, type, values.data());
        H5Aclose(attribute);
        H5Sclose(space);
    }

    void Integer(hid_t object, const char* name, std::int64_t value) {
        Value(object, name, H5T_NATIVE_INT64, value);
    }

    // An attribute that is missing, a text, an integer, or a number of the fuzzer's choice.
    void AnyAttribute(hid_t object, const char* name, double good) {
        switch (in_.ConsumeIntegralInRange(0, 5)) {
        case 0:
            return;
        case 1:
            Text(object, name, in_.ConsumeRandomLengthString(40));
            return;
        case 2:
            Integer(object, name, in_.ConsumeIntegral<std::int64_t>());
            return;
        case 3:
            Value(object, name, H5T_NATIVE_DOUBLE, in_.ConsumeFloatingPoint<double>());
            return;
        default:
            // Two picks in six end here with the expected number, though Value may still store it
            // as an empty or longer list.
            Value(object, name, H5T_NATIVE_DOUBLE, good);
        }
    }

    // The caller closes the id it gets, so predefined types are copied too: HDF5 does not let
    // those be closed. Three of the nine picks give unsigned 16-bit values.
    hid_t PickType() {
        switch (in_.ConsumeIntegralInRange(0, 8)) {
        case 0:
            return H5Tcopy(H5T_STD_I16LE);
        case 1:
            return H5Tcopy(H5T_STD_U8LE);
        case 2:
            return H5Tcopy(H5T_IEEE_F32LE);
        case 3:
            return H5Tcopy(H5T_STD_I64LE);
        case 4: {
            const hid_t text = H5Tcopy(H5T_C_S1);
            H5Tset_size(text, in_.ConsumeIntegralInRange<std::size_t>(1, 300));
            return text;
        }
        case 5: {
            const THid events = EventFileType();
            // A copy gives the caller an id of its own to close, apart from the one that events
            // holds.
            return H5Tcopy(events.Get());
        }
        default:
            return H5Tcopy(H5T_STD_U16LE);
        }
    }

    // A dataset of picked rank, extent, chunks and type, and some of its chunks written with the
    // fuzzer's bytes; `row` is the usual shape after the first dimension.
    hid_t Dataset(hid_t group, const char* name, std::vector<hsize_t> row) {
        // One time in six the rank changes. The leading sizes stay and new ones are 2, so {16} can
        // become {16, 2, 2}, or nothing at all, which leaves a dataset with rows only.
        if (in_.ConsumeIntegralInRange(0, 5) == 0)
            row.resize(in_.ConsumeIntegralInRange<std::size_t>(0, 3), 2);
        for (hsize_t& size : row)
            if (in_.ConsumeIntegralInRange(0, 7) == 0)
                size = in_.PickValueInArray<hsize_t>({0, 1, 2, 15, 17, 4096});
        // The huge extents cost little, since a chunked dataset stores only the chunks that are
        // written. They test readers that would trust the extent when sizing a buffer.
        const hsize_t rows = in_.PickValueInArray<hsize_t>(
            {0, 1, 3, 255, 256, 257, 8192, 9000, 1u << 20, hsize_t{1} << 40, 4'000'000'000});
        std::vector<hsize_t> dims{rows};
        dims.insert(dims.end(), row.begin(), row.end());
        const bool scalar = in_.ConsumeIntegralInRange(0, 15) == 0;
        const hsize_t chunkRows = in_.PickValueInArray<hsize_t>({1, 4, 64, 256, 8192});
        // A contiguous dataset needs storage for its whole extent, so it is limited to the small
        // row counts.
        const bool contiguous = rows <= 9000 && in_.ConsumeIntegralInRange(0, 3) == 0;
        std::vector<hsize_t> maximum = dims;
        // HDF5 allows a dimension to grow only in a chunked dataset, so the limit is lifted just
        // for those.
        if (!contiguous)
            maximum[0] = H5S_UNLIMITED;
        const hid_t space =
            scalar ? H5Screate(H5S_SCALAR)
                   : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), maximum.data());
        const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
        std::vector<hsize_t> chunk = dims;
        // A chunk spans whole rows and differs from the extent only in its first size. If a row
        // size is 0 the chunk is invalid, creation fails and the caller gets a negative id.
        chunk[0] = chunkRows;
        if (!contiguous && !scalar)
            H5Pset_chunk(create, static_cast<int>(chunk.size()), chunk.data());
        const hid_t type = PickType();
        const hid_t dataset =
            H5Dcreate2(group, name, type, space, H5P_DEFAULT, create, H5P_DEFAULT);
        if (dataset >= 0 && !scalar)
            Fill(dataset, type, dims, contiguous ? rows : chunkRows, contiguous);
        H5Tclose(type);
        H5Pclose(create);
        H5Sclose(space);
        return dataset;
    }

    // Chunks from the first, or all of a small contiguous dataset, from the fuzzer's bytes.
    void Fill(hid_t dataset, hid_t type, const std::vector<hsize_t>& dims, hsize_t chunkRows,
              bool contiguous) {
        std::size_t rowBytes = H5Tget_size(type);
        for (std::size_t n = 1; n < dims.size(); ++n)
            rowBytes *= dims[n];
        const std::size_t bytes = rowBytes * chunkRows;
        // At most 1 MiB is written at a time. A usual chunk of 8192 rows of 16 two-byte codes is
        // 262144 bytes and passes, while wide rows or long text types can leave the dataset
        // without written values.
        if (bytes == 0 || bytes > (1u << 20))
            return;
        const int chunks = contiguous ? 1 : in_.ConsumeIntegralInRange(0, 3);
        std::vector<std::uint8_t> values(bytes);
        for (int index = 0; index < chunks; ++index) {
            // Up to 64 bytes are repeated across the buffer, so a short input can fill a large
            // chunk. With none, a fixed pattern of steps of 7 is used, so the values are not all
            // alike.
            const auto given =
                in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, 64));
            for (std::size_t at = 0; at < values.size(); ++at)
                values[at] =
                    given.empty() ? static_cast<std::uint8_t>(at * 7) : given[at % given.size()];
            // Variable-length types are none of the picked ones, so raw bytes are values here.
            if (contiguous) {
                // For a contiguous dataset the caller passes all its rows as chunkRows, so the
                // buffer covers exactly the whole extent.
                H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
            } else {
                std::vector<hsize_t> offset(dims.size(), 0);
                // The extra 0 or 1 leaves gaps and repeats: index 0 may write chunk 1, and index 1
                // may then write it again, leaving chunk 0 unwritten.
                offset[0] = (index + in_.ConsumeIntegralInRange(0, 1)) * chunkRows;
                // HDF5 1.10 crashes on a direct write outside the extent.
                if (offset[0] >= dims[0])
                    break;
                // The buffer is always a full chunk, even if the extent ends inside it, as with 3
                // rows in chunks of 256. The 0 before the offset says that no filter was skipped.
                H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, offset.data(), bytes, values.data());
            }
        }
    }

    // From format_version 4 on the clock, events and summaries are in the run's aux group, or
    // now and then in the run's group, where that version has none.
    void Run(hid_t file, const std::string& name, bool aux) {
        const hid_t group = H5Gcreate2(file, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        if (group < 0)
            return;
        if (in_.ConsumeIntegralInRange(0, 5) != 0)
            Text(group, "start_time",
                 in_.ConsumeBool() ? "2024-05-01T09:05:03.020000+02:00"
                                   : in_.ConsumeRandomLengthString(40));
        Integer(group, "start_time_unix_ns", in_.ConsumeIntegral<std::int64_t>());
        AnyAttribute(group, "scan_rate_hz", in_.PickValueInArray<double>({1, 200, 1000, 1e9}));
        AnyAttribute(group, "device_index", 0);
        const hid_t codes = Dataset(group, "codes", {16});
        AnyAttribute(codes, "conversion", RecordingLayout::Conversion);
        AnyAttribute(codes, "offset", RecordingLayout::Offset);
        AnyAttribute(codes, "resolution", 0.001);
        H5Dclose(codes);
        const hid_t side = aux && in_.ConsumeIntegralInRange(0, 7) != 0
                               ? H5Gcreate2(group, RecordingLayout::AuxGroup, H5P_DEFAULT,
                                            H5P_DEFAULT, H5P_DEFAULT)
                               : H5Gopen2(group, ".", H5P_DEFAULT);
        if (in_.ConsumeBool())
            H5Dclose(Dataset(side, "clock", {2}));
        if (in_.ConsumeBool())
            H5Dclose(Dataset(side, "events", {}));
        if (in_.ConsumeBool()) {
            for (const std::uint64_t blockScans : RecordingLayout::SummaryBlockScans) {
                const std::string summary = RecordingLayout::SummaryName(blockScans);
                const hid_t level = Dataset(side, summary.c_str(), {2, 16});
                AnyAttribute(level, "block_scans", static_cast<double>(blockScans));
                H5Dclose(level);
            }
        }
        H5Gclose(side);
        H5Gclose(group);
    }

    FuzzedDataProvider& in_;
};

// The codes of a run read as the converter reads them, into table rows.
void ReadAsTheConverter(TRecordingReader& reader, std::size_t run) {
    const TRunInfo& info = reader.Runs()[run];
    // The table rows take the rate as a whole number, so a run with a fractional rate, or one
    // beyond 32 signed bits, is not turned into rows here.
    const bool whole = info.ScanRateHz >= 1 && info.ScanRateHz <= 2147483647.0 &&
                       info.ScanRateHz == std::floor(info.ScanRateHz);
    if (!whole)
        return;
    TTidyRows tidy(static_cast<std::int64_t>(info.ScanRateHz),
                   TIsoClock{info.StartTimeUnixNs, UtcOffsetOf(info.StartTime).value_or(0)});
    std::vector<std::uint16_t> codes(8192 * RecordingLayout::Channels);
    PendingRows rows;
    for (std::uint64_t first = 0; first < info.Scans; first += 8192) {
        // The minimum is taken in 64 bits before narrowing. A run of 9000 scans is read as 8192
        // and then 808.
        const auto scans =
            static_cast<std::size_t>(std::min<std::uint64_t>(8192, info.Scans - first));
        const std::span<std::uint16_t> block(codes.data(), scans * RecordingLayout::Channels);
        reader.ReadCodes(run, first, block);
        tidy.Append(block, rows);
        // Emptied after each block, so the rows of one block at most are held however long the run
        // is.
        rows.Clear();
    }
}

void Draw(TRecordingReader& reader, std::size_t run, const TSummarySource* summaries) {
    const std::uint64_t scans = reader.Runs()[run].Scans;
    // Shared by all the draws below, so later ones also run with whatever the earlier ones kept.
    TKeptBlocks kept;
    std::uint64_t visited = 0;
    const auto visit = [&](std::uint64_t from, std::uint64_t count, const TSummaryBlock&) {
        // The order matters: from < scans makes the subtraction valid, and comparing count with
        // the remainder avoids a sum that could wrap. In a run without scans, no visit at all can
        // pass.
        Require(count > 0 && from < scans && count <= scans - from);
        ++visited;
    };
    for (const int columns : {900, 4, 1})
        ReadSpan(reader, run, summaries, &kept, 0, scans, columns, visit);
    ReadSpan(reader, run, summaries, &kept, scans / 2, scans, 900, visit);
}

void ReadRun(TRecordingReader& reader, const std::string& path, std::size_t run,
             std::uintmax_t fileBytes) {
    const TRunInfo& info = reader.Runs()[run];
    // The reader's constructor has accepted the file by now, so these are promises it must already
    // have kept, whatever the attributes held.
    Require(std::isfinite(info.ScanRateHz) && info.ScanRateHz >= 1);
    Require(std::isfinite(info.Conversion) && info.Conversion != 0);
    // Every scan read is one the file holds, 32 bytes each, with room to spare.
    Require(info.Scans <= fileBytes);
    ReadAsTheConverter(reader, run);
    // The results of this call and the next are dropped; what is tested is that they return or
    // throw one of the expected exceptions.
    reader.ReadEvents(run);
    reader.ReadClock(run);
    if (info.HasSummaries) {
        const TFileSummaries file(reader, run);
        Draw(reader, run, &file);
    }
    // The same draws are repeated with summaries computed from the codes, so runs without stored
    // summaries are drawn as well. The computation must finish first, as Draw reads what it has
    // put into computed.
    TSharedSummaries computed;
    TSummaryComputation computation(path, info.Name, info.Scans, computed, false);
    while (!computation.Finished())
        computation.Step();
    Draw(reader, run, &computed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QuietHdf5();
    const std::string& path = ScratchPath();
    if (size >= Signature.size() && std::memcmp(data, Signature.data(), Signature.size()) == 0) {
        WriteBytes(path, data, size);
    } else {
        FuzzedDataProvider input(data, size);
        TBuilder(input).Build(path);
    }
    std::unique_ptr<TRecordingReader> reader;
    try {
        // As the program reads a file from elsewhere: HDF5 in the reader process, whose crash or
        // hang is one ERecordingError here.
        reader = std::make_unique<TRecordingReader>(path, "fuzz.h5", TReaderPlace::Contained);
    } catch (const ERecordingError&) {
        return 0;
    }
    const std::uintmax_t fileBytes = std::filesystem::file_size(path);
    for (std::size_t run = 0; run < reader->Runs().size(); ++run) {
        try {
            ReadRun(*reader, path, run, fileBytes);
        } catch (const Exception&) {
            // A read that HDF5 refused: the one line a user would see.
        }
    }
    return 0;
}
