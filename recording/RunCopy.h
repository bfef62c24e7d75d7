// A span of a recorded run taken out whole: its channels as a setup describes them, and its
// scans, events and clock pairs copied into a run of another recording, shifted so that the
// span's first scan is the new run's first.
#pragma once

#include "ChannelColumns.h"
#include "RecordingReader.h"
#include "RecordingWriter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The run's columns in the quantities its setup gave them, in the form a setup describes them
// (quantity = volts × gain + offset on the device's scale); none when the run has no setup. A
// channel the setup never described keeps an empty name and its volts.
std::vector<ChannelColumn> RunChannelColumns(const TRunInfo& run);

// Copies scans [first, end) of run `run` of `reader`, the events and clock pairs among them,
// into a new run of `writer`, starting `first` scans later than the run did; `source` says where
// it came from. `done(scans)` is told after each piece and may throw to stop. Throws what the
// reader and the writer throw.
void CopyRunScans(TRecordingReader& reader, std::size_t run, std::uint64_t first, std::uint64_t end,
                  TRecordingWriter& writer, const std::string& source,
                  const std::function<void(std::uint64_t)>& done = {});
