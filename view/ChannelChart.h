// What every chart of the sixteen channels shares, whatever it draws from: the graphs and their
// legend, curves laid out in pixel columns, the cursor readout and Save Picture.
#pragma once

#include "ChannelColours.h"

#include <QString>
#include <QVector>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

class QCPItemLine;
class QCustomPlot;
class QPen;

class QWidget;

// One sample code per channel.
using ChannelCodes = std::array<std::uint16_t, ChartChannels>;

// volts = code × Conversion + Offset: the device's own scale unless a recording says otherwise.
struct CodeScale {
    double Conversion = 10.0 / 65536;
    double Offset = -5.0;
    double Volts(std::uint16_t code) const { return code * Conversion + Offset; }
};

// What a chart says of a channel: its name, its unit, how its codes scale to that unit and the
// decimals that tell one code from the next.
struct ChartChannel {
    QString Name;
    QString Unit = QStringLiteral("V");
    CodeScale Scale;
    int Decimals = 4;
};
using ChartChannelList = std::array<ChartChannel, ChartChannels>;

// V0 … V15 in volts on `scale`.
ChartChannelList VoltChannels(CodeScale scale = {});
// The legend's entry: "Inlet pressure [bar]", or "V3" for a channel in volts named as such.
QString LegendName(const ChartChannel& channel);
// The value with the channel's decimals and `decimalSeparator`, without the unit.
QString ChannelValueText(const ChartChannel& channel, double value,
                         std::string_view decimalSeparator);
// A table's cell: the value and its unit, "1,2345 V".
QString ChannelValueCell(const ChartChannel& channel, double value,
                         std::string_view decimalSeparator);

// Gives `plot` one graph per channel in its colour and the legend beside the chart. A click on a
// channel's entry hides or shows that channel, then calls `toggled`.
void SetUpChannelChart(QCustomPlot& plot, std::function<void()> toggled);
void ToggleChannel(QCustomPlot& plot, int channel);
// Shows the channels for which `shown` is true and hides the others; a channel without an entry
// in the legend stays hidden.
void ShowChannels(QCustomPlot& plot, const std::function<bool(int channel)>& shown);
// The channels the data holds: each has its legend entry, in channel order, and is shown; the
// others have none and stay hidden.
void KeepChannels(QCustomPlot& plot, const std::function<bool(int channel)>& kept);

// Points of every channel laid out in pixel columns: a column that holds one scan shows it as it
// is, a column of many shows their minimum and maximum, so no spike falls between two points.
class TColumnCurves {
public:
    // `columns` pixel columns from `start` to `end` seconds.
    TColumnCurves(double start, double end, int columns, CodeScale scale = {});
    // Each channel on a scale of its own.
    TColumnCurves(double start, double end, int columns,
                  const std::array<CodeScale, ChartChannels>& scales);
    // `scans` scans from `first` seconds on, with each channel's lowest and highest code; in
    // time order.
    void Add(double first, std::uint64_t scans, const ChannelCodes& min, const ChannelCodes& max);
    // Closes the last column; the points are complete after it.
    void Finish();
    const QVector<double>& Keys(int channel) const;
    const QVector<double>& Values(int channel) const;

private:
    void CloseColumn();

    double start_;
    double end_;
    double perColumn_;
    std::array<CodeScale, ChartChannels> scales_;
    // The column being gathered.
    std::int64_t index_ = -1;
    std::uint64_t scans_ = 0;
    double first_ = 0;
    ChannelCodes min_{};
    ChannelCodes max_{};
    std::array<QVector<double>, ChartChannels> keys_;
    std::array<QVector<double>, ChartChannels> values_;
};

// The points of one curve of values (a calculated channel's) laid out in pixel columns as
// TColumnCurves lays out codes; a stretch without a finite value leaves a gap.
class TValueColumns {
public:
    TValueColumns(double start, double end, int columns);
    // `scans` scans from `first` seconds on with their least and greatest value (Min above Max
    // for none); in time order.
    void Add(double first, std::uint64_t scans, double min, double max);
    void Finish();
    const QVector<double>& Keys() const { return keys_; }
    const QVector<double>& Values() const { return values_; }

private:
    void CloseColumn();

    double start_;
    double end_;
    double perColumn_;
    std::int64_t index_ = -1;
    std::uint64_t scans_ = 0;
    double first_ = 0;
    double min_ = 0;
    double max_ = 0;
    bool gap_ = false;
    QVector<double> keys_;
    QVector<double> values_;
};

// Gives each channel's graph its points and the value axis its range: -5 V to +5 V when
// `fixedVolts` or when no shown channel has a point, else the shown points with a margin.
void ShowCurves(QCustomPlot& plot, const TColumnCurves& curves, bool fixedVolts);

// The time at `key` seconds and each shown channel's value there: a line for the time, then a
// line for each row of eight channels, so a name never parts from its value.
QString ReadoutText(const QCustomPlot& plot, double key, std::string_view decimalSeparator);
// The lines of the shown channels' values, "V0 1.234 V", a line for each row of eight channels
// and each line starting with a line feed; a channel whose `value` is empty is left out. Names
// and units are those of `channels` for the graphs it describes; a graph past the sixteen and
// the list goes by its graph's name.
QString ChannelValueLines(const QCustomPlot& plot, const std::function<QString(int channel)>& value,
                          std::span<const ChartChannel> channels = {});

// The lines of the shown channels' entries, as ChannelValueLines lays them out; a channel whose
// `entry` is empty is left out.
QString ChannelEntryLines(const QCustomPlot& plot,
                          const std::function<QString(int channel)>& entry);

// The same lines as rich text, each channel in its colour as it reads on `background`.
QString ChannelValueHtml(const QCustomPlot& plot, const std::function<QString(int channel)>& value,
                         const QColor& background, std::span<const ChartChannel> channels = {});

// A line across the chart's height at a time in seconds (place it with start and end's x); the
// chart owns its items.
QCPItemLine* NewUprightLine(QCustomPlot& plot, const QPen& pen);

// What Save Picture did, in a line for the user.
struct PictureOutcome {
    bool Saved = false;
    QString Message;
};
// Writes the chart as it stands in the format its suffix names: .png, .jpg or .jpeg, .pdf. A
// name without a suffix gets ".png".
PictureOutcome SaveChartPicture(QCustomPlot& plot, const QString& fileName);
// The same with `title` above the chart in the picture alone; the window keeps its room for the
// chart.
PictureOutcome SaveTitledChartPicture(QCustomPlot& plot, const QString& title,
                                      const QString& fileName);
// Save Picture's dialog, offering `suggested`; the name chosen, or empty when cancelled.
QString AskPictureName(QWidget* parent, const QString& suggested);
