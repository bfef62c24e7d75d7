/*
 * Asks in a modal box whether to stop the logging run and quit; dismissing the box with Escape
 * counts as Cancel.
 */
#include "QuitQuestion.h"

#include <QAbstractButton>
#include <QMessageBox>

bool AskToStopAndQuit(QWidget* parent) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("VESK"),
                    QStringLiteral("A run is logging. Stop it and quit?"),
                    QMessageBox::Yes | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Cancel);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Stop and Quit"));
    return box.exec() == QMessageBox::Yes;
}
