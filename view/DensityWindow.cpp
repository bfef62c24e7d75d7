/*
 * Draws amplitude densities against frequency in a window of their own, with a left axis for each
 * distinct unit. Show, and a change of the dB box, both end in Draw, which rebuilds axes and
 * graphs from the spectra held. DensityUnit ties the parts together: its text depends on the dB
 * box and serves as axis label, as the key from channel to axis, and as the unit in the readout.
 * The readout takes its values from the spectra and not from the graphs, so it also covers bins
 * that are not drawn.
 */
#include "DensityWindow.h"

#include "ChannelChart.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

TSpectrumWindow::TSpectrumWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), about_(new QLabel(this)), plot_(new QCustomPlot(this)),
      readout_(new QLabel(this)), decibels_(new QCheckBox(QStringLiteral("dB"), this)),
      message_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Spectrum"));
    resize(800, 500);
    auto* save = new QPushButton(QStringLiteral("Save Picture…"), this);
    auto* top = new QHBoxLayout;
    top->addWidget(about_, 1);
    top->addWidget(decibels_);
    top->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(plot_, 1);
    layout->addWidget(readout_);
    layout->addWidget(message_);
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // However many channels the readout or the title name, the window keeps its width: the
    // texts wrap.
    for (QLabel* label : {about_, readout_, message_}) {
        label->setWordWrap(true);
        // Ignored lets a label be narrower than its text would ask for; wrapping alone would still
        // let the text influence the window's width.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    decibels_->setToolTip(QStringLiteral("Densities in dB of one unit per √Hz"));
    plot_->xAxis->setScaleType(QCPAxis::stLogarithmic);
    plot_->xAxis->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
    plot_->xAxis->setNumberFormat(QStringLiteral("eb"));
    plot_->xAxis->setNumberPrecision(0);
    plot_->xAxis->setLabel(QStringLiteral("Frequency (Hz)"));
    plot_->legend->setVisible(true);
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    connect(plot_, &QCustomPlot::mouseMove, this, &TSpectrumWindow::MouseOnPlot);
    connect(decibels_, &QCheckBox::toggled, this, [this] { Draw(); });
    connect(save, &QPushButton::clicked, this, [this] {
        // An empty name means the dialog was cancelled, and the last message stays.
        const QString name = AskPictureName(this, QStringLiteral("spectrum.png"));
        if (!name.isEmpty())
            SavePicture(name);
    });
    // Sets up the axes and labels before there are any spectra.
    Draw();
}

void TSpectrumWindow::Show(std::vector<TChannelSpectrum> spectra, const QString& about) {
    spectra_ = std::move(spectra);
    about_->setText(about);
    Draw();
}

void TSpectrumWindow::ShowDecibels(bool on) {
    // The box's toggled signal does the drawing, so setting the state it already has draws
    // nothing.
    decibels_->setChecked(on);
}

QString TSpectrumWindow::DensityUnit(const TChannelSpectrum& channel) const {
    // A channel without a unit is taken as a plain number, giving "1/√Hz", or "dB re 1 1/√Hz" in
    // dB.
    const QString unit = channel.Unit.isEmpty() ? QStringLiteral("1") : channel.Unit;
    return decibels_->isChecked() ? QStringLiteral("dB re 1 %1/√Hz").arg(unit)
                                  : QStringLiteral("%1/√Hz").arg(unit);
}

namespace {

// Decades on a logarithmic axis, since a density spans many of them; plain numbers in dB.
void ShowDensities(QCPAxis& values, bool decibels) {
    // Both branches set scale, ticker and number format in full, because the plot's own axis is
    // reused when the box is switched and would keep the other mode's settings.
    if (decibels) {
        values.setScaleType(QCPAxis::stLinear);
        values.setTicker(QSharedPointer<QCPAxisTicker>::create());
        values.setNumberFormat(QStringLiteral("g"));
        values.setNumberPrecision(6);
    } else {
        values.setScaleType(QCPAxis::stLogarithmic);
        values.setTicker(QSharedPointer<QCPAxisTickerLog>::create());
        values.setNumberFormat(QStringLiteral("eb"));
        values.setNumberPrecision(0);
    }
}

} // namespace

