// The readout under the recording window's chart: the scan under the mouse, its exact values
// read from the codes, the line that marks it and the events there; and the run's events as
// marks on the time axis.
#pragma once

#include "RecordingReader.h"

#include <QString>

#include <optional>
#include <vector>

class QCPItemLine;
class QCustomPlot;
class QLabel;
class QMouseEvent;
class QWidget;
class TShownRun;

class TChartReadout {
public:
    // The label is made as a child of `parent`; the marks and the line are items of `plot`.
    TChartReadout(TShownRun& run, QCustomPlot& plot, QWidget* parent);

    QLabel* Label() const { return label_; }
    // The readout as plain text; the label shows each channel in its colour.
    const QString& Text() const { return text_; }
    // The line that marks the readout's scan; hidden while the mouse is away.
    QCPItemLine* ScanLine() const { return scanLine_; }

    // The run's events as marks, but for the unattended run's progress lines.
    void ShowEvents(std::vector<TEvent> events);
    // The events go with the run they were of; their marks with the next ShowEvents.
    void ForgetEvents() { events_.clear(); }

    // The mouse's place on the chart, in pixels; none while it is away.
    const std::optional<double>& MouseX() const { return mouseX_; }
    void SetMouseX(double x) { mouseX_ = x; }
    // The readout as with the mouse at `key` seconds.
    void ShowAt(double key);
    // The mouse moved over the chart: the readout there, and the events' texts as a tip.
    void Hover(const QMouseEvent& mouse);
    void Leave();
    // The readout for the scan under the mouse as the view stands, or none.
    void Update();

private:
    void Set(const QString& text, const QString& html);

    TShownRun& run_;
    QCustomPlot& plot_;
    QLabel* label_ = nullptr;
    QCPItemLine* scanLine_ = nullptr;
    QString text_;
    std::optional<double> mouseX_;
    std::vector<TEvent> events_;
    std::vector<QCPItemLine*> marks_;
};
