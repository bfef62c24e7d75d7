// The "VESK Live" window: a strip chart of the last span of every channel, drawn from the
// envelope the drain fills, and the present value of each channel, in their names and units; the
// marks, alarm events and trigger segments on the time axis, in time of day or since Start.
#pragma once

#include "ChannelSetup.h"
#include "Envelope.h"

#include <QSharedPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QCPAxis;
class QCPGraph;
class QCPItemLine;
class QCPItemRect;
class QComboBox;
class QCPItemStraightLine;
class QCustomPlot;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPushButton;
class QTimer;
class TClockTicker;
class TColumnCurves;
class TValueColumns;
class TSecondsTicker;
class VoltsText;

// A device of a run of several, after the first: its envelope, its channels and where its scans
// lie on the first device's time.
struct LiveDevice {
    std::int32_t Index = -1;
    const TEnvelope* Envelope = nullptr;
    ChannelSetup Channels;
    // Seconds of the common time at the device's scan.
    std::function<double(std::uint64_t scan)> Seconds;
};

class TLiveView : public QWidget {
public:
    // Reads `envelope` and `volts` (for the decimal separator) on every redraw; both outlive it.
    TLiveView(const TEnvelope& envelope, const VoltsText& volts);
    ~TLiveView() override;

    // The channels as `setup` describes them: names and units in the legend, the values and the
    // readout, one value axis per unit; channels that are off are neither drawn nor listed.
    void SetChannels(const ChannelSetup& setup);

    // A run of several devices: the first device's index (its channels are SetChannels') and
    // the others, each device's channels under a heading of its own in the legend, all on the
    // first device's time. None: the first device alone, as in a run of one.
    void SetDevices(std::int32_t firstIndex, std::vector<LiveDevice> others);
    // The graph of channel `channel` of the device at `position` (0: the first).
    QCPGraph* DeviceGraph(std::size_t position, int channel) const;

    QCustomPlot* Plot() const { return plot_; }
    // The value axes in use, one per unit among the visible channels, the left one first.
    std::vector<QCPAxis*> UnitAxes() const;
    QComboBox* SpanBox() const { return spanBox_; }
    QComboBox* RangeBox() const { return rangeBox_; }
    // Time of day (0) or seconds since Start (1); before a run's start is known, seconds.
    QComboBox* TimeBox() const { return timeBox_; }
    // The lines at the envelope's events and the spans of its segments, in their order.
    const std::vector<QCPItemLine*>& EventLines() const { return eventLines_; }
    const std::vector<QCPItemRect*>& SegmentSpans() const { return segmentSpans_; }
    QPushButton* PauseButton() const { return pauseButton_; }
    QLabel* ValueLabel(int channel) const { return values_.at(static_cast<std::size_t>(channel)); }
    // The present value of the k-th calculated channel, below the measured ones.
    QLabel* CalcValueLabel(std::size_t calc) const { return calcValues_.at(calc); }
    // The graph of the k-th calculated channel.
    QCPGraph* CalcGraph(std::size_t calc) const;
    QLabel* Readout() const { return readout_; }
    // What the last Save Picture did.
    QLabel* PictureStatus() const { return pictureStatus_; }
    // A mark's text and the Mark button; the key M marks too.
    QLineEdit* MarkEdit() const { return markEdit_; }
    QPushButton* MarkButton() const { return markButton_; }
    QAction* MarkAction() const { return markAction_; }

    // Told the text typed (then cleared) when Mark or M is pressed.
    void SetMarkHandler(std::function<void(const QString& text)> handler) {
        markHandler_ = std::move(handler);
    }
    // The channel's alarm limits in volts, drawn as dashed lines; none draws none.
    void SetAlarmLimits(int channel, std::optional<double> lowVolts,
                        std::optional<double> highVolts);
    // Marks the channel's legend entry and present value while it is in alarm.
    void SetAlarmed(int channel, bool alarmed);
    bool Alarmed(int channel) const { return alarmed_.at(static_cast<std::size_t>(channel)); }
    // The same for the k-th calculated channel; its limits are in its unit. Calculated
    // channels described anew have none until they are set again.
    void SetCalcAlarmed(std::size_t calc, bool alarmed);
    void SetCalcAlarmLimits(std::size_t calc, std::optional<double> low,
                            std::optional<double> high);
    // The line drawn at the channel's low (0) or high (1) limit; hidden without one.
    QCPItemStraightLine* LimitLine(int channel, int which) const {
        return limitLines_.at(static_cast<std::size_t>(channel))
            .at(static_cast<std::size_t>(which));
    }
    QCPItemStraightLine* CalcLimitLine(std::size_t calc, int which) const {
        return calcLimitLines_.at(calc).at(static_cast<std::size_t>(which));
    }

    // One tick of the redraw timer: draws what the envelope holds now (or held when Pause was
    // pressed), unless hidden, held for a picture, or nothing changed.
    void RedrawTick();
    // One tick of the present values' timer.
    void ValuesTick();
    // Times the chart was redrawn.
    std::uint64_t Redraws() const { return redraws_; }
    // Holds the chart as it stands until SavePicture or DropPicture: Save Picture's press.
    void TakePicture();
    void DropPicture();
    // Writes the chart (as taken, if it was) into the file, in the format its suffix names, and
    // shows the outcome in PictureStatus().
    bool SavePicture(const QString& fileName);
    bool Paused() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // How one channel is shown: V<N> in volts unless the setup describes it.
    struct ShownChannel {
        bool On = true;
        QString Title;
        QString Name;
        QString Unit;
        double Gain = 1.0;
        double Offset = 0.0;
        std::int32_t Decimals = 3;
    };

