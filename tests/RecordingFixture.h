// Scans of a known ramp, a forked writer process, and reading recordings back through HDF5's C
// API, for the tests of the recording's writer and reader.
#pragma once

#include "Hdf5.h"
#include "RecordingLayout.h"
#include "RecordingWriter.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace recording_test {

constexpr std::size_t Channels = RecordingLayout::Channels;

// Channel n of scan s of the ramp.
inline std::uint16_t RampCode(std::uint64_t scan, std::size_t channel) {
    return static_cast<std::uint16_t>(scan * 7 + channel * 4099);
}

// Raw scans [first, first + count) of the ramp as the device delivers them; the even words hold
// a pattern that must never reach the file.
inline std::vector<std::byte> RampScans(std::uint64_t first, std::size_t count) {
    std::vector<std::byte> bytes(count * RecordingLayout::ScanBytes);
    for (std::size_t scan = 0; scan < count; ++scan) {
        for (std::size_t n = 0; n < Channels; ++n) {
            const std::uint16_t code = RampCode(first + scan, n);
            std::byte* word = bytes.data() + scan * RecordingLayout::ScanBytes + 4 * n;
            word[0] = std::byte{0xA5};
            word[1] = std::byte{0x5A};
            word[2] = static_cast<std::byte>(code & 0xFF);
            word[3] = static_cast<std::byte>(code >> 8);
        }
    }
    return bytes;
}

inline std::vector<std::uint16_t> RampCodes(std::uint64_t first, std::size_t count) {
    std::vector<std::uint16_t> codes(count * Channels);
    for (std::size_t scan = 0; scan < count; ++scan)
        for (std::size_t n = 0; n < Channels; ++n)
            codes[scan * Channels + n] = RampCode(first + scan, n);
    return codes;
}

// The time scale's values: the scan indexes [first, first + count).
inline std::vector<std::int64_t> ScanIndexes(std::int64_t first, std::size_t count) {
    std::vector<std::int64_t> indexes(count);
    for (std::size_t n = 0; n < count; ++n)
        indexes[n] = first + static_cast<std::int64_t>(n);
    return indexes;
}

// 2024-05-01T07:55:03.020001Z.
constexpr std::int64_t StartNs = 1714550103020001000;

inline TRunDescription Description(double rate = 1000) {
    TRunDescription run;
    run.StartTimeUnixNs = StartNs;
    run.ScanRateHz = rate;
    run.DeviceIndex = 0;
    run.DeviceProductId = 0xD3;
    return run;
}

// A recording of one run holding the ramp's first `scans` scans.
inline void WriteRamp(const std::string& path, std::size_t scans, TRecordingOptions options = {}) {
    TRecordingWriter writer(path, path, options);
    writer.BeginRun(Description());
    writer.AppendScans(RampScans(0, scans));
    writer.Close();
}

// The file opened as h5py opens it to follow a writer: read-only, SWMR, HDF5's locks as set.
inline THid OpenForReading(const std::string& path) {
    QuietHdf5();
    const THid access(H5Pcreate(H5P_FILE_ACCESS), "file access");
    return THid(H5Fopen(path.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, access.Get()),
                "opening " + path);
}

inline std::vector<hsize_t> Dims(hid_t file, const std::string& dataset) {
    const THid set(H5Dopen2(file, dataset.c_str(), H5P_DEFAULT), dataset);
    const THid space(H5Dget_space(set.Get()), "space");
    std::vector<hsize_t> dims(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space.Get())));
    H5Sget_simple_extent_dims(space.Get(), dims.data(), nullptr);
    return dims;
}

