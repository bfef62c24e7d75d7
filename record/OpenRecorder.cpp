/*
 * Gives every run a CSV recorder, whatever its file is called.
 */
#include "CsvRecorder.h"
#include "Recorder.h"

std::unique_ptr<TRecorder> OpenRecorder(const RecorderSetup& setup) {
    return std::make_unique<TCsvRecorder>(setup);
}
