#include "RunList.h"

#include "ShownRun.h"

#include <QComboBox>
#include <QLabel>

TRunList::TRunList(TShownRun& run, QWidget* parent)
    : run_(run), box_(new QComboBox(parent)), line_(new QLabel(parent)) {
    line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QObject::connect(box_, &QComboBox::currentIndexChanged, box_, [this](int index) {
        if (index >= 0 && run_.Holding() && chosen_)
            chosen_(static_cast<std::size_t>(index));
    });
}

// Each run by name, start and length, so that a day's runs tell apart in the list.
QString RunItemText(const TRunInfo& run) {
    QString start = QString::fromStdString(run.StartTime).section(QLatin1Char('.'), 0, 0);
    start.replace(QLatin1Char('T'), QLatin1Char(' '));
    QString text =
        QStringLiteral("%1 · %2 · %3")
            .arg(QString::fromStdString(run.Name), start, LengthText(run.DurationSeconds()));
    if (run.Device)
        text += QStringLiteral(" · device %1, %2 of %3")
                    .arg(run.Device->Index)
                    .arg(run.Device->Position + 1)
                    .arg(run.Device->Count);
    if (run.TriggerScan)
        text += QStringLiteral(" · trigger %1").arg(QString::fromStdString(run.Trigger));
    return text;
}

void TRunList::Fill() {
    const QSignalBlocker quiet(box_);
    box_->clear();
    const auto& runs = run_.Reader()->Runs();
    for (const TRunInfo& run : runs)
        box_->addItem(RunItemText(run));
    run_.FindAgain();
    box_->setCurrentIndex(runs.empty() ? -1 : static_cast<int>(*run_.Index()));
    listed_ = runs.size();
}

void TRunList::Mark(std::size_t run) {
    const QSignalBlocker quiet(box_);
    box_->setCurrentIndex(static_cast<int>(run));
}

void TRunList::ShowLine() {
    const TRunInfo* info = run_.Info();
    if (!info) {
        line_->setText(QStringLiteral("No run yet."));
        return;
    }
    QString start = QString::fromStdString(info->StartTime);
    start.replace(QLatin1Char('T'), QLatin1Char(' '));
    line_->setText(QStringLiteral("Started %1 · %2 Hz · %3 scans · %4")
                       .arg(start, QString::number(info->ScanRateHz, 'g', 12),
                            QString::number(info->Scans), LengthText(run_.Duration())));
}

void TRunList::SayOpening() {
    line_->setText(QStringLiteral("Opening…"));
}

bool TRunList::ShowingLast() const {
    return listed_ == 0 || run_.Chosen() + 1 == listed_;
}

TRunList::TChange TRunList::Refill(bool following) {
    const bool follow = following && ShowingLast();
    const std::size_t before = listed_;
    const std::string name = run_.Name();
    Fill();
    const auto& runs = run_.Reader()->Runs();
    const TRunInfo* now = run_.Info();
    if (!runs.empty() && (!now || now->Name != name || (follow && runs.size() > before)))
        return {.Show = follow ? runs.size() - 1 : *run_.Index(), .NewRun = {}};
    if (runs.size() > before && before > 0)
        return {.Show = std::nullopt, .NewRun = runs.back().Name};
    return {};
}
