// The device vendor's data-acquisition library, as VESK calls it. Any shared
// library named libkelvor.so that exports these functions can drive VESK.
#pragma once

#include <cstdint>

extern "C" {

// Called on the library's own thread once per filled buffer. Only the first
// two arguments are read; the buffer is valid only during the call.
typedef void (*KELVOR_AdcCallback)(std::uint8_t* buffer, std::uint32_t size, std::uint32_t flags,
                                   std::uint32_t context);

// Device indices: -1 none, -2 asks ResolveDeviceIndex for a device, 0 to 31 real.
// Status results are 0 on success.
std::uint32_t GetDevices(void);
std::int32_t ResolveDeviceIndex(std::int32_t index);
std::uint32_t KELVOR_CloseDevice(std::int32_t index);
std::uint32_t QueryDeviceInfo(std::int32_t index, std::uint32_t* productId, std::uint32_t* nameSize,
                              char* name, std::uint32_t* digitalBytes, std::uint32_t* counters);
std::uint32_t ADC_SetConfig(std::int32_t index, std::uint8_t* config, std::uint32_t* configSize);
std::uint32_t CTR_StartOutputFreq(std::int32_t index, std::int32_t counter, double* hz);
std::uint32_t ADC_BulkContinuousCallbackStart(std::int32_t index, std::uint32_t bufferSize,
                                              std::uint32_t bufferCount, std::uint32_t context,
                                              KELVOR_AdcCallback callback);
std::uint32_t ADC_BulkContinuousEnd(std::int32_t index, std::uint32_t* ioStatus);
}
