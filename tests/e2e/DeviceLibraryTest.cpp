// Where the program finds its device library: a copy of the program in a scratch installation
// (bin/, lib/vesk/), with libraries put in each place it looks, run as its users run it.
#include "ProgramRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Applies to each wait for a line of stderr, not to the run as a whole.
constexpr auto LineTimeout = 60s;
constexpr auto ExitTimeout = 60s;

// The two kinds are different files that the program describes differently, so its output shows
// which one it took: Simulated is reported as simulated, Lacking as missing ADC_BulkContinuousEnd.
enum class Put { Nothing, Simulated, Lacking };

struct SearchCase {
    const char* Name;
    Put Variable; // KELVOR_LIBRARY names it (Nothing: names a file that does not exist)
    Put Beside;
    Put System; // in a folder on LD_LIBRARY_PATH
    Put Shipped;
    // No slot of the same kind may come earlier in the search, because the expected path is worked
    // out from the kind alone.
    Put Used; // the library the program takes: Nothing when none loaded
};

// Where `what` is put for slot `name` of this installation; empty for Nothing.
std::string Place(const fs::path& root, Put what, const fs::path& file) {
    if (what == Put::Nothing)
        return {};
    // copy_file makes no folders, and it throws if the target exists, so each row needs an
    // installation of its own.
    fs::create_directories((root / file).parent_path());
    fs::copy_file(what == Put::Simulated ? SIMULATED_KELVOR : TINY_KELVOR_LACKING, root / file);
    return (root / file).string();
}

TEST(DeviceLibraryTest, theProgramTakesTheFirstLibraryThatLoadsInItsOrder) {
    using enum Put;
    const SearchCase cases[] = {
        {"none anywhere", Nothing, Nothing, Nothing, Nothing, Nothing},
        {"the shipped one, found from the program's folder", Nothing, Nothing, Nothing, Simulated,
         Simulated},
        {"the system's before the shipped one", Nothing, Nothing, Lacking, Simulated, Lacking},
        {"beside the program before the system's", Nothing, Simulated, Lacking, Nothing, Simulated},
        {"the variable before beside the program", Lacking, Simulated, Nothing, Nothing, Lacking},
        {"a variable naming no file is passed over", Nothing, Simulated, Nothing, Nothing,
         Simulated},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const fs::path root = dir.Path();
        const fs::path program = root / "bin/vesk";
        fs::create_directories(program.parent_path());
        fs::copy_file(VESK_PROGRAM, program);
        // Working directory of both runs; it must exist beforehand, since ProgramRun opens
        // stdout.txt in it and the child changes into it.
        fs::create_directories(root / "work");
        std::string variable = Place(root, c.Variable, "vendor/libvendor.so");
        // KELVOR_LIBRARY is set in every row, so Nothing still gives the program a path to try,
        // and that path heads the list in the failure message.
        if (variable.empty())
            variable = (root / "vendor/absent.so").string();
        const std::string beside = Place(root, c.Beside, "bin/libkelvor.so");
        const std::string system = Place(root, c.System, "system/libkelvor.so");
        const std::string shipped = Place(root, c.Shipped, "lib/vesk/libkelvor.so");
        // ProgramRun drops inherited entries of these two names, so a library path from the
        // tester's own shell cannot decide the result.
        const std::vector<std::string> environment{"KELVOR_LIBRARY=" + variable,
                                                   "LD_LIBRARY_PATH=" + (root / "system").string()};

        std::string expectedVersion = "Device library: ";
        std::string problem;
        if (c.Used == Nothing) {
            // The four places in search order; the bare libkelvor.so is the one looked up through
            // LD_LIBRARY_PATH. The text in parentheses is left open.
            problem = "No device library could be loaded. Tried " + variable + " \\(.*\\); " +
                      (root / "bin/libkelvor.so").string() + " \\(.*\\); libkelvor.so \\(.*\\); " +
                      (root / "lib/vesk/libkelvor.so").string() + " \\(.*\\)\\.";
            expectedVersion += "none\\. " + problem;
        } else {
            // Takes the first slot in search order that holds the expected kind. In "the system's
            // before the shipped one" Used is Lacking: Variable and Beside are Nothing, System
            // matches, so the system path is expected.
            const std::string used = c.Variable == c.Used ? variable
                                     : c.Beside == c.Used ? beside
                                     : c.System == c.Used ? system
                                                          : shipped;
            if (c.Used == Lacking)
                problem = "The device library " + used +
                          " lacks ADC_BulkContinuousEnd, so none of its functions is used\\.";
            expectedVersion +=
                used + (c.Used == Simulated ? " \\(simulated\\)"
                                            : " \\(not the simulated one\\)\\. " + problem);
        }

        const ProgramSetup setup{.Program = program, .Environment = environment};
        {
            // The block ends this run before the next one starts, as both write work/stdout.txt.
            // Even without a usable library, --version must exit with 0 and give the problem on
            // stdout.
            ProgramRun version(root / "work", {"--version"}, "", setup);
            EXPECT_EQ(version.WaitForExit(ExitTimeout), 0) << version.Transcript();
            EXPECT_TRUE(std::regex_match(version.StdoutText(),
                                         std::regex("VESK .*\n" + expectedVersion + "\n")))
                << version.StdoutText();
        }

        ProgramRun run(root / "work", {"START", "LOG=x.csv"}, "", setup);
        if (c.Used == Simulated) {
            ASSERT_TRUE(run.WaitForLine(std::regex("Started at .*"), LineTimeout))
                << run.Transcript();
            run.Signal(SIGTERM);
            EXPECT_EQ(run.WaitForExit(ExitTimeout), 0) << run.Transcript();
        } else {
            // For a real start the same problem text must be a whole line of stderr, the exit code
            // must be 1, and no log file may be left.
            EXPECT_TRUE(run.WaitForLine(std::regex(problem), LineTimeout)) << run.Transcript();
            EXPECT_EQ(run.WaitForExit(ExitTimeout), 1) << run.Transcript();
            EXPECT_FALSE(fs::exists(root / "work/x.csv"));
        }
    }
}

} // namespace
