// The recording window's time axis: ticks in seconds since the run's start or at round times of
// day, each label with every decimal that tells it from the next tick.
#pragma once

#include <qcustomplot.h>

// "UTC+05:30" for an offset of 19800 s from UTC.
QString UtcOffsetText(int offsetSeconds);

// Decimals that tell apart ticks `step` seconds apart: 2.5 s needs one, 2.5 ms four; at most six.
int StepDecimals(double step);

// Seconds since the run's start, "12.5025".
class TSecondsTicker : public QCPAxisTicker {
protected:
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar,
                         int precision) override;

private:
    double step_ = 1;
};

// Ticks at round times of day in the recording's own zone, for keys in seconds from the run's
// start: the keys are shifted to the local wall clock and formatted as UTC.
class TClockTicker : public QCPAxisTickerDateTime {
public:
    TClockTicker() { setDateTimeSpec(Qt::UTC); }
    // The run's start in seconds since 1970 on its own wall clock (UTC plus its offset).
    void SetOrigin(double seconds) { origin_ = seconds; }
    // Spans of days show the date and minutes, shorter ones the time of day to the tick's digit.
    void SetDays(bool days) { days_ = days; }

protected:
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar,
                         int precision) override;

private:
    double origin_ = 0;
    double step_ = 1;
    bool days_ = false;
};
