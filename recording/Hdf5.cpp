/*
 * Wraps HDF5's C calls in owned handles and exceptions, and reads and writes attributes and whole
 * rows through them. A negative result, seen by the THid constructor or by Check, leads to
 * ThrowHdf5, which condenses the calling thread's HDF5 error stack into one EHdf5Error. That has
 * to happen before another HDF5 call, because most calls clear the stack as they begin. Attribute
 * writers choose a dataspace and a file type first, then create and write; readers check class and
 * size before HDF5 fills the caller's memory. Row transfers select rows in the file and describe
 * the caller's buffer by the same shape.
 */
#include "Hdf5.h"

#include <hdf5_hl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace {

// What one walk of the error stack has found so far: TakeError fills it record by record and
// ThrowHdf5 reads it afterwards. The initial values mean that nothing was found.
struct StackWalk {
    std::string innermost;
    int systemError = 0;
    bool fileLocked = false;
};

// HDF5 puts a failed system call's "errno = N" into its message.
int SystemErrorIn(std::string_view desc) {
    constexpr std::string_view key = "errno = ";
    const auto at = desc.find(key);
    if (at == std::string_view::npos)
        return 0;
    // Parsing stops at the first character that is no digit, so "errno = 28, error message" gives
    // 28. Without digits after the key, the result stays 0, which callers take as no system error.
    int error = 0;
    const char* first = desc.data() + at + key.size();
    std::from_chars(first, desc.data() + desc.size(), error);
    return error;
}

// Called by H5Ewalk2 for one record at a time, from the API call down to the deepest cause. A
// later description replaces an earlier one, so the innermost that is not empty remains. An error
// number or a lock failure, once seen, survives deeper records that don't mention one.
herr_t TakeError(unsigned /*n*/, const H5E_error2_t* error, void* data) {
    auto& walk = *static_cast<StackWalk*>(data);
    if (error->desc != nullptr && *error->desc != '\0') {
        walk.innermost = error->desc;
        if (const int system = SystemErrorIn(error->desc))
            walk.systemError = system;
    }
    if (error->min_num == H5E_CANTLOCKFILE)
        walk.fileLocked = true;
    // Zero lets the walk go on; another value would end it before the innermost record.
    return 0;
}

// A count of 0 asks for a scalar, which holds one value, not for an empty array. A count of 1
// gives a one-dimensional space of length 1, which readers see as an array.
THid AttributeSpace(hsize_t count) {
    if (count == 0)
        return THid(H5Screate(H5S_SCALAR), "creating a dataspace");
    const std::array<hsize_t, 1> dims{count};
    return Dataspace(dims);
}

// `fileType` fixes the layout in the file, `memoryType` describes `value` on this machine, and
// HDF5 converts between them. Creating fails if the name is already taken; OverwriteAttribute
// serves that case.
void WriteValueAttribute(hid_t object, const char* name, hid_t fileType, hid_t memoryType,
                         const void* value) {
    const THid space = AttributeSpace(0);
    const THid attribute(H5Acreate2(object, name, fileType, space.Get(), H5P_DEFAULT, H5P_DEFAULT),
                         std::string("creating attribute ") + name);
    Check(H5Awrite(attribute.Get(), memoryType, value), std::string("writing attribute ") + name);
}

THid OpenAttribute(hid_t object, const char* name) {
    return THid(H5Aopen(object, name, H5P_DEFAULT), std::string("opening attribute ") + name);
}

void ReadValueAttribute(hid_t object, const char* name, H5T_class_t wanted, hid_t memoryType,
                        void* value) {
    const THid attribute = OpenAttribute(object, name);
    const THid type(H5Aget_type(attribute.Get()), "reading an attribute's type");
    const THid space(H5Aget_space(attribute.Get()), "reading an attribute's dataspace");
    // H5Aread fills in as many values as the attribute holds, and `value` has room for one, so the
    // count is checked first. The class is checked because HDF5 would otherwise convert between
    // integers and floating point without a word. HDF5 has reported no failure here, so the
    // exception is built directly.
    if (H5Tget_class(type.Get()) != wanted || H5Sget_simple_extent_npoints(space.Get()) != 1)
        throw EHdf5Error(std::string("reading attribute ") + name, "not of the expected kind");
    Check(H5Aread(attribute.Get(), memoryType, value), std::string("reading attribute ") + name);
}

