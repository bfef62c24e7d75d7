// The exported C functions of libkelvor.so: thin shells around the one library
// instance of this process. Only these eight names and the marker leave the shared library.
#include "SimLibrary.h"

#pragma GCC visibility push(default)
#include "KELVOR.h"
// Tells whoever loads this library that it is the simulated one; its value is never read.
extern "C" const char KelvorSimulated[];
#pragma GCC visibility pop

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

SimLibrary& Library() {
    static SimLibrary library([](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    });
    return library;
}

// No C++ exception may cross into the caller; failures become status codes.
template <typename Call> std::uint32_t Shielded(Call call) {
    try {
        return call();
    } catch (...) {
        return kSimOutOfMemory;
    }
}

template <typename Call> std::uint32_t OnDevice(std::int32_t index, Call call) {
    return Shielded([&] {
        const auto device = Library().Device(index);
        return device ? call(*device) : kSimNoDevice;
    });
}

} // namespace

extern "C" {

const char KelvorSimulated[] = "VESK simulated device library";

std::uint32_t GetDevices(void) {
    return Shielded([] {
        Library().Enumerate(std::getenv("KELVOR_SIM"));
        return kSimOk;
    });
}

std::int32_t ResolveDeviceIndex(std::int32_t index) {
    try {
        return Library().ResolveDeviceIndex(index);
    } catch (...) {
        return -1;
    }
}

std::uint32_t KELVOR_CloseDevice(std::int32_t index) {
    return Shielded([&] {
        Library().CloseDevice(index);
        return kSimOk;
    });
}

std::uint32_t QueryDeviceInfo(std::int32_t index, std::uint32_t* productId, std::uint32_t* nameSize,
                              char* name, std::uint32_t* digitalBytes, std::uint32_t* counters) {
    return OnDevice(index, [&](SimDevice& device) {
        return device.QueryInfo(productId, nameSize, name, digitalBytes, counters);
    });
}

std::uint32_t ADC_SetConfig(std::int32_t index, std::uint8_t* config, std::uint32_t* configSize) {
    return OnDevice(index, [&](SimDevice& device) { return device.SetConfig(config, configSize); });
}

std::uint32_t CTR_StartOutputFreq(std::int32_t index, std::int32_t counter, double* hz) {
    return OnDevice(index, [&](SimDevice& device) { return device.StartOutputFreq(counter, hz); });
}

// The buffer count is the library's own affair here: buffers are handed over as they fill.
std::uint32_t ADC_BulkContinuousCallbackStart(std::int32_t index, std::uint32_t bufferSize,
                                              std::uint32_t /*bufferCount*/, std::uint32_t context,
                                              KELVOR_AdcCallback callback) {
    return OnDevice(index, [&](SimDevice& device) {
        SimBufferSink sink;
        if (callback)
            sink = [callback, context](std::uint8_t* buffer, std::uint32_t size) {
                callback(buffer, size, 0, context);
            };
        return device.StartAcquisition(bufferSize, std::move(sink));
    });
}

std::uint32_t ADC_BulkContinuousEnd(std::int32_t index, std::uint32_t* ioStatus) {
    return OnDevice(index, [&](SimDevice& device) { return device.EndAcquisition(ioStatus); });
}
}
