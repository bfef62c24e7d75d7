// A window of its own for the spectra of a recording window's selection: a line per shown
// channel on logarithmic axes, and the frequency and each density under the mouse.
#pragma once

#include "AmplitudeDensity.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

class QCustomPlot;
class QLabel;
class QMouseEvent;

struct TChannelSpectrum {
    QString Name;
    QColor Colour;
    TSpectrum Spectrum;
};

class TSpectrumWindow : public QWidget {
public:
    explicit TSpectrumWindow(QWidget* parent);
    // Replaces the spectra; `about` says what they are of.
    void Show(std::vector<TChannelSpectrum> spectra, const QString& about);
    // The readout as with the mouse at `hz`.
    void ShowReadoutAt(double hz);

    QCustomPlot* Plot() const { return plot_; }
    QLabel* Readout() const { return readout_; }
    QLabel* About() const { return about_; }
    const std::vector<TChannelSpectrum>& Spectra() const { return spectra_; }

private:
    void MouseOnPlot(QMouseEvent* event);

    std::vector<TChannelSpectrum> spectra_;
    QLabel* about_;
    QCustomPlot* plot_;
    QLabel* readout_;
};
