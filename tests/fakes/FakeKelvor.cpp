/*
 * Stands in for the device library in unit tests: the extern "C" functions log their calls and
 * answer from a script. A test fills the one shared `script` through the setters, runs the code
 * under test, then reads the log back as copies. Record() is the path the device functions share:
 * it appends the call and picks its result. `scriptMutex` guards the script and is not recursive,
 * so no function here may hold it while calling another that locks, or while running a callback or
 * a test's action.
 */
#include "FakeKelvor.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace fake_kelvor {
namespace {

struct Script {
    std::vector<Call> calls;
    // Results by function name; `used` counts how many of them have been played back.
    std::map<std::string, std::vector<std::uint32_t>, std::less<>> results;
    std::map<std::string, std::size_t, std::less<>> used;
    std::int32_t resolvedIndex = 0;
    std::optional<std::uint32_t> productId = 0x8040;
    std::uint32_t ioStatus = 0;
    std::function<void()> onEnd;
    std::string problem;
    KELVOR_AdcCallback callback = nullptr;
    std::map<std::int32_t, std::uint32_t> productIds;
    // An empty list differs from no list: with an empty one, no index answers QueryDeviceInfo.
    std::optional<std::vector<std::int32_t>> attached;
    std::map<std::int32_t, KELVOR_AdcCallback> callbacks;
};

// Guards `script`: calls come from the code under test and from the delivery thread.
std::mutex scriptMutex;
Script script;

// Takes the lock itself, so a caller must not hold it. With {5, 0} scripted for a function, its
// first call gets 5, its second 0, and later ones 0 because the list is used up.
std::uint32_t Record(Call call) {
    std::lock_guard lock(scriptMutex);
    // Copied before the call is moved into the log, as the lookups below still need the name.
    const std::string name = call.Function;
    script.calls.push_back(std::move(call));
    const auto found = script.results.find(name);
    if (found == script.results.end())
        return 0;
    std::size_t& next = script.used[name];
    return next < found->second.size() ? found->second[next++] : 0;
}

std::int64_t Ptr(const void* p) {
    return p ? 1 : 0;
}

Call MakeCall(std::string function, std::vector<std::int64_t> args) {
    Call call;
    call.Function = std::move(function);
    call.Args = std::move(args);
    return call;
}

} // namespace

void Reset() {
    std::lock_guard lock(scriptMutex);
    script = Script{};
}

std::vector<Call> Calls() {
    std::lock_guard lock(scriptMutex);
    return script.calls;
}

std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const auto& call : Calls())
        names.push_back(call.Function);
    return names;
}

std::vector<Call> CallsTo(std::string_view function) {
    std::vector<Call> matching;
    // Calls() returned a copy, so moving entries out of it leaves the log whole.
    for (auto& call : Calls())
        if (call.Function == function)
            matching.push_back(std::move(call));
    return matching;
}

void ScriptResults(std::string_view function, std::vector<std::uint32_t> results) {
    std::lock_guard lock(scriptMutex);
    script.results[std::string(function)] = std::move(results);
    // Playback starts at the first new result, even if the function has been called before.
    script.used[std::string(function)] = 0;
}

void SetResolvedIndex(std::int32_t index) {
    std::lock_guard lock(scriptMutex);
    script.resolvedIndex = index;
}

void SetProductId(std::optional<std::uint32_t> productId) {
    std::lock_guard lock(scriptMutex);
    script.productId = productId;
}

void SetProductIdAt(std::int32_t index, std::uint32_t productId) {
    std::lock_guard lock(scriptMutex);
    script.productIds[index] = productId;
}

void SetAttached(std::vector<std::int32_t> indices) {
    std::lock_guard lock(scriptMutex);
    script.attached = std::move(indices);
}

KELVOR_AdcCallback CallbackOf(std::int32_t index) {
    std::lock_guard lock(scriptMutex);
    const auto found = script.callbacks.find(index);
    return found == script.callbacks.end() ? nullptr : found->second;
}

void SetIoStatus(std::uint32_t status) {
    std::lock_guard lock(scriptMutex);
    script.ioStatus = status;
}

void SetOnEnd(std::function<void()> action) {
    std::lock_guard lock(scriptMutex);
    script.onEnd = std::move(action);
}

void SetProblem(std::string problem) {
    std::lock_guard lock(scriptMutex);
    script.problem = std::move(problem);
}

KELVOR_AdcCallback Callback() {
    std::lock_guard lock(scriptMutex);
    return script.callback;
}

namespace {

// Expects the mutex to be free, so that a callback may itself call into the fake. A null callback
// means nothing is delivered and no thread is started.
void DeliverWith(KELVOR_AdcCallback callback,
                 const std::vector<std::vector<std::uint8_t>>& buffers) {
    if (!callback)
        return;
    std::thread library([&] {
        for (const auto& buffer : buffers) {
            // The copy dies once the callback returns, so code under test must take the bytes, not
            // keep the pointer.
            std::vector<std::uint8_t> copy = buffer; // the library owns its buffer
            callback(copy.data(), static_cast<std::uint32_t>(copy.size()), 0, 0);
        }
    });
    // The thread uses `callback` and `buffers` by reference, so it has to end before this function
    // does.
    library.join();
}

} // namespace

