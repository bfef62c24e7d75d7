// vesk-convert: VESK's CSV logs to HDF5 recordings, and recordings to plain CSV tables.
#include "ChannelSetup.h"
#include "Conversions.h"
#include "ConvertOptions.h"
#include "Exceptions.h"
#include "LogFileNames.h"
#include "Progress.h"
#include "ReaderProcess.h"
#include "StopSignals.h"
#include "SystemServices.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Exit codes, as vesk's.
constexpr int Converted = 0;
constexpr int Failed = 1;
constexpr int UsageError = 2;

} // namespace

int main(int argc, char** argv) {
    KeepStandardStreamsOpen();
    // Past a file size limit a write should fail and be reported, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const TConvertOptions options =
        ReadConvertOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.ShowHelp) {
        std::fputs(ConvertUsageText().c_str(), stdout);
        return Converted;
    }
    if (options.ShowVersion) {
        std::fputs("vesk-convert " VESK_VERSION "\n", stdout);
        return Converted;
    }
    TProgress progress(::isatty(STDERR_FILENO) == 1, stderr);
    if (!options.Errors.empty()) {
        for (const std::string& error : options.Errors)
            progress.Say(error);
        return UsageError;
    }
    // A setup that cannot be used is a usage error, as it is to vesk.
    std::optional<ChannelSetup> setup;
    if (!options.SetupFile.empty()) {
        SetupReading reading = LoadSetup(options.SetupFile);
        if (!reading.Setup) {
            progress.Say(reading.Error);
            return UsageError;
        }
        setup = std::move(reading.Setup);
    }
    CatchStopSignals();
    // Ctrl+C ends a conversion at once even while the reader process hangs: it is ended too.
    SetReaderStopCheck(ThrowIfStopped);
    try {
        if (options.Verify) {
            const bool agree =
                VerifyRecording(options.Files[0], options, progress, [](const std::string& line) {
                    std::fputs((line + "\n").c_str(), stdout);
                });
            return agree ? Converted : Failed;
        }
        const std::string& input = options.Files[0];
        const std::string& output = options.Files[1];
        if (IsRecordingFileName(input))
            ConvertRecordingToCsv(input, output, options, progress);
        else
            ConvertCsvLogToRecording(input, output, options, setup ? &*setup : nullptr, progress);
    } catch (const Exception& failure) {
        progress.Say(failure.Message());
        return Failed;
    } catch (const std::exception& failure) {
        progress.Say(failure.what());
        return Failed;
    }
    return Converted;
}
