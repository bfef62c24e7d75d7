/*
 * Ties a check box to the chart: ticking it moves the view to the newest scans, and when another
 * run is shown while the file is written, the handler is first asked for the last one.
 * LookAtWriter compares the file's state with that of its previous call and keeps the label in
 * step.
 */
#include "Follow.h"

#include "RunChart.h"
#include "ShownRun.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

TFollow::TFollow(TShownRun& run, TRunChart& chart, QWidget* parent)
    : run_(run), chart_(chart), box_(new QCheckBox(QStringLiteral("Follow"), parent)),
      writing_(new QLabel(parent)) {
    box_->setToolTip(QStringLiteral("Keep the newest scans in view as they are written"));
    QObject::connect(box_, &QCheckBox::toggled, box_, [this](bool on) {
        if (on)
            Chosen();
    });
}

bool TFollow::On() const {
    return box_->isChecked();
}

void TFollow::End() {
    box_->setChecked(false);
}

void TFollow::Chosen() {
    // Follow is of the run being written, whichever run was shown.
    const std::size_t runs = run_.Holding() ? run_.Reader()->Runs().size() : 0;
    if (written_ && runs > 0 && run_.Index() != runs - 1 && showRun_) {
        // With the span preset chosen, not the whole run a new run shows first.
        const int preset = chart_.SpanBox()->currentIndex();
        showRun_(runs - 1);
        if (preset >= 0 && preset != TRunChart::WholeRun) {
            chart_.ChooseSpan(preset, true);
            return;
        }
    }
    chart_.ShowNewest();
}

void TFollow::LookAtWriter() {
    const bool written = BeingWritten(run_.Path());
    writing_->setText(written ? QStringLiteral("being written") : QStringLiteral("finished"));
    // Only the change from written to finished ends Follow; ticked on a file already finished at
    // the last look, the box stays ticked.
    if (written_ && !written && On()) {
        chart_.ShowNewest();
        End();
    }
    written_ = written;
}
