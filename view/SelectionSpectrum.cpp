/*
 * Collects a span of scans from the run shown, turns each visible graph into a spectrum and hands
 * them all to one reused window. The codes are read into memory first and the calculated values
 * after them; the window is made or changed only once both reads have succeeded, so a failed read
 * leaves an earlier spectrum standing. Graph numbers join the parts: those below ChartChannels are
 * code channels, and those from there up to OwnGraphs() are columns of the calculated rows.
 */
#include "SelectionSpectrum.h"

#include "AmplitudeDensity.h"
#include "ChannelChart.h"
#include "DensityWindow.h"
#include "ShownRun.h"

#include <qcustomplot.h>

#include <algorithm>
#include <vector>

namespace {

// Scans a spectrum reads at most, 64 MB of codes: past a few hundred segments the average
// gains nothing to see, and a long run's selection would take the memory.
constexpr std::uint64_t MostSpectrumScans = 2'097'152;

} // namespace

TSelectionSpectrum::TSelectionSpectrum(TShownRun& run, const QCustomPlot& chart, QWidget* parent)
    : run_(run), chart_(chart), parent_(parent) {}

TSpectrumWindow* TSelectionSpectrum::Show(std::uint64_t first, std::uint64_t selectedEnd,
                                          const QString& fileName) {
    if (!run_.Info())
        return nullptr;
    // Expects first < selectedEnd, since the differences below are unsigned. A selection of
    // 1,000,000 to 5,000,000 is cut to end at 3,097,152.
    const std::uint64_t end = std::min(selectedEnd, first + MostSpectrumScans);
    std::vector<std::uint16_t> codes;
    codes.reserve((end - first) * RecordingLayout::Channels);
    if (!run_.ReadScans(first, end, [&codes](std::span<const std::uint16_t> piece) {
            codes.insert(codes.end(), piece.begin(), piece.end());
        }))
        return nullptr;
    std::vector<TChannelSpectrum> spectra;
    for (int channel = 0; channel < ChartChannels; ++channel) {
        const ChartChannel& shown = run_.Channels()[static_cast<std::size_t>(channel)];
        if (chart_.graph(channel)->visible())
            spectra.push_back(
                {shown.Name, ChannelColour(channel),
                 CodeSpectrum(codes, RecordingLayout::Channels, static_cast<std::size_t>(channel),
                              shown.Scale.Conversion, run_.Rate()),
                 shown.Unit});
    }
    std::vector<double> calculated;
    // This read stops at CalculatedScans(), so `calculated` may hold fewer rows than `codes` has
    // scans, and none at all for a run without calculated channels.
    if (!run_.ReadCalculatedScans(first, end, [&calculated](std::span<const double> rows) {
            calculated.insert(calculated.end(), rows.begin(), rows.end());
        }))
        return nullptr;
    const std::vector<ChartChannel>& all = run_.AllChannels();
    const std::size_t columns = run_.Calculated().size();
    // OwnGraphs() leaves out the graphs of other devices, whose codes were not read here. Graph
    // ChartChannels + 1 is column 1 of a calculated row.
    for (int graph = ChartChannels; graph < static_cast<int>(run_.OwnGraphs()); ++graph) {
        const auto n = static_cast<std::size_t>(graph);
        // The channel list dates from the last TakeChannels while OwnGraphs() follows the run's
        // present facts, hence the check against its size.
        if (chart_.graph(graph)->visible() && n < all.size())
            spectra.push_back({all[n].Name, chart_.graph(graph)->pen().color(),
                               ValueSpectrum(calculated, columns, n - ChartChannels, run_.Rate()),
                               all[n].Unit});
    }
    if (!window_)
        window_ = new TSpectrumWindow(parent_);
    const std::size_t segment = SpectrumSegment(static_cast<std::size_t>(end - first));
    QString about = QStringLiteral("%1, %2: scans %3 to %4, segments of %5 scans")
                        .arg(fileName, QString::fromStdString(run_.Name()))
                        .arg(first)
                        .arg(end - 1)
                        .arg(segment);
    if (end < selectedEnd)
        about += QStringLiteral(" (the selection's first %1 scans)").arg(MostSpectrumScans);
    window_->setWindowTitle(QStringLiteral("Spectrum — %1").arg(fileName));
    window_->Show(std::move(spectra), about);
    window_->show();
    window_->raise();
    return window_;
}

TSpectrumWindow* TSelectionSpectrum::Window() const {
    return window_;
}
