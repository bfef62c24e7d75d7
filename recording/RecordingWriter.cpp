#include "RecordingWriter.h"

#include "AppendCheck.h"
#include "RecordingCheck.h"
#include "RecordingReader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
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
constexpr std::uint64_t ClockChunkRows = 1024;
constexpr std::uint64_t EventChunkRows = 64;
// Rows of the calculated channels a chunk holds: 64 KiB a channel.
constexpr std::uint64_t CalcChunkRows = 8192;
// HDF5's metadata cache for a writer without SWMR.
constexpr std::size_t MetadataCacheBytes = 256 << 10;
// Summary rows a chunk holds (4 KiB and 1 KiB): a flush writes its partial chunk whole.
constexpr std::array<std::uint64_t, 2> SummaryChunkRows{64, 16};

#if defined(__SSE2__)
// Loads without an alignment demand, since the pointers are only sure to be aligned for 16-bit
// codes.
__m128i Lanes(const std::uint16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

void StoreLanes(std::uint16_t* at, __m128i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}

// A block's minima and maxima in four registers while scans are folded in.
class TFoldLanes {
public:
    // Starts from the block's present extremes, so a block can be filled over several calls.
    explicit TFoldLanes(const TSummaryBlock& block)
        : lowA_(Lanes(block.Min.data())), lowB_(Lanes(block.Min.data() + 8)),
          highA_(Lanes(block.Max.data())), highB_(Lanes(block.Max.data() + 8)) {}
    // A scan's channels 0 to 7 and 8 to 15. Unsigned minimum and maximum from the saturating
    // difference, which SSE2 has.
    void Take(__m128i a, __m128i b) {
        // With a low of 5, a code of 3 gives the difference 2 and the low 3, while a code of 9
        // saturates to 0 and leaves 5. For the high the difference is added: 5 and 9 give 5 + 4 =
        // 9. SSE2's own 16-bit minimum and maximum are signed and would misplace codes from 32768
        // up.
        lowA_ = _mm_sub_epi16(lowA_, _mm_subs_epu16(lowA_, a));
        lowB_ = _mm_sub_epi16(lowB_, _mm_subs_epu16(lowB_, b));
        highA_ = _mm_add_epi16(highA_, _mm_subs_epu16(a, highA_));
        highB_ = _mm_add_epi16(highB_, _mm_subs_epu16(b, highB_));
    }
    // The registers are a copy: the block has the folded scans only once this has run.
    void StoreInto(TSummaryBlock& block) const {
        StoreLanes(block.Min.data(), lowA_);
        StoreLanes(block.Min.data() + 8, lowB_);
        StoreLanes(block.Max.data(), highA_);
        StoreLanes(block.Max.data() + 8, highB_);
    }

private:
    __m128i lowA_, lowB_, highA_, highB_;
};
#endif

// Picks `scans` raw scans into codes, and folds them into `block` in the same pass when there is
// one. Channel n is word 2n + 1: the upper half of the scan's 32-bit word n.
void PickCodes(const std::byte* in, std::uint16_t* out, std::size_t scans, TSummaryBlock* block) {
#if defined(__SSE2__)
    // Without a block the registers start from an empty one and are never used; the null tests
    // below keep both the fold and the store out.
    TFoldLanes fold(block != nullptr ? *block : TSummaryBlock::Empty());
    for (std::size_t scan = 0; scan < scans; ++scan) {
        // Each load holds the words of four channels. The shift must be arithmetic: the word
        // 0x9234ABCD becomes 0xFFFF9234, which the signed pack keeps as 0x9234. A logical shift
        // would give 0x00009234, which is above 32767, and the pack would clamp it to 0x7FFF.
        const auto* words = reinterpret_cast<const __m128i*>(in);
        // The shifted halves are in the signed 16-bit range, so packing keeps their bits.
        const __m128i a = _mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128(words), 16),
                                          _mm_srai_epi32(_mm_loadu_si128(words + 1), 16));
        const __m128i b = _mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128(words + 2), 16),
                                          _mm_srai_epi32(_mm_loadu_si128(words + 3), 16));
        StoreLanes(out, a);
        StoreLanes(out + 8, b);
        if (block != nullptr)
            fold.Take(a, b);
        in += RecordingLayout::ScanBytes;
        out += Channels;
    }
    if (block != nullptr)
        fold.StoreInto(*block);
#else
    for (std::size_t scan = 0; scan < scans; ++scan) {
        // Channel 3, for example, is bytes 14 and 15 of the scan, the upper half of a
        // little-endian word.
        for (std::size_t n = 0; n < Channels; ++n)
            std::memcpy(out + n, in + 4 * n + 2, 2);
        if (block != nullptr)
            block->Fold(out);
        in += RecordingLayout::ScanBytes;
        out += Channels;
    }
#endif
}

// Folds `scans` scans of codes into the block.
void FoldCodes(TSummaryBlock& block, const std::uint16_t* codes, std::size_t scans) {
#if defined(__SSE2__)
    // Takes rows of all sixteen channels only; AppendCodes folds narrower rows itself, column by
    // column.
    TFoldLanes fold(block);
    for (std::size_t scan = 0; scan < scans; ++scan, codes += Channels)
        fold.Take(Lanes(codes), Lanes(codes + 8));
    fold.StoreInto(block);
#else
    for (std::size_t scan = 0; scan < scans; ++scan)
        block.Fold(codes + scan * Channels);
#endif
}

// Creates a dataset of zero rows that can grow along its first dimension, which HDF5 allows for
// chunked datasets only. An empty rowShape gives a one-dimensional dataset, as the event columns
// use.
THid ChunkedDataset(hid_t group, const char* name, hid_t type, std::vector<hsize_t> rowShape,
                    hsize_t chunkRows) {
    std::vector<hsize_t> dims{0};
    dims.insert(dims.end(), rowShape.begin(), rowShape.end());
    const THid space = Dataspace(dims, true);
    // The same vector now serves as the chunk's shape: chunkRows rows of full width.
    dims[0] = chunkRows;
    const THid create(H5Pcreate(H5P_DATASET_CREATE), "creating dataset properties");
    Check(H5Pset_chunk(create.Get(), static_cast<int>(dims.size()), dims.data()),
          "choosing the chunks");
    return THid(H5Dcreate2(group, name, type, space.Get(), H5P_DEFAULT, create.Get(), H5P_DEFAULT),
                std::string("creating dataset ") + name);
}

// Changes the first dimension only, and shrinks as well as grows: WriteRowsAt uses it to take back
// rows whose write failed.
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
    // Nothing pending means no HDF5 call at all; `data` may then be the null pointer of an empty
    // vector.
    if (rows == 0)
        return;
    try {
        SetExtentRows(dataset, firstRow + rows);
        WriteRows(dataset, memoryType, firstRow, rows, data);
    } catch (const EHdf5Error&) {
        // A failure to shrink is swallowed here so that the `throw;` below passes on the first
        // error, which tells why the write failed.
        try {
            SetExtentRows(dataset, keepRows);
        } catch (const EHdf5Error&) {
            // HDF5 could not go on; the file keeps what its last flush made visible.
        }
        throw;
    }
}

