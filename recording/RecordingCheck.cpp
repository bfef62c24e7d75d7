/*
 * Checks an open HDF5 file against the layout of a VESK recording and fills parallel lists of run
 * descriptions and open datasets, with notes on what was left out or cut. CheckRecording reads the
 * format version first, since it decides how texts may be kept and where side data lies, then
 * lists the runs and passes each to CheckRun. A departure from the layout travels as ELayout: for
 * required parts it becomes an ERecordingError that refuses the whole file, for optional parts a
 * note or a stored problem text. Within a run the order matters, because later checks use the
 * column count, scan count and rate set by earlier ones. RefreshRows later extends datasets
 * accepted here without repeating the full check.
 */
#include "RecordingCheck.h"

#include "RecordingError.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

using TReason = ERecordingError::TReason;

// What is not as the layout has it: the object and what is wrong with it, for one line.
class ELayout : public Exception {
public:
    using Exception::Exception;
    std::string_view ClassName() const override { return "ELayout"; }
};

// Does not return, so callers go straight on to use what they have just tested. The text must have
// no full stop at its end: the catching code appends either "." or ": the … are left out." to it.
[[noreturn]] void Wrong(const std::string& text) {
    throw ELayout(text);
}

std::string Number(std::uint64_t value) {
    return std::to_string(value);
}

std::string ShortNumber(double value) {
    std::array<char, 32> buffer;
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
}

// "16-bit unsigned integers", "64-bit floating-point numbers", "texts".
std::string TypeText(hid_t type) {
    // HDF5 gives sizes in bytes, so a size of 2 is named as 16 bits. The number is used only for
    // integers and floating-point types; the size of a text or a record is left out of its name.
    const std::size_t bits = H5Tget_size(type) * 8;
    switch (H5Tget_class(type)) {
    case H5T_INTEGER:
        return Number(bits) + "-bit " +
               (H5Tget_sign(type) == H5T_SGN_NONE ? "unsigned" : "signed") + " integers";
    case H5T_FLOAT:
        return Number(bits) + "-bit floating-point numbers";
    case H5T_STRING:
        return "texts";
    case H5T_COMPOUND:
        return "records";
    default:
        return "values of another kind";
    }
}

// The class is asked first, since only integer types have a sign. Byte order is not compared, so a
// big-endian integer of the right size and sign fits as well.
bool IsInteger(hid_t type, std::size_t bytes, bool isSigned) {
    return H5Tget_class(type) == H5T_INTEGER && H5Tget_size(type) == bytes &&
           (H5Tget_sign(type) != H5T_SGN_NONE) == isSigned;
}

// The object `name` in `group`, a hard link to a group or a dataset as asked; none when missing.
std::optional<THid> OpenObject(hid_t group, const std::string& name, const std::string& where,
                               bool dataset) {
    // Asking for the link first lets a missing object be an empty result instead of an HDF5 error.
    // For a path of two steps, such as a device's group in a run, HDF5 needs the first step to
    // exist; those names are made only after the run's group was opened and listed.
    const htri_t exists = H5Lexists(group, name.c_str(), H5P_DEFAULT);
    if (exists < 0)
        ThrowHdf5("looking for " + where);
    if (exists == 0)
        return std::nullopt;
    const char* wanted = dataset ? "a dataset" : "a group";
    H5L_info_t link{};
    // The link is looked at before anything is opened. H5Oopen follows soft and external links,
    // and an external one would open another file, so this test must stay ahead of it.
    Check(H5Lget_info(group, name.c_str(), &link, H5P_DEFAULT), "looking for " + where);
    if (link.type != H5L_TYPE_HARD)
        Wrong(where + " is a link to elsewhere; a VESK recording has " + wanted + " there");
    THid object(H5Oopen(group, name.c_str(), H5P_DEFAULT), "opening " + where);
    // H5Oopen opens an object of whatever kind, so the kind is known only now. A group found in a
    // dataset's place is named as "a group"; other mismatches, such as a committed datatype, read
    // "not a dataset" or "not a group".
    const H5I_type_t kind = H5Iget_type(object.Get());
    if (kind != (dataset ? H5I_DATASET : H5I_GROUP))
        Wrong(where + " is " + (kind == H5I_GROUP ? "a group" : "not " + std::string(wanted)) +
              "; a VESK recording has " + wanted + " there");
    return object;
}

// An attribute's type and a check that it holds one value.
THid ScalarAttributeType(hid_t object, const char* name, const std::string& where) {
    const THid attribute(H5Aopen(object, name, H5P_DEFAULT), "opening attribute " + where);
    const THid space(H5Aget_space(attribute.Get()), "reading an attribute's dataspace");
    // Callers read into a single variable, so an attribute of more values would write past it. A
    // scalar and a list of length 1 both count one point and pass; an empty dataspace counts 0. A
    // negative count means HDF5 failed and is shown as 0.
    if (H5Sget_simple_extent_npoints(space.Get()) != 1)
        Wrong(where + " holds " +
              Number(static_cast<std::uint64_t>(
                  std::max<hssize_t>(0, H5Sget_simple_extent_npoints(space.Get())))) +
              " values; a VESK recording has one");
    return THid(H5Aget_type(attribute.Get()), "reading an attribute's type");
}

std::string AttributeWhere(const std::string& object, const char* name) {
    return object + " attribute " + name;
}

double NumberAttribute(hid_t object, const char* name, const std::string& where) {
    const std::string at = AttributeWhere(where, name);
    if (!HasAttribute(object, name))
        Wrong(where + " has no attribute " + name);
    const THid type = ScalarAttributeType(object, name, at);
    const H5T_class_t kind = H5Tget_class(type.Get());
    // Integers are accepted beside floating-point numbers because the read below asks for a native
    // double and HDF5 converts to it.
    if (kind != H5T_FLOAT && kind != H5T_INTEGER)
        Wrong(at + " holds " + TypeText(type.Get()) + "; a VESK recording has a number");
    const THid attribute(H5Aopen(object, name, H5P_DEFAULT), "opening attribute " + at);
    double value = 0;
    Check(H5Aread(attribute.Get(), H5T_NATIVE_DOUBLE, &value), "reading attribute " + at);
    // NaN and the infinities are stopped here, so the callers' range checks compare only real
    // numbers.
    if (!std::isfinite(value))
        Wrong(at + " is not a finite number");
    return value;
}

std::int64_t IntegerAttribute(hid_t object, const char* name, const std::string& where) {
    const std::string at = AttributeWhere(where, name);
    if (!HasAttribute(object, name))
        Wrong(where + " has no attribute " + name);
    const THid type = ScalarAttributeType(object, name, at);
    // The limit of 8 bytes keeps out integers wider than the 64 bits of the result. Unlike the
    // datasets' type checks, this one does not ask for a sign or an exact size.
    if (H5Tget_class(type.Get()) != H5T_INTEGER || H5Tget_size(type.Get()) > 8)
        Wrong(at + " holds " + TypeText(type.Get()) + "; a VESK recording has an integer");
    return ReadIntegerAttribute(object, name);
}

