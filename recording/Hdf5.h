// A small RAII layer over HDF5's C API: owned identifiers, HDF5's failures as exceptions with a
// readable message, and the attributes the recordings use.
#pragma once

#include "Exceptions.h"

#include <hdf5.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A failed HDF5 call: "what was being done: reason".
class EHdf5Error : public Exception {
public:
    EHdf5Error(std::string_view what, std::string reason, bool fileLocked = false)
        : Exception(std::string(what) + ": " + reason), reason_(std::move(reason)),
          fileLocked_(fileLocked) {}
    std::string_view ClassName() const override { return "EHdf5Error"; }
    // The system's text where a system call failed beneath HDF5, else HDF5's innermost message.
    const std::string& Reason() const { return reason_; }
    // HDF5 could not take its file lock: another opener holds the file.
    bool FileLocked() const { return fileLocked_; }

private:
    std::string reason_;
    bool fileLocked_;
};

// Turns HDF5's automatic printing of its error stack off for the calling thread; HDF5 keeps
// that setting per thread. Every entry point of this layer's users calls it first.
void QuietHdf5();

// Throws EHdf5Error for the error stack HDF5 left: "what: reason".
[[noreturn]] void ThrowHdf5(std::string_view what);

// A status result of an HDF5 call, checked.
inline void Check(herr_t status, std::string_view what) {
    if (status < 0)
        ThrowHdf5(what);
}

// An identifier (file, group, dataset, dataspace, datatype, property list, attribute), closed
// by its own H5*close when the holder goes.
class THid {
public:
    THid() = default;
    // Takes an identifier returned by HDF5; a negative one is a failure and throws.
    THid(hid_t id, std::string_view what) : id_(id) {
        if (id < 0)
            ThrowHdf5(what);
    }
    ~THid() { Reset(); }
    THid(THid&& other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)) {}
    THid& operator=(THid&& other) noexcept {
        if (this != &other) {
            Reset();
            id_ = std::exchange(other.id_, H5I_INVALID_HID);
        }
        return *this;
    }
    THid(const THid&) = delete;
    THid& operator=(const THid&) = delete;

    hid_t Get() const { return id_; }
    bool Valid() const { return id_ >= 0; }
    // Closes now and reports a failure, unlike the destructor.
    void Close(std::string_view what);
    void Reset() noexcept;

private:
    hid_t id_ = H5I_INVALID_HID;
};

// A dataspace of these dimensions; an unlimited maximum along the first where asked.
THid Dataspace(std::span<const hsize_t> dims, bool unlimitedFirst = false);

// How a text is kept. Fixed: of fixed length, beside the object in its header, which a checksum
// covers and whose size a reader sees before it reads; one text is what netCDF calls text.
// Variable: of variable length in HDF5's global heap, which has no checksum (recordings before
// format_version 4).
enum class TTextStorage { Fixed, Variable };

// Attributes of plain values on a file, group or dataset; texts are UTF-8.
void WriteAttribute(hid_t object, const char* name, std::string_view value,
                    TTextStorage storage = TTextStorage::Fixed);
void WriteAttribute(hid_t object, const char* name, std::int64_t value);
void WriteAttribute(hid_t object, const char* name, double value);
// One-dimensional attributes of numbers, one value or more.
void WriteAttribute(hid_t object, const char* name, std::span<const std::int64_t> values);
void WriteAttribute(hid_t object, const char* name, std::span<const double> values);
// A one-dimensional attribute of texts (a scalar for one); of fixed length, each is padded with
// NULs to the longest.
void WriteAttribute(hid_t object, const char* name, std::span<const std::string> values,
                    TTextStorage storage = TTextStorage::Fixed);

// A new value for an attribute written before, in its place: allowed while SWMR writing, which
// allows no new attribute.
void OverwriteAttribute(hid_t object, const char* name, std::int64_t value);
void OverwriteAttribute(hid_t object, const char* name, double value);

bool HasAttribute(hid_t object, const char* name);
// Each throws EHdf5Error when the attribute is missing or cannot be read as that kind.
std::string ReadStringAttribute(hid_t object, const char* name);
std::int64_t ReadIntegerAttribute(hid_t object, const char* name);
double ReadDoubleAttribute(hid_t object, const char* name);

// Dimension scales, as netCDF-4 names a dataset's dimensions: the dataset made a scale named
// `name`, and a scale attached to axis `axis` of a dataset. Both write attributes, so both come
// before SWMR writing starts.
void MakeScale(hid_t dataset, const char* name);
void AttachScale(hid_t dataset, hid_t scale, unsigned axis);

// Text datatypes, UTF-8: of variable length, and of fixed length padded with NULs (or ended by
// one, as netCDF writes its texts, where the text may fill the length).
THid TextType();
THid FixedTextType(std::size_t length, H5T_str_t pad = H5T_STR_NULLPAD);

// The current extent of a dataset, one value per dimension.
std::vector<hsize_t> Extent(hid_t dataset);

// Writes `rows` rows at `firstRow` of a dataset whose rows are `memoryType` records laid out as
// in `data`; the dataset must already be that long.
void WriteRows(hid_t dataset, hid_t memoryType, hsize_t firstRow, hsize_t rows, const void* data);
// Reads `rows` rows from `firstRow` into `data`, which has room for them.
void ReadRows(hid_t dataset, hid_t memoryType, hsize_t firstRow, hsize_t rows, void* data);