// The columns' names, in the codes' channel_names and on the channel scale: V0 to V15 unless a
// setup names them.
std::vector<std::string> ColumnNames(std::span<const ChannelColumn> channels) {
    std::vector<std::string> names;
    if (channels.empty()) {
        for (std::size_t n = 0; n < Channels; ++n)
            names.push_back("V" + std::to_string(n));
        return names;
    }
    // A described channel without a name is called after its device channel, not its column:
    // channels 2 and 5 become V2 and V5, not V0 and V1.
    for (const ChannelColumn& channel : channels)
        names.push_back(channel.Name.empty() ? "V" + std::to_string(channel.Channel)
                                             : channel.Name);
    return names;
}

// The device channel of each column: all sixteen, or the described ones, distinct and ascending.
std::vector<std::int32_t> ColumnChannels(std::span<const ChannelColumn> channels) {
    std::vector<std::int32_t> numbers;
    if (channels.empty()) {
        for (std::size_t n = 0; n < Channels; ++n)
            numbers.push_back(static_cast<std::int32_t>(n));
        return numbers;
    }
    for (const ChannelColumn& channel : channels) {
        // Comparing with the last number accepted refuses duplicates and disorder at once: 0, 3, 3
        // fails at the second 3. The order matters beyond this class, since sixteen columns are
        // taken to be channels 0 to 15 in place, both here and in TRecordingReader.
        if (channel.Channel < 0 || channel.Channel >= static_cast<std::int32_t>(Channels) ||
            (!numbers.empty() && channel.Channel <= numbers.back()))
            throw std::invalid_argument("a recording's columns are distinct channels in order");
        numbers.push_back(channel.Channel);
    }
    return numbers;
}

// A dimension netCDF readers show without values: a scale whose name tells them so, never
// written, so that it takes no room.
THid DimensionOnly(hid_t group, const char* name, hsize_t length, bool unlimited,
                   std::span<const hid_t> along, unsigned axis) {
    const std::array<hsize_t, 1> dims{length};
    const THid space = Dataspace(dims, unlimited);
    const THid create(H5Pcreate(H5P_DATASET_CREATE), "creating dataset properties");
    if (unlimited) {
        const std::array<hsize_t, 1> chunk{1};
        Check(H5Pset_chunk(create.Get(), 1, chunk.data()), "choosing the chunks");
    }
    THid dataset(H5Dcreate2(group, name, H5T_IEEE_F32LE, space.Get(), H5P_DEFAULT, create.Get(),
                            H5P_DEFAULT),
                 std::string("creating dimension ") + name);
    // The text netCDF writes, with the length right-aligned in ten places.
    const std::string count = std::to_string(length);
    const std::string label = "This is a netCDF dimension but not a netCDF variable." +
                              std::string(10 - std::min<std::size_t>(10, count.size()), ' ') +
                              count;
    MakeScale(dataset.Get(), label.c_str());
    for (const hid_t user : along)
        AttachScale(user, dataset.Get(), axis);
    return dataset;
}

// netCDF's character: a text of one byte; a fixed-length text is an array of them.
THid CharacterType() {
    // H5T_C_S1 is one of HDF5's predefined types, which cannot be modified, so the size and
    // padding are set on a copy.
    THid type(H5Tcopy(H5T_C_S1), "creating a character type");
    Check(H5Tset_size(type.Get(), 1), "sizing a character type");
    Check(H5Tset_strpad(type.Get(), H5T_STR_NULLTERM), "padding a character type");
    return type;
}

// A dimension whose values are texts, such as the channels' names: the scale to attach, and the
// dataset that holds the texts, where attributes about them go (the scale itself for texts of
// variable length).
struct TLabels {
    THid Scale;
    THid Texts;
    hid_t Described() const { return Texts.Valid() ? Texts.Get() : Scale.Get(); }
};

