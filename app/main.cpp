#include "Application.h"
#include "CommandLine.h"
#include "DisplayChoice.h"
#include "KelvorLoader.h"
#include "MainForm.h"
#include "RuntimeDir.h"
#include "SetupCommandLine.h"
#include "SignalWatch.h"
#include "SystemServices.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Exit codes without a display.
constexpr int RunComplete = 0;
constexpr int RunFailed = 1;
constexpr int UsageError = 2;

} // namespace

int main(int argc, char** argv) {
    // Started with a standard stream closed (`2>&-`), a log file could otherwise take its number
    // and receive the status lines.
    KeepStandardStreamsOpen();
    // Answered before any window system is touched, so they work anywhere.
    const CommandLineOptions early =
        ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (early.ShowHelp) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (early.ShowVersion) {
        std::fputs("VESK " VESK_VERSION "\n", stdout);
        std::puts(KelvorVersionLine().c_str());
        return 0;
    }

    // Past a file size limit a write should fail and be reported, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // A status line into a closed pipe (`vesk ... 2>&1 | head -2`) is dropped; the run goes on.
    std::signal(SIGPIPE, SIG_IGN);
    // Before the runtime directory is made in place of a missing one, and before Qt.
    ApplyPlatformChoice(ChoosePlatform(ReadDisplayEnvironment(argc, argv), SystemDisplayProbes()));
    const TPrivateRuntimeDir runtimeDir;
    TApplication application(argc, argv);
    application.SetTitle("VESK");
    const bool withoutDisplay = WithoutDisplay();
    if (withoutDisplay) {
        TApplication::DropOffscreenNotices();
        // A modal box nobody can see would hold the program forever.
        application.SetErrorBox([](const std::string& title, const std::string& text) {
            std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        });
    }
    // A setup that cannot be used is a bad value, so the program ends before any run.
    const CommandLineOptions options = ReadSetupAndCommandLine(application.Parameters()).Options;
    // Before the window exists, so that no recording is opened.
    if (withoutDisplay && !options.Files.empty()) {
        std::fprintf(stderr, "VESK: a recording is shown in a window, which needs a display: %s\n",
                     options.Files.front().c_str());
        return UsageError;
    }
    TMainForm form;

    int exitCode = RunComplete;
    if (withoutDisplay) {
        if (options.BadValue)
            return UsageError;
        // MONITOR alone watches until a signal ends the program.
        if (!options.AutoStart && !options.Monitor) {
            std::fputs("VESK: without a display there is nothing to do but a run: give START.\n\n",
                       stderr);
            std::fputs(UsageText().c_str(), stderr);
            return UsageError;
        }
        // Nobody can press Start again, so the program ends with the run.
        form.SetRunEndedHandler([&exitCode, &application, &form](bool complete) {
            // Nobody is left to watch either.
            form.Instrument()->SetMonitor(false, LowestRate);
            exitCode = complete ? RunComplete : RunFailed;
            application.exit(exitCode);
        });
    }
    // Ctrl+C or a termination request ends the program as closing the window does; SIGUSR1
    // marks the run, the way to mark one without a display.
    TSignalWatch signalWatch([&form, &application, &exitCode](int signal) {
        if (signal == SIGUSR1) {
            form.MakeMark({});
            return;
        }
        // A signal asks no question: the run stops before the window closes.
        form.PressStopButton();
        form.close();
        application.exit(exitCode);
    });
    form.ShowAtStart();
    const int loopResult = application.Run();
    return withoutDisplay ? exitCode : loopResult;
}
