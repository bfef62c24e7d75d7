/*
 * The choice rests on the name alone; what an existing file holds plays no part.
 */
#include "RecorderFactory.h"

#include "CsvRecorder.h"
#include "Hdf5Recorder.h"
#include "LogFileNames.h"

std::unique_ptr<TRecorder> OpenRecorder(const RecorderSetup& setup) {
    if (IsRecordingFileName(setup.FileName))
        return std::make_unique<THdf5Recorder>(setup);
    return std::make_unique<TCsvRecorder>(setup);
}
