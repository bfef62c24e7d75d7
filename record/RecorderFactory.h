// Picks a run's recorder by the file's name; stands above both recorders, so neither the
// interface nor a recorder knows the others.
#pragma once

#include "Recorder.h"

#include <memory>

// The recorder the file's name asks for: a recording for ".h5" and ".hdf5", CSV for every other
// name. Throws EFOpenError when the file cannot be opened, EFileRefused when it cannot take this
// run; the status lines of the open (such as a torn last line) go to setup.Report.
std::unique_ptr<TRecorder> OpenRecorder(const RecorderSetup& setup);
