#include "LiveView.h"
#include "Envelope.h"
#include "RunFixture.h"

#include <qcustomplot.h>

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <map>

namespace {

using LiveRunTest = RunTest;

TEST_F(LiveRunTest, viewOnTheCommandLineCtrlLAndThePanelMenuOpenTheLiveWindow) {
    EXPECT_EQ(form->LiveView(), nullptr);
    EXPECT_EQ(form->LiveViewAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
    EXPECT_EQ(form->LiveViewAction->text(), "Live View…");
    EXPECT_EQ(form->Panel1->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_TRUE(form->Panel1->actions().contains(form->LiveViewAction));
    form->LiveViewAction->trigger();
    ASSERT_NE(form->LiveView(), nullptr);
    EXPECT_TRUE(form->LiveView()->isVisible());

    TApplication::Instance()->SetParameters({"view"});
    NewForm();
    TApplication::Instance()->SetParameters({});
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
    ASSERT_TRUE(RunLoopUntil([] { return Logging->Envelope.ScanCount() == 96; }));
    view.RedrawTick();
    view.ValuesTick();
    const std::uint64_t redraws = view.Redraws();
    const QString value = view.ValueLabel(0)->text();
    EXPECT_EQ(value,
              "V0 " + QString::fromStdString(FormatVolts(SampleVolts(95 * kCodeStep), ".")) + " V");

    view.PauseButton()->click();
    fake_kelvor::Deliver({Scans(96, 96)});
    ASSERT_TRUE(RunLoopUntil([] { return Logging->Envelope.ScanCount() == 192; }));
    view.RedrawTick();
    view.ValuesTick();
    EXPECT_EQ(view.Redraws(), redraws);
    EXPECT_EQ(view.ValueLabel(0)->text(), value);

    view.PauseButton()->click();
    view.RedrawTick();
    EXPECT_EQ(view.Redraws(), redraws + 1);
    Stop();
    EXPECT_EQ(Rows().size(), 192u);
}

// A view of its own envelope, shown offscreen at a fixed size.
class LiveViewTest : public testing::Test {
protected:
    void Show(std::int32_t rate, std::uint64_t scans) {
        envelope.Reset(rate);
        for (std::uint64_t k = 0; k < scans; ++k) {
            TEnvelope::Scan words{};
            for (std::size_t n = 0; n < ChannelCount; ++n)
                words[2 * n + 1] = static_cast<std::uint16_t>(((k * 2654435761u) >> 7) + 4099 * n);
            envelope.Fold(words);
        }
        view.resize(900, 600);
        view.show();
        TApplication::Instance()->ProcessMessages();
        view.RedrawTick();
    }

    TEnvelope envelope;
    VoltsText volts{"."};
    TLiveView view{envelope, volts};
};

TEST_F(LiveViewTest, manyScansDrawAtMostTwoPointsPerPixelColumn) {
    Show(20'000, 250'000);
    QCustomPlot& plot = *view.Plot();
    for (int n = 0; n < ChannelCount; ++n) {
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
    ASSERT_GT(view.Plot()->axisRect()->width(), 500);
    const auto& data = *view.Plot()->graph(5)->data();
    ASSERT_EQ(data.size(), 150);
    EXPECT_DOUBLE_EQ(data.at(149)->key, 149 / 50.0);
    EXPECT_DOUBLE_EQ(data.at(149)->value, SampleVolts(static_cast<std::uint16_t>(
                                              ((149 * 2654435761u) >> 7) + 4099 * 5)));
}

TEST_F(LiveViewTest, clickingALegendEntryHidesAndShowsItsChannel) {
    Show(200, 500);
    QCustomPlot& plot = *view.Plot();
    QCPGraph* graph = plot.graph(3);
    const auto click = [&] {
        const QPointF at = plot.legend->itemWithPlottable(graph)->rect().center();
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

TEST_F(LiveViewTest, theChartShowsTheCurvesAndSavesAsPicture) {
    Show(200, 1'500);
    const QImage shown = view.grab().toImage();
    int channelPixels = 0;
    const QRgb colour = view.Plot()->graph(0)->pen().color().rgb();
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            channelPixels += (shown.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    EXPECT_GT(channelPixels, 200);

    TempDir dir;
    const QString file = QString::fromStdString(dir.File("live.png"));
    ASSERT_TRUE(view.SavePicture(file));
    const QImage saved(file);
    EXPECT_EQ(saved.size(), view.Plot()->size());
}

} // namespace
