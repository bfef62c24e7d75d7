/*
 * Builds an ordered list of library names, opens the first one that loads, and looks up the device
 * functions in it by name. The outcome travels in one KelvorLibrary: an open library with its
 * functions, an open library with a Problem, or a Problem alone. The version line is worded from
 * that same result, so it tells these three cases apart.
 */
#include "KelvorLoader.h"

#include <utility>

namespace {

constexpr const char* kLibraryName = "libkelvor.so";
// Exported by the simulated library alone; looked up, never called.
constexpr const char* kSimulatedMarker = "KelvorSimulated";

template <typename Function>
void Bind(const SharedLibrary& library, const char* name, Function& function,
          std::vector<std::string>& missing) {
    // A failed lookup is recorded and not fatal, so one pass over the functions collects every
    // missing name for a single message.
    function = reinterpret_cast<Function>(library.Symbol(name));
    if (!function)
        missing.emplace_back(name);
}

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    // The separator goes in only once text has content: "A" and "B" with ", " give "A, B".
    for (const std::string& part : parts)
        text += (text.empty() ? "" : std::string(separator)) + part;
    return text;
}

} // namespace

std::vector<std::string> KelvorSearchOrder(const char* kelvorLibrary,
                                           const std::filesystem::path& programDirectory) {
    const bool besideProgram = ProgramFolderKnown(programDirectory);
    std::vector<std::string> names;
    // A variable set to the empty string counts as unset.
    if (kelvorLibrary && *kelvorLibrary)
        names.emplace_back(kelvorLibrary);
    if (besideProgram)
        names.push_back((programDirectory / kLibraryName).string());
    names.emplace_back(kLibraryName);
    if (besideProgram)
        names.push_back((programDirectory / VESK_SHIPPED_KELVOR_DIR / kLibraryName)
                            .lexically_normal()
                            .string());
    return names;
}

// An empty path is not absolute, so it counts as unknown, as a relative one does.
bool ProgramFolderKnown(const std::filesystem::path& programDirectory) {
    return programDirectory.is_absolute();
}

std::string KelvorVersionLine(const KelvorLibrary& library, bool programFolderKnown) {
    std::string line = !library.Library
                           ? "Device library: none. " + library.Problem
                           : "Device library: " + library.FileName +
                                 (library.Simulated ? " (simulated)" : " (not the simulated one)") +
                                 (library.Functions ? "" : ". " + library.Problem);
    // Problem texts end in a full stop but "(simulated)" does not, so the joint adds one only
    // where it is lacking.
    if (!programFolderKnown)
        line += (line.ends_with('.') ? " " : ". ") +
                std::string("The program's own folder is unknown, so no library beside it or "
                            "shipped with it was looked for.");
    return line;
}

KelvorLibrary LoadKelvor(std::span<const std::string> candidates) {
    KelvorLibrary result;
    std::vector<std::string> tried;
    for (const std::string& name : candidates) {
        auto opened = SharedLibrary::Open(name);
        if (auto* reason = std::get_if<std::string>(&opened)) {
            tried.push_back(name + " (" + *reason + ")");
            continue;
        }
        // Moved into result before any lookup, because `opened` is destroyed when this pass of the
        // loop ends.
        const SharedLibrary& library =
            result.Library.emplace(std::get<SharedLibrary>(std::move(opened)));
        result.FileName = library.FileName();
        // Set ahead of the binding, so the version line can tell the kind even when functions are
        // missing.
        result.Simulated = library.Symbol(kSimulatedMarker) != nullptr;
        KelvorFunctions functions;
        std::vector<std::string> missing;
        Bind(library, "GetDevices", functions.GetDevices, missing);
        Bind(library, "ResolveDeviceIndex", functions.ResolveDeviceIndex, missing);
        Bind(library, "KELVOR_CloseDevice", functions.KELVOR_CloseDevice, missing);
        Bind(library, "QueryDeviceInfo", functions.QueryDeviceInfo, missing);
        Bind(library, "ADC_SetConfig", functions.ADC_SetConfig, missing);
        Bind(library, "CTR_StartOutputFreq", functions.CTR_StartOutputFreq, missing);
        Bind(library, "ADC_BulkContinuousCallbackStart", functions.ADC_BulkContinuousCallbackStart,
             missing);
        Bind(library, "ADC_BulkContinuousEnd", functions.ADC_BulkContinuousEnd, missing);
        // One missing name leaves Functions empty, though Library stays open and FileName stays
        // set.
        if (missing.empty())
            result.Functions = functions;
        else
            result.Problem = "The device library " + result.FileName + " lacks " +
                             Joined(missing, ", ") + ", so none of its functions is used.";
        return result;
    }
    // Reached only when no candidate opened.
    result.Problem = "No device library could be loaded. Tried " + Joined(tried, "; ") + ".";
    return result;
}
