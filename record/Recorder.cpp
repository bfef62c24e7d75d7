/*
 * Words a storage failure as one line, ending in the text for the error number.
 */
#include "Recorder.h"

#include "DFileStreams.h"

std::string StorageFailureLine(std::string_view what, std::string_view fileName, int error) {
    return "Error " + std::string(what) + " log file \"" + std::string(fileName) +
           "\": " + SysErrorText(static_cast<std::uint32_t>(error));
}
