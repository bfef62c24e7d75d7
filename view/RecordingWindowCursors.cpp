// Two cursors on the recording window's chart: their times, Δt and 1/Δt, and each shown
// channel's volts at both and the difference, read from the codes.
#include "RecordingWindow.h"

#include "ChannelChart.h"
#include "ScanRows.h"
#include "SelectionTable.h"
#include "TidyCsv.h"

#include <qcustomplot.h>

#include <QLabel>

namespace {

const QColor CursorColours[] = {QColor(170, 30, 30), QColor(30, 60, 170)};

} // namespace

void TRecordingWindow::BuildCursors() {
    for (std::size_t n = 0; n < cursorLines_.size(); ++n) {
        auto* line = new QCPItemLine(plot_);
        line->setPen(QPen(CursorColours[n], 0, Qt::DashLine));
        for (QCPItemPosition* end : {line->start, line->end}) {
            end->setTypeX(QCPItemPosition::ptPlotCoords);
            end->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        line->setSelectable(false);
        line->setVisible(false);
        cursorLines_[n] = line;
    }
    cursorInfo_ = new QLabel(this);
    cursorInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cursorInfo_->hide();
    cursorTable_ = new TSelectionTable({QStringLiteral("Channel"), QStringLiteral("Cursor 1"),
                                        QStringLiteral("Cursor 2"), QStringLiteral("Δ")},
                                       this);
    cursorTable_->hide();
}

void TRecordingWindow::SetCursor(std::size_t which, std::uint64_t scan) {
    const TRunInfo* info = Info();
    if (!info || info->Scans == 0 || which >= cursors_.size())
        return;
    cursors_[which] = std::min(scan, info->Scans - 1);
    ShowCursors();
}

void TRecordingWindow::ClearCursors() {
    cursors_ = {};
    ShowCursors();
}

void TRecordingWindow::SelectBetweenCursors() {
    if (cursors_[0] && cursors_[1])
        Select(std::min(*cursors_[0], *cursors_[1]), std::max(*cursors_[0], *cursors_[1]) + 1);
}

void TRecordingWindow::ShowCursors() {
    const TRunInfo* info = Info();
    const double rate = Rate();
    std::array<std::array<std::uint16_t, RecordingLayout::Channels>, 2> codes{};
    for (std::size_t n = 0; n < cursors_.size(); ++n) {
        cursorLines_[n]->setVisible(info && cursors_[n]);
        if (!info || !cursors_[n])
            continue;
        const double key = static_cast<double>(*cursors_[n]) / rate;
        cursorLines_[n]->start->setCoords(key, 1);
        cursorLines_[n]->end->setCoords(key, 0);
        try {
            reader_->ReadCodes(run_, *cursors_[n], codes[n]);
        } catch (const Exception& error) {
            Lost(error.Message());
            return;
        }
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
    const bool both = info && cursors_[0] && cursors_[1];
    cursorInfo_->setVisible(info && (cursors_[0] || cursors_[1]));
    cursorTable_->setVisible(both);
    if (!cursorInfo_->isVisible())
        return;
    const std::string& separator = volts_.DecimalSeparator();
    QStringList parts;
    for (std::size_t n = 0; n < cursors_.size(); ++n)
        if (cursors_[n])
            parts << QStringLiteral("Cursor %1: scan %2 at %3")
                         .arg(n + 1)
                         .arg(*cursors_[n])
                         .arg(TimeText(*cursors_[n]));
    if (both) {
        const double dt =
            (static_cast<double>(*cursors_[1]) - static_cast<double>(*cursors_[0])) / rate;
        parts << QStringLiteral("Δt %1 s").arg(
            QString::fromStdString(FormatDecimals(dt, 6, separator)));
        if (dt != 0)
            parts << QStringLiteral("1/Δt %1 Hz")
                         .arg(QString::fromStdString(
                             FormatDecimals(1 / std::abs(dt), 4, separator)));
    }
    cursorInfo_->setText(parts.join(QStringLiteral(" · ")));
    if (!both)
        return;
    const CodeScale scale{info->Conversion, info->Offset};
    const auto volts = [&](double value) { return VoltsCell(value, separator); };
    QList<QStringList> rows;
    for (int channel = 0; channel < ChartChannels; ++channel) {
        if (!plot_->graph(channel)->visible())
            continue;
        const auto n = static_cast<std::size_t>(channel);
        const double first = scale.Volts(codes[0][n]);
        const double second = scale.Volts(codes[1][n]);
        // The difference of the codes, so that Δ is exact where the values are.
        const double delta = (static_cast<double>(codes[1][n]) - static_cast<double>(codes[0][n])) *
                             scale.Conversion;
        rows.append({ChannelName(channel), volts(first), volts(second), volts(delta)});
    }
    cursorTable_->SetRows(rows);
}
