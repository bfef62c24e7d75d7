/*
 * Tells what the run holds under the mouse and marks the run's events on the time axis. Hover and
 * ShowAt store the mouse's place in mouseX_ and call Update, which turns it into a scan, reads the
 * values and builds the readout twice, plain and as HTML, for Set to store and show. Because the
 * place is kept in pixels, calling Update again after the view has moved gives the scan that now
 * lies there. Update itself does not redraw the plot; ShowAt and Leave queue that.
 */
#include "ChartReadout.h"

#include "ChannelChart.h"
#include "DeviceCurves.h"
#include "RecordingFacts.h"
#include "ScanRows.h"
#include "ShownRun.h"
#include "TidyCsv.h"

#include <qcustomplot.h>

#include <QLabel>
#include <QMouseEvent>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <cmath>
#include <regex>

namespace {

// A mouse this close to an event's mark shows its text.
constexpr double MarkPixels = 4;

// "Logged 1200000 scans."
bool IsProgressLine(const std::string& text) {
    static const std::regex progress(R"(Logged \d+ scans\.)");
    // The whole text has to match: "Logged 5 scans. Stopped" is no progress line and keeps its
    // mark.
    return std::regex_match(text, progress);
}

} // namespace

TChartReadout::TChartReadout(TShownRun& run, QCustomPlot& plot, QWidget* parent)
    : run_(run), plot_(plot) {
    scanLine_ = NewUprightLine(plot_, QPen(QColor(60, 60, 60), 0));
    scanLine_->setSelectable(false);
    scanLine_->setVisible(false);
    label_ = new QLabel(parent);
    // The ignored width keeps a long line from widening the window, and the fixed height keeps the
    // layout still as the text comes and goes.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label_->setFixedHeight(4 * label_->fontMetrics().lineSpacing());
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setTextFormat(Qt::RichText);
}

void TChartReadout::ShowEvents(std::vector<TEvent> events) {
    // The unattended run's progress lines would bury the marks that matter.
    std::erase_if(events, [](const TEvent& event) { return IsProgressLine(event.Text); });
    // The second test matters after ForgetEvents, which empties events_ but leaves the marks: an
    // empty new list then equals events_, yet the old marks still have to go.
    if (events == events_ && marks_.size() == events_.size())
        return;
    events_ = std::move(events);
    for (QCPItemLine* mark : marks_)
        plot_.removeItem(mark);
    // removeItem deletes each mark, so the old pointers must be dropped before new ones are added.
    marks_.clear();
    for (const TEvent& event : events_) {
        // Solid: a dashed line costs a redraw of hundreds of marks several milliseconds.
        QCPItemLine* mark = NewUprightLine(plot_, QPen(QColor(130, 130, 130)));
        const double key = static_cast<double>(event.ScanIndex) / run_.Rate();
        mark->start->setCoords(key, 1);
        mark->end->setCoords(key, 0);
        marks_.push_back(mark);
    }
}

void TChartReadout::ShowAt(double key) {
    mouseX_ = plot_.xAxis->coordToPixel(key);
    Update();
    plot_.replot(QCustomPlot::rpQueuedReplot);
}

void TChartReadout::Hover(const QMouseEvent& mouse) {
    const QPointF at = mouse.position();
    if (!plot_.axisRect()->rect().contains(at.toPoint())) {
        Leave();
        return;
    }
    ShowAt(plot_.xAxis->pixelToCoord(at.x()));
    // Update puts the events last, each after its own newline and label. The tip takes the text
    // from the first of them on, without the leading newline and the labels, so several events
    // show one to a line.
    const qsizetype eventLine = text_.indexOf(QStringLiteral("\nEvent: "));
    if (eventLine >= 0)
        QToolTip::showText(mouse.globalPosition().toPoint(),
                           text_.mid(eventLine + 1).remove(QStringLiteral("Event: ")), &plot_);
    else
        QToolTip::hideText();
}

void TChartReadout::Leave() {
    mouseX_.reset();
    Update();
    plot_.replot(QCustomPlot::rpQueuedReplot);
}

