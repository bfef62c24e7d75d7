/*
 * Reads the system's decimal point and watches application events for a change to it, comparing
 * each new reading with the stored one.
 */
#include "DecimalSeparator.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>

std::string SystemDecimalSeparator() {
    const std::string separator = QLocale::system().decimalPoint().toStdString();
    return separator.empty() ? "." : separator;
}

// The reader is declared before the separator, so it is ready when the initialiser calls it.
TLocaleWatch::TLocaleWatch(ChangedFn onChange, ReaderFn reader)
    : onChange_(std::move(onChange)), reader_(std::move(reader)), separator_(reader_()) {
    // A filter on the application object sees the events of every object.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool TLocaleWatch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LocaleChange) {
        std::string separator = reader_();
        if (separator != separator_) {
            // Stored before the callback, so DecimalSeparator() already returns the new text
            // there.
            separator_ = std::move(separator);
            if (onChange_)
                onChange_(separator_);
        }
    }
    return QObject::eventFilter(watched, event);
}
