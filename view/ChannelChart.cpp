/*
 * Keeps a QCustomPlot with one graph per channel, lays scans out as points, and turns those points
 * into readouts and picture files. SetUpChannelChart has to run first, because the rest finds a
 * channel by its graph index and its legend entry. Scans go in time order through Add of a column
 * class and end with Finish; ShowCurves then hands the points of TColumnCurves to the graphs.
 * Which channels are shown is kept in the plot itself, as each graph's visible flag, and the value
 * range, the readouts and the legend's text colours follow it.
 */
#include "ChannelChart.h"

#include "RecordingFacts.h"
#include "ScanRows.h"

#include <qcustomplot.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

// The plain and the rich text both break their rows by this, so channels 0 to 7 share the first
// line and 8 to 15 the second.
constexpr int ChannelsPerRow = 8;

QString VoltsOf(double volts, std::string_view decimalSeparator) {
    return QString::fromStdString(FormatVolts(volts, decimalSeparator));
}

QString CouldNotWrite(const QString& path, const QString& reason) {
    // Both texts go into one arg call, which replaces in a single pass: a path that itself
    // contains "%2" stays as it is.
    return QStringLiteral("Could not write \"%1\": %2.").arg(path, reason);
}

// The PDF saver does not see its writes fail (a full disk): a whole PDF ends with its trailer.
bool EndsWithPdfTrailer(const QString& path) {
    QFile file(path);
    // Only the last 32 bytes are searched. For a shorter file the offset is held at 0, since seek
    // refuses a negative position.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(std::max<qint64>(file.size() - 32, 0)))
        return false;
    return file.readAll().contains("%%EOF");
}

// A graph beyond the list (a calculated channel without its description) goes by its name.
const ChartChannel* ChannelOf(int channel, std::span<const ChartChannel> channels) {
    // The cast turns a negative channel into a huge index, so it gives null as well; with an empty
    // list the answer is null for any channel.
    return static_cast<std::size_t>(channel) < channels.size()
               ? &channels[static_cast<std::size_t>(channel)]
               : nullptr;
}

QString NameOf(const QCustomPlot& plot, int channel, std::span<const ChartChannel> channels) {
    if (const ChartChannel* described = ChannelOf(channel, channels))
        return described->Name;
    // One of the first sixteen goes by its plain name even if its graph was renamed, unless
    // `channels` describes it.
    return channel < ChartChannels ? ChannelName(channel) : plot.graph(channel)->name();
}

// The unit after a no-break space; nothing for a channel without one.
QString UnitOf(int channel, std::span<const ChartChannel> channels) {
    const ChartChannel* described = ChannelOf(channel, channels);
    // "V" is assumed only for an undescribed channel of the sixteen; a described one with an empty
    // unit stays without.
    const QString unit =
        described ? described->Unit : (channel < ChartChannels ? QStringLiteral("V") : QString());
    return unit.isEmpty() ? unit : QChar(0x00A0) + unit;
}

using Saver = bool (*)(QCustomPlot&, const QString&);

// The suffix counts in either case, so "PNG" works too. Null means an unknown format, which the
// caller must test before calling.
Saver SaverFor(const QString& suffix) {
    const QString s = suffix.toLower();
    if (s == QLatin1String("png"))
        return [](QCustomPlot& plot, const QString& path) { return plot.savePng(path); };
    if (s == QLatin1String("jpg") || s == QLatin1String("jpeg"))
        return [](QCustomPlot& plot, const QString& path) { return plot.saveJpg(path); };
    if (s == QLatin1String("pdf"))
        return [](QCustomPlot& plot, const QString& path) {
            // Width and height of 0 take the plot's present size. The trailer is read back only
            // once savePdf has reported success.
            return plot.savePdf(path, 0, 0, QCP::epAllowCosmetic, QStringLiteral("VESK")) &&
                   EndsWithPdfTrailer(path);
        };
    return nullptr;
}

} // namespace

