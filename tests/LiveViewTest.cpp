/*
 * Checks the live window in two settings. The first tests run a whole form against a fake device:
 * scans go from fake_kelvor through the form's drain into its envelope, and the view draws from
 * that. The later ones hold a bare view on an envelope that the test fills itself, with codes it
 * can compute again. The tests call the ticks by hand, RedrawTick for the chart, ValuesTick for
 * the value labels and the dialog's Tick for its table, so a check follows the tick that brings
 * its part up to date. Redraws() counts the drawings made, which shows whether a pause or a
 * pending picture holds the chart still.
 */
#include "LiveView.h"
#include "ChannelChart.h"
#include "ChannelSetup.h"
#include "ChannelsDialog.h"
#include "Envelope.h"
#include "RunFixture.h"
#include "TimeZone.h"

#include <qcustomplot.h>

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>

#include <map>

namespace {

using LiveRunTest = RunTest;

TEST_F(LiveRunTest, viewOnTheCommandLineCtrlLAndThePanelMenuOpenTheLiveWindow) {
    // The form makes no live window until something asks for one, so the null pointer here shows
    // that the trigger below is what creates it.
    EXPECT_EQ(form->LiveView(), nullptr);
    EXPECT_EQ(form->LiveViewAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
    EXPECT_EQ(form->LiveViewAction->text(), "Live View…");
    // With this policy Qt builds the context menu from the widget's own actions, so having the
    // action in the panel's list is enough to put it in the menu.
    EXPECT_EQ(form->Panel1->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_TRUE(form->Panel1->actions().contains(form->LiveViewAction));
    form->LiveViewAction->trigger();
    ASSERT_NE(form->LiveView(), nullptr);
    EXPECT_TRUE(form->LiveView()->isVisible());

    // The parameter is read while the form is being made, so it is set before NewForm and cleared
    // straight after it, as the application object is shared and would hand it to later forms.
    TApplication::Instance()->SetParameters({"view"});
    NewForm();
    TApplication::Instance()->SetParameters({});
    // NewForm put a fresh form in place of the one triggered above, so this window can come only
    // from the parameter.
    ASSERT_NE(form->LiveView(), nullptr);
    EXPECT_TRUE(form->LiveView()->isVisible());
    EXPECT_EQ(form->LiveView()->windowTitle(), "VESK Live");
    EXPECT_EQ(form->LiveView()->SpanBox()->currentText(), "10 s");
}

TEST_F(LiveRunTest, pauseFreezesTheViewWhileTheDrainGoesOn) {
    form->ShowLiveView();
    TLiveView& view = *form->LiveView();
    StartRun();
    fake_kelvor::Deliver({Scans(0, 96)});
    // Delivered scans reach the envelope while the event loop runs, so the test turns the loop
    // until they have been counted.
    ASSERT_TRUE(RunLoopUntil([this] { return form->Envelope().ScanCount() == 96; }));
    view.RedrawTick();
    view.ValuesTick();
    const std::uint64_t redraws = view.Redraws();
    const QString value = view.ValueLabel(0)->text();
    // The label shows the newest scan. Of 96 scans counted from 0 that is scan 95, whose V0 code
    // is 95 steps.
    EXPECT_EQ(value,
              "V0 " + QString::fromStdString(FormatVolts(SampleVolts(95 * kCodeStep), ".")) + " V");

    view.PauseButton()->click();
    fake_kelvor::Deliver({Scans(96, 96)});
    // The count going from 96 to 192 during the pause shows that pausing the view does not hold up
    // the drain.
    ASSERT_TRUE(RunLoopUntil([this] { return form->Envelope().ScanCount() == 192; }));
    view.RedrawTick();
    view.ValuesTick();
    EXPECT_EQ(view.Redraws(), redraws);
    EXPECT_EQ(view.ValueLabel(0)->text(), value);

    view.PauseButton()->click();
    view.RedrawTick();
    // The first tick after the pause draws exactly once; the ticks swallowed meanwhile are not
    // made up for.
    EXPECT_EQ(view.Redraws(), redraws + 1);
    Stop();
    // Both deliveries are in the recorded rows, 96 + 96, so the pause left no gap in the log.
    EXPECT_EQ(Rows().size(), 192u);
}

// A run of several devices gives the live view every device's scans, each as the drain takes it.
TEST_F(LiveRunTest, aRunOfTwoDevicesFeedsTheLiveViewBothDevicesScans) {
    TApplication::Instance()->SetParameters({"DEVICES=0,2"});
    NewForm();
    TApplication::Instance()->SetParameters({});
    // The fake attaches the same device numbers that DEVICES names. Number 2 is the second device,
    // so below it has index 1 while its names begin with D2.
    fake_kelvor::SetAttached({0, 2});
    form->ShowLiveView();
    TLiveView& view = *form->LiveView();
    StartRun();
    fake_kelvor::DeliverTo(0, {Scans(0, 96)});
    fake_kelvor::DeliverTo(2, {Scans(0, 96), Scans(96, 96)});
    // The form's envelope counts the first device's scans: it stops at 96 although the second
    // device delivered 192.
    ASSERT_TRUE(RunLoopUntil([this] { return form->Envelope().ScanCount() == 96; }));
    view.RedrawTick();
    const QCPGraph& second = *view.DeviceGraph(1, 0);
    EXPECT_EQ(second.name(), "D2.V0");
    // An empty curve would make the index of the newest point below wrap round, so the test stops
    // here if nothing was drawn.
    ASSERT_FALSE(second.data()->isEmpty());
    // Both devices' buffers came at about the same time: the second's newest scan is near 192.
    EXPECT_NEAR(second.data()->at(second.data()->size() - 1)->key, 191 / 200.0, 0.5);
    EXPECT_EQ(view.Plot()->graph(0)->name(), "D0.V0");

    // The Channels dialog lists the second device under its heading with its present values.
    form->ShowChannels();
    TChannelsDialog& dialog = *form->ChannelsDialog();
    // The dialog's table takes its values on a tick, so one is made by hand before the cells are
    // read.
    dialog.Tick();
    QTableWidget& table = *dialog.Table();
    // Sixteen channels of the first device, one heading row, then sixteen channels of the second,
    // 33 rows in all.
    ASSERT_EQ(table.rowCount(), 16 + 1 + 16);
    // Channel -1 asks for the device's heading row, channels from 0 for the rows below it.
    EXPECT_EQ(table.item(dialog.DeviceRow(1, -1), TChannelsDialog::Number)->text(), "Device 2");
    const int row = dialog.DeviceRow(1, 0);
    EXPECT_EQ(table.item(row, TChannelsDialog::Name)->text(), "D2.V0");
    // The second device's newest scan is 191, from its second buffer, while the first device
    // stands at 95; a value of 95 steps here would mean the dialog read the wrong device.
    EXPECT_EQ(table.item(row, TChannelsDialog::Value)->text(),
              QString::fromStdString(FormatVolts(SampleVolts(191 * kCodeStep), ".")) + " V");
    EXPECT_FALSE(table.item(row, TChannelsDialog::Name)->flags() & Qt::ItemIsEditable);
    Stop();
    // A run of one device again: the chart of one device.
    fake_kelvor::SetAttached({0});
    // The device choice from the command line is still in the settings and would ask for two
    // devices again, so it is dropped before the next run.
    form->Instrument()->Settings().Devices.reset();
    StartRun();
    // The graphs made for the second device must be gone, and the names lose their D0 prefix, as
    // one device needs no telling apart.
    EXPECT_EQ(view.Plot()->graphCount(), ChannelCount);
    EXPECT_EQ(view.Plot()->graph(0)->name(), "V0");
    Stop();
}

TEST_F(LiveRunTest, calculatedChannelsAreDrawnWithTheirValuesAndListedBelowTheMeasuredOnes) {
    // A unit in brackets after the name is optional: twice is given volts, root has none. The
    // formula follows the first equals sign after them.
    TApplication::Instance()->SetParameters({"CALC=twice[V]=V0 * 2", "CALC=root=sqrt(V0 + 4.999)"});
    NewForm();
    TApplication::Instance()->SetParameters({});
    form->ShowLiveView();
    form->ShowChannels();
    TLiveView& view = *form->LiveView();
    StartRun();
    fake_kelvor::Deliver({Scans(0, 96)});
    ASSERT_TRUE(RunLoopUntil([this] { return form->Envelope().ScanCount() == 96; }));
    // A span of 1 s draws each scan at its time.
    view.SpanBox()->setCurrentIndex(0);
    view.RedrawTick();
    view.ValuesTick();

    // As the run computes them, from the codes in volts.
    const CodeScaling scaling = CodeScalingOf(DescribedColumns(ChannelSetup{})[0]);
    // The values below are compared exactly, not within a tolerance, so this keeps to multiplying
    // the code by the conversion first and adding the offset after; another order could differ in
    // the last bit.
    const auto volts = [&](int k) { return (k * kCodeStep) * scaling.Conversion + scaling.Offset; };
    QCPGraph& twice = *view.CalcGraph(0);
    QCPGraph& root = *view.CalcGraph(1);
    EXPECT_EQ(twice.name(), "twice [V]");
    EXPECT_EQ(root.name(), "root");
    EXPECT_NE(view.Plot()->legend->itemWithPlottable(&root), nullptr);
    // At 200 scans a second 96 scans last 0.48 s, so they all fit in the span of 1 s and each has
    // its own point.
    ASSERT_EQ(twice.data()->size(), 96);
    for (int k = 0; k < 96; ++k) {
        EXPECT_EQ(twice.data()->at(k)->key, k / 200.0) << k;
        EXPECT_EQ(twice.data()->at(k)->value, volts(k) * 2) << k;
    }
    // Scan 0's root is not finite (of -0.001): the curve begins at scan 1.
    ASSERT_EQ(root.data()->size(), 95);
    EXPECT_EQ(root.data()->at(0)->key, 1 / 200.0);
    // With scan 0 left out the points are shifted by one: point 94 is scan 95, the newest.
    EXPECT_EQ(root.data()->at(94)->value, std::sqrt(volts(95) + 4.999));
    // The calculated unit has an axis of its own; twice shares the volts' axis.
    EXPECT_EQ(twice.valueAxis(), view.Plot()->graph(0)->valueAxis());
    EXPECT_EQ(root.valueAxis()->label(), "(no unit)");
    // The axis without a unit is scaled to its own curve, so the root's last value must lie in its
    // range.
    EXPECT_TRUE(root.valueAxis()->range().contains(root.data()->at(94)->value));

    const QString last = QString::fromStdString(FormatFixed(volts(95) * 2, 3, "."));
    // The label puts the unit after the value without brackets, unlike the legend's "twice [V]".
    EXPECT_EQ(view.CalcValueLabel(0)->text(), "twice " + last + " V");
    TChannelsDialog& dialog = *form->ChannelsDialog();
    dialog.Tick();
    ASSERT_EQ(dialog.CalcRows(), 2);
    QTableWidget& table = *dialog.Table();
    // Rows 0 to 15 are the measured channels, so the calculated ones begin at row 16, in the order
    // they were given. For them the First column holds the formula.
    EXPECT_EQ(table.item(16, TChannelsDialog::Name)->text(), "twice");
    EXPECT_EQ(table.item(16, TChannelsDialog::First)->text(), "V0 * 2");
    EXPECT_EQ(table.item(16, TChannelsDialog::Value)->text(), last + " V");
    // Without a unit the cell is the bare number, with no space after it.
    EXPECT_EQ(table.item(17, TChannelsDialog::Value)->text(),
              QString::fromStdString(FormatFixed(std::sqrt(volts(95) + 4.999), 3, ".")));
    Stop();
}

TEST_F(LiveRunTest, aCalculatedChannelInAlarmIsMarkedInTheLegendAndItsValue) {
    CalcDefinition twice{"twice", "V", "V0 * 2", {}, 0};
    // V0 × 2 rises past -9.9 V at scan 41.
    twice.Alarm.High = -9.9;
    // The definition is put straight into the logging settings instead of on the command line, and
    // before StartRun, so that the run is started with the limit.
    Logging->Calculated = {twice};
    form->ShowLiveView();
    TLiveView& view = *form->LiveView();
    StartRun();
    fake_kelvor::Deliver({Scans(0, 96)});
    ASSERT_TRUE(RunLoopUntil([this] { return form->Envelope().ScanCount() == 96; }));
    view.ValuesTick();
    EXPECT_TRUE(view.CalcValueLabel(0)->text().startsWith("twice ALARM "))
        << view.CalcValueLabel(0)->text().toStdString();
    const QCPPlottableLegendItem* entry = view.Plot()->legend->itemWithPlottable(view.CalcGraph(0));
    ASSERT_NE(entry, nullptr);
    // The legend marks an alarm by a bold entry, found through the curve it belongs to.
    EXPECT_TRUE(entry->font().bold());
    EXPECT_FALSE(view.Alarmed(0)) << "V0 itself has no limit";
    // Its limit is drawn in its unit on its curve's axis, as a measured channel's is.
    const QCPItemStraightLine& high = *view.CalcLimitLine(0, 1);
    EXPECT_TRUE(high.visible());
    EXPECT_FALSE(view.CalcLimitLine(0, 0)->visible());
    EXPECT_EQ(high.point1->valueAxis(), view.CalcGraph(0)->valueAxis());
    EXPECT_DOUBLE_EQ(high.point1->value(), -9.9);
    Stop();
    // The limit line belongs to the run that watches it and is hidden once the run stops, while
    // the definition itself stays in the settings.
    EXPECT_FALSE(view.CalcLimitLine(0, 1)->visible()) << "no watch, no limit";
}

// A view of its own envelope, shown offscreen at a fixed size.
class LiveViewTest : public testing::Test {
protected:
    // Starts a new run at `rate` scans a second, fills it and draws it once. The reset comes first
    // because it sets the count back to 0, from which Fold goes on. Channels, devices or a span
    // chosen before this call stay in force for the first drawing.
    void Show(std::int32_t rate, std::uint64_t scans) {
        envelope.Reset(rate);
        Fold(scans);
        view.resize(900, 600);
        view.show();
        // The resize and show events have to be handled before the drawing, or the chart would not
        // yet have the width that the pixel checks rely on.
        TApplication::Instance()->ProcessMessages();
        view.RedrawTick();
    }

    // `count` more scans of noise.
    void Fold(std::uint64_t count) {
        // Going on from the envelope's own count makes two calls give the same scans as one:
        // Fold(150) then Fold(20) ends with scan 169.
        const std::uint64_t from = envelope.ScanCount();
        for (std::uint64_t k = from; k < from + count; ++k) {
            TEnvelope::Scan words{};
            // Channel n's code is the word at 2n + 1; the words between stay 0. The code depends
            // on k and n alone, so a test can work it out again. Scan 0 gives 4099 × n, up to
            // 61485 for channel 15, and scan 1 gives channel 0 the code 28403 once cut to 16 bits.
            for (std::size_t n = 0; n < ChannelCount; ++n)
                words[2 * n + 1] = static_cast<std::uint16_t>(((k * 2654435761u) >> 7) + 4099 * n);
            envelope.Fold(words);
        }
    }

    // The mouse moved to the middle of the chart, or to `key` seconds on it.
    void PointAtChart(std::optional<double> key = std::nullopt) {
        QCustomPlot& plot = *view.Plot();
        QPointF at = plot.axisRect()->rect().center();
        // Only x follows the key, and y stays at the middle. The key must lie within the range now
        // drawn, or the point falls outside the chart.
        if (key)
            at.setX(plot.xAxis->coordToPixel(*key));
        QMouseEvent event(QEvent::MouseMove, at, plot.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        // sendEvent delivers at once, so the readout can be read as soon as this returns.
        QCoreApplication::sendEvent(&plot, &event);
    }

    // The view keeps looking at this envelope, so it is declared after it: members are made in
    // this order and destroyed in reverse, and the view goes first.
    TEnvelope envelope;
    VoltsText volts{"."};
    TLiveView view{envelope, volts};
};

TEST_F(LiveViewTest, manyScansDrawAtMostTwoPointsPerPixelColumn) {
    // 250,000 scans at 20,000 a second are 12.5 s, more than the span of 10 s. The 200,000 scans
    // in view share fewer than 900 columns, over 200 scans to a column, so they must be thinned.
    Show(20'000, 250'000);
    QCustomPlot& plot = *view.Plot();
    for (int n = 0; n < ChannelCount; ++n) {
        // Counts the points that fall in each pixel column. Two are enough to draw a column's
        // lowest and highest value.
        std::map<int, int> perColumn;
        for (const QCPGraphData& point : *plot.graph(n)->data())
            ++perColumn[static_cast<int>(std::floor(plot.xAxis->coordToPixel(point.key)))];
        int most = 0;
        for (const auto& [column, points] : perColumn)
            most = std::max(most, points);
        EXPECT_LE(most, 2) << n;
        // Noise fills every column with a band.
        EXPECT_GE(static_cast<int>(perColumn.size()), plot.axisRect()->width() - 2) << n;
    }
}

TEST_F(LiveViewTest, fewerScansThanPixelsDrawEachScanAtItsTime) {
    // 500 scans in the span of 10 s, fewer than the chart's pixel columns.
    Show(50, 150);
    // The premise of the test: with 500 columns or fewer the scans could be thinned and the count
    // below would not hold.
    ASSERT_GT(view.Plot()->axisRect()->width(), 500);
    const auto& data = *view.Plot()->graph(5)->data();
    ASSERT_EQ(data.size(), 150);
    EXPECT_DOUBLE_EQ(data.at(149)->key, 149 / 50.0);
    // Here the product is taken in 32 bits and in Fold in 64, yet the code is the same: it uses
    // bits 7 to 22 of the product, which the wrap at 32 bits leaves alone. Scan 149 gives 37800,
    // plus 4099 × 5 makes 58295.
    EXPECT_DOUBLE_EQ(data.at(149)->value, SampleVolts(static_cast<std::uint16_t>(
                                              ((149 * 2654435761u) >> 7) + 4099 * 5)));
}

TEST_F(LiveViewTest, clickingALegendEntryHidesAndShowsItsChannel) {
    Show(200, 500);
    QCustomPlot& plot = *view.Plot();
    QCPGraph* graph = plot.graph(3);
    const auto click = [&] {
        // The place is looked up anew for each click. It also shows that hiding a channel keeps
        // its legend entry, without which the second click would have nothing to hit.
        const QPointF at = plot.legend->itemWithPlottable(graph)->rect().center();
        // The plot takes a press and a release at one place as a click, so both are sent. On
        // release the list of buttons still held is empty, as in a real event.
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, plot.mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(&plot, &event);
        }
    };
    click();
    EXPECT_FALSE(graph->visible());
    EXPECT_TRUE(plot.graph(2)->visible());
    click();
    EXPECT_TRUE(graph->visible());
}

TEST_F(LiveViewTest, theChartShowsTheCurvesInTheirColoursAndTheWholeLegend) {
    Show(200, 1'500);
    QCustomPlot& plot = *view.Plot();
    const QImage shown = plot.grab().toImage();
    int channelPixels = 0;
    // The last channel is drawn over the others.
    const QRgb colour = plot.graph(ChannelCount - 1)->pen().color().rgb();
    // Compares the colour without its alpha byte, so pixels count when red, green and blue match
    // exactly.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            channelPixels += (shown.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    EXPECT_GT(channelPixels, 200);

    // Each side of the legend's box is a line of its border's colour in the picture.
    const QRect box = plot.legend->outerRect();
    const QRgb border = plot.legend->borderPen().color().rgb();
    // Counts the pixels of the border's colour along a side. Points outside the picture are not
    // counted, so a legend reaching past the window's edge fails too.
    const auto line = [&](QPoint from, QPoint step, int length) {
        int on = 0;
        for (QPoint p = from; length-- > 0; p += step)
            on += shown.rect().contains(p) && shown.pixel(p) == border;
        return on;
    };
    const int w = box.width();
    const int h = box.height();
    // One pixel may be missing on each side, which leaves room for how a corner is drawn.
    EXPECT_GE(line(box.topLeft(), {1, 0}, w), w - 1) << "top";
    EXPECT_GE(line(box.topLeft(), {0, 1}, h), h - 1) << "left";
    // An outline drawn w wide has its right side at left + w, one past the last column that QRect
    // counts as its own, and its bottom side likewise at top + h.
    EXPECT_GE(line(box.topLeft() + QPoint(w, 0), {0, 1}, h), h - 1) << "right";
    EXPECT_GE(line(box.topLeft() + QPoint(0, h), {1, 0}, w), w - 1) << "bottom";
}

TEST_F(LiveViewTest, valueLabelsReadAtLeast4Point5To1OnThePanel) {
    const QColor panel = view.palette().color(QPalette::Window);
    for (int n = 0; n < ChannelCount; ++n) {
        const QColor text = view.ValueLabel(n)->palette().color(QPalette::WindowText);
        EXPECT_GE(ContrastRatio(text, panel), 4.5) << n;
    }
    struct Case {
        QColor A;
        QColor B;
        double Ratio;
    };
    // The ratio is that of the web's accessibility guidelines, (lighter + 0.05) / (darker + 0.05)
    // in luminance. White on black is 1.05 / 0.05 = 21, a colour on itself 1. The grey 0x777777
    // comes just short of the 4.5 asked for text.
    const Case cases[] = {{Qt::black, Qt::white, 21.0},
                          {QColor(0x777777), Qt::white, 4.48},
                          {QColor(0xF3C300), QColor(0xEFEFEF), 1.45},
                          {QColor(0x336699), QColor(0x336699), 1.0}};
    for (const Case& c : cases) {
        EXPECT_NEAR(ContrastRatio(c.A, c.B), c.Ratio, 0.01) << c.A.name().toStdString();
        // The same pair the other way round: the ratio does not depend on which colour is the
        // text.
        EXPECT_NEAR(ContrastRatio(c.B, c.A), c.Ratio, 0.01) << c.A.name().toStdString();
    }
    // A dark panel gets lighter shades; a colour readable as it is stays.
    for (const QColor& background : {QColor(0x202020), QColor(0xEFEFEF), QColor(Qt::white)})
        for (int n = 0; n < ChannelCount; ++n) {
            const QColor text = TextColourOn(ChannelColour(n), background);
            EXPECT_GE(ContrastRatio(text, background), 4.5) << n;
            if (ContrastRatio(ChannelColour(n), background) >= 4.5) {
                EXPECT_EQ(text, ChannelColour(n)) << n;
            }
        }
}

TEST_F(LiveViewTest, theReadoutHoldsEachNameToItsValueOneRowOfChannelsALine) {
    Show(200, 1'500);
    // Hides V3, so the readout has to close the gap instead of leaving a hole.
    ToggleChannel(*view.Plot(), 3);
    PointAtChart();
    const QStringList lines = view.Readout()->text().split(QLatin1Char('\n'));
    // One line for the time, then one for V0 to V7 and one for V8 to V15.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("\u00A0s"))) << lines[0].toStdString();
    // No-break spaces hold name, value and unit together, while entries are parted by three plain
    // spaces, so the split below cannot cut inside an entry. One digit before the point is enough
    // for volts within ±5.
    const QRegularExpression entry(QStringLiteral("^V\\d+\u00A0-?\\d\\.\\d{3}\u00A0V$"));
    const QStringList first = lines[1].split(QStringLiteral("   "));
    const QStringList second = lines[2].split(QStringLiteral("   "));
    EXPECT_EQ(first.size(), 7) << "V3 is hidden";
    EXPECT_EQ(second.size(), 8);
    for (const QString& e : first + second)
        EXPECT_TRUE(entry.match(e).hasMatch()) << e.toStdString();
    EXPECT_TRUE(first[0].startsWith(QStringLiteral("V0"))) << first[0].toStdString();
    // With V3 gone the fourth entry is V4, but the second line still begins at V8: the rows are
    // fixed groups of eight and do not fill up from below.
    EXPECT_TRUE(first[3].startsWith(QStringLiteral("V4"))) << first[3].toStdString();
    EXPECT_TRUE(second[0].startsWith(QStringLiteral("V8"))) << second[0].toStdString();
    EXPECT_FALSE(view.Readout()->wordWrap());
}

TEST_F(LiveViewTest, theReadoutGoesWhenTheChartMovesAndWhenARunStarts) {
    Show(200, 1'500);
    PointAtChart();
    ASSERT_FALSE(view.Readout()->text().isEmpty());
    // Twenty scans at 200 a second move the end of the chart from 7.5 s to 7.6 s, so the pointer
    // no longer stands on the time that was read out.
    Fold(20);
    view.RedrawTick();
    EXPECT_TRUE(view.Readout()->text().isEmpty()) << "the chart moved";

    // Paused, the chart stands still, and so does the readout, until a run starts.
    view.PauseButton()->click();
    PointAtChart();
    Fold(20);
    view.RedrawTick();
    EXPECT_FALSE(view.Readout()->text().isEmpty());
    // The reset is noticed at the next tick even though the view is still paused, as the frozen
    // scans belong to a run that is over.
    envelope.Reset(200);
    view.RedrawTick();
    EXPECT_TRUE(view.Readout()->text().isEmpty()) << "a new run";
}

// Marks and alarm events are lines at their scans' times, segments a tint over their scans (the
// open one up to the newest scan); a new run starts without them.
TEST_F(LiveViewTest, eventsAndSegmentsStandOnTheTimeAxisAtTheirScans) {
    Show(200, 1'500);
    EXPECT_TRUE(view.EventLines().empty());
    // Scan ÷ rate gives the place: 300 / 200 = 1.5 s and 900 / 200 = 4.5 s.
    envelope.AddEvent(300, LiveEventKind::Mark, "Mark 1 at 10:00:01.500: valve");
    envelope.AddEvent(900, LiveEventKind::Alarm, "Alarm: V0 1.000 V above 0.9 V.");
    envelope.Segment(true, 400);
    envelope.Segment(false, 1'000);
    // This segment is not closed, so its right edge is the newest scan: 1500 / 200 = 7.5 s now,
    // and 8.0 s once 100 more scans are folded.
    envelope.Segment(true, 1'200);
    view.RedrawTick();
    ASSERT_EQ(view.EventLines().size(), 2u);
    const double keys[] = {1.5, 4.5};
    for (std::size_t k = 0; k < 2; ++k) {
        const QCPItemLine& line = *view.EventLines()[k];
        EXPECT_DOUBLE_EQ(line.start->coords().x(), keys[k]);
        EXPECT_DOUBLE_EQ(line.end->coords().x(), keys[k]);
        EXPECT_EQ(line.start->coords().y(), 1);
        EXPECT_EQ(line.end->coords().y(), 0);
    }
    EXPECT_NE(view.EventLines()[0]->pen().color(), view.EventLines()[1]->pen().color())
        << "an alarm is told from a mark";
    // Reads the spans from the view at each call, so that the same check serves before and after a
    // redraw.
    const auto spans = [&] {
        std::vector<std::pair<double, double>> shown;
        for (const QCPItemRect* span : view.SegmentSpans())
            shown.emplace_back(span->topLeft->coords().x(), span->bottomRight->coords().x());
        return shown;
    };
    EXPECT_EQ(spans(), (std::vector<std::pair<double, double>>{{2.0, 5.0}, {6.0, 7.5}}));
    Fold(100);
    view.RedrawTick();
    EXPECT_EQ(spans().back(), (std::pair{6.0, 8.0}));

    // Points right at the mark: its text joins the line with the time, after three spaces.
    PointAtChart(1.5);
    EXPECT_TRUE(view.Readout()->text().split(QLatin1Char('\n'))[0].endsWith(
        QStringLiteral("s   Event: Mark 1 at 10:00:01.500: valve")))
        << view.Readout()->text().toStdString();
    // 1.5 s from both events, too far for either to be named.
    PointAtChart(3.0);
    EXPECT_FALSE(view.Readout()->text().contains(QStringLiteral("Event")));

    envelope.Reset(200);
    view.RedrawTick();
    EXPECT_TRUE(view.EventLines().empty());
    EXPECT_TRUE(view.SegmentSpans().empty());
}

// In time of day the axis and the readout show the run's wall clock from its start; since Start,
// or before a start is known, seconds.
TEST_F(LiveViewTest, theTimeAxisShowsTheRunsClockTimeOrSecondsSinceStart) {
    // Set before the view draws a time. An offset with a half hour shows that minutes are carried
    // too: 07:55 UTC is 13:25 here.
    const TimeZone india("Asia/Kolkata");
    Show(200, 1'500);
    QCPAxis& axis = *view.Plot()->xAxis;
    // Time of day is chosen from the beginning, but without a known start there is no clock time
    // to show, so the axis falls back to seconds.
    EXPECT_EQ(view.TimeBox()->currentIndex(), 0);
    EXPECT_EQ(axis.label(), "Seconds since Start") << "no start yet";
    // 07:55:00 UTC.
    envelope.SetStartUnixNs(1'799'049'300'000'000'000);
    view.RedrawTick();
    EXPECT_EQ(axis.label(), "Time of day (UTC+05:30)");
    QVector<double> ticks;
    QVector<QString> labels;
    // Asks the ticker for the labels directly, with the C locale, so the check does not depend on
    // the machine's language. Ticks 2.5 s apart are why the labels carry a tenth of a second.
    axis.ticker()->generate(axis.range(), QLocale::c(), 'g', 6, ticks, nullptr, &labels);
    EXPECT_EQ(labels, (QVector<QString>{"13:25:00.0", "13:25:02.5", "13:25:05.0", "13:25:07.5",
                                        "13:25:10.0"}));
    // 2.5 s after the start at 13:25:00, which the readout gives to the millisecond.
    PointAtChart(2.5);
    EXPECT_TRUE(view.Readout()->text().startsWith("13:25:02.500"))
        << view.Readout()->text().toStdString();

    view.TimeBox()->setCurrentIndex(1);
    view.RedrawTick();
    EXPECT_EQ(axis.label(), "Seconds since Start");
    PointAtChart(2.5);
    EXPECT_TRUE(view.Readout()->text().startsWith(QStringLiteral("2.500\u00A0s")))
        << view.Readout()->text().toStdString();
}

TEST_F(LiveViewTest, aSpanChosenWhilePausedRedrawsTheFrozenScans) {
    Show(200, 1'500);
    view.PauseButton()->click();
    Fold(1'000);
    view.SpanBox()->setCurrentIndex(0);
    // Taken after the span is chosen, so the one redraw counted below is the tick's: a paused view
    // still draws when its span has changed.
    const std::uint64_t redraws = view.Redraws();
    view.RedrawTick();
    EXPECT_EQ(view.Redraws(), redraws + 1);
    const QCustomPlot& plot = *view.Plot();
    // 1,500 scans at 200 Hz end at 7.5 s; the 1,000 since the pause are not drawn.
    EXPECT_DOUBLE_EQ(plot.xAxis->range().upper, 7.5);
    EXPECT_DOUBLE_EQ(plot.xAxis->range().lower, 6.5);
    EXPECT_LT(plot.graph(0)->data()->at(plot.graph(0)->data()->size() - 1)->key, 7.5);
    // The last second of the frozen scans is 1300 to 1499, 200 points, the newest at 7.495 s.
    EXPECT_EQ(plot.graph(0)->data()->size(), 200);

    view.PauseButton()->click();
    view.RedrawTick();
    // 1500 + 1000 scans at 200 a second: the resumed view jumps to the scans folded during the
    // pause.
    EXPECT_DOUBLE_EQ(plot.xAxis->range().upper, 12.5);
}

// Magic bytes of each format.
std::string FormatOf(const std::string& path) {
    // substr accepts a file shorter than four bytes and gives what there is, so an empty file ends
    // as "none" instead of failing.
    const std::string head = FileContents(path).substr(0, 4);
    if (head == "\x89PNG")
        return "PNG";
    if (head.substr(0, 3) == "\xFF\xD8\xFF")
        return "JPEG";
    if (head == "%PDF")
        return "PDF";
    return head.empty() ? "none" : "other";
}

TEST_F(LiveViewTest, savePictureWritesTheFormatItsSuffixNames) {
    Show(200, 1'500);
    TempDir dir;
    struct Case {
        std::string Name;
        std::string Written;
        std::string Format;
    };
    // A name without a suffix gets .png; a suffix is recognised in capitals as well, and the name
    // is then kept as it was written.
    const Case cases[] = {
        {"plain", "plain.png", "PNG"},  {"pic.png", "pic.png", "PNG"},
        {"pic.jpg", "pic.jpg", "JPEG"}, {"PIC.JPEG", "PIC.JPEG", "JPEG"},
        {"pic.pdf", "pic.pdf", "PDF"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(view.SavePicture(QString::fromStdString(dir.File(c.Name)))) << c.Name;
        EXPECT_EQ(FormatOf(dir.File(c.Written)), c.Format) << c.Name;
        EXPECT_EQ(view.PictureStatus()->text().toStdString(),
                  "Saved the picture as \"" + dir.File(c.Written) + "\".");
    }
    // The picture has the chart's own size in pixels.
    EXPECT_EQ(QImage(QString::fromStdString(dir.File("pic.png"))).size(), view.Plot()->size());

    EXPECT_FALSE(view.SavePicture(QString::fromStdString(dir.File("pic.bmp"))));
    // A suffix that is not known is refused before anything is written, so no content is found
    // under that name.
    EXPECT_EQ(FormatOf(dir.File("pic.bmp")), "none");
    EXPECT_EQ(view.PictureStatus()->text().toStdString(),
              "Pictures are saved as .png, .jpg, .jpeg or .pdf, not \"" + dir.File("pic.bmp") +
                  "\".");

    // The directory does not exist, so the write fails and the status gives the system's reason.
    const std::string lost = dir.File("missing/pic.png");
    EXPECT_FALSE(view.SavePicture(QString::fromStdString(lost)));
    EXPECT_EQ(view.PictureStatus()->text().toStdString(),
              "Could not write \"" + lost + "\": No such file or directory.");
    // A success after two failures: the status must replace the old message and name the file with
    // the suffix that was added.
    ASSERT_TRUE(view.SavePicture(QString::fromStdString(dir.File("again"))));
    EXPECT_EQ(view.PictureStatus()->text().toStdString(),
              "Saved the picture as \"" + dir.File("again.png") + "\".");
}

TEST_F(LiveViewTest, aFullDiskIsReported) {
    // /dev/full is a Linux device on which writes fail for lack of space; systems without it skip
    // the test.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full to stand for a full disk";
    Show(200, 1'500);
    TempDir dir;
    // PNG takes the same path as JPEG; it is left out because Qt's PNG writer leaks a row of the
    // image when a write fails, which the leak checker would report.
    for (const std::string name : {"full.jpg", "full.pdf"}) {
        // The link gives the device a name with a suffix, from which the view picks the format.
        std::filesystem::create_symlink("/dev/full", dir.File(name));
        EXPECT_FALSE(view.SavePicture(QString::fromStdString(dir.File(name)))) << name;
        EXPECT_EQ(view.PictureStatus()->text().toStdString(),
                  "Could not write \"" + dir.File(name) + "\": No space left on device.");
    }
}

TEST_F(LiveViewTest, thePictureIsTheChartAsItStoodWhenSavePictureWasPressed) {
    Show(200, 1'500);
    // Both pictures are brought to one pixel format, since QImage's comparison looks at the format
    // as well as at the pixels. PNG loses nothing, so they can be compared exactly.
    const QImage atPress = view.Plot()->toPixmap().toImage().convertToFormat(QImage::Format_RGB32);
    const std::uint64_t redraws = view.Redraws();
    view.TakePicture();
    Fold(500);
    // Between TakePicture and SavePicture the tick draws nothing although 500 scans have come;
    // otherwise the file would show a later chart than the one the user saw.
    view.RedrawTick();
    EXPECT_EQ(view.Redraws(), redraws);

    TempDir dir;
    ASSERT_TRUE(view.SavePicture(QString::fromStdString(dir.File("pic.png"))));
    EXPECT_EQ(
        QImage(QString::fromStdString(dir.File("pic.png"))).convertToFormat(QImage::Format_RGB32),
        atPress);
    // Once the picture is saved the hold is over, and the next tick draws again.
    view.RedrawTick();
    EXPECT_EQ(view.Redraws(), redraws + 1);
}

// A setup with the cases that differ: a scale by two points, one by gain and offset, a channel
// switched off and one with just a name. Channels not listed keep their defaults.
const char* const PlantChannels = R"(
[channel.0]
name = "Inlet pressure"
unit = "bar"
points = [[1, 0], [5, 10]]
decimals = 2
[channel.1]
name = "Load"
unit = "kN"
gain = 200
offset = -3
[channel.2]
enabled = false
[channel.5]
name = "Supply"
)";

ChannelSetup PlantSetup() {
    const SetupReading reading = ParseSetup(PlantChannels, "plant.toml");
    // ASSERT cannot be used in a function that returns a value, so a failed reading is noted here
    // and the test goes on with a default setup.
    EXPECT_TRUE(reading.Setup) << reading.Error;
    return reading.Setup.value_or(ChannelSetup{});
}

TEST_F(LiveViewTest, namesAndUnitsInTheLegendTheValuesAndTheReadoutAndChannelsOffNotDrawn) {
    view.SetChannels(PlantSetup());
    Show(50, 150);
    QCustomPlot& plot = *view.Plot();
    EXPECT_EQ(plot.graph(0)->name(), "Inlet pressure [bar]");
    EXPECT_EQ(plot.graph(1)->name(), "Load [kN]");
    // A channel without a setup shows its bare name; once it has a name of its own the unit is
    // added, even plain volts.
    EXPECT_EQ(plot.graph(3)->name(), "V3");
    EXPECT_EQ(plot.graph(5)->name(), "Supply [V]");
    EXPECT_FALSE(plot.graph(2)->visible());
    // A channel switched off has no legend entry at all, unlike one hidden by a click, whose entry
    // stays so that it can be shown again.
    EXPECT_EQ(plot.legend->itemWithPlottable(plot.graph(2)), nullptr);
    EXPECT_EQ(plot.legend->itemCount(), ChannelCount - 1);

    // The points are quantities: 1-5 V for 0-10 bar.
    const auto code = [](std::uint64_t k, std::size_t n) {
        return static_cast<std::uint16_t>(((k * 2654435761u) >> 7) + 4099 * n);
    };
    // The points (1 V, 0 bar) and (5 V, 10 bar) make a line of 10 / 4 = 2.5 bar per volt with an
    // offset of -2.5; 3 V would be 5 bar.
    EXPECT_DOUBLE_EQ(plot.graph(0)->data()->at(149)->value, SampleVolts(code(149, 0)) * 2.5 - 2.5);
    EXPECT_DOUBLE_EQ(plot.graph(1)->data()->at(149)->value, SampleVolts(code(149, 1)) * 200 - 3);

    view.ValuesTick();
    EXPECT_EQ(view.ValueLabel(0)->text(), "Inlet pressure " +
                                              QString::fromStdString(FormatFixed(
                                                  SampleVolts(code(149, 0)) * 2.5 - 2.5, 2, ".")) +
                                              " bar");
    EXPECT_EQ(view.ValueLabel(3)->text(),
              "V3 " + QString::fromStdString(FormatVolts(SampleVolts(code(149, 3)), ".")) + " V");
    EXPECT_TRUE(view.ValueLabel(2)->isHidden());

    PointAtChart();
    const QString readout = view.Readout()->text();
    // The name may hold plain spaces, as in "Inlet pressure"; the no-break spaces mark where it
    // ends. The digits after the point are captured to count the decimals, then the unit.
    const QRegularExpression entry(QStringLiteral("^(.+)\u00A0-?\\d+\\.(\\d+)\u00A0(\\S+)$"));
    std::map<QString, std::pair<int, QString>> seen;
    // The first line is the time and is left out.
    for (const QString& line : readout.split(QLatin1Char('\n')).mid(1))
        for (const QString& e : line.split(QStringLiteral("   "))) {
            const QRegularExpressionMatch m = entry.match(e);
            ASSERT_TRUE(m.hasMatch()) << e.toStdString();
            seen[m.captured(1)] = {static_cast<int>(m.captured(2).size()), m.captured(3)};
        }
    // Sixteen channels less V2, which is switched off.
    EXPECT_EQ(seen.size(), 15u);
    EXPECT_EQ(seen.count("V2"), 0u);
    EXPECT_EQ(seen["Inlet pressure"], std::pair(2, QStringLiteral("bar")));
    EXPECT_EQ(seen["Load"], std::pair(3, QStringLiteral("kN")));
    EXPECT_EQ(seen["V7"], std::pair(3, QStringLiteral("V")));
}

// Two devices: each device's channels under its heading in the legend, the second's named by its
// own setup and drawn where its clock puts its scans on the first device's time; with the second
// device gone the chart is that of one device again.
TEST_F(LiveViewTest, everyDeviceIsDrawnUnderItsHeadingAtItsScansCommonTime) {
    TEnvelope second(200);
    for (std::uint64_t k = 0; k < 100; ++k) {
        TEnvelope::Scan words{};
        // Only channel 0 gets a code, rising by one with each scan, so its values tell which scan
        // a point came from.
        words[1] = static_cast<std::uint16_t>(1000 + k);
        second.Fold(words);
    }
    const SetupReading reading =
        ParseSetup("[device.2.channel.0]\nname = \"Flow\"\nunit = \"l/min\"\ngain = 2\n"
                   "[device.2.channel.3]\nenabled = false\n",
                   "rig.toml");
    ASSERT_TRUE(reading.Setup) << reading.Error;
    // The second device comes with its number, its envelope, its part of the setup and a function
    // from its scan to seconds on the first device's time. Scan 0 stands at 0.25 s and scan 99 at
    // 0.25 + 0.495 = 0.745 s.
    view.SetDevices(0, {{2, &second, DeviceSetup(*reading.Setup, 2),
                         [](std::uint64_t scan) { return 0.25 + scan / 200.0; }}});
    // 150 scans at 200 a second end at 0.75 s, so both devices' scans fit into the span of 1 s and
    // each is drawn.
    view.SpanBox()->setCurrentIndex(0);
    Show(200, 150);
    QCustomPlot& plot = *view.Plot();

    // Headings, then the channels: 16 of the first device, 15 of the second, a column each.
    ASSERT_EQ(plot.legend->columnCount(), 2);
    int entries = 0;
    // The count takes in the empty cells of the legend's grid. Columns of 17 and 16 entries make
    // 17 rows of 2, 34 cells with one of them empty.
    for (int k = 0; k < plot.legend->itemCount(); ++k)
        entries += plot.legend->item(k) != nullptr;
    ASSERT_EQ(entries, 2 + 16 + 15);
    // Headings are entries with a plottable too, so one lookup by name serves for them and for the
    // channels. Entries run down the first column, 0 to 16, then down the second from 17.
    const auto entry = [&](int k) {
        return static_cast<QCPPlottableLegendItem*>(plot.legend->item(k))->plottable()->name();
    };
    EXPECT_EQ(entry(0), "Device 0");
    EXPECT_EQ(entry(1), "D0.V0");
    EXPECT_EQ(entry(16), "D0.V15");
    EXPECT_EQ(entry(17), "Device 2");
    EXPECT_EQ(entry(18), "Flow [l/min]");
    EXPECT_EQ(entry(20), "D2.V2");
    // Channel 3 is switched off, so V4 follows V2 directly.
    EXPECT_EQ(entry(21), "D2.V4");

    QCPGraph& flow = *view.DeviceGraph(1, 0);
    EXPECT_EQ(flow.name(), "Flow [l/min]");
    ASSERT_EQ(flow.data()->size(), 100);
    for (int k : {0, 99}) {
        EXPECT_DOUBLE_EQ(flow.data()->at(k)->key, 0.25 + k / 200.0) << k;
        EXPECT_DOUBLE_EQ(flow.data()->at(k)->value, SampleVolts(1000 + k) * 2) << k;
    }
    EXPECT_FALSE(view.DeviceGraph(1, 3)->visible());
    // The first device's scans stay at scan ÷ rate.
    EXPECT_DOUBLE_EQ(plot.graph(0)->data()->at(149)->key, 149 / 200.0);
    // Axes go by unit and not by device: l/min needs one of its own, while the second device's
    // volts share the first one's axis.
    EXPECT_NE(flow.valueAxis(), plot.graph(0)->valueAxis());
    EXPECT_EQ(view.DeviceGraph(1, 1)->valueAxis(), plot.graph(0)->valueAxis());

    // The view was handed a pointer to `second`, which ends with this test body, before the
    // fixture's view does, so the devices are taken away again here.
    view.SetDevices(-1, {});
    EXPECT_EQ(plot.graphCount(), ChannelCount);
    EXPECT_EQ(plot.legend->itemCount(), ChannelCount);
    EXPECT_EQ(entry(0), "V0");
}

// The legend is made anew with the channels: an alarm's mark stays, the calculated ones come last.
TEST_F(LiveViewTest, channelsDescribedAgainKeepTheAlarmsMarkAndListCalculatedChannelsLast) {
    Show(200, 500);
    // Set before the channels are described anew, so the mark has to be carried over to a legend
    // entry that did not exist yet.
    view.SetAlarmed(1, true);
    ChannelSetup setup = PlantSetup();
    setup.Calculated = {{"load rate", "kN/s", "derivative(Load)", {}, 0}};
    view.SetChannels(setup);
    QCustomPlot& plot = *view.Plot();
    const QCPPlottableLegendItem* alarmed = plot.legend->itemWithPlottable(plot.graph(1));
    ASSERT_NE(alarmed, nullptr);
    EXPECT_TRUE(alarmed->font().bold());
    EXPECT_EQ(alarmed->textColor(), QColor(Qt::red));
    EXPECT_EQ(plot.legend->item(plot.legend->itemCount() - 1),
              plot.legend->itemWithPlottable(view.CalcGraph(0)));
    EXPECT_EQ(view.CalcGraph(0)->name(), "load rate [kN/s]");
}

TEST_F(LiveViewTest, oneValueAxisForEachUnitAmongTheVisibleChannels) {
    const auto labels = [&] {
        // The axes' labels in the order the view gives them, read afresh at each call.
        QStringList shown;
        for (const QCPAxis* axis : view.UnitAxes())
            shown << axis->label();
        return shown;
    };
    Show(200, 1'500);
    EXPECT_EQ(labels(), QStringList{"Volts"});
    EXPECT_EQ(view.UnitAxes().front(), view.Plot()->yAxis);

    view.SetChannels(PlantSetup());
    view.RedrawTick();
    QCustomPlot& plot = *view.Plot();
    // Units come in the order of their first visible channel: channel 0 has bar, channel 1 kN, and
    // channel 3 is the first in volts.
    ASSERT_EQ(labels(), (QStringList{"bar", "kN", "Volts"}));
    // A copy of the pointers, so that an axis can still be looked at after it has left the view's
    // list.
    const std::vector<QCPAxis*> axes = view.UnitAxes();
    for (const QCPAxis* axis : axes)
        EXPECT_TRUE(axis->visible());
    EXPECT_EQ(plot.graph(0)->valueAxis(), axes[0]);
    EXPECT_EQ(plot.graph(1)->valueAxis(), axes[1]);
    EXPECT_EQ(plot.graph(3)->valueAxis(), axes[2]);
    EXPECT_EQ(plot.graph(5)->valueAxis(), axes[2]);
    EXPECT_EQ(axes[0]->axisType(), QCPAxis::atLeft);
    EXPECT_EQ(axes[1]->axisType(), QCPAxis::atRight);
    // Each axis in the colour of its unit's first curve, its text in a shade that reads.
    const auto expectColour = [](const QCPAxis& axis, int channel) {
        SCOPED_TRACE(axis.label().toStdString());
        EXPECT_EQ(axis.basePen().color(), ChannelColour(channel));
        EXPECT_EQ(axis.tickPen().color(), ChannelColour(channel));
        const QColor text = TextColourOn(ChannelColour(channel), Qt::white);
        EXPECT_EQ(axis.labelColor(), text);
        EXPECT_EQ(axis.tickLabelColor(), text);
    };
    expectColour(*axes[0], 0);
    expectColour(*axes[1], 1);
    expectColour(*axes[2], 3);

    // Autoscaled, each axis holds its own channels' points and not much more.
    for (int n : {0, 1, 3}) {
        const QCPRange range = plot.graph(n)->valueAxis()->range();
        ASSERT_FALSE(plot.graph(n)->data()->isEmpty()) << n;
        for (const QCPGraphData& point : *plot.graph(n)->data())
            EXPECT_TRUE(range.contains(point.value)) << n;
    }
    // The full ±5 V at 200 kN per volt are 2000 kN, with a fifth allowed for the margin. The lower
    // bound rules out a range left on the scale of volts or bar.
    EXPECT_LT(axes[1]->range().size(), 2000 * 1.2);
    EXPECT_GT(axes[1]->range().size(), 100);

    // Ranged, each spans what -5 V to +5 V mean in its unit.
    view.RangeBox()->setCurrentIndex(1);
    view.RedrawTick();
    // -5 × 2.5 - 2.5 = -15 and 5 × 2.5 - 2.5 = 10. For kN it is ±5 × 200 - 3, so the ranges are
    // not centred on 0.
    EXPECT_EQ(axes[0]->range(), QCPRange(-15, 10));
    EXPECT_EQ(axes[1]->range(), QCPRange(-1003, 997));
    EXPECT_EQ(axes[2]->range(), QCPRange(-5, 5));

    // A unit whose channels are all hidden loses its axis.
    const QPointF at = plot.legend->itemWithPlottable(plot.graph(1))->rect().center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, plot.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&plot, &event);
    }
    view.RedrawTick();
    EXPECT_EQ(labels(), (QStringList{"bar", "Volts"}));
    // Axes are reused by position: volts move to the axis that kN had, and the third is hidden.
    // The curves and the colour have to move with them, as the next checks show.
    EXPECT_FALSE(axes[2]->visible());
    EXPECT_EQ(plot.graph(3)->valueAxis(), axes[1]);
    expectColour(*axes[1], 3);
}

} // namespace
