/*
 * Checks which paths are searched for the device library, which of them ends up bound, and what
 * the user is told about it. The load tests build real folders on disk: Fill puts a library, a
 * text file or nothing at each candidate path, and LoadKelvor then walks the list. Its result
 * carries the bound functions, the file name, the simulated flag and a problem text, and the
 * version line is composed from that same result. So a change to the wording of a problem shows up
 * in the version line too.
 */
#include "KelvorLoader.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(KelvorSearchOrder, variableThenBesideTheProgramThenSystemThenShipped) {
    const fs::path program = "/opt/vesk/bin";
    // The bare name has no slash, so the dynamic loader looks for it in the system's own library
    // folders. The last entry is reached through the parent of the program's folder: /opt/vesk/bin
    // leads to /opt/vesk/lib/vesk.
    const Names usual{"/opt/vesk/bin/libkelvor.so", "libkelvor.so",
                      "/opt/vesk/lib/vesk/libkelvor.so"};
    EXPECT_EQ(KelvorSearchOrder(nullptr, program), usual);
    EXPECT_EQ(KelvorSearchOrder("", program), usual);
    Names withVariable = usual;
    withVariable.insert(withVariable.begin(), "/home/lab/vendor.so");
    EXPECT_EQ(KelvorSearchOrder("/home/lab/vendor.so", program), withVariable);
}

// Without /proc the program's folder is unknown; nothing may then be looked for relative to the
// working directory, where anyone might have put a library.
TEST(KelvorSearchOrder, anUnknownProgramFolderLeavesOutWhatIsFoundFromIt) {
    // A relative folder such as "bin" is treated like no folder at all, because paths built from
    // it would depend on the working directory.
    for (const fs::path& unknown : {fs::path(), fs::path("bin")}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(KelvorSearchOrder(nullptr, unknown), Names{"libkelvor.so"});
        EXPECT_EQ(KelvorSearchOrder("/home/lab/vendor.so", unknown),
                  (Names{"/home/lab/vendor.so", "libkelvor.so"}));
    }
}

// What Fill puts at one candidate path.
enum class Slot { Empty, Good, Lacking, NotALibrary, Simulated };

struct LoadCase {
    const char* Name;
    std::vector<Slot> Slots;
    int BoundFrom; // the slot whose library is bound, or -1
    // The expected flag, which also selects the return values expected from the bound functions.
    bool Simulated;
    std::string Problem; // what the problem line starts with
};

// Creates the parent folder even for Empty, so that such a slot fails for want of the file alone.
// copy_file throws when the target exists, so a path can be filled only once.
void Fill(const fs::path& file, Slot slot) {
    fs::create_directories(file.parent_path());
    switch (slot) {
    case Slot::Empty:
        return;
    case Slot::Good:
        fs::copy_file(TINY_KELVOR, file);
        return;
    case Slot::Lacking:
        fs::copy_file(TINY_KELVOR_LACKING, file);
        return;
    case Slot::NotALibrary:
        // The stream is a temporary, so the text is flushed and the file closed by the end of this
        // statement, before anything tries to load it.
        std::ofstream(file) << "not a library\n";
        return;
    case Slot::Simulated:
        fs::copy_file(SIMULATED_KELVOR, file);
        return;
    }
}