// How a file keeps its texts: from format_version 4 on only at a fixed length, in the object
// header under its checksum; a text of variable length there is refused before HDF5 reads it from
// the global heap, which has no checksum.
enum class TTexts { Any, FixedOnly };

// Looks at the type alone, so it can and must be called before the value is read. A negative
// answer from HDF5, its sign of failure, is also not 0 and is refused like a text of variable
// length.
void RequireFixed(hid_t type, TTexts texts, const std::string& at) {
    if (texts == TTexts::FixedOnly && H5Tis_variable_str(type) != 0)
        Wrong(at + " is a text of variable length; a VESK recording of format_version " +
              std::to_string(RecordingLayout::FormatVersionFixedTexts) +
              " keeps its texts at a fixed length");
}

std::string TextAttribute(hid_t object, const char* name, const std::string& where, TTexts texts) {
    const std::string at = AttributeWhere(where, name);
    if (!HasAttribute(object, name))
        Wrong(where + " has no attribute " + name);
    const THid type = ScalarAttributeType(object, name, at);
    if (H5Tget_class(type.Get()) != H5T_STRING)
        Wrong(at + " holds " + TypeText(type.Get()) + "; a VESK recording has a text");
    RequireFixed(type.Get(), texts, at);
    // The length limit is for fixed texts: their type carries their length, while the type of a
    // variable text tells nothing of it. A text of exactly TextBytes passes.
    if (H5Tis_variable_str(type.Get()) <= 0 && H5Tget_size(type.Get()) > RecordingLimits::TextBytes)
        Wrong(at + " is a text of " + Number(H5Tget_size(type.Get())) +
              " bytes; a VESK recording's are shorter");
    return ReadStringAttribute(object, name);
}

std::optional<std::int64_t> OptionalInteger(hid_t object, const char* name,
                                            const std::string& where) {
    // Only absence gives an empty result. An attribute that is there but holds something else than
    // one integer still throws from IntegerAttribute.
    if (!HasAttribute(object, name))
        return std::nullopt;
    return IntegerAttribute(object, name, where);
}

std::string OptionalText(hid_t object, const char* name, const std::string& where, TTexts texts) {
    // A missing attribute and one that holds an empty text both give an empty string, so the
    // caller cannot tell them apart.
    return HasAttribute(object, name) ? TextAttribute(object, name, where, texts) : std::string();
}

// Digits at `at` of `text`, exactly `count` of them, within [low, high].
bool DigitsAt(std::string_view text, std::size_t at, std::size_t count, int low, int high) {
    // Comes before the pointer below is formed, so text that is too short is a plain false and
    // nothing past its end is read.
    if (at + count > text.size())
        return false;
    int value = 0;
    const char* first = text.data() + at;
    const auto [end, error] = std::from_chars(first, first + count, value);
    // from_chars stops at the first character that is no digit, so the end must be exactly `count`
    // on. It also takes a leading minus: "-0" would parse as 0 and lie within 0 to 23, which is
    // why the first character is tested too.
    return error == std::errc() && end == first + count && *first >= '0' && value >= low &&
           value <= high;
}

// "2024-05-01T09:05:03", then optional fractions of a second, then optional "Z" or "+02:00".
bool IsIsoTime(std::string_view text) {
    // The order of the tests carries weight: substr throws when its position is past the end, and
    // each DigitsAt that succeeds proves the text long enough for the substr after it. Days go to
    // 31 in each month, so 2024-02-31 passes; seconds go to 60 for a leap second. A space may
    // stand for the "T".
    if (!DigitsAt(text, 0, 4, 0, 9999) || text.substr(4, 1) != "-" ||
        !DigitsAt(text, 5, 2, 1, 12) || text.substr(7, 1) != "-" || !DigitsAt(text, 8, 2, 1, 31) ||
        (text.substr(10, 1) != "T" && text.substr(10, 1) != " ") || !DigitsAt(text, 11, 2, 0, 23) ||
        text.substr(13, 1) != ":" || !DigitsAt(text, 14, 2, 0, 59) || text.substr(16, 1) != ":" ||
        !DigitsAt(text, 17, 2, 0, 60))
        return false;
    // The fixed part is 19 characters, all proved present above. For
    // "2024-05-01T09:05:03.020000+02:00" the dot is at 19, the digits end at 26, and the zone is
    // the six characters from there.
    std::size_t at = 19;
    if (text.substr(at, 1) == ".") {
        const std::size_t digits = text.find_first_not_of("0123456789", at + 1);
        const std::size_t end = digits == std::string_view::npos ? text.size() : digits;
        // A dot with no digit after it is refused; the number of digits is otherwise free.
        if (end == at + 1)
            return false;
        at = end;
    }
    const std::string_view zone = text.substr(at);
    // The offset needs its colon: "+02:00" passes and "+0200" does not. The size is tested first,
    // so the indexing stays within the zone.
    return zone.empty() || zone == "Z" ||
           (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && DigitsAt(zone, 1, 2, 0, 23) &&
            zone[3] == ':' && DigitsAt(zone, 4, 2, 0, 59));
}

// What a dataset of the layout is: each dimension after the first, and how a message names it
// ("rows of # codes", # standing for the number); a dimension with a Least may be from Least to
// Size long.
struct TDimension {
    hsize_t Size;
    // Must contain a '#': CheckShape replaces the one it finds, and std::string::replace throws
    // when there is none.
    const char* Text;
    // 0 stands for "exactly Size". {2, "rows of # values"} accepts only 2, while a Least of 1
    // accepts 1 up to Size.
    hsize_t Least = 0;
};
using TShape = std::vector<TDimension>;

THid DatasetSpace(hid_t dataset) {
    return THid(H5Dget_space(dataset), "reading a dataset's dataspace");
}

