#include "PublishedLogger.h"

#include <utility>

TPublishedLogger::TPublishedLogger(PublisherSetup setup)
    : settings_(setup.Settings), publisher_(std::move(setup)) {
    SendStatus();
}

void TPublishedLogger::RunStarted(PublishedRun run) {
    run_ = std::move(run);
    scans_ = 0;
    state_ = run_.Triggered ? PublishState::Waiting : PublishState::Logging;
    FoldSetup fold{run_.Columns,
                   run_.Rate,
                   IntervalScansFor(settings_.PublishMs, run_.Rate),
                   settings_.Address.Prefix,
                   run_.StartNs,
                   {},
                   run_.Calculated};
    fold.Deliver = [this](std::string lines) {
        publisher_.OfferData(std::move(lines));
        scans_ = run_.LoggedScans ? run_.LoggedScans() : fold_->Scans();
        SendStatus();
    };
    fold_ = std::make_unique<TIntervalFold>(std::move(fold));
    SendStatus();
}

// Only while a run goes on: its segment may end after the run was told stopped.
void TPublishedLogger::SegmentLogging(bool logging) {
    if (!fold_ || !run_.Triggered)
        return;
    state_ = logging ? PublishState::Logging : PublishState::Waiting;
    SendStatus();
}

void TPublishedLogger::RunEnded(std::int64_t scans) {
    if (fold_)
        fold_->Finish();
    fold_.reset();
    scans_ = scans;
    state_ = PublishState::Stopped;
    SendStatus();
}

void TPublishedLogger::Event(std::string_view line, std::int64_t unixNs) {
    const std::int64_t scans = fold_ ? fold_->Scans() : scans_;
    publisher_.OfferEvent(EventJson(unixNs, scans, line));
}

void TPublishedLogger::SendStatus() {
    LoggerStatus report{state_, run_.File, run_.Rate, scans_, std::nullopt, run_.Columns};
    if (state_ != PublishState::Idle)
        report.StartNs = run_.StartNs;
    publisher_.OfferStatus(StatusJson(report));
}