void SetUpChannelChart(QCustomPlot& plot, std::function<void()> toggled) {
    // Adding the graphs in channel order to a plot that has none makes a graph's index its channel
    // number, on which the functions below rely.
    for (int channel = 0; channel < ChartChannels; ++channel) {
        QCPGraph* graph = plot.addGraph();
        graph->setName(ChannelName(channel));
        graph->setPen(QPen(ChannelColour(channel)));
    }
    // The legend goes beside the chart, at its own height, in a column owned by the plot's
    // layout; the column's margins keep the legend's border inside the widget.
    plot.legend->setVisible(true);
    // take() releases the legend without deleting it; the grid made next becomes its owner.
    plot.axisRect()->insetLayout()->take(plot.legend);
    auto* side = new QCPLayoutGrid;
    plot.plotLayout()->addElement(0, 1, side);
    // A stretch factor must be above zero, so a tiny one stands for none: the column gets little
    // more than the legend needs and the chart takes the rest.
    plot.plotLayout()->setColumnStretchFactor(1, 0.001);
    side->setMargins(QMargins(0, plot.axisRect()->minimumMargins().top(), 4, 4));
    side->addElement(0, 0, plot.legend);
    // The empty element takes up the spare height below the legend, which would otherwise be
    // stretched over the whole column.
    side->addElement(1, 0, new QCPLayoutElement);
    side->setRowStretchFactor(0, 0.001);
    // With the plot as the context object the connection ends with the plot, so the captured
    // reference does not outlive it. `toggled` must hold a function, as calling an empty
    // std::function throws.
    QObject::connect(&plot, &QCustomPlot::legendClick, &plot,
                     [&plot, toggled = std::move(toggled)](QCPLegend*, QCPAbstractLegendItem* item,
                                                           QMouseEvent*) {
                         auto* entry = qobject_cast<QCPPlottableLegendItem*>(item);
                         // A click on the legend beside its entries arrives without an item, the
                         // cast gives null, and nothing is toggled or reported.
                         if (!entry)
                             return;
                         for (int channel = 0; channel < plot.graphCount(); ++channel)
                             if (plot.graph(channel) == entry->plottable())
                                 ToggleChannel(plot, channel);
                         toggled();
                     });
}

void ToggleChannel(QCustomPlot& plot, int channel) {
    const bool visible = plot.graph(channel)->visible();
    // The other channels are handed back their present state, so just this one changes, and
    // ShowChannels does the text colour and the replot.
    ShowChannels(plot, [&](int n) { return n == channel ? !visible : plot.graph(n)->visible(); });
}

void ShowChannels(QCustomPlot& plot, const std::function<bool(int channel)>& shown) {
    for (int channel = 0; channel < plot.graphCount(); ++channel) {
        QCPGraph* graph = plot.graph(channel);
        QCPPlottableLegendItem* entry = plot.legend->itemWithPlottable(graph);
        // The entry is tested first, so `shown` is not even asked about a channel without one.
        // This is why KeepChannels can pass a function that is true throughout and still leave the
        // dropped channels hidden.
        graph->setVisible(entry != nullptr && shown(channel));
        if (entry != nullptr)
            entry->setTextColor(graph->visible() ? Qt::black : Qt::gray);
    }
    plot.replot();
}

ChartChannelList VoltChannels(CodeScale scale) {
    ChartChannelList channels;
    for (int n = 0; n < ChartChannels; ++n) {
        channels[static_cast<std::size_t>(n)].Name = ChannelName(n);
        channels[static_cast<std::size_t>(n)].Scale = scale;
    }
    return channels;
}

QString LegendName(const ChartChannel& channel) {
    // In volts, "V3" and "D2.V11" stay bare while "Inlet" becomes "Inlet [V]"; "V3" in bar becomes
    // "V3 [bar]".
    if (channel.Unit.isEmpty() ||
        (channel.Unit == QLatin1String("V") &&
         QRegularExpression(QStringLiteral("^(D\\d+\\.)?V\\d+$")).match(channel.Name).hasMatch()))
        return channel.Name;
    return QStringLiteral("%1 [%2]").arg(channel.Name, channel.Unit);
}

QString ChannelValueText(const ChartChannel& channel, double value,
                         std::string_view decimalSeparator) {
    return QString::fromStdString(FormatDecimals(value, channel.Decimals, decimalSeparator));
}

QString ChannelValueCell(const ChartChannel& channel, double value,
                         std::string_view decimalSeparator) {
    const QString text = ChannelValueText(channel, value, decimalSeparator);
    return channel.Unit.isEmpty() ? text : text + QLatin1Char(' ') + channel.Unit;
}

// Emptying the legend before refilling it gives channel order whatever it held. ShowChannels must
// come last, as it reads the new entries; a kept channel that had been hidden is shown again.
void KeepChannels(QCustomPlot& plot, const std::function<bool(int channel)>& kept) {
    plot.legend->clearItems();
    for (int channel = 0; channel < plot.graphCount(); ++channel)
        if (kept(channel))
            plot.graph(channel)->addToLegend(plot.legend);
    ShowChannels(plot, [](int) { return true; });
}

