// One recording shared by the device runs of a run of several devices: each device's recorder
// writes its own group of the run (run_0001/device_2) into the one file, which opens when the
// first device's run opens it and closes when the last lets go of it; a split run's next file
// and a triggered run's segments likewise. The instrument makes one for each run, outliving its
// device runs, and gives every device run its Maker() as RunSetup::OpenRecorder. Like the
// recorders it makes, it is used on one thread at a time: the drain's, once the run has begun.
#pragma once

#include "Hdf5Recorder.h"
#include "Recorder.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class TSharedRecording {
public:
    using TMaker = std::function<std::unique_ptr<TRecorder>(const RecorderSetup&)>;

    TSharedRecording() = default;
    TSharedRecording(const TSharedRecording&) = delete;
    TSharedRecording& operator=(const TSharedRecording&) = delete;

    // Opens a device's recorder: for a recording of a run of several devices one that writes
    // the device's group into the file the run's devices share; for anything else the recorder
    // OpenRecorder picks. Throws as OpenRecorder does.
    TMaker Maker();

    struct TFile;

private:
    std::unique_ptr<TRecorder> Open(const RecorderSetup& setup);

    // By name, the files open now; a file goes when its last recorder lets go of it.
    std::map<std::string, std::weak_ptr<TFile>> files_;
    TCommonStart start_;
};
