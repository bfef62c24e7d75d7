// Hand-made bad recordings, each a good recording with one object or attribute made wrong through
// HDF5's C API, and the one line a user sees for it: the window and the converter are tested
// against the same table.
#pragma once

#include "RecordingFile.h"
#include "RecordingFixture.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace bad_recordings {

using namespace recording_test;

// A good recording of one run of `scans` scans with summaries, clock pairs and events.
inline void WriteGood(const std::string& path, std::size_t scans = 1000, bool old = false) {
    TRecordingWriter writer(path, path, {.OldLayout = old});
    writer.BeginRun(Description());
    writer.AppendScans(RampScans(0, scans));
    // With the default 1000 scans this pair names scan 999, the last one appended, one second
    // after StartNs. A count of 0 would give scan -1, so callers pass at least one scan.
    writer.AppendClock(static_cast<std::int64_t>(scans) - 1, StartNs + 1'000'000'000);
    writer.AppendEvent(10, StartNs, "Logging to \"x.h5\"…");
    writer.Close();
}

// A good recording of a run of two devices, device_0 and device_1, each `scans` scans.
inline void WriteGoodDevices(const std::string& path, std::size_t scans = 1000) {
    TRecordingWriter first(path, path);
    // The second writer joins the file the first one made instead of creating its own, so it is
    // built after the first and, being declared later, is destroyed before it.
    TRecordingWriter second(TRecordingWriter::TSameFile{}, first);
    TRecordingWriter* writers[] = {&first, &second};
    for (std::int64_t d = 0; d < 2; ++d) {
        // Each device gets a fresh description whose index and position are both d, so device_1
        // starts out with index 1, position 1 and count 2. The deviceindex and deviceposition
        // cases each spoil one of these.
        TRunDescription run = Description();
        run.DeviceIndex = d;
        run.Device = TDeviceGroup{.Index = d, .ProductId = 0xD3, .Position = d, .Count = 2};
        writers[d]->BeginRun(run);
    }
    // Both runs have begun by now. The first writer appends and closes before the second appends
    // anything, so the shared file has to stay usable after the first Close.
    for (TRecordingWriter* writer : writers) {
        writer->AppendScans(RampScans(0, scans));
        writer->Close();
    }
}

// Opens a file that already exists for reading and writing; H5F_ACC_RDWR never creates one, so the
// good recording must have been written and closed before this. The text given to THid names the
// path for the case that opening fails.
inline THid OpenToChange(const std::string& path) {
    QuietHdf5();
    const THid access = FileAccess(false);
    return THid(H5Fopen(path.c_str(), H5F_ACC_RDWR, access.Get()), "opening " + path);
}

// What Replace is to build. The cases fill it by position, so the order of the fields matters:
// {H5T_STD_U16LE, {100, 4}, 10, 100} is 100 rows of 4 codes in chunks of 10 rows, all 100 written.
// Type is a borrowed id that must stay open until Replace returns.
struct TDataset {
    hid_t Type = H5T_STD_U16LE;
    // The extent; none: a scalar.
    std::vector<hsize_t> Dims;
    // Chunks along the first dimension; 0: contiguous.
    hsize_t ChunkRows = 0;
    // Rows written from the first (zeros); the rest of a chunked one is never written.
    hsize_t WrittenRows = 0;
    // Chunks compressed with deflate.
    bool Deflate = false;
};

// Puts a dataset of that shape and type where `where` was, with the attributes a good `codes`
// has, so that only the shape or type is wrong.
inline void Replace(hid_t file, const std::string& where, const TDataset& wanted) {
    // HDF5 refuses to create a dataset under a name in use, so an old link goes first, and the old
    // object's attributes go with it, channel_numbers included. A name that is not there yet is
    // simply created, but its parent group must exist, since no missing groups are made on the
    // way.
    if (H5Lexists(file, where.c_str(), H5P_DEFAULT) > 0)
        Check(H5Ldelete(file, where.c_str(), H5P_DEFAULT), "deleting " + where);
    // Only a chunked dataset may grow in HDF5, and here only along its rows: {100, 4} with chunks
    // gets the maximum {unlimited, 4}. A contiguous one keeps its extent as its maximum.
    std::vector<hsize_t> maximum = wanted.Dims;
    if (wanted.ChunkRows > 0 && !maximum.empty())
        maximum[0] = H5S_UNLIMITED;
    // An empty Dims means a scalar dataspace, which has no dimensions at all; H5Screate_simple is
    // used for the rest.
    const THid space(wanted.Dims.empty() ? H5Screate(H5S_SCALAR)
                                         : H5Screate_simple(static_cast<int>(wanted.Dims.size()),
                                                            wanted.Dims.data(), maximum.data()),
                     "a dataspace");
    const THid create(H5Pcreate(H5P_DATASET_CREATE), "dataset properties");
    if (wanted.ChunkRows > 0) {
        // A chunk spans the full width of a row and ChunkRows rows, so {100, 4} with 10 gives
        // chunks of {10, 4}. This writes to the first dimension, so a scalar must leave ChunkRows
        // at 0, as the scalar case does.
        std::vector<hsize_t> chunk = wanted.Dims;
        chunk[0] = wanted.ChunkRows;
        Check(H5Pset_chunk(create.Get(), static_cast<int>(chunk.size()), chunk.data()), "chunks");
        // Filters work on chunks only, so Deflate has no effect on a contiguous dataset.
        if (wanted.Deflate)
            Check(H5Pset_deflate(create.Get(), 6), "deflate");
    }
    // HDF5 allocates the chunks of a chunked dataset as they are written, so an extent of 2^40
    // rows costs no disk space here. A contiguous dataset is given room for its whole extent once
    // data is written, so keep those small.
    const THid dataset(H5Dcreate2(file, where.c_str(), wanted.Type, space.Get(), H5P_DEFAULT,
                                  create.Get(), H5P_DEFAULT),
                       "creating " + where);
    WriteAttribute(dataset.Get(), "conversion", RecordingLayout::Conversion);
    WriteAttribute(dataset.Get(), "offset", RecordingLayout::Offset);
    // With no rows to write the dataset keeps its extent but holds no data, as in the manyevents
    // and rank3 cases. A scalar has to stop here too, having no rows.
    if (wanted.WrittenRows == 0)
        return;
    // A count of bytes: the size of one element times the rows written times every dimension after
    // the first. For 100 rows of 4 codes that is 2 * 100 * 4 = 800. The extent of the first
    // dimension stays out of it, so the huge case needs a buffer of only 2 * 8192 * 16 = 262144
    // bytes.
    std::size_t values = H5Tget_size(wanted.Type) * wanted.WrittenRows;
    for (std::size_t n = 1; n < wanted.Dims.size(); ++n)
        values *= wanted.Dims[n];
    const std::vector<unsigned char> zeros(values);
    // The THid owns this copy and can release it. The id in wanted.Type is often one of HDF5's
    // predefined types, which must not be closed.
    const THid type(H5Tcopy(wanted.Type), "a type");
    WriteRows(dataset.Get(), type.Get(), 0, wanted.WrittenRows, zeros.data());
}

// Sets an attribute on a group or dataset alike, since H5Oopen takes either, and "/" stands for
// the file's root. The C++ type of the value decides what is stored, so callers spell it out:
// std::int64_t{99} for an integer, 0.0 for a floating-point number, std::string_view for a text.
template <class T>
void SetAttribute(hid_t file, const std::string& where, const char* name, T value) {
    const THid object(H5Oopen(file, where.c_str(), H5P_DEFAULT), "opening " + where);
    // An HDF5 attribute keeps the type and size it was created with, so a new value of another
    // kind needs the old attribute deleted first. Deleting one that does not exist is an error,
    // hence the test.
    if (HasAttribute(object.Get(), name))
        Check(H5Adelete(object.Get(), name), "deleting an attribute");
    WriteAttribute(object.Get(), name, value);
}

// A text of variable length, in HDF5's global heap, where the file should have one of fixed length.
inline void SetVariableText(hid_t file, const std::string& where, const char* name,
                            std::string_view text) {
    const THid object(H5Oopen(file, where.c_str(), H5P_DEFAULT), "opening " + where);
    if (HasAttribute(object.Get(), name))
        Check(H5Adelete(object.Get(), name), "deleting an attribute");
    // Only the storage differs from what SetAttribute writes. The cases pass texts that are right
    // in themselves, so that the variable length is the one thing wrong.
    WriteAttribute(object.Get(), name, text, TTextStorage::Variable);
}

// Codes of four columns, with `numbers` as their channel_numbers.
inline void Narrow(hid_t file, const std::vector<std::int64_t>& numbers) {
    // Replace has to come first: it deletes the old dataset together with its attributes, so
    // numbers set before it would be lost.
    Replace(file, "run_0001/codes", {H5T_STD_U16LE, {100, 4}, 10, 100});
    SetAttribute(file, "run_0001/codes", "channel_numbers", std::span<const std::int64_t>(numbers));
}

// A run's calculated values of `type` and `dims`, described by `names` and as many units,
// expressions and decimals; its first `written` rows written.
inline void AddCalculated(hid_t file, hid_t type, const std::vector<hsize_t>& dims,
                          const std::vector<std::string>& names, hsize_t written = 10) {
    // The chunks are 10 rows, so the default of 10 written rows fills exactly the first chunk. The
    // attributes below are set on the new dataset and must follow this call.
    Replace(file, "run_0001/calculated", {type, dims, 10, written});
    const std::vector<std::int64_t> decimals(names.size(), 3);
    // The same list serves as names, units and expressions, so the three agree in count. A case
    // that wants them to disagree changes one of them afterwards, as calcnames does.
    for (const char* name : {"calculated_names", "calculated_units", "calculated_expressions"})
        SetAttribute(file, "run_0001/calculated", name, std::span<const std::string>(names));
    SetAttribute(file, "run_0001/calculated", "calculated_decimals",
                 std::span<const std::int64_t>(decimals));
}

// One row of the table. The last three flags are given by position, so a case of two devices has
// to spell out false, false, true. Line contains the file's name, so renaming a case means
// changing both.
struct TCase {
    std::string Name; // the file's name without ".h5"
    std::function<void(hid_t file)> Change;
    // What the user sees about the file "NAME.h5" (a name for the file's place in it).
    std::string Line;
    // Whether it opens all the same, with that line about what was left out.
    bool Opens = false;
    // Made from a good file of the layout before format_version 4.
    bool Old = false;
    // Made from a good file of a run of two devices.
    bool Devices = false;
};

// Builds the table anew on each call. Names must stay unique, because Make turns each into a file
// name. Each change is meant to leave just the fault that its line tells, so a change to Replace
// or to the good recordings can make another fault show first.
inline std::vector<TCase> Cases() {
    // 2^40 is 1099511627776, the number in the huge case's line. That case's lambda captures it by
    // value, since it runs after this function has returned.
    const hsize_t tooMany = hsize_t{1} << 40;
    return {
        {"wide",
         [](hid_t f) {
             Replace(f, "run_0001/codes", {H5T_STD_U16LE, {100, 4096}, 10, 100});
         },
         "\"wide.h5\" is not a VESK recording: run_0001/codes has rows of 4096 codes; a VESK "
         "recording has 1 to 16."},
        {"narrow",
         [](hid_t f) {
             // Four columns would be allowed if their channels were named. Replace writes only
             // conversion and offset, so channel_numbers is missing here.
             Replace(f, "run_0001/codes", {H5T_STD_U16LE, {100, 4}, 10, 100});
         },
         "\"narrow.h5\" is not a VESK recording: run_0001/codes has 4 columns and no attribute "
         "channel_numbers to name their channels."},
        {"numberscount",
         [](hid_t f) {
             Narrow(f, {0, 1, 2});
         },
         "\"numberscount.h5\" is not a VESK recording: run_0001/codes attribute channel_numbers "
         "does not hold one value for each of the 4 columns."},
        {"numbersrange",
         [](hid_t f) {
             // Four numbers for four columns, in ascending order, so only the 16 is wrong, one
             // past the last channel.
             Narrow(f, {0, 1, 2, 16});
         },
         "\"numbersrange.h5\" is not a VESK recording: run_0001/codes attribute channel_numbers "
         "holds 16; the channels are 0 to 15."},
        {"numberstwice",
         [](hid_t f) {
             Narrow(f, {0, 2, 2, 3});
         },
         "\"numberstwice.h5\" is not a VESK recording: run_0001/codes attribute channel_numbers "
         "does not name each channel once, in ascending order."},
        {"numbersorder",
         [](hid_t f) {
             // Each channel is named once and within range, so the order alone is wrong;
             // numberstwice covers the repeated channel with the same line.
             Narrow(f, {3, 2, 1, 0});
         },
         "\"numbersorder.h5\" is not a VESK recording: run_0001/codes attribute channel_numbers "
         "does not name each channel once, in ascending order."},
        {"numberstext",
         [](hid_t f) {
             // A single column, so that one text matches the column count and only the attribute's
             // type is at fault.
             Replace(f, "run_0001/codes", {H5T_STD_U16LE, {100, 1}, 10, 100});
             SetAttribute(f, "run_0001/codes", "channel_numbers", std::string_view("0"));
         },
         "\"numberstext.h5\" is not a VESK recording: run_0001/codes attribute channel_numbers "
         "holds texts; a VESK recording has integers."},
        {"scalar",
         [](hid_t f) {
             Replace(f, "run_0001/codes", {H5T_STD_U16LE, {}, 0, 0});
         },
         "\"scalar.h5\" is not a VESK recording: run_0001/codes has 0 dimensions; a VESK "
         "recording has 2."},
        {"rank3",
         [](hid_t f) {
             // Each row is 16 by 2 codes. No rows are written, as the number of dimensions is
             // enough to refuse the file.
             Replace(f, "run_0001/codes", {H5T_STD_U16LE, {100, 16, 2}, 10, 0});
         },
         "\"rank3.h5\" is not a VESK recording: run_0001/codes has 3 dimensions; a VESK "
         "recording has 2."},
        {"float",
         [](hid_t f) {
             Replace(f, "run_0001/codes", {H5T_IEEE_F32LE, {100, 16}, 10, 100});
         },
         "\"float.h5\" is not a VESK recording: run_0001/codes holds 32-bit floating-point "
         "numbers; a VESK recording holds 16-bit unsigned integers."},
        {"text",
         [](hid_t f) {
             Replace(f, "run_0001/codes", {H5T_C_S1, {100, 16}, 10, 100});
         },
         "\"text.h5\" is not a VESK recording: run_0001/codes holds texts; a VESK recording "
         "holds 16-bit unsigned integers."},
        {"group",
         [](hid_t f) {
             Check(H5Ldelete(f, "run_0001/codes", H5P_DEFAULT), "deleting");
             // The unnamed THid closes the new group at the end of this statement; the group
             // itself stays in the file.
             THid(H5Gcreate2(f, "run_0001/codes", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "group");
         },
         "\"group.h5\" is not a VESK recording: run_0001/codes is a group; a VESK recording has a "
         "dataset there."},
        {"elsewhere",
         [](hid_t f) {
             Check(H5Ldelete(f, "run_0001/codes", H5P_DEFAULT), "deleting");
             // HDF5 does not look at the target when it makes an external link, so the file named
             // here need not be an HDF5 file or even exist. The reader is expected to report the
             // link itself.
             Check(H5Lcreate_external("/etc/hostname", "/x", f, "run_0001/codes", H5P_DEFAULT,
                                      H5P_DEFAULT),
                   "linking");
         },
         "\"elsewhere.h5\" is not a VESK recording: run_0001/codes is a link to elsewhere; a VESK "
         "recording has a dataset there."},
        {"huge",
         [=](hid_t f) {
             // Just the first chunk of 8192 rows is written, so the line counts 8192 scans against
             // the full extent.
             Replace(f, "run_0001/codes", {H5T_STD_U16LE, {tooMany, 16}, 8192, 8192});
         },
         "\"huge.h5\" run_0001/codes holds 8192 of its 1099511627776 scans; the rest were never "
         "written.",
         true},
        {"manyevents",
         [](hid_t f) {
             // The type is held in a named THid because Replace only borrows its id. It is the
             // type proper to events, so the unwritten rows are all there is to tell.
             const THid type = EventFileType();
             Replace(f, "run_0001/aux/events", {type.Get(), {4'000'000'000}, 64, 0});
         },
         "\"manyevents.h5\" run_0001/aux/events holds 0 of its 4000000000 rows; the rest were "
         "never "
         "written.",
         true},
        {"intevents",
         [](hid_t f) {
             // Both the type and the number of dimensions differ from a good events dataset; the
             // expected line names the dimensions.
             Replace(f, "run_0001/aux/events", {H5T_STD_I64LE, {3, 2}, 0, 3});
         },
         "\"intevents.h5\" run_0001/aux/events has 2 dimensions; a VESK recording has 1: the "
         "events are left out.",
         true},
        {"oldintevents",
         [](hid_t f) {
             // In the old layout the events lie directly in the run, not under aux, so this path
             // replaces the ones WriteGood made with OldLayout.
             Replace(f, "run_0001/events", {H5T_STD_I64LE, {3, 2}, 0, 3});
         },
         "\"oldintevents.h5\" run_0001/events has 2 dimensions; a VESK recording has 1: the "
         "events are left out.",
         true, true},
        {"auxlink",
         [](hid_t f) {
             Check(H5Ldelete(f, "run_0001/aux", H5P_DEFAULT), "deleting aux");
             // The link leads to a real group in the same file, so following it would succeed. The
             // expected line shows that a link is turned down even then, and that the run still
             // opens without what aux holds.
             Check(H5Lcreate_soft("/run_0001", f, "run_0001/aux", H5P_DEFAULT, H5P_DEFAULT),
                   "linking aux");
         },
         "\"auxlink.h5\" run_0001/aux is a link to elsewhere; a VESK recording has a group "
         "there: the clock pairs, events and summaries are left out.",
         true},
        {"variableformat",
         [](hid_t f) { SetVariableText(f, "/", "format", RecordingLayout::Format); },
         "\"variableformat.h5\" is not a VESK recording: the file attribute format is a text of "
         "variable length; a VESK recording of format_version 4 keeps its texts at a fixed "
         "length."},
        {"variabletime",
         [](hid_t f) {
             // The text is a well-formed time, so the complaint can only be about how it is
             // stored.
             SetVariableText(f, "run_0001", "start_time", "2024-05-01T09:55:03.020001+02:00");
         },
         "\"variabletime.h5\" is not a VESK recording: run_0001 attribute start_time is a text "
         "of variable length; a VESK recording of format_version 4 keeps its texts at a fixed "
         "length."},
        {"widesummary",
         [](hid_t f) {
             Replace(f, "run_0001/aux/summary_256", {H5T_STD_U16LE, {4, 2, 4096}, 4, 4});
         },
         "\"widesummary.h5\" run_0001/aux/summary_256 has rows of 4096 codes; a VESK recording "
         "has 16: the summaries are not used.",
         true},
        {"codes17",
         [](hid_t f) {
             // One column past the limit of 16, where the wide case is far past it.
             Replace(f, "run_0001/codes", {H5T_STD_U16LE, {100, 17}, 10, 100});
         },
         "\"codes17.h5\" is not a VESK recording: run_0001/codes has rows of 17 codes; a VESK "
         "recording has 1 to 16."},
        {"summary15",
         [](hid_t f) {
             // One code short of the 16 that the untouched codes have; summary17 is one over. Both
             // leave the codes readable, so the file opens.
             Replace(f, "run_0001/aux/summary_256", {H5T_STD_U16LE, {4, 2, 15}, 4, 4});
         },
         "\"summary15.h5\" run_0001/aux/summary_256 has rows of 15 codes; a VESK recording has 16: "
         "the summaries are not used.",
         true},
        {"summary17",
         [](hid_t f) {
             Replace(f, "run_0001/aux/summary_256", {H5T_STD_U16LE, {4, 2, 17}, 4, 4});
         },
         "\"summary17.h5\" run_0001/aux/summary_256 has rows of 17 codes; a VESK recording has 16: "
         "the summaries are not used.",
         true},
        // Fifteen channels are a recording's own choice, but its summaries of sixteen are not.
        {"codes15",
         [](hid_t f) {
             // All 1000 rows are kept and the channels 0 to 14 are named below, so the codes are
             // valid by themselves. The fault lies in the summary that WriteGood left in place
             // with its rows of 16.
             Replace(f, "run_0001/codes", {H5T_STD_U16LE, {1000, 15}, 100, 1000});
             const std::vector<std::int64_t> numbers = {0, 1, 2,  3,  4,  5,  6, 7,
                                                        8, 9, 10, 11, 12, 13, 14};
             SetAttribute(f, "run_0001/codes", "channel_numbers",
                          std::span<const std::int64_t>(numbers));
         },
         "\"codes15.h5\" run_0001/aux/summary_256 has rows of 16 codes; a VESK recording has 15: "
         "the summaries are not used.",
         true},
        {"calcfloat",
         [](hid_t f) {
             AddCalculated(f, H5T_IEEE_F32LE, {1000, 2}, {"a", "b"});
         },
         "\"calcfloat.h5\" run_0001/calculated holds 32-bit floating-point numbers; a VESK "
         "recording holds 64-bit floating-point numbers: the calculated channels are left out.",
         true},
        {"calcnames",
         [](hid_t f) {
             // Starts from two columns with two of each description, then cuts the units to one,
             // so that this count alone is wrong.
             AddCalculated(f, H5T_IEEE_F64LE, {1000, 2}, {"a", "b"});
             const std::vector<std::string> one = {"a"};
             SetAttribute(f, "run_0001/calculated", "calculated_units",
                          std::span<const std::string>(one));
         },
         "\"calcnames.h5\" run_0001/calculated attribute calculated_units does not hold one value "
         "for each of the 2 columns: the calculated channels are left out.",
         true},
        {"calcwide",
         [](hid_t f) {
             // One name for 4096 columns is a mismatch too, yet the expected line tells the width.
             AddCalculated(f, H5T_IEEE_F64LE, {1000, 4096}, {"a"});
         },
         "\"calcwide.h5\" run_0001/calculated has rows of 4096 values; a VESK recording has 1 "
         "to 256: the calculated channels are left out.",
         true},
        {"rate0", [](hid_t f) { SetAttribute(f, "run_0001", "scan_rate_hz", 0.0); },
         "\"rate0.h5\" is not a VESK recording: run_0001 attribute scan_rate_hz is 0; a VESK "
         "recording's rate is from 1 to 134217727 scans per second."},
        {"ratenan", [](hid_t f) { SetAttribute(f, "run_0001", "scan_rate_hz", std::nan("")); },
         "\"ratenan.h5\" is not a VESK recording: run_0001 attribute scan_rate_hz is not a finite "
         "number."},
        {"ratetext",
         [](hid_t f) { SetAttribute(f, "run_0001", "scan_rate_hz", std::string_view("fast")); },
         "\"ratetext.h5\" is not a VESK recording: run_0001 attribute scan_rate_hz holds texts; a "
         "VESK recording has a number."},
        {"conversion0", [](hid_t f) { SetAttribute(f, "run_0001/codes", "conversion", 0.0); },
         "\"conversion0.h5\" is not a VESK recording: run_0001/codes attribute conversion is 0; "
         "volts are code × conversion + offset."},
        {"time",
         [](hid_t f) { SetAttribute(f, "run_0001", "start_time", std::string_view("yesterday")); },
         "\"time.h5\" is not a VESK recording: run_0001 attribute start_time \"yesterday\" is not "
         "a time as 2024-05-01T09:05:03.020000+02:00."},
        {"version", [](hid_t f) { SetAttribute(f, "/", "format_version", std::int64_t{99}); },
         "\"version.h5\" is not a VESK recording: its format_version is 99; this VESK reads "
         "format_version 1 to 4."},
        {"devicecodes",
         [](hid_t f) {
             // Only device_1 is spoilt; device_0 stays good, and the whole file is still refused.
             Replace(f, "run_0001/device_1/codes", {H5T_STD_U16LE, {100, 4096}, 10, 100});
         },
         "\"devicecodes.h5\" is not a VESK recording: run_0001/device_1/codes has rows of 4096 "
         "codes; a VESK recording has 1 to 16.",
         false, false, true},
        {"devicescale",
         [](hid_t f) { SetAttribute(f, "run_0001/device_1", "time_scale", 1.0); },
         "\"devicescale.h5\" is not a VESK recording: run_0001/device_1 has a time_scale or "
         "time_offset no clock of its rate gives.",
         false, false, true},
        {"deviceposition",
         [](hid_t f) {
             // The count stays 2, so the positions that fit are 0 and 1.
             SetAttribute(f, "run_0001/device_1", "device_position", std::int64_t{5});
         },
         "\"deviceposition.h5\" is not a VESK recording: run_0001/device_1 has device_position 5 "
         "of device_count 2; a run has 1 to 32 devices.",
         false, false, true},
        {"deviceindex",
         [](hid_t f) { SetAttribute(f, "run_0001/device_1", "device_index", std::int64_t{3}); },
         "\"deviceindex.h5\" is not a VESK recording: run_0001/device_1 attribute device_index "
         "is 3; the group's name says 1.",
         false, false, true},
    };
}

// The case's file in `folder`, made anew.
inline std::string Make(const TempDir& folder, const TCase& c) {
    const std::string path = folder.File(c.Name + ".h5");
    // Devices is tested first, so Old has no effect on a case that sets both.
    if (c.Devices)
        WriteGoodDevices(path);
    else
        WriteGood(path, 1000, c.Old);
    {
        // The inner block ends the handle's life before the path is returned, so the caller opens
        // a file whose changes are written out and which nobody here still holds.
        THid file = OpenToChange(path);
        // The change borrows the file's id and must not close it; whatever it opens itself it has
        // to close before returning.
        c.Change(file.Get());
        file.Close("closing " + path);
    }
    return path;
}

} // namespace bad_recordings