TColumnCurves::TColumnCurves(double start, double end, int columns, CodeScale scale)
    : start_(start), end_(end), perColumn_((end - start) / std::max(columns, 1)) {
    scales_.fill(scale);
}

TColumnCurves::TColumnCurves(double start, double end, int columns,
                             const std::array<CodeScale, ChartChannels>& scales)
    : start_(start), end_(end), perColumn_((end - start) / std::max(columns, 1)), scales_(scales) {}

void TColumnCurves::Add(double first, std::uint64_t scans, const ChannelCodes& min,
                        const ChannelCodes& max) {
    // The whole stretch counts to the column it starts in: with columns of 0.02 s from 0, a first
    // of 0.05 gives 2.5 and so column 2. A stretch that begins before start_ goes into column 0.
    const auto index = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::floor((first - start_) / perColumn_)), 0);
    // index_ starts at -1, so the first call opens a column, and CloseColumn then adds nothing as
    // scans_ is 0. Going back in time would append keys out of order, though ShowCurves declares
    // them sorted.
    if (index != index_) {
        CloseColumn();
        index_ = index;
        scans_ = 0;
        first_ = first;
        // The least starts at the highest code and the greatest at the lowest, so the first scans
        // replace both.
        min_.fill(0xFFFF);
        max_.fill(0);
    }
    scans_ += scans;
    for (std::size_t n = 0; n < ChartChannels; ++n) {
        min_[n] = std::min(min_[n], min[n]);
        max_[n] = std::max(max_[n], max[n]);
    }
}

void TColumnCurves::Finish() {
    CloseColumn();
    // With the count at 0, a second Finish adds no point twice.
    scans_ = 0;
}

void TColumnCurves::CloseColumn() {
    if (scans_ == 0)
        return;
    // A scan exactly at the end falls one column past the last: at 10 s in the example of 500
    // columns it is column 500 with its middle at 10.01, which is held to 10.
    const double middle = std::min(start_ + (static_cast<double>(index_) + 0.5) * perColumn_, end_);
    for (std::size_t n = 0; n < ChartChannels; ++n) {
        const CodeScale& scale = scales_[n];
        // A lone scan keeps its exact time, and a flat column of several becomes one point at its
        // middle. Otherwise two points share one key and draw an upright stroke from least to
        // greatest.
        if (scans_ == 1 || min_[n] == max_[n]) {
            keys_[n].push_back(scans_ == 1 ? first_ : middle);
            values_[n].push_back(scale.Volts(min_[n]));
            continue;
        }
        // A negative conversion turns the least code into the greatest value.
        keys_[n].push_back(middle);
        // With a Conversion of -0.001 and an Offset of 0, codes 1000 and 2000 give -1 and -2; -2
        // is still stored first.
        values_[n].push_back(std::min(scale.Volts(min_[n]), scale.Volts(max_[n])));
        keys_[n].push_back(middle);
        values_[n].push_back(std::max(scale.Volts(min_[n]), scale.Volts(max_[n])));
    }
}

TValueColumns::TValueColumns(double start, double end, int columns)
    : start_(start), end_(end), perColumn_((end - start) / std::max(columns, 1)) {}

void TValueColumns::Add(double first, std::uint64_t scans, double min, double max) {
    const auto index = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::floor((first - start_) / perColumn_)), 0);
    if (index != index_) {
        CloseColumn();
        index_ = index;
        scans_ = 0;
        first_ = first;
        min_ = std::numeric_limits<double>::infinity();
        max_ = -min_;
    }
    scans_ += scans;
    // An empty stretch brings infinity and minus infinity, which change neither bound, yet its
    // scans count. A NaN changes nothing either, since std::min and std::max keep their first
    // argument when the comparison fails.
    min_ = std::min(min_, min);
    max_ = std::max(max_, max);
}

void TValueColumns::Finish() {
    CloseColumn();
    scans_ = 0;
}

