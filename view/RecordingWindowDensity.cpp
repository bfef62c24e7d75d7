// The spectrum of the recording window's selection, read from the codes as its statistics are.
#include "RecordingWindow.h"

#include "AmplitudeDensity.h"
#include "ChannelColours.h"
#include "DensityWindow.h"

#include <qcustomplot.h>

#include <algorithm>

namespace {

// Scans a spectrum reads at most, 64 MB of codes: past a few hundred segments the average
// gains nothing to see, and a long run's selection would take the memory.
constexpr std::uint64_t MostSpectrumScans = 2'097'152;

} // namespace

TSpectrumWindow* TRecordingWindow::ShowSpectrum() {
    const TRunInfo* info = Info();
    if (!info || !selection_)
        return nullptr;
    const auto [first, selectedEnd] = *selection_;
    const std::uint64_t end = std::min(selectedEnd, first + MostSpectrumScans);
    std::vector<std::uint16_t> codes;
    codes.reserve((end - first) * RecordingLayout::Channels);
    if (!ReadScans(first, end, [&codes](std::span<const std::uint16_t> piece) {
            codes.insert(codes.end(), piece.begin(), piece.end());
        }))
        return nullptr;
    std::vector<TChannelSpectrum> spectra;
    for (int channel = 0; channel < ChartChannels; ++channel) {
        const ChartChannel& shown = channels_[static_cast<std::size_t>(channel)];
        if (plot_->graph(channel)->visible())
            spectra.push_back(
                {shown.Name, ChannelColour(channel),
                 CodeSpectrum(codes, RecordingLayout::Channels, static_cast<std::size_t>(channel),
                              shown.Scale.Conversion, Rate()),
                 shown.Unit});
    }
    if (!spectrum_)
        spectrum_ = new TSpectrumWindow(this);
    const std::size_t segment = SpectrumSegment(static_cast<std::size_t>(end - first));
    QString about = QStringLiteral("%1, %2: scans %3 to %4, segments of %5 scans")
                        .arg(fileName_, QString::fromStdString(runName_))
                        .arg(first)
                        .arg(end - 1)
                        .arg(segment);
    if (end < selectedEnd)
        about += QStringLiteral(" (the selection's first %1 scans)").arg(MostSpectrumScans);
    spectrum_->setWindowTitle(QStringLiteral("Spectrum — %1").arg(fileName_));
    spectrum_->Show(std::move(spectra), about);
    spectrum_->show();
    spectrum_->raise();
    return spectrum_;
}

TSpectrumWindow* TRecordingWindow::SpectrumWindow() const {
    return spectrum_;
}
