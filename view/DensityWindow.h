// A window of its own for the spectra of a recording window's selection: a line per shown
// channel on logarithmic axes (or in dB), each unit's densities on an axis of their own, and the
// frequency and each density under the mouse.
#pragma once

#include "AmplitudeDensity.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

class QCheckBox;
class QCustomPlot;
class QKeyEvent;
class QLabel;
class QMouseEvent;

struct TChannelSpectrum {
    QString Name;
    QColor Colour;
    TSpectrum Spectrum;
    QString Unit = QStringLiteral("V");
};

class TSpectrumWindow : public QWidget {
public:
    explicit TSpectrumWindow(QWidget* parent);
    // Replaces the spectra; `about` says what they are of.
    void Show(std::vector<TChannelSpectrum> spectra, const QString& about);
    // The readout as with the mouse at `hz`.
    void ShowReadoutAt(double hz);
    // Densities in dB of one unit per √Hz rather than on a logarithmic axis.
    void ShowDecibels(bool on);
    // Writes the chart titled with what it is of, as the recording window's Save Picture does;
    // says how in Message().
    bool SavePicture(const QString& fileName);

    QCustomPlot* Plot() const { return plot_; }
    QLabel* Readout() const { return readout_; }
    QLabel* About() const { return about_; }
    QCheckBox* DecibelBox() const { return decibels_; }
    QLabel* Message() const { return message_; }
    const std::vector<TChannelSpectrum>& Spectra() const { return spectra_; }

protected:
    // Esc and Ctrl+W close it, wherever the keyboard is in it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void MouseOnPlot(QMouseEvent* event);
    void Draw();
    QString DensityUnit(const TChannelSpectrum& channel) const;

    std::vector<TChannelSpectrum> spectra_;
    QLabel* about_;
    QCustomPlot* plot_;
    QLabel* readout_;
    QCheckBox* decibels_;
    QLabel* message_;
};
