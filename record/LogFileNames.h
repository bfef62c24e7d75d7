// The names of the files a split run writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The name of file `number` (1 for the first) of a run logging to `first`: the first keeps the
// name; a later one has "_" and the number in at least four digits before the extension, or at
// the end when the name has none ("demo.csv", "demo_0002.csv", ...; "demo", "demo_0002").
std::string SplitFileName(std::string_view first, std::int64_t number);

// The CSV log of device `index` in a run of several logging to `fileName`: "_D" and the index
// before the extension ("demo.csv", device 2: "demo_D2.csv"; its split files "demo_D2_0002.csv").
std::string DeviceFileName(std::string_view fileName, std::int32_t index);

// True for a name that asks for a recording rather than CSV: one ending in ".h5" or ".hdf5",
// in any case.
bool IsRecordingFileName(std::string_view name);