// Selects `rows` whole rows from `firstRow` of a dataspace of any rank.
std::vector<hsize_t> SelectRows(hid_t space, hsize_t firstRow, hsize_t rows) {
    const int rank = H5Sget_simple_extent_ndims(space);
    // A scalar has rank 0 and no row axis for `start[0]` and `dims[0]`, so it is refused as well.
    if (rank < 1)
        ThrowHdf5("reading a dataset's rank");
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    H5Sget_simple_extent_dims(space, dims.data(), nullptr);
    // In a 1000 x 8 dataset, 50 rows from row 200 give start {200, 0} and count {50, 8}. The count
    // is returned so that the caller can shape its memory dataspace alike.
    std::vector<hsize_t> start(dims.size(), 0);
    start[0] = firstRow;
    dims[0] = rows;
    Check(H5Sselect_hyperslab(space, H5S_SELECT_SET, start.data(), nullptr, dims.data(), nullptr),
          "selecting rows");
    return dims;
}

// HDF5's clean-up at exit closes what is still open, and crashes (1.10.8) on a file whose close
// had failed for want of room. Every handle here is closed by its holder; a file whose close
// failed is left as a crash leaves it, and the next writer repairs it. Before any other call.
[[maybe_unused]] const bool kNoCleanUpAtExit = H5dont_atexit() >= 0;

} // namespace

void QuietHdf5() {
    // One flag per thread, matching HDF5's setting: the first call on a thread switches the
    // printing off, later ones only test the flag.
    thread_local bool quiet = false;
    if (!quiet) {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        quiet = true;
    }
}

void ThrowHdf5(std::string_view what) {
    StackWalk walk;
    // Reads the stack before anything else here calls HDF5. Handles of the callers are closed only
    // as the exception unwinds, after the reason has been copied.
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, TakeError, &walk);
    std::string reason = walk.innermost.empty() ? "unknown HDF5 error" : walk.innermost;
    if (walk.systemError != 0) {
        char buffer[256];
        // The system's text replaces HDF5's message: error 28 on Linux becomes "No space left on
        // device". This strerror_r returns the text, which need not lie in `buffer`, so the
        // returned pointer is what gets copied.
        reason = ::strerror_r(walk.systemError, buffer, sizeof buffer);
    }
    throw EHdf5Error(what, reason, walk.fileLocked);
}

void THid::Close(std::string_view what) {
    if (id_ < 0)
        return;
    // The handle is emptied before the close is tried, so a close that throws is not tried again
    // by the destructor on the same identifier.
    const hid_t id = std::exchange(id_, H5I_INVALID_HID);
    herr_t status = -1;
    switch (H5Iget_type(id)) {
    case H5I_FILE:
        status = H5Fclose(id);
        break;
    case H5I_GROUP:
        status = H5Gclose(id);
        break;
    case H5I_DATASET:
        status = H5Dclose(id);
        break;
    case H5I_DATASPACE:
        status = H5Sclose(id);
        break;
    case H5I_DATATYPE:
        status = H5Tclose(id);
        break;
    case H5I_GENPROP_LST:
        status = H5Pclose(id);
        break;
    case H5I_ATTR:
        status = H5Aclose(id);
        break;
    default:
        // H5Idec_ref returns the remaining reference count, so only a negative result is a
        // failure.
        status = H5Idec_ref(id) < 0 ? -1 : 0;
        break;
    }
    Check(status, what);
}

// Runs in the destructor and in move assignment, where an exception must not escape, so a failed
// close is dropped. After Close it finds no identifier and does nothing.
void THid::Reset() noexcept {
    try {
        Close("closing");
    } catch (const EHdf5Error&) {
        // A handle that cannot be closed is gone from our hands either way.
    }
}

THid Dataspace(std::span<const hsize_t> dims, bool unlimitedFirst) {
    // The maximum starts as a copy of the dimensions, which fixes the size. With `unlimitedFirst`,
    // {0, 8} gets the maximum {unlimited, 8}: rows can be added, the row width can't change.
    std::vector<hsize_t> maximum(dims.begin(), dims.end());
    if (unlimitedFirst && !maximum.empty())
        maximum[0] = H5S_UNLIMITED;
    return THid(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), maximum.data()),
                "creating a dataspace");
}

void MakeScale(hid_t dataset, const char* name) {
    Check(H5DSset_scale(dataset, name), std::string("making the dimension ") + name);
}

void AttachScale(hid_t dataset, hid_t scale, unsigned axis) {
    Check(H5DSattach_scale(dataset, scale, axis), "attaching a dimension");
}

THid TextType() {
    // The predefined H5T_C_S1 can't be modified, so a copy is. With the variable size, an element
    // in memory is a `char*`, which is why the callers pass arrays of pointers.
    THid type(H5Tcopy(H5T_C_S1), "creating a text type");
    Check(H5Tset_size(type.Get(), H5T_VARIABLE), "sizing a text type");
    Check(H5Tset_cset(type.Get(), H5T_CSET_UTF8), "setting a text type's character set");
    return type;
}

