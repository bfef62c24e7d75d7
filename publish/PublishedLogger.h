// What one logger tells its broker over a program's life: its state, the data of each interval
// of a run, its status lines. Between the run's control and the publisher, without a window.
#pragma once

#include "IntervalFold.h"
#include "MqttPublisher.h"
#include "PublishText.h"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// One device of a run of several: its index, its logged columns and the time of its scans.
struct PublishedDevice {
    std::int32_t Index = -1;
    std::vector<ChannelColumn> Columns;
    // None: the nominal time (the first device's, which the others' times are placed on).
    std::function<std::int64_t(std::int64_t scan)> ScanNs = {};
};

struct PublishedRun {
    std::string File;
    std::int32_t Rate = 0;
    std::int64_t StartNs = 0;
    std::vector<ChannelColumn> Columns;
    // The run waits for a trigger before its first segment.
    bool Triggered = false;
    // The scans that went to the file so far, which with a trigger are only the segments'; none:
    // every scan folded.
    std::function<std::int64_t()> LoggedScans = {};
    // The run's calculated channels, folded beside the measured ones; none without them.
    const TCalcValues* Calculated = nullptr;
    // A run of several devices: a fold for each, every line tagged with its device, and
    // `Columns` unused; empty for a run of one device.
    std::vector<PublishedDevice> Devices = {};
};

class TPublishedLogger {
public:
    // Connects and says `idle`.
    explicit TPublishedLogger(PublisherSetup setup);

    // A run goes on from now on: `logging`, or `waiting` for its trigger, and its scans are
    // folded per interval.
    void RunStarted(PublishedRun run);
    // A triggered run's segment began (`logging`) or ended with the run waiting again.
    void SegmentLogging(bool logging);
    // The taker of each batch of the device at `position` among the run's devices while a run
    // goes on; null between runs.
    TScanSink* Fold(std::size_t position = 0) {
        return position < folds_.size() ? folds_[position].get() : nullptr;
    }
    // The run ended after logging `scans` scans: its last interval, then `stopped`.
    void RunEnded(std::int64_t scans);
    // A status line at `unixNs`, when the run had logged `scans`.
    void Event(std::string_view line, std::int64_t unixNs);

    TMqttPublisher& Publisher() { return publisher_; }
    const MqttSettings& Settings() const { return settings_; }

private:
    void SendStatus();
    std::unique_ptr<TIntervalFold> MakeFold(FoldSetup fold, bool first);
    std::int64_t FoldedScans() const { return folds_.empty() ? 0 : folds_.front()->Scans(); }

    MqttSettings settings_;
    TMqttPublisher publisher_;
    PublishState state_ = PublishState::Idle;
    PublishedRun run_;
    std::int64_t scans_ = 0;
    std::vector<std::unique_ptr<TIntervalFold>> folds_;
    // What the status names: every device's columns, each with its device when there are several.
    std::vector<ChannelColumn> statusColumns_;
    std::vector<std::int32_t> statusDevices_;
};