TLabels Labels(hid_t group, const char* name, std::span<const std::string> labels,
               TTextStorage storage) {
    const std::array<hsize_t, 1> count{labels.size()};
    TLabels made;
    if (storage == TTextStorage::Variable) {
        std::vector<const char*> pointers;
        for (const auto& label : labels)
            pointers.push_back(label.c_str());
        const THid type = TextType();
        const THid space = Dataspace(count);
        made.Scale = THid(
            H5Dcreate2(group, name, type.Get(), space.Get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
            std::string("creating dataset ") + name);
        Check(
            H5Dwrite(made.Scale.Get(), type.Get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, pointers.data()),
            std::string("writing dataset ") + name);
        MakeScale(made.Scale.Get(), name);
        return made;
    }
    // As netCDF keeps a variable of characters named as its first dimension: the dimension
    // without values, the characters beside it under netCDF's name for them.
    std::size_t bytes = 1;
    for (const auto& label : labels)
        bytes = std::max(bytes, label.size());
    std::vector<char> text(labels.size() * bytes, '\0');
    for (std::size_t n = 0; n < labels.size(); ++n)
        std::copy(labels[n].begin(), labels[n].end(), text.begin() + n * bytes);
    const std::array<hsize_t, 2> dims{labels.size(), bytes};
    const THid space = Dataspace(dims);
    const THid character = CharacterType();
    const std::string texts = std::string("_nc4_non_coord_") + name;
    made.Texts = THid(H5Dcreate2(group, texts.c_str(), character.Get(), space.Get(), H5P_DEFAULT,
                                 H5P_DEFAULT, H5P_DEFAULT),
                      std::string("creating dataset ") + name);
    Check(H5Dwrite(made.Texts.Get(), character.Get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()),
          std::string("writing dataset ") + name);
    const hid_t along[] = {made.Texts.Get()};
    made.Scale = DimensionOnly(group, name, labels.size(), false, along, 0);
    DimensionOnly(group, (std::string(name) + "_bytes").c_str(), bytes, false, along, 1);
    WriteAttribute(made.Texts.Get(), "_Encoding", "utf-8", storage);
    return made;
}

// A float64 value per column as a variable along `channel`, so that netCDF readers broadcast it
// over the codes.
void ChannelVariable(hid_t group, const char* name, std::span<const double> values, hid_t channel,
                     std::string_view description, TTextStorage storage) {
    const std::array<hsize_t, 1> dims{values.size()};
    const THid space = Dataspace(dims);
    const THid dataset(
        H5Dcreate2(group, name, H5T_IEEE_F64LE, space.Get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
        std::string("creating dataset ") + name);
    Check(H5Dwrite(dataset.Get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
          std::string("writing dataset ") + name);
    WriteAttribute(dataset.Get(), "description", description, storage);
    AttachScale(dataset.Get(), channel, 0);
}

} // namespace

struct TRecordingWriter::TOpenFile {
    TOpenFile(const std::string& path, const std::string& displayName, bool guarded)
        : Claim(path, displayName, guarded) {}

    TWriterClaim Claim;
    THid File;
    // The device groups of this opening: the run number of each device's first group, the
    // groups each device has begun, and whether SWMR writing has started (no group may follow).
    std::int64_t DeviceRunBase = 0;
    std::map<std::int64_t, std::int64_t> DeviceGroups;
    std::int64_t DeviceGroupsBegun = 0;
    bool SwmrStarted = false;
    // Writers not closed yet: the last to close closes the file.
    int Writers = 1;
};

TRecordingWriter::TRecordingWriter(const std::string& path, const std::string& displayName,
                                   TRecordingOptions options)
    : displayName_(displayName), options_(options),
      open_(std::make_shared<TOpenFile>(path, displayName, options.Guarded)) {
    QuietHdf5();
    struct stat status {};
    // A new file is made through the descriptor claimed, so that HDF5 empties the very file that
    // was checked; an existing one is checked against that descriptor at each step.
    if (::fstat(open_->Claim.Fd(), &status) != 0 || status.st_size == 0)
        CreateNew(options.Guarded ? "/proc/self/fd/" + std::to_string(open_->Claim.Fd()) : path);
    else
        OpenExisting(path);
    try {
        if (!options_.Swmr)
            KeepMetadataCacheSmall();
    } catch (const EHdf5Error& error) {
        throw ERecordingError(ERecordingError::TReason::CannotOpen,
                              "Unable to create/open log file \"" + displayName_ +
                                  "\": " + error.Reason());
    }
}

TRecordingWriter::TRecordingWriter(TSameFile, const TRecordingWriter& sameFile)
    : displayName_(sameFile.displayName_), options_(sameFile.options_), texts_(sameFile.texts_),
      open_(sameFile.open_) {
    if (sameFile.closed_ || !open_->File.Valid())
        throw std::logic_error("TRecordingWriter: the file is closed");
    ++open_->Writers;
}

int TRecordingWriter::Fd() const {
    return open_->Claim.Fd();
}

// A writer of run after run touches each run's objects only while it writes that run, and
// HDF5's cache of 2 MiB and more then costs more to keep than it saves: 256 KiB takes an eighth
// off the time of a conversion of thousands of short runs.
void TRecordingWriter::KeepMetadataCacheSmall() {
    H5AC_cache_config_t config{};
    config.version = H5AC__CURR_CACHE_CONFIG_VERSION;
    Check(H5Fget_mdc_config(open_->File.Get(), &config), "reading the metadata cache's settings");
    config.set_initial_size = true;
    config.initial_size = MetadataCacheBytes;
    config.min_size = MetadataCacheBytes;
    config.max_size = MetadataCacheBytes;
    config.incr_mode = H5C_incr__off;
    config.flash_incr_mode = H5C_flash_incr__off;
    config.decr_mode = H5C_decr__off;
    Check(H5Fset_mdc_config(open_->File.Get(), &config), "sizing the metadata cache");
}

// An exception leaving a destructor would end the program, so a failure is dropped here. A caller
// who needs to know whether the last data reached the file must call Close first.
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
        open_->File = THid(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.Get()),
                           "creating the file");
        texts_ = options_.OldLayout ? TTextStorage::Variable : TTextStorage::Fixed;
        WriteAttribute(open_->File.Get(), "format", RecordingLayout::Format, texts_);
        WriteAttribute(open_->File.Get(), "format_version",
                       options_.OldLayout ? RecordingLayout::FormatVersionVariableTexts
                                          : RecordingLayout::FormatVersion);
        WriteAttribute(open_->File.Get(), "software", std::string("VESK ") + VESK_VERSION, texts_);
        // A recording from its first moment, should the writer stop before its first flush.
        Check(H5Fflush(open_->File.Get(), H5F_SCOPE_LOCAL), "flushing");
    } catch (const EHdf5Error& error) {
        throw ERecordingError(ERecordingError::TReason::CannotOpen,
                              "Unable to create/open log file \"" + displayName_ +
                                  "\": " + error.Reason());
    }
}

namespace {

ERecordingError Changed(const std::string& quoted) {
    return ERecordingError(ERecordingError::TReason::Unreadable,
                           quoted + " changed while it was checked; nothing was written to it.");
}

} // namespace