THid FixedTextType(std::size_t length, H5T_str_t pad) {
    THid type(H5Tcopy(H5T_C_S1), "creating a text type");
    // The length counts bytes, not characters, and must be at least 1, since HDF5 refuses a size
    // of 0.
    Check(H5Tset_size(type.Get(), length), "sizing a text type");
    Check(H5Tset_strpad(type.Get(), pad), "padding a text type");
    Check(H5Tset_cset(type.Get(), H5T_CSET_UTF8), "setting a text type's character set");
    return type;
}

void WriteAttribute(hid_t object, const char* name, std::string_view value, TTextStorage storage) {
    // The copy supplies the terminating NUL that a string_view may lack and that variable storage
    // relies on.
    const std::string text(value);
    WriteAttribute(object, name, std::span<const std::string>(&text, 1), storage);
}

void WriteAttribute(hid_t object, const char* name, std::int64_t value) {
    WriteValueAttribute(object, name, H5T_STD_I64LE, H5T_NATIVE_INT64, &value);
}

void WriteAttribute(hid_t object, const char* name, double value) {
    WriteValueAttribute(object, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &value);
}

void OverwriteAttribute(hid_t object, const char* name, std::int64_t value) {
    // The attribute keeps its file type and shape; a missing one throws from OpenAttribute. The
    // shape isn't checked here, so the attribute must hold exactly one value. The temporary handle
    // lives until Check is done, so the error stack is read before it is closed.
    Check(H5Awrite(OpenAttribute(object, name).Get(), H5T_NATIVE_INT64, &value),
          std::string("writing attribute ") + name);
}

void OverwriteAttribute(hid_t object, const char* name, double value) {
    Check(H5Awrite(OpenAttribute(object, name).Get(), H5T_NATIVE_DOUBLE, &value),
          std::string("writing attribute ") + name);
}

namespace {

// One value a column, as a one-dimensional attribute even of one value.
void WriteArrayAttribute(hid_t object, const char* name, hid_t fileType, hid_t memoryType,
                         std::size_t count, const void* values) {
    const THid space = AttributeSpace(count);
    const THid attribute(H5Acreate2(object, name, fileType, space.Get(), H5P_DEFAULT, H5P_DEFAULT),
                         std::string("creating attribute ") + name);
    Check(H5Awrite(attribute.Get(), memoryType, values), std::string("writing attribute ") + name);
}

} // namespace

void WriteAttribute(hid_t object, const char* name, std::span<const std::int64_t> values) {
    WriteArrayAttribute(object, name, H5T_STD_I64LE, H5T_NATIVE_INT64, values.size(),
                        values.data());
}

void WriteAttribute(hid_t object, const char* name, std::span<const double> values) {
    WriteArrayAttribute(object, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, values.size(),
                        values.data());
}

// Of variable length, h5py, MATLAB and R read texts as strings rather than bytes; of fixed length,
// one text is netCDF's text, which every netCDF reader takes. One text is a scalar.
void WriteAttribute(hid_t object, const char* name, std::span<const std::string> values,
                    TTextStorage storage) {
    // One text is passed as 0, AttributeSpace's sign for a scalar; two texts give a
    // one-dimensional space of 2.
    const THid space = AttributeSpace(values.size() == 1 ? 0 : values.size());
    const auto create = [&](hid_t type) {
        return THid(H5Acreate2(object, name, type, space.Get(), H5P_DEFAULT, H5P_DEFAULT),
                    std::string("creating attribute ") + name);
    };
    if (storage == TTextStorage::Variable) {
        // These pointers borrow from `values`, which outlives the write. HDF5 reads up to the
        // first NUL, so a text is cut at one inside it.
        std::vector<const char*> pointers;
        for (const auto& value : values)
            pointers.push_back(value.c_str());
        const THid type = TextType();
        Check(H5Awrite(create(type.Get()).Get(), type.Get(), pointers.data()),
              std::string("writing attribute ") + name);
        return;
    }
    // HDF5 has no text of length 0: an empty one is a NUL.
    std::size_t length = 1;
    for (const auto& value : values)
        length = std::max(length, value.size());
    // One block of equal slots, zeroed so that the rest of a slot is its padding: "ab", "c" and ""
    // make slots of 2 bytes, 6 in all, with "c" copied to offset 2.
    std::vector<char> bytes(length * values.size(), '\0');
    for (std::size_t n = 0; n < values.size(); ++n)
        std::copy(values[n].begin(), values[n].end(), bytes.begin() + n * length);
    // The same type describes memory and file, so HDF5 converts nothing, and a single text that
    // fills its length keeps its last byte.
    const THid type =
        FixedTextType(length, values.size() == 1 ? H5T_STR_NULLTERM : H5T_STR_NULLPAD);
    Check(H5Awrite(create(type.Get()).Get(), type.Get(), bytes.data()),
          std::string("writing attribute ") + name);
}

