// A dialog of settings that apply from the next Start: the settings above a message line, the
// note that says so, and Ok, Apply and Cancel; while shown it asks on a timer whether a run is
// going on, during which nothing can change.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

class TNextStartDialog : public QDialog {
public:
    // Hands the settings over; false, with the reason in the message line, when they cannot be
    // used or a run is going on.
    virtual bool Apply() = 0;
    // Called every `tickMilliseconds` while the dialog is shown.
    virtual void Tick() = 0;

    QPushButton* OkButton() const;
    QPushButton* ApplyButton() const;
    QLabel* Message() const { return message_; }

protected:
    TNextStartDialog(QWidget* parent, int tickMilliseconds);

    // The dialog's layout; the settings go above the message line (insert at 0).
    QVBoxLayout* Layout() const { return layout_; }
    // Buttons off and a line saying that `what` can change once the run has stopped, or on again.
    void ShowRunRefusal(bool running, const char* what);

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* message_;
    QDialogButtonBox* buttons_;
    QVBoxLayout* layout_;
    QTimer* timer_;
};