    // A calculated channel as the setup describes it; its graph follows the sixteen.
    struct ShownCalc {
        QString Title;
        QString Name;
        QString Unit;
        std::int32_t Decimals = 3;
    };
    void SetCalculated(const std::vector<CalcDefinition>& calcs);
    // A device after the first: how its channels show, its graphs after the calculated ones.
    struct ShownDevice {
        LiveDevice Device;
        std::array<ShownChannel, ChannelCount> Channels{};
        std::optional<TEnvelope> Frozen;
    };
    static ShownChannel ShownOf(const ChannelColumn& column, bool on, std::int32_t device);
    // The other devices' graphs and the devices' headings, after the first device's and the
    // calculated channels' graphs.
    void RemoveDeviceGraphs();
    void AddDeviceGraphs();
    void FillLegend();
    int FirstDeviceGraph() const { return ChannelCount + static_cast<int>(calcs_.size()); }
    // The shown channel of a graph of any device; null for a calculated channel or a heading.
    const ShownChannel* ShownOfGraph(int graph) const;
    bool HeadingGraph(int graph) const;

    // The envelope as it stands, or the copy Pause froze.
    const TEnvelope& Shown() const { return frozen_ ? *frozen_ : envelope_; }
    void SetPaused(bool paused);
    void Redraw();
    // Each shown channel's points in its unit on its unit's axis, each axis ranged.
    void ShowScaledCurves(const TColumnCurves& curves, const std::vector<TValueColumns>& calcs,
                          const std::vector<TColumnCurves>& deviceCurves);
    void ShowAlarmLimits();
    // The graph's legend entry bold and red while its channel is in alarm.
    void MarkAlarmInLegend(int graph);
    bool GraphAlarmed(int graph) const;
    // The events' lines made again when they changed; the open segment reaches the newest scan.
    void ShowEvents(const TEnvelope& shown);
    void ShowTimeAxis(const TEnvelope& shown);
    // The run's start on the local wall clock in seconds since 1970; none in seconds mode or
    // before a run has begun.
    std::optional<double> ClockOrigin(const TEnvelope& shown) const;
    // The axis of the k-th unit, made when first needed.
    QCPAxis* UnitAxis(std::size_t k);
    void PlaceValueLabels();
    QString ReadoutAt(double key) const;
    void ShowReadout(QMouseEvent* event);
    void AskAndSavePicture();
    void CreateMarkControls();
    void Mark();

    const TEnvelope& envelope_;
    const VoltsText& volts_;
    std::optional<TEnvelope> frozen_;
    QCustomPlot* plot_ = nullptr;
    QComboBox* spanBox_ = nullptr;
    QComboBox* rangeBox_ = nullptr;
    QComboBox* timeBox_ = nullptr;
    QSharedPointer<TSecondsTicker> secondsTicker_;
    QSharedPointer<TClockTicker> clockTicker_;
    std::vector<QCPItemLine*> eventLines_;
    std::vector<QCPItemRect*> segmentSpans_;
    // The events drawn: the envelope's run and count of changes.
    std::uint64_t drawnEventRuns_ = 0;
    std::uint64_t drawnEventChanges_ = 0;
    QPushButton* pauseButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    std::array<ShownChannel, ChannelCount> channels_{};
    // The setup SetChannels was given, and with several devices the first one's index and the
    // others.
    ChannelSetup setup_;
    std::int32_t firstIndex_ = -1;
    std::vector<ShownDevice> devices_;
    // Every value axis made so far; those beyond the units in use are hidden.
    std::vector<QCPAxis*> axes_;
    std::size_t axesInUse_ = 1;
    std::array<QLabel*, ChannelCount> values_{};
    std::vector<ShownCalc> calcs_;
    std::vector<QLabel*> calcValues_;
    std::vector<bool> calcAlarmed_;
    std::vector<std::array<QCPItemStraightLine*, 2>> calcLimitLines_;
    std::vector<std::array<std::optional<double>, 2>> calcLimits_;
    QGridLayout* valueGrid_ = nullptr;
    QLabel* readout_ = nullptr;
    QLabel* pictureStatus_ = nullptr;
    QLineEdit* markEdit_ = nullptr;
    QPushButton* markButton_ = nullptr;
    QAction* markAction_ = nullptr;
    std::function<void(const QString&)> markHandler_;
    std::array<std::array<QCPItemStraightLine*, 2>, ChannelCount> limitLines_{};
    std::array<std::optional<double>, 2 * ChannelCount> limits_{};
    std::array<bool, ChannelCount> alarmed_{};
    QTimer* redrawTimer_ = nullptr;
    QTimer* valuesTimer_ = nullptr;
    std::uint64_t redraws_ = 0;
    // What the chart shows now: the envelope's run and scan count and the settings drawn with.
    std::uint64_t drawnRuns_ = 0;
    std::uint64_t drawnScans_ = 0;
    bool dirty_ = true;
    // The run the readout belongs to.
    std::uint64_t readoutRuns_ = 0;
    bool pictureTaken_ = false;
};
