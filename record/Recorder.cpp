#include "Recorder.h"

#include "CsvRecorder.h"
#include "DFileStreams.h"
#include "Hdf5Recorder.h"
#include "LogFileNames.h"

std::unique_ptr<TRecorder> OpenRecorder(const RecorderSetup& setup) {
    if (IsRecordingFileName(setup.FileName))
        return std::make_unique<THdf5Recorder>(setup);
    return std::make_unique<TCsvRecorder>(setup);
}

std::string StorageFailureLine(std::string_view what, std::string_view fileName, int error) {
    return "Error " + std::string(what) + " log file \"" + std::string(fileName) +
           "\": " + SysErrorText(static_cast<std::uint32_t>(error));
}