// Rank and every dimension but the first; the extent into `rows`.
void CheckShape(hid_t dataset, const TShape& shape, const std::string& where, TCheckedRows& rows) {
    const THid space = DatasetSpace(dataset);
    // A scalar or an empty dataspace counts as rank 0. It can then never match, since at least the
    // dimension of rows is wanted.
    const int rank = H5Sget_simple_extent_type(space.Get()) == H5S_SIMPLE
                         ? H5Sget_simple_extent_ndims(space.Get())
                         : 0;
    const std::size_t wanted = shape.size() + 1;
    // Must come before the dimensions are read: HDF5 writes one value for each dimension the
    // dataset has, and the vector below holds only the number wanted.
    if (rank != static_cast<int>(wanted))
        Wrong(where + " has " + Number(static_cast<std::uint64_t>(std::max(rank, 0))) +
              " dimensions; a VESK recording has " + Number(wanted));
    std::vector<hsize_t> dims(wanted);
    Check(H5Sget_simple_extent_dims(space.Get(), dims.data(), nullptr), "reading " + where);
    for (std::size_t n = 0; n < shape.size(); ++n) {
        const TDimension& wanted = shape[n];
        const hsize_t least = wanted.Least > 0 ? wanted.Least : wanted.Size;
        // The extents are one ahead of the shape, as dims[0] is the number of rows. That one is
        // not judged here, since it grows with the recording; ReadableRows deals with how much of
        // it is real.
        if (dims[n + 1] >= least && dims[n + 1] <= wanted.Size)
            continue;
        std::string text = wanted.Text;
        text.replace(text.find('#'), 1, Number(dims[n + 1]));
        Wrong(where + " has " + text + "; a VESK recording has " +
              (least < wanted.Size ? Number(least) + " to " : std::string()) + Number(wanted.Size));
    }
    rows.Declared = dims[0];
    // Kept for two uses: the callers take their column count from Row, and RefreshRows compares it
    // to see that the dataset still has the same shape. It is empty for events, which have only
    // rows.
    rows.Row.assign(dims.begin() + 1, dims.end());
}

// Where the data is kept: in this file, and in chunks HDF5 reads within the limit.
void CheckStorage(hid_t dataset, std::size_t valueBytes, const std::string& where) {
    const THid create(H5Dget_create_plist(dataset), "reading " + where);
    // External files and virtual datasets both make HDF5 fetch data from outside this file during
    // an ordinary read, so both are refused before any data is read.
    if (H5Pget_external_count(create.Get()) != 0)
        Wrong(where + " keeps its data in other files");
    const H5D_layout_t layout = H5Pget_layout(create.Get());
    if (layout == H5D_VIRTUAL)
        Wrong(where + " is a virtual dataset; a VESK recording holds its data itself");
    // Contiguous and compact data has no chunks, so the limit below has nothing to measure.
    if (layout != H5D_CHUNKED)
        return;
    // The first call only asks for the rank, so that the vector can be sized for the second.
    const int rank = H5Pget_chunk(create.Get(), 0, nullptr);
    if (rank < 1)
        ThrowHdf5("reading the chunks of " + where);
    std::vector<hsize_t> chunk(static_cast<std::size_t>(rank));
    H5Pget_chunk(create.Get(), rank, chunk.data());
    // A chunk is handled whole, so its size in memory is limited, counted from its values and not
    // from its compressed bytes. The product is a long double because integers could wrap: two
    // dimensions of 2^32 multiply to 2^64, which is 0 in 64 bits and would pass.
    long double bytes = static_cast<long double>(valueBytes);
    for (const hsize_t d : chunk)
        bytes *= static_cast<long double>(d);
    if (bytes > static_cast<long double>(RecordingLimits::ChunkBytes))
        Wrong(where + " has chunks of " + Number(static_cast<std::uint64_t>(bytes)) +
              " bytes; VESK reads chunks of at most " + Number(RecordingLimits::ChunkBytes));
}

// A dataset of the layout, its shape, type and storage checked; none when missing.
std::optional<TCheckedRows> CheckedDataset(hid_t group, const std::string& name,
                                           const std::string& where, const TShape& shape,
                                           const auto& typeCheck, std::uint64_t limit) {
    auto dataset = OpenObject(group, name, where, true);
    if (!dataset)
        return std::nullopt;
    TCheckedRows rows;
    // Shape, type and storage are all checked before ReadableRows looks into the dataset; each of
    // them throws ELayout through Wrong, and no half-checked rows are handed back.
    CheckShape(dataset->Get(), shape, where, rows);
    const THid type(H5Dget_type(dataset->Get()), "reading the type of " + where);
    typeCheck(type.Get());
    const std::size_t valueBytes = H5Tget_size(type.Get());
    CheckStorage(dataset->Get(), valueBytes, where);
    rows.Dataset = std::move(*dataset);
    rows.Limit = limit;
    // The least of what the file holds, what it declares and what the caller will take. With
    // 1099511627776 rows declared, 8192 stored and a limit of UINT64_MAX, Rows is 8192, while
    // Declared keeps the large number for the note.
    rows.Rows = std::min(ReadableRows(rows.Dataset.Get(), rows.Declared), limit);
    return rows;
}

auto RequireType(bool (*fits)(hid_t), const std::string& where, const char* wanted) {
    // The capture is by copy, so the check keeps its own `where` even when the caller passed a
    // temporary such as at + "/clock". Of `wanted` only the pointer is copied, so it must outlive
    // the check, as a literal does.
    return [=](hid_t type) {
        if (!fits(type))
            Wrong(where + " holds " + TypeText(type) + "; a VESK recording holds " + wanted);
    };
}

bool IsCode(hid_t type) {
    return IsInteger(type, 2, false);
}

bool IsFloat64(hid_t type) {
    return H5Tget_class(type) == H5T_FLOAT && H5Tget_size(type) == 8;
}

bool IsInt64(hid_t type) {
    return IsInteger(type, 8, true);
}

// scan_index and unix_ns integers and a text of fixed length, as the writer makes them.
bool IsEvent(hid_t type) {
    if (H5Tget_class(type) != H5T_COMPOUND)
        return false;
    // Members are found by name, so their order in the record and further members do not matter.
    // The class is asked before the member's type is opened for its size.
    const auto member = [&](const char* name, H5T_class_t kind) {
        const int index = H5Tget_member_index(type, name);
        if (index < 0 || H5Tget_member_class(type, static_cast<unsigned>(index)) != kind)
            return false;
        const THid memberType(H5Tget_member_type(type, static_cast<unsigned>(index)),
                              "reading an event's type");
        // Variable texts are refused for events in each format version, with no TTexts to relax
        // it. Integers may be of any size up to 8 bytes.
        return kind == H5T_STRING ? H5Tis_variable_str(memberType.Get()) == 0 &&
                                        H5Tget_size(memberType.Get()) <= RecordingLimits::TextBytes
                                  : H5Tget_size(memberType.Get()) <= 8;
    };
    return member("scan_index", H5T_INTEGER) && member("unix_ns", H5T_INTEGER) &&
           member("text", H5T_STRING);
}

