// The decimal separator of the user's regional settings, and a watch that re-reads it when
// the desktop announces a locale change.
#pragma once

#include <QObject>

#include <functional>
#include <string>

// QLocale::system()'s decimal point as UTF-8; "." when it has none.
std::string SystemDecimalSeparator();

// Reads the separator on creation and again on every QEvent::LocaleChange that reaches any
// object of the application; calls `onChange` only when the separator really changed, since
// one locale change is delivered to every widget.
class TLocaleWatch : public QObject {
public:
    using ChangedFn = std::function<void(const std::string& separator)>;
    using ReaderFn = std::function<std::string()>;

    explicit TLocaleWatch(ChangedFn onChange, ReaderFn reader = SystemDecimalSeparator);

    const std::string& DecimalSeparator() const { return separator_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ChangedFn onChange_;
    ReaderFn reader_;
    std::string separator_;
};