TEST(LoadKelvor, bindsAllEightFromTheFirstLibraryThatLoadsOrNone) {
    using enum Slot;
    // Failing to load and lacking a function are treated differently. {NotALibrary, Empty, Good}
    // goes on to slot 2, while {Lacking, Good, Empty} ends at slot 0 with nothing bound, although
    // slot 1 would have loaded.
    const LoadCase cases[] = {
        {"nothing anywhere",
         {Empty, Empty, Empty},
         -1,
         false,
         "No device library could be loaded. Tried "},
        {"the first that loads wins", {Empty, Good, Simulated}, 1, false, ""},
        {"a file that is no library is passed over", {NotALibrary, Empty, Good}, 2, false, ""},
        {"the simulated library is recognised", {Empty, Simulated, Good}, 1, true, ""},
        {"a library lacking a function stops the search",
         {Lacking, Good, Empty},
         -1,
         false,
         "The device library "},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        Names candidates;
        for (std::size_t i = 0; i < c.Slots.size(); ++i) {
            // The candidates share one file name, so each slot gets a folder named after its
            // index: slot 2 is 2/libkelvor.so in the temporary folder.
            candidates.push_back((dir.Path() / std::to_string(i) / "libkelvor.so").string());
            Fill(candidates.back(), c.Slots[i]);
        }
        const KelvorLibrary library = LoadKelvor(candidates);
        EXPECT_EQ(library.Functions.has_value(), c.BoundFrom >= 0);
        EXPECT_TRUE(library.Problem.starts_with(c.Problem)) << library.Problem;
        // starts_with accepts any text when the expected start is empty, so emptiness is compared
        // separately.
        EXPECT_EQ(library.Problem.empty(), c.Problem.empty()) << library.Problem;
        EXPECT_EQ(library.Simulated, c.Simulated);
        if (c.BoundFrom >= 0) {
            EXPECT_EQ(library.FileName, candidates[c.BoundFrom]);
            // Every slot is filled: a null pointer would crash here, not fail.
            const KelvorFunctions& f = *library.Functions;
            // The two libraries answer differently here, which proves whose functions were bound
            // and not just that some were.
            EXPECT_EQ(f.GetDevices(), c.Simulated ? 0u : 42u);
            EXPECT_EQ(f.ResolveDeviceIndex(-2), c.Simulated ? 0 : -1);
            std::uint32_t ioStatus = 0;
            // From here on both libraries must return a nonzero status, except for the close at
            // the end, which returns 0.
            EXPECT_NE(f.ADC_BulkContinuousEnd(7, &ioStatus), 0u);
            EXPECT_NE(f.QueryDeviceInfo(7, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
            EXPECT_NE(f.ADC_SetConfig(7, nullptr, nullptr), 0u);
            EXPECT_NE(f.CTR_StartOutputFreq(7, 0, nullptr), 0u);
            EXPECT_NE(f.ADC_BulkContinuousCallbackStart(7, 64, 4, 0, nullptr), 0u);
            EXPECT_EQ(f.KELVOR_CloseDevice(7), 0u);
        }
    }
}

TEST(LoadKelvor, theProblemLineNamesEveryLibraryTriedOrTheMissingFunction) {
    TempDir dir;
    const Names nothing{dir.File("a/libkelvor.so"), "libkelvor-absent.so"};
    // The words in brackets are the dynamic loader's own message, as glibc phrases it. The
    // candidates appear in the order they were tried, separated by semicolons.
    EXPECT_EQ(LoadKelvor(nothing).Problem,
              "No device library could be loaded. Tried " + nothing[0] +
                  " (cannot open shared object file: No such file or directory); "
                  "libkelvor-absent.so (cannot open shared object file: No such file or "
                  "directory).");

    const Names lacking{dir.File("lacking.so")};
    fs::copy_file(TINY_KELVOR_LACKING, lacking[0]);
    const KelvorLibrary library = LoadKelvor(lacking);
    EXPECT_EQ(library.Problem, "The device library " + lacking[0] +
                                   " lacks ADC_BulkContinuousEnd, so none of its functions is "
                                   "used.");
    // The file name is kept although nothing was bound, because the version line still has to name
    // the library.
    EXPECT_EQ(library.FileName, lacking[0]);
}

// The second line of --version, and what it adds when the program's folder is unknown.
TEST(KelvorVersionLine, namesTheLibraryAndSaysWhenTheProgramFolderIsUnknown) {
    TempDir dir;
    const std::string simulated = dir.File("sim/libkelvor.so");
    const std::string lacking = dir.File("lacking/libkelvor.so");
    Fill(simulated, Slot::Simulated);
    Fill(lacking, Slot::Lacking);
    const std::string unknown =
        "The program's own folder is unknown, so no library beside it or shipped with it was "
        "looked for.";
    // This file is never created, so the result has a problem text but no library to name.
    const KelvorLibrary none = LoadKelvor(Names{dir.File("absent.so")});
    const KelvorLibrary sim = LoadKelvor(Names{simulated});
    const KelvorLibrary broken = LoadKelvor(Names{lacking});
    struct Case {
        const KelvorLibrary& Library;
        bool FolderKnown;
        std::string Line;
    };
    // The line is built in a fixed order: library and kind, then the problem if there is one, then
    // the remark about the folder. With no problem and a known folder it ends without a full stop;
    // one is put in only when a sentence follows.
    const Case cases[] = {
        {sim, true, "Device library: " + simulated + " (simulated)"},
        {sim, false, "Device library: " + simulated + " (simulated). " + unknown},
        {broken, true,
         "Device library: " + lacking + " (not the simulated one). " + broken.Problem},
        {broken, false,
         "Device library: " + lacking + " (not the simulated one). " + broken.Problem + " " +
             unknown},
        {none, true, "Device library: none. " + none.Problem},
        {none, false, "Device library: none. " + none.Problem + " " + unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KelvorVersionLine(c.Library, c.FolderKnown), c.Line);
}

} // namespace
