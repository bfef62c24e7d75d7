// A scripted device library for unit tests: records every call with its arguments,
// plays back chosen results, and delivers chosen buffers from a thread of its own.
#pragma once

#include "KELVOR.h"
#include "KelvorProblem.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake_kelvor {

struct Call {
    std::string Function;
    std::vector<std::int64_t> Args;   // integer arguments in order; pointers as 0 or 1 (non-null)
    double Hz = 0;                    // CTR_StartOutputFreq: the frequency it was given
    std::vector<std::uint8_t> Config; // ADC_SetConfig: the block it was given
};

// Forgets every call and script: one device at index 0 with product id 0x8040, every call
// succeeding, I/O status 0.
void Reset();

std::vector<Call> Calls();
std::vector<std::string> CallNames();
std::vector<Call> CallsTo(std::string_view function);

// The results of the successive calls to `function`; once used up, calls return 0.
void ScriptResults(std::string_view function, std::vector<std::uint32_t> results);
void SetResolvedIndex(std::int32_t index);
// nullopt: QueryDeviceInfo succeeds without writing the product id.
void SetProductId(std::optional<std::uint32_t> productId);
// The product id of one index, in place of SetProductId's.
void SetProductIdAt(std::int32_t index, std::uint32_t productId);
// Only these indices answer QueryDeviceInfo; any other gets 55 (no device there). Unset: all.
void SetAttached(std::vector<std::int32_t> indices);
void SetIoStatus(std::uint32_t status);
// Runs inside ADC_BulkContinuousEnd before it returns, e.g. to deliver last buffers.
void SetOnEnd(std::function<void()> action);
// What KelvorProblem() returns: empty (the default) for a usable library.
void SetProblem(std::string problem);

// The callback handed to the last ADC_BulkContinuousCallbackStart, or null.
KELVOR_AdcCallback Callback();
// The callback handed to the last ADC_BulkContinuousCallbackStart of `index`, or null.
KELVOR_AdcCallback CallbackOf(std::int32_t index);
// Deliver with the callback of `index`.
void DeliverTo(std::int32_t index, const std::vector<std::vector<std::uint8_t>>& buffers);
// Calls the registered callback with each buffer in order, on a thread of the fake's own,
// and returns once all are delivered.
void Deliver(const std::vector<std::vector<std::uint8_t>>& buffers);

} // namespace fake_kelvor
