// One device of a run of several devices: which device it is, where it stands among the run's
// devices, and the clock fits that place its scans on the run's common time.
#pragma once

#include <cstddef>
#include <cstdint>

class TClockFit;

struct DeviceInRun {
    // The library's index of the device and its product id.
    std::int32_t Index = -1;
    std::uint32_t ProductId = 0;
    // Its place among the run's devices (0: the first chosen, whose time is the run's common
    // time) and how many devices the run has.
    std::size_t Position = 0;
    std::size_t Count = 1;
    // The device's clock fit and the first device's, fed by the instrument on the drain's thread
    // from the host times at which each device's buffers came; they outlive the run's files.
    const TClockFit* Clock = nullptr;
    const TClockFit* ReferenceClock = nullptr;
};
