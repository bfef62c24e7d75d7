/*
 * Turns the course of a run into messages for the publisher. RunStarted makes one fold for each
 * device, whose finished intervals go out as data, and the first fold's deliveries also renew the
 * scan count and the status. RunEnded finishes the folds and drops them, so a filled folds_ is the
 * sign that a run goes on.
 */
#include "PublishedLogger.h"

#include <utility>

// The settings are copied before `setup` is moved from; this rests on settings_ being declared
// ahead of publisher_.
TPublishedLogger::TPublishedLogger(PublisherSetup setup)
    : settings_(setup.Settings), publisher_(std::move(setup)) {
    SendStatus();
}

std::unique_ptr<TIntervalFold> TPublishedLogger::MakeFold(FoldSetup fold, bool first) {
    // Each fold's lines go out on their own; the status follows the first device's intervals.
    fold.Deliver = [this, first](std::string lines) {
        publisher_.OfferData(std::move(lines));
        if (!first)
            return;
        scans_ = run_.LoggedScans ? run_.LoggedScans() : FoldedScans();
        SendStatus();
    };
    return std::make_unique<TIntervalFold>(std::move(fold));
}

void TPublishedLogger::RunStarted(PublishedRun run) {
    run_ = std::move(run);
    scans_ = 0;
    state_ = run_.Triggered ? PublishState::Waiting : PublishState::Logging;
    const std::int64_t intervalScans = IntervalScansFor(settings_.PublishMs, run_.Rate);
    folds_.clear();
    statusColumns_.clear();
    statusDevices_.clear();
    if (run_.Devices.empty()) {
        statusColumns_ = run_.Columns;
        folds_.push_back(MakeFold({run_.Columns,
                                   run_.Rate,
                                   intervalScans,
                                   settings_.Address.Prefix,
                                   run_.StartNs,
                                   {},
                                   run_.Calculated},
                                  true));
    }
    for (const PublishedDevice& device : run_.Devices) {
        FoldSetup fold{device.Columns, run_.Rate, intervalScans,  settings_.Address.Prefix,
                       run_.StartNs,   {},        run_.Calculated};
        fold.Device = device.Index;
        fold.ScanNs = device.ScanNs;
        // folds_.empty() holds only for the first device, so just one fold drives the status.
        folds_.push_back(MakeFold(std::move(fold), folds_.empty()));
        statusColumns_.insert(statusColumns_.end(), device.Columns.begin(), device.Columns.end());
        // Both lists grow in step, as StatusJson pairs them by position: devices 0 and 1 with two
        // columns and one give {0, 0, 1}.
        statusDevices_.insert(statusDevices_.end(), device.Columns.size(), device.Index);
    }
    SendStatus();
}

// Only while a run goes on: its segment may end after the run was told stopped.
void TPublishedLogger::SegmentLogging(bool logging) {
    if (folds_.empty() || !run_.Triggered)
        return;
    state_ = logging ? PublishState::Logging : PublishState::Waiting;
    SendStatus();
}

void TPublishedLogger::RunEnded(std::int64_t scans) {
    // Finishing comes before the state changes, so a status sent by a last delivery goes ahead of
    // `stopped`, and the count given by the caller replaces the one that delivery left in scans_.
    for (const std::unique_ptr<TIntervalFold>& fold : folds_)
        fold->Finish();
    folds_.clear();
    scans_ = scans;
    state_ = PublishState::Stopped;
    SendStatus();
}

void TPublishedLogger::Event(std::string_view line, std::int64_t unixNs) {
    // During a run the first fold is asked directly, since scans_ is renewed only when an interval
    // is delivered and may lag behind.
    const std::int64_t scans = folds_.empty() ? scans_ : FoldedScans();
    publisher_.OfferEvent(EventJson(unixNs, scans, line));
}

void TPublishedLogger::SendStatus() {
    LoggerStatus report{state_,       run_.File,      run_.Rate,     scans_,
                        std::nullopt, statusColumns_, statusDevices_};
    // Before the first run run_.StartNs is a mere 0, which would read as a start in 1970.
    if (state_ != PublishState::Idle)
        report.StartNs = run_.StartNs;
    publisher_.OfferStatus(StatusJson(report));
}
