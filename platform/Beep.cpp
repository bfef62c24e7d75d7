/*
 * Sounds the desktop's beep unless a replacement function is set, which then runs instead.
 */
#include "Beep.h"

#include <QApplication>

namespace {

std::function<void()> beepSink;

} // namespace

void Beep() {
    if (beepSink)
        beepSink();
    else
        QApplication::beep();
}

void SetBeepSink(std::function<void()> sink) {
    beepSink = std::move(sink);
}
