// The recording window on a run of four made-up devices on drifting clocks that started apart,
// with a pulse at one host instant: the run listed once with its devices, every device drawn on
// one time axis, and the readout's values of each device.
#include "DeviceRuns.h"
#include "RecordingWindow.h"
#include "TempDir.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QComboBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr std::int32_t Rate = 1000;
constexpr double PulseSeconds = 50;
// Device indices by their place in the run: device 2 is the first, whose scans are the axis.
constexpr std::array<int, 4> Indices{2, 0, 5, 7};

TReaderMaker InProcessReaders() {
    return {.Make =
                [](const std::string& path, const std::string& fileName) {
                    return std::make_unique<TRecordingReader>(path, fileName,
                                                              TReaderPlace::InProcess);
                },
            .OffThread = false};
}

class DeviceWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        TDeviceRuns runs({{2, -80, 0}, {0, 0, 0.007}, {5, 50, 0.020}, {7, 100, 0.013}}, Rate);
        ASSERT_TRUE(runs.Open(dir_->File("four.h5")));
        runs.RunUntil(60, {PulseSeconds}, 10, 100);
        ASSERT_TRUE(runs.Close());
    }
    static void TearDownTestSuite() { delete dir_; }

    void SetUp() override {
        window_ =
            std::make_unique<TRecordingWindow>(dir_->File("four.h5"), volts_, InProcessReaders());
        window_->show();
        for (int n = 0; n < 1000 && window_->Opening(); ++n)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(window_->Holding());
        QApplication::processEvents();
    }

    // The graph of channel `channel` of the device at `place` among the run's.
    int Graph(std::size_t place, int channel) const {
        return static_cast<int>(place) * ChartChannels + channel;
    }

    // The first key at which the graph is above 4 V, none when it never is.
    std::optional<double> PulseKey(int graph) const {
        const auto data = window_->Plot()->graph(graph)->data();
        for (auto point = data->constBegin(); point != data->constEnd(); ++point)
            if (point->value > 4)
                return point->key;
        return std::nullopt;
    }

    static TempDir* dir_;
    const VoltsText volts_{"."};
    std::unique_ptr<TRecordingWindow> window_;
};

TempDir* DeviceWindowTest::dir_ = nullptr;

// The run comes first with its devices together, then each device alone; it opens together.
TEST_F(DeviceWindowTest, theRunIsListedOnceWithItsDevicesAndOpensTogether) {
    QComboBox& box = *window_->RunBox();
    ASSERT_EQ(box.count(), 5);
    EXPECT_TRUE(box.itemText(0).startsWith(QStringLiteral("run_0001 · ")))
        << box.itemText(0).toStdString();
    EXPECT_TRUE(box.itemText(0).endsWith(QStringLiteral(" · 4 devices")))
        << box.itemText(0).toStdString();
    for (int n = 1; n < 5; ++n)
        EXPECT_TRUE(box.itemText(n).contains(QStringLiteral("/device_")))
            << box.itemText(n).toStdString();
    EXPECT_EQ(box.currentIndex(), 0);
    EXPECT_TRUE(window_->PictureTitle().startsWith(QStringLiteral("four.h5 · run_0001 · ")));
    EXPECT_TRUE(
        window_->RunInfo()->text().endsWith(QStringLiteral(" · 4 devices on device 2's time")))
        << window_->RunInfo()->text().toStdString();

    QCustomPlot& plot = *window_->Plot();
    ASSERT_EQ(plot.graphCount(), 4 * ChartChannels);
    EXPECT_EQ(window_->Overview()->graphCount(), ChartChannels)
        << "the other devices' graphs are no calculated channels of the strip";
    for (std::size_t place = 0; place < Indices.size(); ++place)
        EXPECT_EQ(plot.graph(Graph(place, 5))->name(),
                  QStringLiteral("D%1.V5").arg(Indices[place]));
    // A column of the legend for each device.
    EXPECT_EQ(plot.legend->columnCount(), 4);
    EXPECT_EQ(plot.legend->rowCount(), ChartChannels);

    // A device alone is a run as any other: its sixteen channels, as stored.
    box.setCurrentIndex(3);
    EXPECT_EQ(plot.graphCount(), ChartChannels);
    EXPECT_EQ(plot.graph(5)->name(), QStringLiteral("V5"));
    EXPECT_EQ(plot.legend->columnCount(), 1);
    box.setCurrentIndex(0);
    EXPECT_EQ(plot.graphCount(), 4 * ChartChannels);
}

// The devices' own counts put the pulse up to 20 ms apart; on the chart it is at one instant.
TEST_F(DeviceWindowTest, everyDevicesPulseIsDrawnAtOneInstant) {
    for (const double span : {0.2, 20.0}) {
        window_->ShowSpan(PulseSeconds - span / 2, span);
        // Over the whole run a column spans many scans: the pulse is placed to a column.
        const double column = span / window_->Plot()->axisRect()->width();
        const double within = std::max(column, 0.0) + 2.0 / Rate;
        const std::optional<double> first = PulseKey(Graph(0, 15));
        ASSERT_TRUE(first) << span;
        for (std::size_t place = 1; place < Indices.size(); ++place) {
            const std::optional<double> key = PulseKey(Graph(place, 15));
            ASSERT_TRUE(key) << place;
            EXPECT_NEAR(*key, *first, within) << "device " << Indices[place] << " span " << span;
        }
    }
}

// At the pulse every device reads full scale on channel 15, and channel 0 its own scan count;
// well after it, none does.
TEST_F(DeviceWindowTest, theReadoutShowsEachDevicesValuesAtTheNearestScan) {
    window_->ShowSpan(PulseSeconds - 0.1, 0.2);
    const std::optional<double> first = PulseKey(Graph(0, 15));
    ASSERT_TRUE(first);
    // Volts as the readout tells them on the device's scale.
    const auto volts = [](std::int64_t code) {
        return QString::number(static_cast<double>(code & 0xFFFF) * 10 / 65536 - 5, 'f', 4);
    };
    const QString full = volts(65535);
    const QString low = volts(0);
    const QChar glue(0x00A0);
    window_->ShowReadoutAt(*first + 0.005);
    QString text = window_->ReadoutText();
    for (const int index : Indices)
        EXPECT_TRUE(text.contains(QStringLiteral("D%1.V15").arg(index) + glue + full + glue + "V"))
            << index << "\n"
            << text.toStdString();
    // Channel 0 counts each device's own scans: the first device's is the scan shown; device
    // 5's, which started 20 ms later on a clock 130 ppm faster, is where its clock puts that
    // instant, give or take the scan the fit may be off.
    const auto scan = std::llround((*first + 0.005) * Rate);
    EXPECT_TRUE(text.contains(QStringLiteral("D2.V0") + glue + volts(scan) + glue + "V"));
    const double host = static_cast<double>(scan) / Rate * (1 - 80e-6);
    const auto own = std::llround((host - 0.020) * Rate / (1 + 50e-6));
    bool found = false;
    for (const std::int64_t near : {own - 1, own, own + 1})
        found = found || text.contains(QStringLiteral("D5.V0") + glue + volts(near) + glue + "V");
    EXPECT_TRUE(found) << own << "\n" << text.toStdString();
    window_->ShowReadoutAt(*first + 0.05);
    text = window_->ReadoutText();
    for (const int index : Indices)
        EXPECT_TRUE(text.contains(QStringLiteral("D%1.V15").arg(index) + glue + low + glue + "V"))
            << index << "\n"
            << text.toStdString();
}

} // namespace