void TChartReadout::Update() {
    const TRunInfo* info = run_.Info();
    if (!mouseX_ || !info || info->Scans == 0) {
        Set({}, {});
        scanLine_->setVisible(false);
        return;
    }
    const double rate = run_.Rate();
    const double key = plot_.xAxis->pixelToCoord(*mouseX_);
    // Rounded to the nearest scan and held within the run: at 1000 scans a second 1.2346 s is scan
    // 1235, and a mouse left of 0 s gives scan 0. Scans is not 0 here, so Scans - 1 cannot wrap.
    const auto scan = static_cast<std::uint64_t>(
        std::clamp(std::llround(key * rate), 0LL, static_cast<long long>(info->Scans - 1)));
    std::array<std::uint16_t, RecordingLayout::Channels> codes{};
    if (!run_.ReadCodes(scan, codes))
        return;
    const double scanKey = static_cast<double>(scan) / rate;
    scanLine_->start->setCoords(scanKey, 1);
    scanLine_->end->setCoords(scanKey, 0);
    scanLine_->setVisible(true);
    // The calculated channels' values at the scan, none where it has none.
    std::vector<double> calculated;
    if (scan < run_.CalculatedScans() && !run_.ReadCalculated(scan, 1, calculated))
        return;
    // Together, the other devices' codes at their scans nearest this one.
    const std::optional<std::vector<TDeviceCodes>> others = OtherDevicesAt(run_, scan);
    if (!others)
        return;
    // Room for two rows of eight a device.
    label_->setFixedHeight((others->empty() ? 4 : 2 + 2 * static_cast<int>(others->size() + 1)) *
                           label_->fontMetrics().lineSpacing());
    const std::size_t own = run_.OwnGraphs();
    const std::vector<ChartChannel>& channels = run_.AllChannels();
    const QString separator = QString::fromStdString(run_.DecimalSeparator());
    // Gives the text for a graph's index, empty when there is no value. Indices below
    // ChartChannels are this device's codes, from there up to own come the calculated channels,
    // and from own on blocks of ChartChannels, one for each other device: own + ChartChannels + 3
    // is channel 3 of device 1, both counted from 0.
    const auto value = [&](int channel) {
        const auto n = static_cast<std::size_t>(channel);
        const std::uint16_t* code = n < ChartChannels ? &codes[n] : nullptr;
        if (n >= own) {
            const std::size_t device = (n - own) / ChartChannels;
            if (device >= others->size() || !(*others)[device].Scan || n >= channels.size())
                return QString();
            code = &(*others)[device].Codes[(n - own) % ChartChannels];
        }
        if (!code) {
            const std::size_t k = n - ChartChannels;
            if (k >= calculated.size() || !std::isfinite(calculated[k]) || n >= channels.size())
                return QString();
            return QString::fromStdString(FormatDecimals(calculated[k], channels[n].Decimals, "."))
                .replace(QLatin1Char('.'), separator);
        }
        const ChartChannel& shown = channels[n];
        // On the device's own scale the digits are those of vesk-convert's tables.
        const bool deviceScale = shown.Scale.Conversion == RecordingLayout::Conversion &&
                                 shown.Scale.Offset == RecordingLayout::Offset &&
                                 shown.Unit == QLatin1String("V");
        return QString::fromStdString(
                   deviceScale ? TidyVoltsText(*code)
                               : FormatDecimals(shown.Scale.Volts(*code), shown.Decimals, "."))
            .replace(QLatin1Char('.'), separator);
    };
    const QString head = QStringLiteral("Scan %1 at %2").arg(scan).arg(run_.TimeText(scan));
    QString text = head + ChannelValueLines(plot_, value, channels);
    QString html =
        head.toHtmlEscaped() +
        ChannelValueHtml(plot_, value, label_->palette().color(QPalette::Window), channels);
    // Every event whose mark is under the mouse, several on one scan together.
    for (const TEvent& event : events_) {
        // Compared in pixels, so a mark is as easy to hit at any zoom.
        const double at = plot_.xAxis->coordToPixel(static_cast<double>(event.ScanIndex) / rate);
        if (std::abs(at - *mouseX_) <= MarkPixels) {
            const QString line = QString::fromStdString(event.Text);
            text += QStringLiteral("\nEvent: ") + line;
            // The label reads its text as HTML, so an event's own < or & has to be escaped; the
            // plain text keeps it as it is.
            html += QStringLiteral("<br>Event: ") + line.toHtmlEscaped();
        }
    }
    Set(text, html);
}

void TChartReadout::Set(const QString& text, const QString& html) {
    text_ = text;
    label_->setText(html);
}
