// What the trigger's watch hands its segments to: an interface of its own, so that the watch
// knows nothing of the run that implements it: the run calls the watch, the watch only this.
#pragma once

#include "ScanCut.h"

#include <cstdint>
#include <string>

// Where a segment begins in the run's scans.
struct SegmentStart {
    std::int64_t FirstScan = 0;
    std::int64_t TriggerScan = 0;
    // The trigger's condition as the status line shows it.
    std::string Condition;
};

// What takes the segments: each one begun, its scans in order (batches with the run's scan
// indices), flushed at times while a long pre-trigger is handed over, and ended.
class TSegmentSink {
public:
    virtual void BeginSegment(const SegmentStart& start) = 0;
    virtual void TakeSegment(const ScanBatch& batch) = 0;
    virtual void FlushSegment() = 0;
    virtual void EndSegment() = 0;

protected:
    ~TSegmentSink() = default;
};
