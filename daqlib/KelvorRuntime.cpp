// The program's side of the device library: the eight functions of KELVOR.h forward to the
// library found at run time. Built with hidden visibility, so the program exports none of these
// names and a loaded library's calls to its own functions stay inside it.
#include "KelvorLoader.h"
#include "KelvorProblem.h"
#include "SystemServices.h"

#include <cstdlib>

namespace {

// What Windows reports for a module it cannot find; returned only if a function is called
// although KelvorProblem() said the library cannot be used.
constexpr std::uint32_t kUnavailable = 126;

KelvorFunctions Unavailable() {
    KelvorFunctions functions;
    functions.GetDevices = []() -> std::uint32_t { return kUnavailable; };
    functions.ResolveDeviceIndex = [](std::int32_t) -> std::int32_t { return -1; };
    functions.KELVOR_CloseDevice = [](std::int32_t) { return kUnavailable; };
    functions.QueryDeviceInfo = [](std::int32_t, std::uint32_t*, std::uint32_t*, char*,
                                   std::uint32_t*, std::uint32_t*) { return kUnavailable; };
    functions.ADC_SetConfig = [](std::int32_t, std::uint8_t*, std::uint32_t*) {
        return kUnavailable;
    };
    functions.CTR_StartOutputFreq = [](std::int32_t, std::int32_t, double*) {
        return kUnavailable;
    };
    functions.ADC_BulkContinuousCallbackStart = [](std::int32_t, std::uint32_t, std::uint32_t,
                                                   std::uint32_t,
                                                   KELVOR_AdcCallback) { return kUnavailable; };
    functions.ADC_BulkContinuousEnd = [](std::int32_t, std::uint32_t*) { return kUnavailable; };
    return functions;
}

const KelvorFunctions& Bound() {
    static const KelvorFunctions functions = ProgramKelvor().Functions.value_or(Unavailable());
    return functions;
}

} // namespace

const KelvorLibrary& ProgramKelvor() {
    static const KelvorLibrary library =
        LoadKelvor(KelvorSearchOrder(std::getenv("KELVOR_LIBRARY"), ProgramDirectory()));
    return library;
}

std::string KelvorProblem() {
    return ProgramKelvor().Problem;
}

std::string KelvorVersionLine() {
    return KelvorVersionLine(ProgramKelvor(), ProgramFolderKnown(ProgramDirectory()));
}

extern "C" {

std::uint32_t GetDevices(void) {
    return Bound().GetDevices();
}

std::int32_t ResolveDeviceIndex(std::int32_t index) {
    return Bound().ResolveDeviceIndex(index);
}

std::uint32_t KELVOR_CloseDevice(std::int32_t index) {
    return Bound().KELVOR_CloseDevice(index);
}

std::uint32_t QueryDeviceInfo(std::int32_t index, std::uint32_t* productId, std::uint32_t* nameSize,
                              char* name, std::uint32_t* digitalBytes, std::uint32_t* counters) {
    return Bound().QueryDeviceInfo(index, productId, nameSize, name, digitalBytes, counters);
}

std::uint32_t ADC_SetConfig(std::int32_t index, std::uint8_t* config, std::uint32_t* configSize) {
    return Bound().ADC_SetConfig(index, config, configSize);
}

std::uint32_t CTR_StartOutputFreq(std::int32_t index, std::int32_t counter, double* hz) {
    return Bound().CTR_StartOutputFreq(index, counter, hz);
}

std::uint32_t ADC_BulkContinuousCallbackStart(std::int32_t index, std::uint32_t bufferSize,
                                              std::uint32_t bufferCount, std::uint32_t context,
                                              KELVOR_AdcCallback callback) {
    return Bound().ADC_BulkContinuousCallbackStart(index, bufferSize, bufferCount, context,
                                                   callback);
}

std::uint32_t ADC_BulkContinuousEnd(std::int32_t index, std::uint32_t* ioStatus) {
    return Bound().ADC_BulkContinuousEnd(index, ioStatus);
}
}
