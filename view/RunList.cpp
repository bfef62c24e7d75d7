/*
 * Fills the run list from the file's runs and keeps a parallel record of what each item shows, so
 * a box index leads back to a run and to whether its devices are together. A choice by the user
 * goes through that record to the handler, while changes made here block the box's signals and
 * tell nobody. After the file changes, the list is filled again and the result says which run to
 * show or which new one to mention.
 */
#include "RunList.h"

#include "RunDevices.h"
#include "ShownRun.h"

#include <QComboBox>
#include <QLabel>

#include <algorithm>

TRunList::TRunList(TShownRun& run, QWidget* parent)
    : run_(run), box_(new QComboBox(parent)), line_(new QLabel(parent)) {
    line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The index is -1 when nothing is chosen, so it is checked before the lookup.
    QObject::connect(box_, &QComboBox::currentIndexChanged, box_, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < items_.size() && run_.Holding() &&
            chosen_)
            chosen_(items_[static_cast<std::size_t>(index)].Run,
                    items_[static_cast<std::size_t>(index)].Together);
    });
}

// Each run by name, start and length, so that a day's runs tell apart in the list.
QString RunItemText(const TRunInfo& run) {
    // Cuts the start at its first dot, dropping the fraction of a second; a start without a dot
    // stays whole.
    QString start = QString::fromStdString(run.StartTime).section(QLatin1Char('.'), 0, 0);
    start.replace(QLatin1Char('T'), QLatin1Char(' '));
    QString text =
        QStringLiteral("%1 · %2 · %3")
            .arg(QString::fromStdString(run.Name), start, LengthText(run.DurationSeconds()));
    // Position counts from 0, so position 1 of 3 devices reads "2 of 3".
    if (run.Device)
        text += QStringLiteral(" · device %1, %2 of %3")
                    .arg(run.Device->Index)
                    .arg(run.Device->Position + 1)
                    .arg(run.Device->Count);
    if (run.TriggerScan)
        text += QStringLiteral(" · trigger %1").arg(QString::fromStdString(run.Trigger));
    return text;
}

QString RunTogetherText(const TRunInfo& first, std::size_t devices) {
    QString start = QString::fromStdString(first.StartTime).section(QLatin1Char('.'), 0, 0);
    start.replace(QLatin1Char('T'), QLatin1Char(' '));
    return QStringLiteral("%1 · %2 · %3 · %4 devices")
        .arg(QString::fromStdString(DeviceRunName(first)), start,
             LengthText(first.DurationSeconds()))
        .arg(devices);
}

void TRunList::Fill() {
    const QSignalBlocker quiet(box_);
    box_->clear();
    items_.clear();
    const auto& runs = run_.Reader()->Runs();
    for (std::size_t n = 0; n < runs.size(); ++n) {
        // Three devices stored as runs 0 to 2 give four items: run 0 together, then 0, 1 and 2
        // alone. Each addItem needs its push_back, or the box's indexes no longer match items_.
        const std::vector<std::size_t> groups = RunDeviceGroups(runs, n);
        // The run's item before its first group listed; it shows from the first device's.
        if (groups.size() > 1 && *std::min_element(groups.begin(), groups.end()) == n) {
            box_->addItem(RunTogetherText(runs[groups.front()], groups.size()));
            items_.push_back({groups.front(), true});
        }
        box_->addItem(RunItemText(runs[n]));
        items_.push_back({n, false});
    }
    // The shown run's index is looked up anew before it is used below, as the file's runs may have
    // moved. With no runs the index is not read and nothing is chosen.
    run_.FindAgain();
    box_->setCurrentIndex(runs.empty() ? -1 : ItemOf(*run_.Index(), run_.Together()));
    listed_ = runs.size();
}

int TRunList::ItemOf(std::size_t run, bool together) const {
    for (std::size_t n = 0; n < items_.size(); ++n)
        if (items_[n].Run == run && items_[n].Together == together)
            return static_cast<int>(n);
    return -1;
}

void TRunList::Mark(std::size_t run) {
    const QSignalBlocker quiet(box_);
    box_->setCurrentIndex(ItemOf(run, run_.Together()));
}

void TRunList::ShowLine() {
    const TRunInfo* info = run_.Info();
    if (!info) {
        line_->setText(QStringLiteral("No run yet."));
        return;
    }
    QString start = QString::fromStdString(info->StartTime);
    start.replace(QLatin1Char('T'), QLatin1Char(' '));
    QString line = QStringLiteral("Started %1 · %2 Hz · %3 scans · %4")
                       .arg(start, QString::number(info->ScanRateHz, 'g', 12),
                            QString::number(info->Scans), LengthText(run_.Duration()));
    // Together, the scans and the time axis are the first device's.
    if (const std::size_t others = run_.OtherDevices().size(); others > 0)
        line += QStringLiteral(" · %1 devices on device %2's time")
                    .arg(others + 1)
                    .arg(info->Device->Index);
    line_->setText(line);
}

void TRunList::SayOpening() {
    line_->setText(QStringLiteral("Opening…"));
}

bool TRunList::ShowingLast() const {
    // Testing for zero first keeps listed_ - 1 below from wrapping around.
    if (listed_ == 0 || run_.Chosen() + 1 == listed_)
        return true;
    // Together, the last group listed may be another device of the run shown.
    const std::vector<std::size_t> others = run_.OtherDevices();
    return std::find(others.begin(), others.end(), listed_ - 1) != others.end();
}

TRunList::TChange TRunList::Refill(bool following) {
    // Decided before Fill, which overwrites listed_; the count and the name are kept for the same
    // reason, to compare the state before with the state after.
    const bool follow = following && ShowingLast();
    const std::size_t before = listed_;
    const std::string name = run_.Name();
    Fill();
    const auto& runs = run_.Reader()->Runs();
    const TRunInfo* now = run_.Info();
    // A run that is gone or renamed is replaced even without following. When following, the last
    // run is shown; otherwise the one Fill found.
    if (!runs.empty() && (!now || now->Name != name || (follow && runs.size() > before)))
        return {.Show = follow ? runs.size() - 1 : *run_.Index(), .NewRun = {}};
    // Growing from 3 runs to 5 names only the fifth. A list that was empty before announces
    // nothing here.
    if (runs.size() > before && before > 0)
        return {.Show = std::nullopt, .NewRun = runs.back().Name};
    return {};
}