void TSpectrumWindow::Draw() {
    const bool decibels = decibels_->isChecked();
    QStringList units;
    // Units are kept in order of first appearance, so channels in V, A, V give two axes, with V on
    // the plot's own.
    for (const TChannelSpectrum& channel : spectra_)
        if (!units.contains(DensityUnit(channel)))
            units << DensityUnit(channel);
    // With no spectra, a default channel's unit labels the one axis, so the empty chart reads
    // V/√Hz.
    if (units.isEmpty())
        units << DensityUnit({});
    // An axis for each unit, the first the plot's own.
    plot_->clearGraphs();
    QList<QCPAxis*> axes = plot_->axisRect()->axes(QCPAxis::atLeft);
    // The plot's own axis must survive, as the plot refers to it as yAxis; only the added ones go.
    // The graphs were cleared first so that none is left on a removed axis.
    axes.removeAll(plot_->yAxis);
    for (QCPAxis* axis : axes)
        plot_->axisRect()->removeAxis(axis);
    axes = {plot_->yAxis};
    while (axes.size() < units.size())
        axes.append(plot_->axisRect()->addAxis(QCPAxis::atLeft));
    for (qsizetype k = 0; k < units.size(); ++k) {
        ShowDensities(*axes[k], decibels);
        axes[k]->setLabel(QStringLiteral("Amplitude density (%1)").arg(units[k]));
    }
    for (const TChannelSpectrum& channel : spectra_) {
        // The unit text is built the same way as in the list above, so indexOf finds it; a
        // different text would give -1 and index outside axes.
        QCPGraph* graph = plot_->addGraph(plot_->xAxis, axes[units.indexOf(DensityUnit(channel))]);
        graph->setName(channel.Name);
        graph->setPen(QPen(channel.Colour));
        // 0 Hz and densities of nothing have no place on logarithmic axes, nor in dB.
        QVector<double> keys, densities;
        const TSpectrum& spectrum = channel.Spectrum;
        for (std::size_t k = 1; k < spectrum.Density.size(); ++k) {
            if (spectrum.Density[k] > 0) {
                keys.append(static_cast<double>(k) * spectrum.BinHz);
                // The factor is 20 because these are amplitudes, not powers: a density of 0.001 is
                // drawn at -60 dB.
                densities.append(decibels ? 20 * std::log10(spectrum.Density[k])
                                          : spectrum.Density[k]);
            }
        }
        // The final true promises sorted keys, which holds because they grow with k.
        graph->setData(keys, densities, true);
    }
    plot_->rescaleAxes();
    // The old readout may name replaced spectra or the other unit; it returns with the next mouse
    // move over the chart.
    readout_->clear();
    plot_->replot();
}

void TSpectrumWindow::keyPressEvent(QKeyEvent* event) {
    // Control must be the only modifier, so Ctrl+Shift+W is passed on like other keys.
    if (event->key() == Qt::Key_Escape ||
        (event->key() == Qt::Key_W && event->modifiers() == Qt::ControlModifier)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Names each channel's density at its bin nearest `hz`. The bin is found per channel, since
// spectra may differ in bin width and length.
void TSpectrumWindow::ShowReadoutAt(double hz) {
    QStringList parts;
    for (const TChannelSpectrum& channel : spectra_) {
        const TSpectrum& spectrum = channel.Spectrum;
        // Written as a negated comparison so that a NaN frequency is skipped along with negative
        // ones.
        if (spectrum.Density.empty() || !(hz >= 0))
            continue;
        // With bins 0.5 Hz apart, 10.2 Hz is 20.4 bins and reads bin 20, at 10 Hz. Past the end,
        // the last bin is shown.
        const auto bin = std::min(static_cast<std::size_t>(std::llround(hz / spectrum.BinHz)),
                                  spectrum.Density.size() - 1);
        // The frequency is given once, as that of the bin read for the first channel with
        // densities, not as the mouse's own.
        if (parts.isEmpty())
            parts.append(
                QStringLiteral("%1 Hz").arg(static_cast<double>(bin) * spectrum.BinHz, 0, 'g', 6));
        const double density = spectrum.Density[bin];
        // A density of zero is not drawn but is still read out, and in dB its logarithm has no
        // finite value.
        const QString shown = !decibels_->isChecked() ? QString::number(density, 'g', 4)
                              : density > 0 ? QString::number(20 * std::log10(density), 'f', 1)
                                            : QStringLiteral("-∞");
        parts.append(QStringLiteral("%1 %2 %3").arg(channel.Name, shown, DensityUnit(channel)));
    }
    readout_->setText(parts.join(QStringLiteral("   ")));
}

void TSpectrumWindow::MouseOnPlot(QMouseEvent* event) {
    // Over labels, axes or legend outside the axis rectangle there is no frequency to read, so the
    // readout is emptied.
    if (plot_->axisRect()->rect().contains(event->position().toPoint()))
        ShowReadoutAt(plot_->xAxis->pixelToCoord(event->position().x()));
    else
        readout_->clear();
}

bool TSpectrumWindow::SavePicture(const QString& fileName) {
    const PictureOutcome outcome = SaveTitledChartPicture(*plot_, about_->text(), fileName);
    message_->setText(outcome.Message);
    return outcome.Saved;
}