// The whole of a dataset of integers, as `memoryType`.
template <class T>
std::vector<T> ReadAll(hid_t file, const std::string& dataset, hid_t memoryType) {
    const THid set(H5Dopen2(file, dataset.c_str(), H5P_DEFAULT), dataset);
    std::size_t count = 1;
    for (const hsize_t d : Dims(file, dataset))
        count *= d;
    std::vector<T> values(count);
    if (count > 0)
        Check(H5Dread(set.Get(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
              dataset);
    return values;
}

inline std::vector<std::uint16_t> ReadCodes(hid_t file, const std::string& run) {
    return ReadAll<std::uint16_t>(file, run + "/codes", H5T_NATIVE_UINT16);
}

// A one-dimensional attribute of texts of fixed length, each cut at its first NUL.
inline std::vector<std::string> FixedTexts(hid_t object, const char* name) {
    const THid attribute(H5Aopen(object, name, H5P_DEFAULT), name);
    const THid type(H5Aget_type(attribute.Get()), name);
    const THid space(H5Aget_space(attribute.Get()), name);
    EXPECT_EQ(H5Tis_variable_str(type.Get()), 0) << name;
    const std::size_t size = H5Tget_size(type.Get());
    const auto count = static_cast<std::size_t>(H5Sget_simple_extent_npoints(space.Get()));
    std::vector<char> bytes(size * count);
    Check(H5Aread(attribute.Get(), type.Get(), bytes.data()), name);
    std::vector<std::string> texts;
    for (std::size_t n = 0; n < count; ++n)
        texts.emplace_back(bytes.data() + n * size, ::strnlen(bytes.data() + n * size, size));
    return texts;
}

// Every dataset and attribute of the file that holds texts of variable length, which HDF5 keeps
// in its global heap: "/run_0001/channel", "/ attribute format".
inline std::vector<std::string> VariableLengthTexts(hid_t file) {
    struct TWalk {
        std::vector<std::string> Found;
        std::string Object;
    } walk;
    const auto visit = [](hid_t root, const char* name, const H5O_info_t*, void* data) -> herr_t {
        auto& w = *static_cast<TWalk*>(data);
        const THid object(H5Oopen(root, name, H5P_DEFAULT), name);
        w.Object = std::string(name) == "." ? "/" : "/" + std::string(name);
        const auto variable = [](hid_t type) {
            return H5Tget_class(type) == H5T_STRING && H5Tis_variable_str(type) > 0;
        };
        if (H5Iget_type(object.Get()) == H5I_DATASET) {
            const THid type(H5Dget_type(object.Get()), name);
            if (variable(type.Get()))
                w.Found.push_back(w.Object);
        }
        const int attributes = H5Aget_num_attrs(object.Get());
        for (int n = 0; n < attributes; ++n) {
            const THid a(H5Aopen_by_idx(object.Get(), ".", H5_INDEX_NAME, H5_ITER_INC,
                                        static_cast<hsize_t>(n), H5P_DEFAULT, H5P_DEFAULT),
                         name);
            const THid type(H5Aget_type(a.Get()), name);
            std::array<char, 256> attributeName{};
            H5Aget_name(a.Get(), attributeName.size(), attributeName.data());
            if (variable(type.Get()))
                w.Found.push_back(w.Object + " attribute " + attributeName.data());
        }
        return 0;
    };
    Check(H5Ovisit(file, H5_INDEX_NAME, H5_ITER_INC, visit, &walk), "visiting the file");
    return walk.Found;
}

// A child process running `body`, which tells the parent it is ready through Ready(); killed with
// SIGKILL when the parent is done with it, unless it has ended by itself.
class TChild {
public:
    explicit TChild(const std::function<void(TChild&)>& body) {
        if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            try {
                body(*this);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
    }
    ~TChild() {
        Kill();
        for (const int fd : {toParent_[0], toParent_[1], toChild_[0], toChild_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // In the child: tells the parent, then waits for the parent's Go().
    void Ready() {
        char byte = 1;
        if (::write(toParent_[1], &byte, 1) != 1 || ::read(toChild_[0], &byte, 1) != 1)
            ::_exit(3);
    }
    // In the parent: waits for the child's Ready(); false when the child ended first.
    bool AwaitReady() {
        char byte = 0;
        ::close(toParent_[1]);
        toParent_[1] = -1;
        return ::read(toParent_[0], &byte, 1) == 1;
    }
    void Go() {
        char byte = 1;
        if (::write(toChild_[1], &byte, 1) != 1)
            throw std::runtime_error("write to child");
    }
    // The child's exit code once it ends by itself.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int toParent_[2] = {-1, -1};
    int toChild_[2] = {-1, -1};
};

} // namespace recording_test