// QCustomPlot leaves a gap at a NaN point: a column of no finite value is one, once.
void TValueColumns::CloseColumn() {
    if (scans_ == 0)
        return;
    const double middle = std::min(start_ + (static_cast<double>(index_) + 0.5) * perColumn_, end_);
    const double key = scans_ == 1 ? first_ : middle;
    // Untouched bounds are infinity and minus infinity, so the test fails for a column without
    // values. Columns of none, 1 to 2, none, none and 3 give the points 1, 2, NaN, 3: nothing
    // leads the curve and the second empty column adds nothing.
    if (!(min_ <= max_)) {
        if (!gap_ && !keys_.isEmpty()) {
            keys_.push_back(key);
            values_.push_back(std::numeric_limits<double>::quiet_NaN());
        }
        gap_ = true;
        return;
    }
    gap_ = false;
    keys_.push_back(key);
    values_.push_back(min_);
    if (max_ != min_) {
        keys_.push_back(key);
        values_.push_back(max_);
    }
}

const QVector<double>& TColumnCurves::Keys(int channel) const {
    // at() throws for a channel outside the sixteen. The reference is to the object's own points,
    // which lack the last column until Finish.
    return keys_.at(static_cast<std::size_t>(channel));
}

const QVector<double>& TColumnCurves::Values(int channel) const {
    return values_.at(static_cast<std::size_t>(channel));
}

void ShowCurves(QCustomPlot& plot, const TColumnCurves& curves, bool fixedVolts) {
    double low = 0;
    double high = 0;
    bool found = false;
    for (int n = 0; n < ChartChannels; ++n) {
        QCPGraph* graph = plot.graph(n);
        const QVector<double>& v = curves.Values(n);
        // A hidden channel does not widen the range, but it still receives its points below, so it
        // can be shown later without new data.
        if (graph->visible() && !v.isEmpty()) {
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            low = found ? std::min(low, *lo) : *lo;
            high = found ? std::max(high, *hi) : *hi;
            found = true;
        }
        // `true` promises keys in ascending order, which holds when Add was called in time order.
        // Nothing is replotted here; that is left to the caller.
        graph->setData(curves.Keys(n), v, true);
    }
    if (fixedVolts || !found) {
        plot.yAxis->setRange(-5, 5);
    } else {
        // Values from 1 to 3 get a margin of 0.1 and the range 0.9 to 3.1. A flat curve at 2 gets
        // 0.01 on both sides, so the range has a height.
        const double margin = std::max((high - low) * 0.05, 0.01);
        plot.yAxis->setRange(low - margin, high + margin);
    }
}

QString ReadoutText(const QCustomPlot& plot, double key, std::string_view decimalSeparator) {
    // No-break spaces hold each name to its value.
    const QChar glue(0x00A0);
    return VoltsOf(key, decimalSeparator) + glue + QLatin1Char('s') +
           ChannelValueLines(plot, [&](int channel) {
               const QCPGraph* graph = plot.graph(channel);
               if (graph->data()->isEmpty())
                   return QString();
               // This finds the first point at or after the key; past the last point, the last one
               // serves. Where a column left two points at one key, the first and lower is read.
               auto at = graph->data()->findBegin(key, false);
               if (at == graph->data()->constEnd())
                   --at;
               return VoltsOf(at->value, decimalSeparator);
           });
}

QString ChannelValueLines(const QCustomPlot& plot, const std::function<QString(int channel)>& value,
                          std::span<const ChartChannel> channels) {
    const QChar glue(0x00A0);
    return ChannelEntryLines(plot, [&](int channel) {
        const QString shown = value(channel);
        // An empty value is passed on bare: with a name and unit around it, ChannelEntryLines
        // would no longer leave the channel out.
        return shown.isEmpty()
                   ? shown
                   : NameOf(plot, channel, channels) + glue + shown + UnitOf(channel, channels);
    });
}

QString ChannelEntryLines(const QCustomPlot& plot,
                          const std::function<QString(int channel)>& entry) {
    QString text;
    const int graphs = plot.graphCount();
    // Rows go by channel number, not by how many are shown, so hiding a channel moves no other to
    // another line. With V1 and V9 alone shown there are two lines of one entry; a row with none
    // adds no line.
    for (int row = 0; row < graphs; row += ChannelsPerRow) {
        QStringList entries;
        for (int channel = row; channel < std::min(row + ChannelsPerRow, graphs); ++channel) {
            if (!plot.graph(channel)->visible())
                continue;
            const QString shown = entry(channel);
            if (!shown.isEmpty())
                entries << shown;
        }
        if (!entries.isEmpty())
            text += QLatin1Char('\n') + entries.join(QStringLiteral("   "));
    }
    return text;
}

