// The "VESK Live" window: a strip chart of the last span of every channel, drawn from the
// envelope the drain fills, and the present value of each channel.
#pragma once

#include <QVector>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

class QComboBox;
class QCustomPlot;
class QLabel;
class QMouseEvent;
class QPushButton;
class QTimer;
class TEnvelope;
class VoltsText;

class TLiveView : public QWidget {
public:
    // Reads `envelope` and `volts` (for the decimal separator) on every redraw; both outlive it.
    TLiveView(const TEnvelope& envelope, const VoltsText& volts);
    ~TLiveView() override;

    QCustomPlot* Plot() const { return plot_; }
    QComboBox* SpanBox() const { return spanBox_; }
    QComboBox* RangeBox() const { return rangeBox_; }
    QPushButton* PauseButton() const { return pauseButton_; }
    QLabel* ValueLabel(int channel) const { return values_.at(static_cast<std::size_t>(channel)); }
    QLabel* Readout() const { return readout_; }

    // One tick of the redraw timer: draws what the envelope holds now, unless paused or hidden
    // or nothing changed.
    void RedrawTick();
    // One tick of the present values' timer.
    void ValuesTick();
    // Times the chart was redrawn.
    std::uint64_t Redraws() const { return redraws_; }
    // Writes the chart as it stands into a PNG file.
    bool SavePicture(const QString& fileName);
    bool Paused() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Redraw();
    void ToggleChannel(int channel);
    void ShowReadout(QMouseEvent* event);
    void AskAndSavePicture();
    QString VoltsOf(double volts) const;

    const TEnvelope& envelope_;
    const VoltsText& volts_;
    QCustomPlot* plot_;
    QComboBox* spanBox_;
    QComboBox* rangeBox_;
    QPushButton* pauseButton_;
    QPushButton* saveButton_;
    std::array<QLabel*, 16> values_{};
    QLabel* readout_;
    QTimer* redrawTimer_;
    QTimer* valuesTimer_;
    std::uint64_t redraws_ = 0;
    // What the chart shows now: the envelope's run and scan count and the settings drawn with.
    std::uint64_t drawnRuns_ = 0;
    std::uint64_t drawnScans_ = 0;
    bool dirty_ = true;
    QVector<double> keys_;
    QVector<double> points_;
};
