/*
 * Puts the risks of a setup to the user in a modal warning box and turns the answer into a bool.
 * QuestionFor's callback keeps only the parent pointer, so it must not be called after that widget
 * is gone.
 */
#include "SetupQuestion.h"

#include <QAbstractButton>
#include <QMessageBox>

bool AskToTrustSetup(QWidget* parent, std::span<const SetupRisk> risks) {
    const std::string text = "The setup asks VESK to do more than measure:\n\n" +
                             SetupQuestionText(risks) +
                             "\nAllow this only for a setup you trust. Without it the setup's "
                             "channels and options are taken, and these are left out.";
    QMessageBox box(QMessageBox::Warning, QStringLiteral("VESK"), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    // New texts leave the buttons' standard codes alone, so exec still returns Yes for "Allow".
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Allow"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Leave Out"));
    return box.exec() == QMessageBox::Yes;
}

SetupQuestion QuestionFor(QWidget* parent) {
    return [parent](std::span<const SetupRisk> risks) { return AskToTrustSetup(parent, risks); };
}