// Names, values and units are escaped, so a "<" in them shows as text. No space stands before the
// unit, because UnitOf brings its own. TextColourOn shifts a pen colour that has too little
// contrast with the background.
QString ChannelValueHtml(const QCustomPlot& plot, const std::function<QString(int channel)>& value,
                         const QColor& background, std::span<const ChartChannel> channels) {
    QString html;
    const int graphs = plot.graphCount();
    for (int row = 0; row < graphs; row += ChannelsPerRow) {
        QStringList entries;
        for (int channel = row; channel < std::min(row + ChannelsPerRow, graphs); ++channel) {
            if (!plot.graph(channel)->visible())
                continue;
            const QString shown = value(channel);
            if (!shown.isEmpty())
                entries
                    << QStringLiteral("<span style=\"color:%1\">%2&nbsp;%3%4</span>")
                           .arg(TextColourOn(plot.graph(channel)->pen().color(), background).name(),
                                NameOf(plot, channel, channels).toHtmlEscaped(),
                                shown.toHtmlEscaped(), UnitOf(channel, channels).toHtmlEscaped());
        }
        if (!entries.isEmpty())
            html += QStringLiteral("<br>") + entries.join(QStringLiteral("&nbsp;&nbsp;&nbsp;"));
    }
    return html;
}

PictureOutcome SaveChartPicture(QCustomPlot& plot, const QString& fileName) {
    // Whatever follows the last dot counts as the suffix: "run" becomes "run.png", but "run.v2" is
    // refused as an unknown format.
    const QString named = QFileInfo(fileName).suffix().isEmpty() ? fileName + ".png" : fileName;
    const QFileInfo info(named);
    const QString path = info.absoluteFilePath();
    const Saver saver = SaverFor(info.suffix());
    if (!saver)
        return {false,
                QStringLiteral("Pictures are saved as .png, .jpg, .jpeg or .pdf, not \"%1\".")
                    .arg(path)};
    // The savers say only whether they wrote: opening the file first gives the system's reason
    // for the usual failures (no such folder, no permission, a read-only disk).
    const bool existed = info.exists();
    {
        QFile probe(path);
        // Append keeps the content of an existing file, while a missing one is created empty;
        // `existed` therefore has to be taken before this. The block closes the probe before the
        // saver opens the same path.
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
            return {false, CouldNotWrite(path, probe.errorString())};
    }
    // Cleared so that an earlier failure is not given as the reason, and copied right after the
    // saver, as removing the file may change it.
    errno = 0;
    if (saver(plot, path))
        return {true, QStringLiteral("Saved the picture as \"%1\".").arg(path)};
    const int error = errno;
    if (!existed)
        QFile::remove(path);
    return {false,
            CouldNotWrite(path, error != 0
                                    ? QString::fromStdString(std::generic_category().message(error))
                                    : QStringLiteral("the picture could not be made"))};
}

PictureOutcome SaveTitledChartPicture(QCustomPlot& plot, const QString& title,
                                      const QString& fileName) {
    // The new row moves the chart and legend down and frees the cell above the chart for the
    // title.
    plot.plotLayout()->insertRow(0);
    auto* element = new QCPTextElement(&plot, title, QFont(plot.font().family(), 10));
    plot.plotLayout()->addElement(0, 0, element);
    plot.replot();
    PictureOutcome outcome = SaveChartPicture(plot, fileName);
    // remove() also deletes the title, and simplify() drops the row it leaves empty. The outcome
    // is held until then, so the window gets its layout back after a failed save too.
    plot.plotLayout()->remove(element);
    plot.plotLayout()->simplify();
    plot.replot();
    return outcome;
}

QString AskPictureName(QWidget* parent, const QString& suggested) {
    QFileDialog dialog(parent, QStringLiteral("Save Picture"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("Pictures (*.png *.jpg *.jpeg *.pdf)"));
    // The dialog adds the suffix itself, so it can ask before replacing "name.png".
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QCPItemLine* NewUprightLine(QCustomPlot& plot, const QPen& pen) {
    auto* line = new QCPItemLine(&plot);
    line->setPen(pen);
    for (QCPItemPosition* end : {line->start, line->end}) {
        end->setTypeX(QCPItemPosition::ptPlotCoords);
        // The y of both ends counts in heights of the axis rect, 0 at its top and 1 at its bottom,
        // so zooming the value axis leaves them in place, while x follows the time axis.
        end->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    return line;
}