// An attribute's `count` values, each checked by `take`; the attribute is one value or a list.
template <class TakeFn>
void ListAttribute(hid_t object, const char* name, const std::string& at, std::size_t count,
                   TakeFn&& take) {
    if (!HasAttribute(object, name))
        Wrong(at + " is missing");
    const THid attribute(H5Aopen(object, name, H5P_DEFAULT), "opening attribute " + at);
    const THid space(H5Aget_space(attribute.Get()), "reading an attribute's dataspace");
    // Must stay ahead of `take`, which reads the whole attribute into a buffer made for `count`
    // values. A failed query is negative and so never equals the count.
    if (H5Sget_simple_extent_npoints(space.Get()) != static_cast<hssize_t>(count))
        Wrong(at + " does not hold one value for each of the " + Number(count) + " columns");
    const THid type(H5Aget_type(attribute.Get()), "reading an attribute's type");
    // Both handles belong to this function, so `take` must use them during the call and not keep
    // them.
    take(attribute.Get(), type.Get());
}

std::vector<double> NumberList(hid_t object, const char* name, const std::string& where,
                               std::size_t count) {
    const std::string at = AttributeWhere(where, name);
    std::vector<double> values(count);
    ListAttribute(object, name, at, count, [&](hid_t attribute, hid_t type) {
        const H5T_class_t kind = H5Tget_class(type);
        if (kind != H5T_FLOAT && kind != H5T_INTEGER)
            Wrong(at + " holds " + TypeText(type) + "; a VESK recording has numbers");
        Check(H5Aread(attribute, H5T_NATIVE_DOUBLE, values.data()), "reading attribute " + at);
    });
    // One bad value refuses the whole list, so a caller gets either `count` finite numbers or an
    // exception.
    for (const double value : values)
        if (!std::isfinite(value))
            Wrong(at + " holds a value that is not a finite number");
    return values;
}