bool HasAttribute(hid_t object, const char* name) {
    const htri_t exists = H5Aexists(object, name);
    if (exists < 0)
        ThrowHdf5(std::string("looking for attribute ") + name);
    return exists > 0;
}

std::string ReadStringAttribute(hid_t object, const char* name) {
    const THid attribute = OpenAttribute(object, name);
    const THid type(H5Aget_type(attribute.Get()), "reading an attribute's type");
    const THid space(H5Aget_space(attribute.Get()), "reading an attribute's dataspace");
    if (H5Tget_class(type.Get()) != H5T_STRING || H5Sget_simple_extent_npoints(space.Get()) != 1)
        throw EHdf5Error(std::string("reading attribute ") + name, "not a text");
    // For variable length HDF5 allocates the text itself, so it is copied and then given back
    // through H5free_memory, which uses HDF5's own allocator. A null pointer reads as an empty
    // text.
    if (H5Tis_variable_str(type.Get()) > 0) {
        const THid memoryType = TextType();
        char* text = nullptr;
        Check(H5Aread(attribute.Get(), memoryType.Get(), &text),
              std::string("reading attribute ") + name);
        std::string value = text != nullptr ? text : "";
        H5free_memory(text);
        return value;
    }
    // Reading with the attribute's own type makes the buffer exactly the stored size and leaves
    // the padding as it is.
    std::string value(H5Tget_size(type.Get()), '\0');
    Check(H5Aread(attribute.Get(), type.Get(), value.data()),
          std::string("reading attribute ") + name);
    // Cuts at the first NUL: "ab" padded to 4 bytes becomes 2 long. A text that fills its length
    // has no NUL, so find returns npos, the largest value, and min keeps the full size.
    value.resize(std::min(value.find('\0'), value.size()));
    return value;
}

std::int64_t ReadIntegerAttribute(hid_t object, const char* name) {
    std::int64_t value = 0;
    ReadValueAttribute(object, name, H5T_INTEGER, H5T_NATIVE_INT64, &value);
    return value;
}

double ReadDoubleAttribute(hid_t object, const char* name) {
    double value = 0;
    ReadValueAttribute(object, name, H5T_FLOAT, H5T_NATIVE_DOUBLE, &value);
    return value;
}

std::vector<hsize_t> Extent(hid_t dataset) {
    const THid space(H5Dget_space(dataset), "reading a dataset's dataspace");
    const int rank = H5Sget_simple_extent_ndims(space.Get());
    // Unlike SelectRows, this accepts rank 0: a scalar dataset gives an empty vector.
    if (rank < 0)
        ThrowHdf5("reading a dataset's rank");
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    H5Sget_simple_extent_dims(space.Get(), dims.data(), nullptr);
    return dims;
}

void WriteRows(hid_t dataset, hid_t memoryType, hsize_t firstRow, hsize_t rows, const void* data) {
    if (rows == 0)
        return;
    // H5Dget_space returns a copy of the dataspace, so the selection made in it doesn't touch the
    // dataset.
    const THid fileSpace(H5Dget_space(dataset), "reading a dataset's dataspace");
    const auto dims = SelectRows(fileSpace.Get(), firstRow, rows);
    const THid memorySpace = Dataspace(dims);
    Check(H5Dwrite(dataset, memoryType, memorySpace.Get(), fileSpace.Get(), H5P_DEFAULT, data),
          "writing rows");
}

void ReadRows(hid_t dataset, hid_t memoryType, hsize_t firstRow, hsize_t rows, void* data) {
    // With no rows, HDF5 isn't called and `data` isn't used. Otherwise `data` needs room for
    // `rows` times the product of the other dimensions.
    if (rows == 0)
        return;
    const THid fileSpace(H5Dget_space(dataset), "reading a dataset's dataspace");
    const auto dims = SelectRows(fileSpace.Get(), firstRow, rows);
    const THid memorySpace = Dataspace(dims);
    Check(H5Dread(dataset, memoryType, memorySpace.Get(), fileSpace.Get(), H5P_DEFAULT, data),
          "reading rows");
}
