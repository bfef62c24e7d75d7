/*
 * Builds the common frame of a settings dialog and runs its timer while the dialog is visible. Ok
 * and Apply both go through the subclass's Apply(), and Ok closes the dialog only when that
 * returns true. Showing the dialog calls Tick() at once and then at every timeout, until hiding
 * stops the timer.
 */
#include "NextStartDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TNextStartDialog::TNextStartDialog(QWidget* parent, int tickMilliseconds) : QDialog(parent) {
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* note = new QLabel(QStringLiteral("Changes apply from the next Start."), this);
    buttons_ = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    // Connected to the button itself and not to the box's accepted signal, so a refused Apply()
    // leaves the dialog open with its reason showing.
    connect(OkButton(), &QPushButton::clicked, this, [this] {
        if (Apply())
            accept();
    });
    connect(ApplyButton(), &QPushButton::clicked, this, [this] { Apply(); });
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    layout_ = new QVBoxLayout(this);
    layout_->addWidget(message_);
    layout_->addWidget(note);
    layout_->addWidget(buttons_);

    timer_ = new QTimer(this);
    timer_->setInterval(tickMilliseconds);
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
}

QPushButton* TNextStartDialog::OkButton() const {
    return buttons_->button(QDialogButtonBox::Ok);
}

QPushButton* TNextStartDialog::ApplyButton() const {
    return buttons_->button(QDialogButtonBox::Apply);
}

void TNextStartDialog::ShowRunRefusal(bool running, const char* what) {
    OkButton()->setEnabled(!running);
    ApplyButton()->setEnabled(!running);
    if (running)
        message_->setText(QStringLiteral("A run is going on: ") + QString::fromUtf8(what) +
                          QStringLiteral(" can change once it has stopped."));
    else
        message_->clear();
}

void TNextStartDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Without this call the first Tick() would come a whole interval after the dialog appears.
    Tick();
    timer_->start();
}

void TNextStartDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    timer_->stop();
}
