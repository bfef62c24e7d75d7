#include "DensityWindow.h"

#include <qcustomplot.h>

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

TSpectrumWindow::TSpectrumWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), about_(new QLabel(this)), plot_(new QCustomPlot(this)),
      readout_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Spectrum"));
    resize(800, 500);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(about_);
    layout->addWidget(plot_, 1);
    layout->addWidget(readout_);
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Decades on both axes: a density spans many of them, frequencies too.
    for (QCPAxis* axis : {plot_->xAxis, plot_->yAxis}) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        axis->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
        axis->setNumberFormat(QStringLiteral("eb"));
        axis->setNumberPrecision(0);
    }
    plot_->xAxis->setLabel(QStringLiteral("Frequency (Hz)"));
    plot_->yAxis->setLabel(QStringLiteral("Amplitude density (V/√Hz)"));
    plot_->legend->setVisible(true);
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    connect(plot_, &QCustomPlot::mouseMove, this, &TSpectrumWindow::MouseOnPlot);
}

void TSpectrumWindow::Show(std::vector<TChannelSpectrum> spectra, const QString& about) {
    spectra_ = std::move(spectra);
    about_->setText(about);
    plot_->clearGraphs();
    for (const TChannelSpectrum& channel : spectra_) {
        QCPGraph* graph = plot_->addGraph();
        graph->setName(channel.Name);
        graph->setPen(QPen(channel.Colour));
        // 0 Hz and densities of nothing have no place on logarithmic axes.
        QVector<double> keys, values;
        const TSpectrum& spectrum = channel.Spectrum;
        for (std::size_t k = 1; k < spectrum.Density.size(); ++k) {
            if (spectrum.Density[k] > 0) {
                keys.append(static_cast<double>(k) * spectrum.BinHz);
                values.append(spectrum.Density[k]);
            }
        }
        graph->setData(keys, values, true);
    }
    plot_->rescaleAxes();
    readout_->clear();
    plot_->replot();
}

void TSpectrumWindow::ShowReadoutAt(double hz) {
    QStringList parts;
    for (const TChannelSpectrum& channel : spectra_) {
        const TSpectrum& spectrum = channel.Spectrum;
        if (spectrum.Density.empty() || !(hz >= 0))
            continue;
        const auto bin = std::min(static_cast<std::size_t>(std::llround(hz / spectrum.BinHz)),
                                  spectrum.Density.size() - 1);
        if (parts.isEmpty())
            parts.append(
                QStringLiteral("%1 Hz").arg(static_cast<double>(bin) * spectrum.BinHz, 0, 'g', 6));
        parts.append(
            QStringLiteral("%1 %2 V/√Hz").arg(channel.Name).arg(spectrum.Density[bin], 0, 'g', 4));
    }
    readout_->setText(parts.join(QStringLiteral("   ")));
}

void TSpectrumWindow::MouseOnPlot(QMouseEvent* event) {
    if (plot_->axisRect()->rect().contains(event->position().toPoint()))
        ShowReadoutAt(plot_->xAxis->pixelToCoord(event->position().x()));
    else
        readout_->clear();
}
