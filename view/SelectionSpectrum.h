// The spectrum of the recording window's selection, each shown channel's, read from the codes as
// its statistics are, in a window of its own made once and then refreshed.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>

class QCustomPlot;
class QWidget;
class TShownRun;
class TSpectrumWindow;

class TSelectionSpectrum {
public:
    // `chart` is the chart whose shown channels are taken; the window is a child of `parent`.
    TSelectionSpectrum(TShownRun& run, const QCustomPlot& chart, QWidget* parent);

    // The spectrum of scans [first, end) of the run shown, of the file named `fileName`,
    // shown; null when the read fails.
    TSpectrumWindow* Show(std::uint64_t first, std::uint64_t end, const QString& fileName);
    // Null until the first Show and after the window was closed for good.
    TSpectrumWindow* Window() const;

private:
    TShownRun& run_;
    const QCustomPlot& chart_;
    QWidget* parent_;
    QPointer<TSpectrumWindow> window_;
};
