/*
 * Turns an axis's tick step into tick positions and labels precise enough to tell neighbours
 * apart. Each ticker's createTickVector stores the step that its getTickLabel later reads, so
 * positions must be generated before labels. The clock ticker also moves between run-relative keys
 * and wall-clock seconds by adding or subtracting origin_.
 */
#include "TimeTickers.h"

#include <cmath>
#include <cstdint>

QString UtcOffsetText(int offsetSeconds) {
    // The sign is written separately because -1800 s has zero whole hours, which alone would lose
    // the minus of "UTC-00:30".
    const int magnitude = std::abs(offsetSeconds);
    return QStringLiteral("UTC%1%2:%3")
        .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(magnitude / 3600, 2, 10, QLatin1Char('0'))
        .arg(magnitude / 60 % 60, 2, 10, QLatin1Char('0'));
}

int StepDecimals(double step) {
    constexpr int Most = 6;
    double scaled = std::abs(step);
    for (int decimals = 0; decimals < Most; ++decimals) {
        // The tolerance absorbs binary error: 0.0025 passes through 0.025, 0.25 and 2.5 to 25,
        // giving 4.
        if (std::abs(scaled - std::round(scaled)) < 1e-6 * std::max(scaled, 1.0))
            return decimals;
        scaled *= 10;
    }
    return Most;
}

QVector<double> TSecondsTicker::createTickVector(double tickStep, const QCPRange& range) {
    step_ = tickStep;
    return QCPAxisTicker::createTickVector(tickStep, range);
}

QString TSecondsTicker::getTickLabel(double tick, const QLocale& locale, QChar, int) {
    // -0 would show a sign.
    const double shown = std::abs(tick) < step_ * 1e-6 ? 0.0 : tick;
    return locale.toString(shown, 'f', StepDecimals(step_));
}

QVector<double> TClockTicker::createTickVector(double tickStep, const QCPRange& range) {
    step_ = tickStep;
    // Shifted so the base picks round times of day; with origin_ 32403 (09:00:03), a tick at
    // 09:00:05 returns as key 2.
    QVector<double> ticks = QCPAxisTickerDateTime::createTickVector(tickStep, range + origin_);
    for (double& tick : ticks)
        tick -= origin_;
    return ticks;
}

// Rounded, not truncated as the base does: 09:00:00.001 would show as .000.
QString TClockTicker::getTickLabel(double tick, const QLocale&, QChar, int) {
    const int decimals = days_ ? 0 : StepDecimals(step_);
    const auto scale = static_cast<std::int64_t>(std::pow(10, decimals));
    // Rounding before the split lets carries reach the minutes: 59.9996 at three decimals becomes
    // 60000 units, 00:01:00.000.
    const auto units = static_cast<std::int64_t>(std::llround((tick + origin_) * scale));
    // Floors negative times: -25 units at scale 100 give second -1 and fraction 75, 23:59:59.75.
    const std::int64_t seconds = units / scale - (units % scale < 0 ? 1 : 0);
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    if (days_)
        return time.toString(QStringLiteral("d MMM hh:mm"));
    QString text = time.toString(QStringLiteral("hh:mm:ss"));
    if (decimals > 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg((units % scale + scale) % scale,
                                                            decimals, 10, QLatin1Char('0'));
    return text;
}
