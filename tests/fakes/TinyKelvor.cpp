// A device library with no device, for the loader's tests. Built twice: whole, and without
// ADC_BulkContinuousEnd (TINY_KELVOR_LACKS_END) as a library that must not be bound.
#include "KELVOR.h"

extern "C" {

// Tells the test which library its bound GetDevices came from.
std::uint32_t GetDevices(void) {
    return 42;
}

std::int32_t ResolveDeviceIndex(std::int32_t) {
    return -1;
}

std::uint32_t KELVOR_CloseDevice(std::int32_t) {
    return 0;
}

std::uint32_t QueryDeviceInfo(std::int32_t, std::uint32_t*, std::uint32_t*, char*, std::uint32_t*,
                              std::uint32_t*) {
    return 55;
}

std::uint32_t ADC_SetConfig(std::int32_t, std::uint8_t*, std::uint32_t*) {
    return 55;
}

std::uint32_t CTR_StartOutputFreq(std::int32_t, std::int32_t, double*) {
    return 55;
}

std::uint32_t ADC_BulkContinuousCallbackStart(std::int32_t, std::uint32_t, std::uint32_t,
                                              std::uint32_t, KELVOR_AdcCallback) {
    return 55;
}

#ifndef TINY_KELVOR_LACKS_END
std::uint32_t ADC_BulkContinuousEnd(std::int32_t, std::uint32_t*) {
    return 55;
}
#endif
}
