// Finding the device library while the program runs, and binding its eight functions.
#pragma once

#include "KELVOR.h"
#include "SharedLibrary.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The eight functions of one library; all bound, or none.
struct KelvorFunctions {
    decltype(&::GetDevices) GetDevices = nullptr;
    decltype(&::ResolveDeviceIndex) ResolveDeviceIndex = nullptr;
    decltype(&::KELVOR_CloseDevice) KELVOR_CloseDevice = nullptr;
    decltype(&::QueryDeviceInfo) QueryDeviceInfo = nullptr;
    decltype(&::ADC_SetConfig) ADC_SetConfig = nullptr;
    decltype(&::CTR_StartOutputFreq) CTR_StartOutputFreq = nullptr;
    decltype(&::ADC_BulkContinuousCallbackStart) ADC_BulkContinuousCallbackStart = nullptr;
    decltype(&::ADC_BulkContinuousEnd) ADC_BulkContinuousEnd = nullptr;
};

struct KelvorLibrary {
    // The library that loaded, kept open while its functions are in use; none when none did.
    std::optional<SharedLibrary> Library;
    // The file it was loaded from.
    std::string FileName;
    // It exports the simulated library's marker.
    bool Simulated = false;
    // Set only when every function was found.
    std::optional<KelvorFunctions> Functions;
    // One status line when Functions is empty: what was tried, and why it failed.
    std::string Problem;
};

// The names to try, in order: `kelvorLibrary` (the KELVOR_LIBRARY variable) when set and not
// empty, libkelvor.so beside the program, libkelvor.so by the system's library search, and the
// simulated library shipped in VESK's own library folder. The two found from the program's
// folder are left out when that folder is unknown, so no name is taken relative to the working
// directory.
std::vector<std::string> KelvorSearchOrder(const char* kelvorLibrary,
                                           const std::filesystem::path& programDirectory);

// Whether the program's folder was found: an absolute path.
bool ProgramFolderKnown(const std::filesystem::path& programDirectory);

// Binds from the first candidate that loads; later ones are not tried, so a broken vendor
// library is reported rather than quietly replaced by the simulated one.
KelvorLibrary LoadKelvor(std::span<const std::string> candidates);

// The program's device library, looked for once on first use.
const KelvorLibrary& ProgramKelvor();

// The second line of --version: the library the program would use and whether it is the
// simulated one, or why there is none; and when the program's folder is unknown, that the
// libraries found from it were not looked for.
std::string KelvorVersionLine();
std::string KelvorVersionLine(const KelvorLibrary& library, bool programFolderKnown);