void TRecordingWriter::OpenExisting(const std::string& path) {
    using TReason = ERecordingError::TReason;
    const std::string quoted = "The log file \"" + displayName_ + "\"";
    const TSuperblock superblock = ReadSuperblock(open_->Claim.Fd());
    // Recordings are written in the latest format, whose superblock is of version 2 or more.
    if (!superblock.Found || superblock.Version < 2)
        throw ERecordingError(TReason::NotARecording,
                              quoted + " is not a VESK recording; nothing was written to it.");
    // HDF5 parses the file first where a crash or a hang cannot reach the run; from then on
    // only this writer's own changes may change it (a repair, a lengthening).
    TFileIdentity checked = IdentityOf(open_->Claim.Fd());
    const TAppendCheck check = CheckForAppend(path, displayName_, quoted);
    if (check.Identity != checked)
        throw Changed(quoted);
    // A run added to a file keeps to its layout, so that the file's version stays true.
    texts_ = check.FormatVersion >= RecordingLayout::FormatVersionFixedTexts
                 ? TTextStorage::Fixed
                 : TTextStorage::Variable;
    const auto unchanged = [&] {
        if (IdentityOf(open_->Claim.Fd()) != checked)
            throw Changed(quoted);
    };
    // A close that failed for want of room left the allocation mark beyond the end; the space
    // between held nothing that the last flush made visible.
    unchanged();
    const bool lengthened = LengthenToAllocation(open_->Claim.Fd(), superblock);
    checked = IdentityOf(open_->Claim.Fd());
    if (!lengthened)
        throw ERecordingError(TReason::CannotOpen, quoted + " cannot be lengthened to its "
                                                            "allocated size.");
    // Our claim is held, so the writer that marked it open has stopped.
    if (superblock.MarkedOpen) {
        unchanged();
        try {
            RepairLeftOpen(path);
            checked = IdentityOf(open_->Claim.Fd());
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
    // What is opened must be what was checked: a write since, or another file put in its place,
    // is refused.
    unchanged();
    try {
        const THid access = FileAccess(false);
        open_->File = THid(H5Fopen(path.c_str(), H5F_ACC_RDWR, access.Get()), "opening the file");
        void* handle = nullptr;
        Check(H5Fget_vfd_handle(open_->File.Get(), H5P_DEFAULT, &handle),
              "asking for the file's descriptor");
        if (!IdentityOf(*static_cast<int*>(handle)).SameFile(checked)) {
            open_->File.Reset();
            throw Changed(quoted);
        }
    } catch (const EHdf5Error& error) {
        if (error.FileLocked())
            throw ERecordingError(TReason::InUse, quoted + " is in use by another program.");
        throw ERecordingError(TReason::Unreadable,
                              quoted + " cannot be read as a recording: " + error.Message());
    }
}

void TRecordingWriter::CloseRunObjects() {
    runGroup_.Close("closing the run");
    for (auto& summary : summaries_)
        summary.Rows.Close("closing a summary");
    if (codes_)
        codes_->Close("closing the scans");
    if (times_)
        times_->Close("closing the times");
    clock_.Close("closing the clock");
    events_.Close("closing the events");
    eventScans_.Close("closing the events");
    eventTimes_.Close("closing the events");
    eventTexts_.Close("closing the events");
    calculated_.Close("closing the calculated channels");
    textByteType_.Close("closing the event type");
    eventType_.Close("closing the event type");
}

std::int64_t TRecordingWriter::NextRunNumber() const {
    std::int64_t last = 0;
    const auto visit = [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
        auto& highest = *static_cast<std::int64_t*>(data);
        highest = std::max(highest, RecordingLayout::RunNumber(name));
        return 0;
    };
    Check(H5Literate(open_->File.Get(), H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, visit, &last),
          "listing the runs");
    return last + 1;
}

void TRecordingWriter::BeginRun(const TRunDescription& run) {
    QuietHdf5();
    if (!runName_.empty() || closed_ || !open_->File.Valid() || (options_.Swmr && runsBegun_ > 0))
        throw std::logic_error("BeginRun: one run per writer, or after EndRun without SWMR");
    ++runsBegun_;
    channels_ = ColumnChannels(run.Channels);
    if (run.Device) {
        BeginDeviceRun(run);
        return;
    }
    std::string name;
    bool created = false;
    try {
        // netCDF readers take each run as a group of CF variables.
        if (!HasAttribute(open_->File.Get(), "Conventions"))
            WriteAttribute(open_->File.Get(), "Conventions", "CF-1.8", texts_);
        // Listed once: a writer of many runs knows the numbers of its own.
        if (nextRunNumber_ == 0)
            nextRunNumber_ = NextRunNumber();
        name = RecordingLayout::RunName(nextRunNumber_);
        created = true;
        BuildRun(open_->File.Get(), name, run);
        runGroup_.Close("closing the run");
        // Every object exists now; SWMR writing allows no new ones.
        if (options_.Swmr)
            Check(H5Fstart_swmr_write(open_->File.Get()), "starting SWMR writing");
    } catch (const EHdf5Error& error) {
        Unbuild(created ? name : std::string());
        Fail(error);
    }
    runName_ = name;
    ++nextRunNumber_;
}

void TRecordingWriter::BuildRun(hid_t parent, const std::string& name, const TRunDescription& run) {
    runGroup_ = THid(H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                     "creating the run");
    const hid_t group = runGroup_.Get();
    WriteAttribute(group, "start_time", IsoLocalTime(run.StartTimeUnixNs), texts_);
    WriteAttribute(group, "start_time_unix_ns", run.StartTimeUnixNs);
    WriteAttribute(group, "scan_rate_hz", run.ScanRateHz);
    if (run.DeviceIndex)
        WriteAttribute(group, "device_index", *run.DeviceIndex);
    if (run.DeviceProductId)
        WriteAttribute(group, "device_product_id", *run.DeviceProductId);
    if (!run.Source.empty())
        WriteAttribute(group, "source", run.Source, texts_);
    if (!run.StartDateOrigin.empty())
        WriteAttribute(group, "start_date_origin", run.StartDateOrigin, texts_);
    if (run.TriggerScan) {
        WriteAttribute(group, "trigger", run.Trigger, texts_);
        WriteAttribute(group, "trigger_scan", *run.TriggerScan);
        WriteAttribute(group, "pre_trigger_scans", run.PreTriggerScans.value_or(*run.TriggerScan));
        if (run.Continued)
            WriteAttribute(group, "continued", std::int64_t{1});
    }
    if (run.Device) {
        WriteAttribute(group, "device_position", run.Device->Position);
        WriteAttribute(group, "device_count", run.Device->Count);
        // Rewritten at each flush as the fits move: every attribute exists before SWMR writing.
        const TDeviceClock nominal{
            0, 0, 1e9 / run.ScanRateHz, 0, 1e9 / run.ScanRateHz, 1.0 / run.ScanRateHz, 0};
        deviceClock_ = nominal;
        WriteAttribute(group, "clock_pairs", nominal.Pairs);
        WriteAttribute(group, "clock_scan_zero_ns", nominal.ScanZeroNs);
        WriteAttribute(group, "clock_ns_per_scan", nominal.NsPerScan);
        WriteAttribute(group, "reference_clock_scan_zero_ns", nominal.ReferenceScanZeroNs);
        WriteAttribute(group, "reference_clock_ns_per_scan", nominal.ReferenceNsPerScan);
        WriteAttribute(group, "time_scale", nominal.TimeScale);
        WriteAttribute(group, "time_offset", nominal.TimeOffset);
    }
    if (texts_ == TTextStorage::Fixed) {
        const THid aux(
            H5Gcreate2(group, RecordingLayout::AuxGroup, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
            "creating the run");
        CreateDatasets(group, aux.Get(), run);
    } else {
        CreateDatasets(group, group, run);
    }
    DescribeChannels(run.Channels);
    WriteAttribute(codes_->Dataset(), "resolution",
                   run.Resolution.value_or(RecordingLayout::Conversion));
    if (Columns() < Channels && texts_ == TTextStorage::Variable)
        MarkSomeColumns();
}

// A device's group in the run's group: the device's first group in this opening of the file
// goes into the run the first device began here, its next (a triggered run's next segment) into
// the run after.
void TRecordingWriter::BeginDeviceRun(const TRunDescription& run) {
    TOpenFile& open = *open_;
    const TDeviceGroup& device = *run.Device;
    // Every device of the run has begun its group: only a device that began twice comes here.
    if (open.SwmrStarted)
        throw ERecordingError(ERecordingError::TReason::WriteFailed,
                              "Error writing log file \"" + displayName_ +
                                  "\": its run's devices have begun their groups already");
    std::string parentName, name;
    bool parentCreated = false;
    try {
        if (!HasAttribute(open.File.Get(), "Conventions"))
            WriteAttribute(open.File.Get(), "Conventions", "CF-1.8", texts_);
        if (open.DeviceRunBase == 0)
            open.DeviceRunBase = NextRunNumber();
        const std::int64_t number = device.RunNumber > 0
                                        ? device.RunNumber
                                        : open.DeviceRunBase + open.DeviceGroups[device.Position];
        parentName = RecordingLayout::RunName(number);
        const htri_t exists = H5Lexists(open.File.Get(), parentName.c_str(), H5P_DEFAULT);
        if (exists < 0)
            ThrowHdf5("looking for the run");
        THid parent;
        if (exists > 0) {
            parent =
                THid(H5Gopen2(open.File.Get(), parentName.c_str(), H5P_DEFAULT), "opening the run");
        } else {
            parent = THid(H5Gcreate2(open.File.Get(), parentName.c_str(), H5P_DEFAULT, H5P_DEFAULT,
                                     H5P_DEFAULT),
                          "creating the run");
            parentCreated = true;
            WriteAttribute(parent.Get(), "device_count", device.Count);
        }
        name = RecordingLayout::DeviceGroupName(device.Index);
        BuildRun(parent.Get(), name, run);
        parent.Close("closing the run");
        ++open.DeviceGroups[device.Position];
        ++open.DeviceGroupsBegun;
        // The last device's group of a run that takes no more: SWMR writing from here on.
        if (options_.Swmr && !run.TriggerScan && open.DeviceGroupsBegun == device.Count &&
            open.DeviceGroups.size() == static_cast<std::size_t>(device.Count)) {
            Check(H5Fstart_swmr_write(open.File.Get()), "starting SWMR writing");
            open.SwmrStarted = true;
        }
    } catch (const EHdf5Error& error) {
        runGroup_.Reset();
        Unbuild(name.empty() ? std::string() : parentName + "/" + name);
        if (parentCreated)
            H5Ldelete(open.File.Get(), parentName.c_str(), H5P_DEFAULT);
        Fail(error);
    }
    runName_ = parentName + "/" + name;
}

void TRecordingWriter::SetDeviceClock(const TDeviceClock& clock) {
    RequireRun();
    if (deviceClock_)
        deviceClock_ = clock;
}

void TRecordingWriter::WriteDeviceClock() {
    if (!deviceClock_ || !runGroup_.Valid())
        return;
    const hid_t group = runGroup_.Get();
    const TDeviceClock& clock = *deviceClock_;
    OverwriteAttribute(group, "clock_pairs", clock.Pairs);
    OverwriteAttribute(group, "clock_scan_zero_ns", clock.ScanZeroNs);
    OverwriteAttribute(group, "clock_ns_per_scan", clock.NsPerScan);
    OverwriteAttribute(group, "reference_clock_scan_zero_ns", clock.ReferenceScanZeroNs);
    OverwriteAttribute(group, "reference_clock_ns_per_scan", clock.ReferenceNsPerScan);
    OverwriteAttribute(group, "time_scale", clock.TimeScale);
    OverwriteAttribute(group, "time_offset", clock.TimeOffset);
    OverwriteAttribute(times_->Dataset(), "scale_factor", clock.TimeScale);
    OverwriteAttribute(times_->Dataset(), "add_offset", clock.TimeOffset);
}

void TRecordingWriter::EndRun() {
    RequireRun();
    if (options_.Swmr)
        throw std::logic_error("EndRun: only without SWMR");
    QuietHdf5();
    // No flush of the file: it costs the more, the more runs it holds, and Close flushes it.
    try {
        WriteHeld();
        CloseRunObjects();
    } catch (const EHdf5Error& error) {
        Fail(error);
    }
    summaries_.clear();
    codes_.reset();
    times_.reset();
    runName_.clear();
    flushedScans_ = 0;
    clockWritten_ = 0;
    eventsWritten_ = 0;
    calcColumns_ = 0;
    calcRows_.clear();
    calcWritten_ = 0;
}

// After a BeginRun that failed: no dataset stays open and no half-built run in the file.
void TRecordingWriter::Unbuild(const std::string& group) {
    runGroup_.Reset();
    summaries_.clear();
    codes_.reset();
    times_.reset();
    clock_.Reset();
    events_.Reset();
    eventType_.Reset();
    calculated_.Reset();
    calcColumns_ = 0;
    // Taken out of HDF5's cache; the file has it only if a flush had got that far.
    if (!group.empty())
        H5Ldelete(open_->File.Get(), group.c_str(), H5P_DEFAULT);
}

// The columns' names; for described channels per column also the device channel, the unit and
// quantity = code × channel_conversion + channel_offset, beside conversion and offset, which
// still give volts.
void TRecordingWriter::DescribeChannels(std::span<const ChannelColumn> channels) {
    const hid_t codes = codes_->Dataset();
    if (channels.empty()) {
        WriteAttribute(codes, "channel_names", ColumnNames(channels), texts_);
        return;
    }
    std::vector<std::int64_t> numbers;
    std::vector<std::string> units;
    std::vector<double> conversions, offsets;
    for (const ChannelColumn& channel : channels) {
        numbers.push_back(channel.Channel);
        units.push_back(channel.Name.empty() ? "V" : channel.Unit);
        const CodeScaling scaling = CodeScalingOf(channel);
        conversions.push_back(scaling.Conversion);
        offsets.push_back(scaling.Offset);
    }
    WriteAttribute(codes, "channel_names", ColumnNames(channels), texts_);
    WriteAttribute(codes, "channel_numbers", numbers);
    WriteAttribute(codes, "channel_units", units, texts_);
    WriteAttribute(codes, "channel_conversion", conversions);
    WriteAttribute(codes, "channel_offset", offsets);
}

void TRecordingWriter::MarkSomeColumns() {
    if (ReadIntegerAttribute(open_->File.Get(), "format_version") >=
        RecordingLayout::FormatVersionSomeColumns)
        return;
    const THid attribute(H5Aopen(open_->File.Get(), "format_version", H5P_DEFAULT),
                         "opening attribute format_version");
    const std::int64_t version = RecordingLayout::FormatVersionSomeColumns;
    Check(H5Awrite(attribute.Get(), H5T_NATIVE_INT64, &version),
          "writing attribute format_version");
}

// Writes a row as Columns() minima, then as many maxima, the layout that ReadSummary takes apart.
// With channels 1, 4 and 9 kept, Min[4] goes to row[1] and Max[4] to row[4]. A full row is copied
// whole, which needs TSummaryBlock to be its sixteen minima followed by its sixteen maxima with no
// padding.
void TRecordingWriter::StoreBlock(std::uint16_t* row, const TSummaryBlock& block) const {
    if (Columns() == Channels) {
        std::memcpy(row, &block, sizeof block);
        return;
    }
    for (std::size_t column = 0; column < Columns(); ++column) {
        const auto channel = static_cast<std::size_t>(channels_[column]);
        row[column] = block.Min[channel];
        row[Columns() + column] = block.Max[channel];
    }
}

// HDF5 stores whole chunks: a run of one scan would otherwise take 8192 scans' bytes.
std::size_t CodeChunkScans(std::optional<std::uint64_t> knownScans) {
    std::size_t scans = TRecordingWriter::ChunkScans;
    while (knownScans && scans > 64 && scans / 2 >= *knownScans)
        scans /= 2;
    return scans;
}

void TRecordingWriter::CreateDatasets(hid_t group, hid_t aux, const TRunDescription& run) {
    const std::size_t chunkScans = CodeChunkScans(run.KnownScans);
    codes_.emplace(ChunkedDataset(group, "codes", H5T_STD_U16LE, {Columns()}, chunkScans),
                   Columns(), chunkScans);
    const hid_t codes = codes_->Dataset();
    WriteAttribute(codes, "description",
                   "Samples as 16-bit codes, one row a scan; volts = code * conversion + offset",
                   texts_);
    WriteAttribute(codes, "unit", "V", texts_);
    WriteAttribute(codes, "units", "V", texts_);
    WriteAttribute(codes, "long_name", "voltage", texts_);
    WriteAttribute(codes, "conversion", RecordingLayout::Conversion);
    WriteAttribute(codes, "offset", RecordingLayout::Offset);
    WriteAttribute(codes, "scale_factor", RecordingLayout::Conversion);
    WriteAttribute(codes, "add_offset", RecordingLayout::Offset);

    // The dimensions of codes: the scan's time, as CF decodes it, and the channel's name.
    times_.emplace(TScanTimes::Create(group, "time"));
    const hid_t times = times_->Dataset();
    WriteAttribute(times, "long_name", "time of the scan", texts_);
    WriteAttribute(times, "standard_name", "time", texts_);
    WriteAttribute(times, "axis", "T", texts_);
    WriteAttribute(times, "units", "seconds since " + IsoLocalTime(run.StartTimeUnixNs), texts_);
    WriteAttribute(times, "calendar", "standard", texts_);
    if (run.ScanRateHz > 0)
        WriteAttribute(times, "scale_factor", 1.0 / run.ScanRateHz);
    // A device's scans on the run's common time: scale_factor and add_offset follow its fit.
    if (run.Device)
        WriteAttribute(times, "add_offset", 0.0);
    WriteAttribute(times, "description",
                   "The scan index; seconds since the start = index * scale_factor", texts_);
    MakeScale(times, "time");
    const TLabels channels = Labels(group, "channel", ColumnNames(run.Channels), texts_);
    const hid_t channel = channels.Scale.Get();
    WriteAttribute(channels.Described(), "long_name", "channel", texts_);
    AttachScale(codes, times, 0);
    AttachScale(codes, channel, 1);
    if (!run.Channels.empty()) {
        // In volts, as netCDF readers show codes: one broadcast along channel gives quantities.
        std::vector<double> gains, offsets;
        for (const ChannelColumn& column : run.Channels) {
            gains.push_back(column.Gain);
            offsets.push_back(column.Offset);
        }
        const std::string_view meaning = "quantity = volts * quantity_gain + quantity_offset";
        ChannelVariable(group, "quantity_gain", gains, channel, meaning, texts_);
        ChannelVariable(group, "quantity_offset", offsets, channel, meaning, texts_);
        // Coordinates, so that the files of a split run, joined along time, share them.
        if (texts_ == TTextStorage::Fixed)
            WriteAttribute(codes, "coordinates", "quantity_gain quantity_offset", texts_);
    }

    clock_ = ChunkedDataset(aux, "clock", H5T_STD_I64LE, {2}, ClockChunkRows);
    WriteAttribute(clock_.Get(), "description",
                   "Pairs of a scan index and the computer's clock in ns since 1970-01-01 UTC "
                   "when the scans up to that index had arrived",
                   texts_);
    const std::string clockColumns[] = {"scan_index", "unix_ns"};
    WriteAttribute(clock_.Get(), "column_names", clockColumns, texts_);
    const hid_t clock[] = {clock_.Get()};
    DimensionOnly(aux, "clock_pair", 0, true, clock, 0);
    AttachScale(clock_.Get(), Labels(aux, "clock_column", clockColumns, texts_).Scale.Get(), 1);

    CreateEvents(aux);
    if (!run.Calculated.empty())
        CreateCalculated(group, times, run.Calculated);
    if (options_.Summaries)
        CreateSummaries(aux, channel);
}

void TRecordingWriter::CreateEvents(hid_t group) {
    eventType_ = EventMemoryType();
    const THid fileType = EventFileType();
    events_ = ChunkedDataset(group, "events", fileType.Get(), {}, EventChunkRows);
    WriteAttribute(events_.Get(), "description",
                   "The run's status lines with the scan index and the computer's clock in ns "
                   "since 1970-01-01 UTC when each was shown",
                   texts_);
    eventScans_ = ChunkedDataset(group, "event_scan", H5T_STD_I64LE, {}, EventChunkRows);
    WriteAttribute(eventScans_.Get(), "long_name", "scan index of the status line", texts_);
    eventTimes_ = ChunkedDataset(group, "event_time", H5T_STD_I64LE, {}, EventChunkRows);
    WriteAttribute(eventTimes_.Get(), "long_name",
                   "computer's clock when the status line was shown", texts_);
    WriteAttribute(eventTimes_.Get(), "units", "nanoseconds since 1970-01-01T00:00:00Z", texts_);
    WriteAttribute(eventTimes_.Get(), "calendar", "standard", texts_);
    textByteType_ = CharacterType();
    eventTexts_ = ChunkedDataset(group, "event_text", textByteType_.Get(),
                                 {RecordingLayout::EventTextBytes}, EventChunkRows);
    WriteAttribute(eventTexts_.Get(), "long_name", "status line", texts_);
    WriteAttribute(eventTexts_.Get(), "_Encoding", "utf-8", texts_);
    const hid_t alongEvents[] = {events_.Get(), eventScans_.Get(), eventTimes_.Get(),
                                 eventTexts_.Get()};
    DimensionOnly(group, "event", 0, true, alongEvents, 0);
    const hid_t texts[] = {eventTexts_.Get()};
    DimensionOnly(group, "event_text_bytes", RecordingLayout::EventTextBytes, false, texts, 1);
}

// Along time beside codes, so that netCDF readers see a variable of the run, with a text
// dimension of the channels' names as `channel` is for the codes.
void TRecordingWriter::CreateCalculated(hid_t group, hid_t times,
                                        std::span<const TCalculatedChannel> calcs) {
    calcColumns_ = calcs.size();
    calculated_ =
        ChunkedDataset(group, "calculated", H5T_IEEE_F64LE, {calcColumns_}, CalcChunkRows);
    const hid_t calculated = calculated_.Get();
    std::vector<std::string> names, units, expressions;
    std::vector<std::int64_t> decimals;
    for (const TCalculatedChannel& calc : calcs) {
        names.push_back(calc.Name);
        units.push_back(calc.Unit);
        expressions.push_back(calc.Expression);
        decimals.push_back(calc.Decimals);
    }
    WriteAttribute(calculated, "long_name", "calculated channels", texts_);
    WriteAttribute(calculated, "description",
                   "Per scan the value of each calculated channel's expression over the scan's "
                   "quantities, in double precision; NaN where it was not finite",
                   texts_);
    WriteAttribute(calculated, "calculated_names", names, texts_);
    WriteAttribute(calculated, "calculated_units", units, texts_);
    WriteAttribute(calculated, "calculated_expressions", expressions, texts_);
    WriteAttribute(calculated, "calculated_decimals", decimals);
    const TLabels labels = Labels(group, "calculated_channel", names, texts_);
    WriteAttribute(labels.Described(), "long_name", "calculated channel", texts_);
    AttachScale(calculated, times, 0);
    AttachScale(calculated, labels.Scale.Get(), 1);
}

void TRecordingWriter::CreateSummaries(hid_t group, hid_t channel) {
    const std::string extremes[] = {"min", "max"};
    const TLabels labels = Labels(group, "extreme", extremes, texts_);
    const hid_t extreme = labels.Scale.Get();
    for (std::size_t level = 0; level < RecordingLayout::SummaryBlockScans.size(); ++level) {
        const std::uint64_t blockScans = RecordingLayout::SummaryBlockScans[level];
        const std::string name = RecordingLayout::SummaryName(blockScans);
        THid dataset = ChunkedDataset(group, name.c_str(), H5T_STD_U16LE, {2, Columns()},
                                      SummaryChunkRows[level]);
        WriteAttribute(dataset.Get(), "block_scans", static_cast<std::int64_t>(blockScans));
        WriteAttribute(dataset.Get(), "description",
                       "Per channel the least [0] and the greatest [1] code of each block of "
                       "block_scans scans of codes; the last block may be partial",
                       texts_);
        const hid_t summary[] = {dataset.Get()};
        DimensionOnly(group, ("block_" + std::to_string(blockScans)).c_str(), 0, true, summary, 0);
        AttachScale(dataset.Get(), extreme, 1);
        AttachScale(dataset.Get(), channel, 2);
        summaries_.push_back(
            {blockScans, TChunkedRows(std::move(dataset), 2 * Columns(), SummaryChunkRows[level])});
    }
}

void TRecordingWriter::RequireRun() const {
    if (runName_.empty() || closed_ || !open_->File.Valid())
        throw std::logic_error("TRecordingWriter: no run begun, or closed");
}

// Does not return. When BeginRun fails, runName_ is still empty and only the error is passed on,
// as Unbuild has already let the codes and summaries go.
void TRecordingWriter::Fail(const EHdf5Error& error) {
    // No row without data shows, as far as HDF5 still can.
    if (codes_ && !runName_.empty()) {
        // The codes come first because FollowCodes takes the extent of the times from theirs.
        codes_->Retreat();
        // As codes: when HDF5 cannot, the file keeps what its last flush made visible.
        FollowCodes();
        for (auto& summary : summaries_)
            summary.Rows.Retreat();
    }
    throw ERecordingError(ERecordingError::TReason::WriteFailed,
                          "Error writing log file \"" + displayName_ + "\": " + error.Reason());
}

void TRecordingWriter::AppendScans(std::span<const std::byte> scans) {
    RequireRun();
    if (scans.size() % RecordingLayout::ScanBytes != 0)
        throw std::invalid_argument("AppendScans: not whole scans");
    const std::size_t total = scans.size() / RecordingLayout::ScanBytes;
    // The lambda writes straight into the free tail of the codes' chunk, so a run of all sixteen
    // channels needs no copy in between.
    TakeScans(total, [&](std::size_t done, std::size_t room, TSummaryBlock* fold) {
        const std::size_t count = std::min(total - done, room);
        const std::byte* in = scans.data() + done * RecordingLayout::ScanBytes;
        if (Columns() == Channels) {
            PickCodes(in, codes_->Tail(), count, fold);
            return count;
        }
        // A run with fewer columns is picked whole into wide_ first, and the summary is folded
        // from all sixteen channels; StoreBlock later leaves out those not kept. With channels 2
        // and 5, scan 1 takes wide_[18] and wide_[21].
        wide_.resize(count * Channels);
        PickCodes(in, wide_.data(), count, fold);
        std::uint16_t* out = codes_->Tail();
        for (std::size_t scan = 0; scan < count; ++scan)
            for (const std::int32_t channel : channels_)
                *out++ = wide_[scan * Channels + static_cast<std::size_t>(channel)];
        return count;
    });
}

// Takes codes that already have one value per kept column, in the order of channels_, unlike
// AppendScans, which takes raw scans of all channels.
void TRecordingWriter::AppendCodes(std::span<const std::uint16_t> codes) {
    RequireRun();
    const std::size_t columns = Columns();
    if (codes.size() % columns != 0)
        throw std::invalid_argument("AppendCodes: not whole scans");
    const std::size_t total = codes.size() / columns;
    TakeScans(total, [&](std::size_t done, std::size_t room, TSummaryBlock* fold) {
        const std::size_t count = std::min(total - done, room);
        std::memcpy(codes_->Tail(), codes.data() + done * columns,
                    count * columns * sizeof(std::uint16_t));
        if (fold == nullptr)
            return count;
        if (columns == Channels) {
            FoldCodes(*fold, codes_->Tail(), count);
            return count;
        }
        // A block always has sixteen places, whatever the run keeps, so each column is folded at
        // its device channel. The other places stay as in an empty block, and StoreBlock does not
        // read them.
        const std::uint16_t* scan = codes_->Tail();
        for (std::size_t n = 0; n < count; ++n, scan += columns)
            for (std::size_t column = 0; column < columns; ++column) {
                const auto channel = static_cast<std::size_t>(channels_[column]);
                fold->Min[channel] = std::min(fold->Min[channel], scan[column]);
                fold->Max[channel] = std::max(fold->Max[channel], scan[column]);
            }
        return count;
    });
}

// Cuts the input into steps that cross neither a chunk nor a block. `take` must put its scans at
// the codes' tail, fold them when given a block, and return how many it took: at least one, or the
// loop would not end, and at most `room`. With 300 scans free in the chunk and 200 of a 256-scan
// block folded, `room` is 56.
template <class TakeFn> void TRecordingWriter::TakeScans(std::size_t total, TakeFn&& take) {
    for (std::size_t done = 0; done < total;) {
        // Within the chunk, and within the summary block being folded.
        std::size_t room = codes_->Free();
        TSummaryLevel* fine = summaries_.empty() ? nullptr : &summaries_.front();
        if (fine != nullptr)
            room = static_cast<std::size_t>(
                std::min<std::uint64_t>(room, fine->BlockScans - fine->CurrentScans));
        const std::size_t count = take(done, room, fine != nullptr ? &fine->Current : nullptr);
        // Equality is enough as a test, since `room` kept the count from passing the block's end.
        if (fine != nullptr && (fine->CurrentScans += count) == fine->BlockScans)
            FinishBlock(0);
        // A failure is noted, not thrown, so that the remaining scans are still taken.
        Note(codes_->Commit(count));
        done += count;
    }
    // Every scan is taken first; a failed write is reported once they are all held.
    if (failure_)
        Fail(*std::exchange(failure_, std::nullopt));
}

// Keeps the first failure and drops later ones until TakeScans reports it. Reporting also clears
// it, so the next append does not fail over an old error.
void TRecordingWriter::Note(std::optional<EHdf5Error> failure) {
    if (failure && !failure_)
        failure_ = std::move(failure);
}

// Gives the error back instead of throwing it: Flush turns it into an exception, while Fail,
// already reporting another error, ignores it.
std::optional<EHdf5Error> TRecordingWriter::FollowCodes() {
    if (!times_ || !codes_)
        return std::nullopt;
    try {
        times_->Follow(codes_->ExtentRows());
    } catch (const EHdf5Error& error) {
        return error;
    }
    return std::nullopt;
}

// Stores a full block, adds it to the next coarser one, and calls itself when that is full too, so
// one scan can finish a block on several levels.
void TRecordingWriter::FinishBlock(std::size_t level) {
    TSummaryLevel& summary = summaries_[level];
    StoreBlock(summary.Rows.Tail(), summary.Current);
    Note(summary.Rows.Commit(1));
    if (level + 1 < summaries_.size()) {
        TSummaryLevel& coarser = summaries_[level + 1];
        // Coarser levels are built from finished blocks only and see no single scans. Their size
        // must be a multiple of the finer one's: blocks of 10 and 30 scans meet exactly, while
        // with 10 and 25 the count would go from 20 to 30 and miss the equality test.
        coarser.Current.Fold(summary.Current);
        coarser.CurrentScans += summary.BlockScans;
        if (coarser.CurrentScans == coarser.BlockScans)
            FinishBlock(level + 1);
    }
    // Cleared only now, since the coarser block was folded from it above.
    summary.Current = TSummaryBlock::Empty();
    summary.CurrentScans = 0;
}

void TRecordingWriter::WriteSummaries() {
    // Each level's partial block also holds the finer level's partial block.
    std::optional<TSummaryBlock> finer;
    for (auto& summary : summaries_) {
        std::optional<TSummaryBlock> partial;
        // The second condition is for a coarse block that has just been finished: after 37 scans
        // its own count is 0, yet the finer level's 7 scans still need a row.
        if (summary.CurrentScans > 0 || finer) {
            // Works on a copy. Folding the finer partial into Current itself would keep scans in
            // it that FinishBlock brings again later.
            partial = summary.Current;
            if (finer)
                partial->Fold(*finer);
            // Put at the tail but not committed, so the next flush or the finished block
            // overwrites this row.
            StoreBlock(summary.Rows.Tail(), *partial);
        }
        summary.Rows.Flush(partial ? 1 : 0);
        finer = partial;
    }
}

void TRecordingWriter::WriteClockAndEvents() {
    // Index and time lie one after the other in a flat vector, two entries a pair.
    const hsize_t clockRows = clockRows_.size() / 2;
    WriteRowsAt(clock_.Get(), H5T_NATIVE_INT64, clockWritten_, clockWritten_, clockRows,
                clockRows_.data());
    // Reached only when the write succeeded. After a failure the pairs stay pending and the next
    // Flush writes them to the same rows.
    clockWritten_ += clockRows;
    clockRows_.clear();
    const hsize_t events = eventRows_.size();
    WriteRowsAt(events_.Get(), eventType_.Get(), eventsWritten_, eventsWritten_, events,
                eventRows_.data());
    std::vector<std::int64_t> scans, times;
    std::vector<char> texts;
    for (const TEventRow& row : eventRows_) {
        scans.push_back(row.ScanIndex);
        times.push_back(row.UnixNs);
        // Copies the whole fixed field, zero bytes included, so that every event takes the same
        // room and the rows line up.
        texts.insert(texts.end(), std::begin(row.Text), std::end(row.Text));
    }
    WriteRowsAt(eventScans_.Get(), H5T_NATIVE_INT64, eventsWritten_, eventsWritten_, events,
                scans.data());
    WriteRowsAt(eventTimes_.Get(), H5T_NATIVE_INT64, eventsWritten_, eventsWritten_, events,
                times.data());
    WriteRowsAt(eventTexts_.Get(), textByteType_.Get(), eventsWritten_, eventsWritten_, events,
                texts.data());
    // Advances only after all four datasets are written. If one of them fails, the events stay
    // pending, and the next Flush writes them to the same rows in each dataset again.
    eventsWritten_ += eventRows_.size();
    eventRows_.clear();
}

void TRecordingWriter::AppendCalculated(std::span<const double> rows) {
    RequireRun();
    if (calcColumns_ == 0 || rows.size() % calcColumns_ != 0)
        throw std::invalid_argument("AppendCalculated: not whole rows of the run's channels");
    const std::size_t at = calcRows_.size();
    calcRows_.insert(calcRows_.end(), rows.begin(), rows.end());
    for (auto value = calcRows_.begin() + static_cast<std::ptrdiff_t>(at); value != calcRows_.end();
         ++value)
        if (!std::isfinite(*value))
            *value = std::numeric_limits<double>::quiet_NaN();
    // A chunk's worth is written at once, as codes' chunks are, so that no more waits for a
    // flush; a failure is told by the next append of scans, once they are taken.
    if (calcRows_.size() / calcColumns_ >= CalcChunkRows) {
        try {
            WriteCalculated();
        } catch (const EHdf5Error& error) {
            Note(error);
        }
    }
}

// Never beyond the scans in the file, so that `calculated` stays within its time dimension.
void TRecordingWriter::WriteCalculated() {
    if (calcColumns_ == 0)
        return;
    const std::uint64_t held = calcRows_.size() / calcColumns_;
    const std::uint64_t rows =
        std::min(held, codes_->Rows() - std::min(codes_->Rows(), calcWritten_));
    WriteRowsAt(calculated_.Get(), H5T_NATIVE_DOUBLE, calcWritten_, calcWritten_, rows,
                calcRows_.data());
    calcWritten_ += rows;
    calcRows_.erase(calcRows_.begin(),
                    calcRows_.begin() + static_cast<std::ptrdiff_t>(rows * calcColumns_));
}

// Only stored in memory, so a file error cannot show here; it shows at the next Flush.
void TRecordingWriter::AppendClock(std::int64_t scanIndex, std::int64_t unixNs) {
    RequireRun();
    clockRows_.push_back(scanIndex);
    clockRows_.push_back(unixNs);
}

void TRecordingWriter::AppendEvent(std::int64_t scanIndex, std::int64_t unixNs,
                                   std::string_view text) {
    RequireRun();
    // The empty braces zero the text field, so the bytes after a short text are zero and
    // ReadEvents finds where it ends.
    TEventRow row{scanIndex, unixNs, {}};
    const std::string_view cut = CutAtCharacter(text, sizeof row.Text);
    std::memcpy(row.Text, cut.data(), cut.size());
    eventRows_.push_back(row);
}

void TRecordingWriter::Flush() {
    RequireRun();
    QuietHdf5();
    try {
        WriteHeld();
        Check(H5Fflush(open_->File.Get(), H5F_SCOPE_LOCAL), "flushing");
    } catch (const EHdf5Error& error) {
        Fail(error);
    }
    flushedScans_ = Scans();
}

void TRecordingWriter::WriteHeld() {
    WriteDeviceClock();
    codes_->Flush();
    if (auto failure = FollowCodes())
        throw *failure;
    WriteCalculated();
    WriteSummaries();
    WriteClockAndEvents();
}

void TRecordingWriter::Close() {
    if (closed_ || !open_->File.Valid())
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
    closed_ = true;
    // The other writers of a run's devices may still write to the file.
    const bool last = --open_->Writers == 0;
    try {
        CloseRunObjects();
        if (last)
            open_->File.Close("closing the file");
    } catch (const EHdf5Error& error) {
        if (last)
            open_->File.Reset();
        if (!failure)
            failure.emplace(ERecordingError::TReason::WriteFailed,
                            "Error writing log file \"" + displayName_ + "\": " + error.Reason());
    }
    if (failure)
        throw *failure;
}