// Names and units: short texts without control characters, as a column's title shows them.
std::vector<std::string> TextList(hid_t object, const char* name, const std::string& where,
                                  std::size_t count, TTexts rule,
                                  std::size_t most = RecordingLimits::ColumnTextBytes) {
    const std::string at = AttributeWhere(where, name);
    std::vector<std::string> values;
    ListAttribute(object, name, at, count, [&](hid_t attribute, hid_t type) {
        if (H5Tget_class(type) != H5T_STRING)
            Wrong(at + " holds " + TypeText(type) + "; a VESK recording has texts");
        RequireFixed(type, rule, at);
        if (H5Tis_variable_str(type) <= 0) {
            // Each text at most as long as a column's may be, checked before anything is sized.
            const std::size_t size = H5Tget_size(type);
            // Checked before count * size is allocated, so the file's own number cannot ask for a
            // huge buffer. A size of 0 is refused too.
            if (size == 0 || size > most)
                Wrong(at + " holds texts of " + Number(size) +
                      " bytes; a VESK recording's are shorter");
            std::vector<char> bytes(count * size);
            // Read with the file's own type, so HDF5 converts nothing and each text lies in its
            // own `size` bytes.
            Check(H5Aread(attribute, type, bytes.data()), "reading attribute " + at);
            for (std::size_t n = 0; n < count; ++n) {
                const char* text = bytes.data() + n * size;
                // A text that fills its place has no closing zero, so the search for one stops at
                // `size`. With a size of 4, the bytes "mV", two zeros and "degC" give "mV" and
                // "degC".
                values.emplace_back(text, ::strnlen(text, size));
            }
            return;
        }
        // Reached only for texts of variable length, which RequireFixed lets through under
        // TTexts::Any. HDF5 allocates each text during the read and leaves its pointer to be
        // released here, with H5free_memory since the memory is the library's; an unset text may
        // come as null and is taken as empty.
        std::vector<char*> texts(count, nullptr);
        const THid memoryType = TextType();
        Check(H5Aread(attribute, memoryType.Get(), texts.data()), "reading attribute " + at);
        for (char* text : texts) {
            values.emplace_back(text != nullptr ? text : "");
            H5free_memory(text);
        }
    });
    // The length is tested again for texts of variable length, which are known only once read.
    for (const std::string& value : values) {
        if (value.size() > most)
            Wrong(at + " holds a text of " + Number(value.size()) +
                  " bytes; a VESK recording's are shorter");
        // The cast keeps UTF-8 valid: where char is signed, the bytes of "°C" above 0x7f would be
        // negative, count as below 0x20 and be refused.
        if (std::any_of(value.begin(), value.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            Wrong(at + " holds a text with a control character");
    }
    return values;
}

// The device channel of each column: distinct, ascending, 0 to 15. Only a run of all sixteen
// columns may leave them out.
std::vector<std::int32_t> ChannelNumbers(hid_t codes, const std::string& where,
                                         std::size_t columns) {
    constexpr std::size_t Channels = RecordingLayout::Channels;
    std::vector<std::int32_t> numbers;
    if (!HasAttribute(codes, "channel_numbers")) {
        // Without the attribute, column n can be taken for channel n only when all the channels
        // are there. With fewer columns there is no telling which were recorded.
        if (columns != Channels)
            Wrong(where + " has " + Number(columns) +
                  " columns and no attribute channel_numbers to name their channels");
        for (std::size_t n = 0; n < Channels; ++n)
            numbers.push_back(static_cast<std::int32_t>(n));
        return numbers;
    }
    const std::string at = AttributeWhere(where, "channel_numbers");
    // Read at 64 bits and narrowed to 32 only after the range check, so a large number cannot wrap
    // into a valid channel.
    std::vector<std::int64_t> values(columns);
    ListAttribute(codes, "channel_numbers", at, columns, [&](hid_t attribute, hid_t type) {
        if (H5Tget_class(type) != H5T_INTEGER || H5Tget_size(type) > 8)
            Wrong(at + " holds " + TypeText(type) + "; a VESK recording has integers");
        Check(H5Aread(attribute, H5T_NATIVE_INT64, values.data()), "reading attribute " + at);
    });
    for (std::size_t n = 0; n < values.size(); ++n) {
        if (values[n] < 0 || values[n] >= static_cast<std::int64_t>(Channels))
            Wrong(at + " holds " + std::to_string(values[n]) + "; the channels are 0 to 15");
        // Strictly rising values are also distinct: 0, 2, 7 passes, and 3, 3 or 5, 1 does not.
        if (n > 0 && values[n] <= values[n - 1])
            Wrong(at + " does not name each channel once, in ascending order");
        numbers.push_back(static_cast<std::int32_t>(values[n]));
    }
    return numbers;
}

// Only runs recorded with a setup have channel_conversion; the others are in volts alone.
void CheckColumnScales(hid_t codes, const std::string& where, TTexts texts, TRunInfo& info) {
    if (!HasAttribute(codes, "channel_conversion"))
        return;
    // The column count comes from ChannelNumbers, so CheckCodes must fill that first.
    const std::size_t Columns = info.ChannelNumbers.size();
    try {
        const auto names = TextList(codes, "channel_names", where, Columns, texts);
        const auto units = TextList(codes, "channel_units", where, Columns, texts);
        const auto conversions = NumberList(codes, "channel_conversion", where, Columns);
        const auto offsets = NumberList(codes, "channel_offset", where, Columns);
        for (std::size_t n = 0; n < Columns; ++n) {
            // A conversion of 0 would turn each code into the same quantity, the offset.
            if (conversions[n] == 0)
                Wrong(AttributeWhere(where, "channel_conversion") + " holds 0");
            // Every quantity a code can give stays a number of a few digits.
            if (std::abs(conversions[n]) * 65535 + std::abs(offsets[n]) > RecordingLimits::Quantity)
                Wrong(AttributeWhere(where, "channel_conversion") +
                      " gives quantities too large to show");
            info.Columns.push_back({names[n], units[n], conversions[n], offsets[n]});
        }
    } catch (const ELayout& error) {
        // Wrong scales do not cost the run: it can still be read in volts, and ColumnsProblem says
        // why the quantities are missing. Columns already added are dropped, so the list is either
        // empty or has one entry for each channel. Failures of HDF5 itself are not caught here.
        info.Columns.clear();
        info.ColumnsProblem = error.Message();
    }
}

TCheckedRows CheckCodes(hid_t group, const std::string& run, TTexts texts, TRunInfo& info) {
    const std::string where = run + "/codes";
    auto codes = CheckedDataset(group, "codes", where,
                                {{RecordingLimits::CodeColumns, "rows of # codes", 1}},
                                RequireType(IsCode, where, "16-bit unsigned integers"), UINT64_MAX);
    if (!codes)
        Wrong(where + " is missing");
    // Comes before CheckColumnScales, which takes the number of columns from it. Row has its one
    // entry because CheckShape matched the shape given above.
    info.ChannelNumbers =
        ChannelNumbers(codes->Dataset.Get(), where, static_cast<std::size_t>(codes->Row.at(0)));
    info.Conversion = NumberAttribute(codes->Dataset.Get(), "conversion", where);
    if (info.Conversion == 0)
        Wrong(AttributeWhere(where, "conversion") + " is 0; volts are code × conversion + offset");
    info.Offset = NumberAttribute(codes->Dataset.Get(), "offset", where);
    // The fallback is held to the same rule as the attribute, so a run with a negative conversion
    // passes only if it states a resolution of its own.
    info.Resolution = HasAttribute(codes->Dataset.Get(), "resolution")
                          ? NumberAttribute(codes->Dataset.Get(), "resolution", where)
                          : info.Conversion;
    if (!(info.Resolution > 0))
        Wrong(AttributeWhere(where, "resolution") + " is not above 0");
    CheckColumnScales(codes->Dataset.Get(), where, texts, info);
    // Moved out because the rows own the open dataset, which is handed on to the caller.
    return std::move(*codes);
}

void CheckRunAttributes(hid_t group, const std::string& run, TTexts texts, TRunInfo& info) {
    info.StartTime = TextAttribute(group, "start_time", run, texts);
    // The message quotes at most 64 characters, so an overlong text does not fill the line.
    if (!IsIsoTime(info.StartTime))
        Wrong(AttributeWhere(run, "start_time") + " \"" + info.StartTime.substr(0, 64) +
              "\" is not a time as 2024-05-01T09:05:03.020000+02:00");
    info.StartTimeUnixNs = IntegerAttribute(group, "start_time_unix_ns", run);
    info.ScanRateHz = NumberAttribute(group, "scan_rate_hz", run);
    // The lower bound also keeps the rate away from 0, which DeviceProblem later divides by.
    if (info.ScanRateHz < 1 || info.ScanRateHz > RecordingLimits::HighestScanRateHz)
        Wrong(AttributeWhere(run, "scan_rate_hz") + " is " + ShortNumber(info.ScanRateHz) +
              "; a VESK recording's rate is from 1 to " +
              Number(static_cast<std::uint64_t>(RecordingLimits::HighestScanRateHz)) +
              " scans per second");
    info.DeviceIndex = OptionalInteger(group, "device_index", run);
    info.DeviceProductId = OptionalInteger(group, "device_product_id", run);
    info.Source = OptionalText(group, "source", run, texts);
    info.StartDateOrigin = OptionalText(group, "start_date_origin", run, texts);
    info.TriggerScan = OptionalInteger(group, "trigger_scan", run);
    // The trigger's text is read only beside a trigger scan; without one, a `trigger` attribute is
    // neither checked nor reported.
    if (info.TriggerScan)
        info.Trigger = OptionalText(group, "trigger", run, texts);
}

// A device group's place among its run's devices and on their common time.
TRunDevice CheckDevice(hid_t group, const std::string& where, std::int64_t index,
                       const TRunInfo& info) {
    TRunDevice device;
    device.Index = index;
    // The attribute may be absent, but when it is there it must agree with the number in the
    // group's name, so that the two cannot name different devices.
    if (info.DeviceIndex && *info.DeviceIndex != index)
        Wrong(AttributeWhere(where, "device_index") + " is " + std::to_string(*info.DeviceIndex) +
              "; the group's name says " + std::to_string(index));
    device.Position = IntegerAttribute(group, "device_position", where);
    device.Count = IntegerAttribute(group, "device_count", where);
    device.ClockPairs = IntegerAttribute(group, "clock_pairs", where);
    device.ClockScanZeroNs = IntegerAttribute(group, "clock_scan_zero_ns", where);
    device.ClockNsPerScan = NumberAttribute(group, "clock_ns_per_scan", where);
    device.ReferenceScanZeroNs = IntegerAttribute(group, "reference_clock_scan_zero_ns", where);
    device.ReferenceNsPerScan = NumberAttribute(group, "reference_clock_ns_per_scan", where);
    device.TimeScale = NumberAttribute(group, "time_scale", where);
    device.TimeOffset = NumberAttribute(group, "time_offset", where);
    // DeviceProblem compares the values with each other and with the run's rate, so it comes after
    // all of them are read, and CheckRun must have set ScanRateHz before. Its text lacks a
    // subject, which is put in front here.
    if (const std::string problem = DeviceProblem(device, info.ScanRateHz); !problem.empty())
        Wrong(where + " " + problem);
    return device;
}

} // namespace

// Returns an empty string when the values fit together, else a text that starts with its verb, for
// the caller to put the device's name before. It needs no open file.
std::string DeviceProblem(const TRunDevice& device, double scanRateHz) {
    const auto most = static_cast<std::int64_t>(RecordingLayout::MostDeviceIndex + 1);
    if (device.Index < 0 || device.Index >= most)
        return "has a device index beyond 0 to " + std::to_string(most - 1);
    // Positions count from 0: with a device_count of 2, only 0 and 1 fit.
    if (device.Count < 1 || device.Count > most || device.Position < 0 ||
        device.Position >= device.Count)
        return "has device_position " + std::to_string(device.Position) + " of device_count " +
               std::to_string(device.Count) + "; a run has 1 to " + std::to_string(most) +
               " devices";
    // Written as !(x > 0) so that a NaN is refused too; x <= 0 would be false for it.
    if (device.ClockPairs < 0 || !(device.ClockNsPerScan > 0) || !(device.ReferenceNsPerScan > 0))
        return "has a clock fit of no pairs or rate";
    // The seconds from one scan to the next: 0.001 at 1000 scans per second. time_scale may differ
    // from it by the fraction DeviceRateError, so the allowance shrinks as the rate rises. The
    // negated comparisons below refuse NaN as well.
    const double nominal = scanRateHz > 0 ? 1 / scanRateHz : 0;
    if (!(std::abs(device.TimeScale - nominal) <= nominal * RecordingLimits::DeviceRateError) ||
        !(std::abs(device.TimeOffset) <= RecordingLimits::DeviceOffsetSeconds))
        return "has a time_scale or time_offset no clock of its rate gives";
    return {};
}

namespace {

// A line when a dataset's rows were cut: "run_0001/codes holds 8192 of its 1099511627776 scans;
// the rest were never written."
void NoteCut(TCheckedRun& checked, const std::string& where, const TCheckedRows& rows,
             const char* what) {
    // The first case is rows missing from the file, the second rows beyond what will be read. With
    // 120 declared and a limit of 100, 90 stored rows give the first note and 100 or more the
    // second. When all the declared rows are stored and within the limit, nothing is noted.
    if (rows.Rows < std::min(rows.Declared, rows.Limit))
        checked.Notes.push_back(where + " holds " + Number(rows.Rows) + " of its " +
                                Number(rows.Declared) + " " + what +
                                "; the rest were never written.");
    else if (rows.Declared > rows.Limit)
        checked.Notes.push_back(where + " has " + Number(rows.Declared) + " " + what +
                                "; the first " + Number(rows.Limit) + " are read.");
}

// An optional dataset: left out with a line when it is not as the layout has it.
template <class TCheck>
std::optional<TCheckedRows> Optional(TCheckedRun& checked, const std::string& where,
                                     const char* what, TCheck&& check) {
    // A missing dataset is an empty result without a note; only one that is there and wrong gets a
    // line. HDF5 failures are not ELayout and go on to the caller, so they are not mistaken for a
    // fault of the layout.
    try {
        auto rows = check();
        if (rows)
            NoteCut(checked, where, *rows, "rows");
        return rows;
    } catch (const ELayout& wrong) {
        checked.Notes.push_back(wrong.Message() + ": the " + what + " are left out.");
        return std::nullopt;
    }
}

// A column for each calculated channel, described by the attributes; left out with a line when
// not so, the run read without it. Its rows are read as far as the codes go.
void CheckCalculated(hid_t group, const std::string& run, TTexts texts, TRunInfo& info,
                     TCheckedRun& checked) {
    const std::string where = run + "/calculated";
    try {
        auto rows = CheckedDataset(group, "calculated", where,
                                   {{RecordingLimits::CalculatedColumns, "rows of # values", 1}},
                                   RequireType(IsFloat64, where, "64-bit floating-point numbers"),
                                   UINT64_MAX);
        if (!rows)
            return;
        const hid_t dataset = rows->Dataset.Get();
        const auto columns = static_cast<std::size_t>(rows->Row.at(0));
        const auto names = TextList(dataset, "calculated_names", where, columns, texts);
        const auto units = TextList(dataset, "calculated_units", where, columns, texts);
        const auto expressions = TextList(dataset, "calculated_expressions", where, columns, texts,
                                          RecordingLimits::ExpressionBytes);
        const auto decimals = NumberList(dataset, "calculated_decimals", where, columns);
        // Gathered aside and moved into `info` after the last check, so a wrong column in the
        // middle leaves the run with no calculated channels and not with some of them.
        std::vector<TCalculatedChannel> calcs;
        for (std::size_t n = 0; n < columns; ++n) {
            // The list is read as doubles, so a whole number has to be asked for: 2 passes and 2.5
            // does not. That makes the cast to an integer below exact.
            if (decimals[n] < 0 || decimals[n] > RecordingLimits::CalculatedDecimals ||
                decimals[n] != std::floor(decimals[n]))
                Wrong(AttributeWhere(where, "calculated_decimals") + " holds " +
                      ShortNumber(decimals[n]) + "; decimals are 0 to " +
                      Number(static_cast<std::uint64_t>(RecordingLimits::CalculatedDecimals)));
            calcs.push_back(
                {names[n], units[n], expressions[n], static_cast<std::int32_t>(decimals[n])});
        }
        info.Calculated = std::move(calcs);
        // CheckRun must have set Scans from the codes by now. With 8192 scans of codes and 9000
        // calculated rows, 8192 are used; with fewer calculated rows, the calculated channels end
        // before the codes do.
        info.CalculatedScans = std::min(rows->Rows, info.Scans);
        checked.Calculated = std::move(rows);
    } catch (const ELayout& wrong) {
        checked.Notes.push_back(wrong.Message() + ": the calculated channels are left out.");
    }
}

void CheckSummaries(hid_t group, const std::string& run, std::size_t columns,
                    TCheckedRun& checked) {
    // All levels or none: they are collected here and handed over only when each has passed, so a
    // caller that finds summaries finds one for each entry of SummaryBlockScans, in that order.
    std::vector<TCheckedRows> levels;
    try {
        for (const std::uint64_t blockScans : RecordingLayout::SummaryBlockScans) {
            const std::string name = RecordingLayout::SummaryName(blockScans);
            const std::string where = run + "/" + name;
            // Three dimensions: blocks, two rows in each block, and one value for each column. The
            // column count must equal that of the codes exactly, since neither dimension gives a
            // Least.
            auto level = CheckedDataset(
                group, name, where, {{2, "# rows a block"}, {columns, "rows of # codes"}},
                RequireType(IsCode, where, "16-bit unsigned integers"), UINT64_MAX);
            // One missing level drops the others too, without a note, as a run need not have
            // summaries.
            if (!level)
                return;
            // The attribute may be absent; when present it must agree with the block length in the
            // dataset's name, or a block would be placed at the wrong scans.
            if (HasAttribute(level->Dataset.Get(), "block_scans") &&
                IntegerAttribute(level->Dataset.Get(), "block_scans", where) !=
                    static_cast<std::int64_t>(blockScans))
                Wrong(AttributeWhere(where, "block_scans") + " is not " + Number(blockScans));
            levels.push_back(std::move(*level));
        }
    } catch (const ELayout& wrong) {
        checked.Notes.push_back(wrong.Message() + ": the summaries are not used.");
        return;
    }
    checked.Summaries = std::move(levels);
}

// The root's format attributes: none for a file that does not say it is a VESK recording, else
// its format_version. The version is read first, an integer in the root's header: from version 4
// on `format` must be a text of fixed length before it is read.
std::optional<std::int64_t> FormatVersionOf(hid_t file, const std::string& quoted) {
    if (!HasAttribute(file, "format"))
        return std::nullopt;
    try {
        const THid type = ScalarAttributeType(file, "format", AttributeWhere("the file", "format"));
        // An empty result means that the file does not call itself a recording; an exception means
        // that it may but breaks the layout. The caller words the two differently.
        if (H5Tget_class(type.Get()) != H5T_STRING)
            return std::nullopt;
        // Read leniently here, only to choose the rule for texts. A version that is missing or no
        // integer is passed over for now, so `format` is read under TTexts::Any, and the strict
        // read further down reports the problem.
        std::optional<std::int64_t> version;
        if (HasAttribute(file, "format_version")) {
            const THid versionType = ScalarAttributeType(
                file, "format_version", AttributeWhere("the file", "format_version"));
            if (H5Tget_class(versionType.Get()) == H5T_INTEGER &&
                H5Tget_size(versionType.Get()) <= 8)
                version = ReadIntegerAttribute(file, "format_version");
        }
        const TTexts texts = version && *version >= RecordingLayout::FormatVersionFixedTexts
                                 ? TTexts::FixedOnly
                                 : TTexts::Any;
        if (TextAttribute(file, "format", "the file", texts) != RecordingLayout::Format)
            return std::nullopt;
        // Read again with the full checks, once `format` has shown the file to be a recording. A
        // missing version now gives "has no attribute format_version", and one outside the range
        // known here is refused.
        const std::int64_t checked = IntegerAttribute(file, "format_version", "the file");
        if (checked < 1 || checked > RecordingLimits::FormatVersion)
            Wrong("its format_version is " + std::to_string(checked) +
                  "; this VESK reads format_version 1 to " +
                  std::to_string(RecordingLimits::FormatVersion));
        return checked;
    } catch (const ELayout& wrong) {
        throw ERecordingError(TReason::NotARecording,
                              quoted + " is not a VESK recording: " + wrong.Message() + ".");
    }
}

std::optional<TCheckedRun> CheckRun(hid_t file, const std::string& name, const std::string& quoted,
                                    std::int64_t version, TRunInfo& info) {
    try {
        auto group = OpenObject(file, name, name, false);
        // An empty result is not an error: it tells CheckRecording that this group has no codes of
        // its own and that it should look for groups of devices inside.
        if (!group || H5Lexists(group->Get(), "codes", H5P_DEFAULT) <= 0)
            return std::nullopt;
        TCheckedRun checked;
        checked.Group = std::move(*group);
        const hid_t run = checked.Group.Get();
        const bool fixed = version >= RecordingLayout::FormatVersionFixedTexts;
        const TTexts texts = fixed ? TTexts::FixedOnly : TTexts::Any;
        // The order is fixed: the codes give the columns, then Scans is set from their readable
        // rows, and CheckCalculated limits itself to Scans. Exceptions from the attributes and the
        // codes are not caught until the end, so they refuse the whole file.
        CheckRunAttributes(run, name, texts, info);
        checked.Codes = CheckCodes(run, name, texts, info);
        info.Scans = checked.Codes.Rows;
        NoteCut(checked, name + "/codes", checked.Codes, "scans");
        CheckCalculated(run, name, texts, info, checked);
        // From version 4 on the clock, the events and the summaries are in the run's aux group.
        std::optional<THid> aux;
        std::string at = name;
        if (fixed) {
            at = name + "/" + RecordingLayout::AuxGroup;
            try {
                aux = OpenObject(run, RecordingLayout::AuxGroup, at, false);
            } catch (const ELayout& wrong) {
                checked.Notes.push_back(wrong.Message() +
                                        ": the clock pairs, events and summaries are left out.");
            }
            // Without an aux group, whether missing or wrong, the run is still good for its codes
            // and calculated channels. Only the wrong one has left a note.
            if (!aux)
                return checked;
        }
        // The group that holds the side data: aux from version 4 on, the run itself before.
        // Datasets opened through it have handles of their own and do not need the group open
        // afterwards.
        const hid_t side = aux ? aux->Get() : run;
        checked.Clock = Optional(checked, at + "/clock", "clock pairs", [&] {
            return CheckedDataset(side, "clock", at + "/clock", {{2, "rows of # values"}},
                                  RequireType(IsInt64, at + "/clock", "64-bit signed integers"),
                                  RecordingLimits::ClockPairs);
        });
        // The empty shape means one dimension, a plain list of records. Events past the limit are
        // not an error: the first ones are read and NoteCut says so.
        checked.Events = Optional(checked, at + "/events", "events", [&] {
            return CheckedDataset(
                side, "events", at + "/events", {},
                RequireType(IsEvent, at + "/events", "records of scan_index, unix_ns and text"),
                RecordingLimits::Events);
        });
        // Needs the channel numbers from CheckCodes, which fix how wide each summary must be.
        CheckSummaries(side, at, info.ChannelNumbers.size(), checked);
        info.HasSummaries = !checked.Summaries.empty();
        return checked;
    } catch (const ELayout& wrong) {
        throw ERecordingError(TReason::NotARecording,
                              quoted + " is not a VESK recording: " + wrong.Message() + ".");
    }
}

// The indices of the device groups in a run's group that holds no codes of its own, ascending.
std::vector<std::int64_t> DeviceGroups(hid_t file, const std::string& run,
                                       const std::string& quoted) {
    std::vector<std::int64_t> indices;
    try {
        const auto group = OpenObject(file, run, run, false);
        if (!group)
            return indices;
        // HDF5 takes a plain function pointer, so the lambda captures nothing and gets the vector
        // through the void pointer. A negative index marks a name that is no device group;
        // returning 0 lets the listing go on.
        const auto visit = [](hid_t, const char* name, const H5L_info_t*, void* found) -> herr_t {
            if (const std::int64_t index = RecordingLayout::DeviceIndex(name); index >= 0)
                static_cast<std::vector<std::int64_t>*>(found)->push_back(index);
            return 0;
        };
        Check(H5Literate(group->Get(), H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, visit, &indices),
              "listing the devices of " + run);
    } catch (const ELayout& wrong) {
        throw ERecordingError(TReason::NotARecording,
                              quoted + " is not a VESK recording: " + wrong.Message() + ".");
    }
    // H5_ITER_NATIVE promises no order, so the indices are sorted after the listing.
    std::sort(indices.begin(), indices.end());
    return indices;
}

} // namespace

void CheckRecording(hid_t file, const std::string& quoted, std::vector<TRunInfo>& runs,
                    std::vector<TCheckedRun>& data, std::vector<std::string>& notes) {
    // Emptied first, so lists used before do not mix with this file's. An exception part way
    // leaves the runs taken until then in them.
    runs.clear();
    data.clear();
    notes.clear();
    const std::optional<std::int64_t> version = FormatVersionOf(file, quoted);
    if (!version)
        throw ERecordingError(TReason::NotARecording, quoted + " is not a VESK recording.");
    std::vector<std::int64_t> numbers;
    const auto visit = [](hid_t, const char* name, const H5L_info_t*, void* found) -> herr_t {
        // RunNumber gives 0 for a name that is no run's, so other objects in the root are passed
        // over without a note.
        if (const std::int64_t number = RecordingLayout::RunNumber(name))
            static_cast<std::vector<std::int64_t>*>(found)->push_back(number);
        return 0;
    };
    Check(H5Literate(file, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, visit, &numbers),
          "listing the runs");
    std::sort(numbers.begin(), numbers.end());
    // Adds to both lists together, which keeps runs[n] and data[n] about the same run. The notes
    // are copied before the run is moved away.
    const auto take = [&](TRunInfo& run, std::optional<TCheckedRun>& checked) {
        notes.insert(notes.end(), checked->Notes.begin(), checked->Notes.end());
        runs.push_back(std::move(run));
        data.push_back(std::move(*checked));
    };
    for (const std::int64_t number : numbers) {
        TRunInfo run;
        run.Name = RecordingLayout::RunName(number);
        run.Number = number;
        auto checked = CheckRun(file, run.Name, quoted, *version, run);
        // Codes of its own make the group a single run, and device groups inside it are then not
        // looked for. A group with neither codes nor device groups adds nothing.
        if (checked) {
            take(run, checked);
            continue;
        }
        // A run of several devices: a run of each device's group.
        for (const std::int64_t index : DeviceGroups(file, run.Name, quoted)) {
            // A fresh description for each device, so nothing carries over from the one before.
            // The devices of one run share its number and differ in name, index and place.
            TRunInfo device;
            device.Name = run.Name + "/" + RecordingLayout::DeviceGroupName(index);
            device.Number = number;
            auto group = CheckRun(file, device.Name, quoted, *version, device);
            if (!group)
                continue;
            try {
                // Comes after CheckRun, as it compares against the scan rate and device index read
                // there. A device whose clock values do not fit refuses the whole file, not just
                // the device.
                device.Device = CheckDevice(group->Group.Get(), device.Name, index, device);
            } catch (const ELayout& wrong) {
                throw ERecordingError(TReason::NotARecording,
                                      quoted + " is not a VESK recording: " + wrong.Message() +
                                          ".");
            }
            take(device, group);
        }
    }
}

std::uint64_t ReadableRows(hid_t dataset, std::uint64_t declared, std::uint64_t known) {
    const THid create(H5Dget_create_plist(dataset), "reading a dataset's storage");
    switch (H5Pget_layout(create.Get())) {
    case H5D_CHUNKED: {
        const int rank = H5Pget_chunk(create.Get(), 0, nullptr);
        if (rank < 1)
            return 0;
        std::vector<hsize_t> chunk(static_cast<std::size_t>(rank));
        H5Pget_chunk(create.Get(), rank, chunk.data());
        // Chunks are counted along the rows only. The zero test below guards the division that
        // follows.
        const std::uint64_t chunkRows = chunk[0];
        if (chunkRows == 0)
            return 0;
        // The other offsets stay 0, so where a block of rows is split into several chunks across
        // the columns, the first of them speaks for all.
        std::vector<hsize_t> offset(chunk.size(), 0);
        // Starts at the chunk that holds the first row not yet known, trusting those before it.
        // With chunks of 1024 rows and 2500 known, the search starts at 2048; if that chunk is
        // stored, `at` becomes 3072, and with 2600 declared the result is 2600.
        std::uint64_t at = known / chunkRows * chunkRows;
        // One look-up a chunk, stopping at the first the file does not hold.
        while (at < declared) {
            offset[0] = at;
            hsize_t bytes = 0;
            // A failed look-up counts as a missing chunk, just as a size of 0 does. Its error is
            // cleared so that it does not stay on HDF5's error stack.
            if (H5Dget_chunk_storage_size(dataset, offset.data(), &bytes) < 0 || bytes == 0) {
                H5Eclear2(H5E_DEFAULT);
                break;
            }
            at += chunkRows;
        }
        return std::min(at, declared);
    }
    case H5D_CONTIGUOUS: {
        // Guards the division by `declared` below.
        if (declared == 0)
            return 0;
        const THid space = DatasetSpace(dataset);
        const hssize_t values = H5Sget_simple_extent_npoints(space.Get());
        const THid type(H5Dget_type(dataset), "reading a dataset's type");
        // The bytes of one row: 1000 rows of 16 two-byte codes are 16000 values, so 32 bytes a
        // row. 32000 stored bytes then give 1000 rows, and storage not yet allocated gives 0. Long
        // doubles keep the product from wrapping.
        const long double rowBytes = static_cast<long double>(H5Tget_size(type.Get())) *
                                     static_cast<long double>(std::max<hssize_t>(values, 0)) /
                                     static_cast<long double>(declared);
        // Rows that take no bytes cannot be missing from the storage, and dividing by 0 is
        // avoided.
        if (rowBytes <= 0)
            return declared;
        const auto stored = static_cast<long double>(H5Dget_storage_size(dataset));
        return std::min(declared, static_cast<std::uint64_t>(stored / rowBytes));
    }
    // Compact data lies in the dataset's own header, so it is there in full.
    case H5D_COMPACT:
        return declared;
    // Virtual datasets, and a layout HDF5 could not tell, count as holding nothing.
    default:
        return 0;
    }
}

bool RefreshRows(TCheckedRows& rows) {
    const std::vector<hsize_t> dims = Extent(rows.Dataset.Get());
    // Only the number of rows may have changed. If the rank or a column count differs, the result
    // is false and `rows` is left as it was; the sizes are compared first so that equal stays
    // within both lists.
    if (dims.size() != rows.Row.size() + 1 ||
        !std::equal(rows.Row.begin(), rows.Row.end(), dims.begin() + 1))
        return false;
    rows.Declared = dims[0];
    // The rows known before let the search skip the chunks already found. They are capped at the
    // new extent: if the dataset shrank from 8192 rows to 5000, a start at 8192 would pass the end
    // and report 5000 without looking up a chunk.
    rows.Rows = std::min(
        ReadableRows(rows.Dataset.Get(), rows.Declared, std::min(rows.Rows, rows.Declared)),
        rows.Limit);
    return true;
}