void Deliver(const std::vector<std::vector<std::uint8_t>>& buffers) {
    DeliverWith(Callback(), buffers);
}

void DeliverTo(std::int32_t index, const std::vector<std::vector<std::uint8_t>>& buffers) {
    DeliverWith(CallbackOf(index), buffers);
}

} // namespace fake_kelvor

using fake_kelvor::Call;
using fake_kelvor::MakeCall;
using fake_kelvor::Ptr;

std::string KelvorProblem() {
    std::lock_guard lock(fake_kelvor::scriptMutex);
    return fake_kelvor::script.problem;
}

extern "C" {

std::uint32_t GetDevices(void) {
    return fake_kelvor::Record(MakeCall("GetDevices", {}));
}

std::int32_t ResolveDeviceIndex(std::int32_t index) {
    // The result Record() picks is dropped: the index returned comes from SetResolvedIndex alone.
    fake_kelvor::Record(MakeCall("ResolveDeviceIndex", {index}));
    std::lock_guard lock(fake_kelvor::scriptMutex);
    return fake_kelvor::script.resolvedIndex;
}

std::uint32_t KELVOR_CloseDevice(std::int32_t index) {
    return fake_kelvor::Record(MakeCall("KELVOR_CloseDevice", {index}));
}

std::uint32_t QueryDeviceInfo(std::int32_t index, std::uint32_t* productId, std::uint32_t* nameSize,
                              char* name, std::uint32_t* digitalBytes, std::uint32_t* counters) {
    // The call is logged and uses up a scripted result even when the index turns out not to be
    // attached.
    const std::uint32_t result = fake_kelvor::Record(
        MakeCall("QueryDeviceInfo", {index, Ptr(productId), Ptr(nameSize), Ptr(name),
                                     Ptr(digitalBytes), Ptr(counters)}));
    std::lock_guard lock(fake_kelvor::scriptMutex);
    const fake_kelvor::Script& script = fake_kelvor::script;
    if (script.attached && std::find(script.attached->begin(), script.attached->end(), index) ==
                               script.attached->end())
        return 55;
    // An id set for this index wins over the general one. A failed call writes nothing, and the
    // other outputs are never written, whatever the result.
    if (result == 0 && productId && script.productIds.contains(index))
        *productId = script.productIds.at(index);
    else if (result == 0 && productId && script.productId)
        *productId = *script.productId;
    return result;
}

std::uint32_t ADC_SetConfig(std::int32_t index, std::uint8_t* config, std::uint32_t* configSize) {
    Call call = MakeCall("ADC_SetConfig", {index, Ptr(config), configSize ? *configSize : -1});
    // The block is copied during the call, so a test sees the bytes as they were even if the
    // caller changes its buffer later.
    if (config && configSize)
        call.Config.assign(config, config + *configSize);
    return fake_kelvor::Record(std::move(call));
}

std::uint32_t CTR_StartOutputFreq(std::int32_t index, std::int32_t counter, double* hz) {
    Call call = MakeCall("CTR_StartOutputFreq", {index, counter, Ptr(hz)});
    call.Hz = hz ? *hz : 0;
    return fake_kelvor::Record(std::move(call));
}

std::uint32_t ADC_BulkContinuousCallbackStart(std::int32_t index, std::uint32_t bufferSize,
                                              std::uint32_t bufferCount, std::uint32_t context,
                                              KELVOR_AdcCallback callback) {
    const std::uint32_t result = fake_kelvor::Record(MakeCall(
        "ADC_BulkContinuousCallbackStart",
        {index, bufferSize, bufferCount, context, Ptr(reinterpret_cast<const void*>(callback))}));
    std::lock_guard lock(fake_kelvor::scriptMutex);
    // Stored whatever the result, so a start scripted to fail still leaves a callback to deliver
    // with.
    fake_kelvor::script.callback = callback;
    fake_kelvor::script.callbacks[index] = callback;
    return result;
}

std::uint32_t ADC_BulkContinuousEnd(std::int32_t index, std::uint32_t* ioStatus) {
    std::function<void()> onEnd;
    {
        std::lock_guard lock(fake_kelvor::scriptMutex);
        // Copied out so that it runs without the lock: an action that calls Deliver() would
        // otherwise lock the same mutex again.
        onEnd = fake_kelvor::script.onEnd;
    }
    if (onEnd)
        onEnd();
    // Logged after the action has run, so calls the action causes come before this one in the log.
    const std::uint32_t result =
        fake_kelvor::Record(MakeCall("ADC_BulkContinuousEnd", {index, Ptr(ioStatus)}));
    std::lock_guard lock(fake_kelvor::scriptMutex);
    if (result == 0 && ioStatus)
        *ioStatus = fake_kelvor::script.ioStatus;
    return result;
}
}
