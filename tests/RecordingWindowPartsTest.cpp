// The recording window's parts, each alone on a bare chart and the run shown, without the window.
#include "ChartCursors.h"
#include "ChartSelection.h"
#include "RecordingFixture.h"
#include "SelectionTable.h"
#include "ShownRun.h"

#include <qcustomplot.h>

#include <QLabel>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace rt = recording_test;

class RecordingWindowPartsTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string path = dir.File("ramp.h5");
        TRecordingWriter writer(path, "ramp.h5");
        writer.BeginRun(rt::Description());
        writer.AppendScans(rt::RampScans(0, 5000));
        writer.Close();
        run = std::make_unique<TShownRun>(path, separator,
                                          [this](const std::string& why) { lost.push_back(why); });
        run->Take(std::make_unique<TRecordingReader>(path, "ramp.h5"));
        run->Choose(0);
        run->TakeChannels();
        SetUpChannelChart(plot, [] {});
        plot.resize(1000, 400);
        plot.xAxis->setRange(0, 5);
        plot.replot();
    }

    TempDir dir;
    std::string separator = ",";
    std::vector<std::string> lost;
    std::unique_ptr<TShownRun> run;
    QCustomPlot plot;
    QWidget parent;
};

// Times as the axis tells them, with the regional separator; a read past the run lets go of
// the file and says why.
TEST_F(RecordingWindowPartsTest, theRunShownTellsTimesAndLetsGoWhenAReadFails) {
    const struct {
        bool TimeOfDay;
        std::uint64_t Scan;
        const char* Text;
    } times[] = {
        {false, 1250, "1,250000 s"}, {false, 0, "0,000000 s"}, {true, 0, "07:55:03,020001"}};
    for (const auto& [timeOfDay, scan, text] : times) {
        run->SetTimeOfDay(timeOfDay);
        EXPECT_EQ(run->TimeText(scan), text) << text;
    }
    std::array<std::uint16_t, RecordingLayout::Channels> codes{};
    ASSERT_TRUE(run->ReadCodes(4999, codes));
    EXPECT_EQ(codes[3], rt::RampCode(4999, 3));
    EXPECT_TRUE(lost.empty());
    EXPECT_FALSE(run->ReadCodes(5000, codes));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_FALSE(run->Holding());
    EXPECT_FALSE(run->Info());
}

// The cursors on a chart of their own: kept within the run, Between both included, and a click
// moves the nearer once both are placed.
TEST_F(RecordingWindowPartsTest, cursorsStandOnTheirScansAlone) {
    TChartCursors cursors(*run, plot, &parent);
    EXPECT_FALSE(cursors.Between());
    cursors.Set(0, 9999);
    EXPECT_EQ(cursors.At(0), 4999u) << "kept within the run";
    cursors.Set(1, 1000);
    EXPECT_EQ(cursors.Between(), (std::pair<std::uint64_t, std::uint64_t>(1000, 5000)));
    EXPECT_EQ(cursors.Info()->text(),
              "Cursor 1: scan 4999 at 07:55:08,019001 · Cursor 2: scan 1000 "
              "at 07:55:04,020001 · Δt -3,999000 s · 1/Δt 0,2501 Hz");
    EXPECT_EQ(cursors.Table()->rowCount(), static_cast<int>(RecordingLayout::Channels));
    cursors.Place(plot.xAxis->coordToPixel(1.5));
    EXPECT_EQ(cursors.At(1), 1500u);
    EXPECT_EQ(cursors.At(0), 4999u);
    cursors.Clear();
    EXPECT_FALSE(cursors.At(0) || cursors.At(1));
}

// A selection on a chart of its own: kept within the run, an empty one cleared, each told.
TEST_F(RecordingWindowPartsTest, aSelectionKeepsWithinTheRunAndTellsEachChange) {
    TChartSelection selection(*run, plot, &parent);
    std::vector<bool> told;
    selection.SetChangedHandler([&](bool selected) { told.push_back(selected); });
    const struct {
        std::uint64_t First, End;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> Selected;
    } cases[] = {{10, 20, std::pair<std::uint64_t, std::uint64_t>(10, 20)},
                 {4000, 9000, std::pair<std::uint64_t, std::uint64_t>(4000, 5000)},
                 {7000, 8000, std::nullopt},
                 {30, 30, std::nullopt}};
    for (const auto& c : cases) {
        selection.Select(c.First, c.End);
        EXPECT_EQ(selection.Selection(), c.Selected) << c.First;
        EXPECT_EQ(told.back(), c.Selected.has_value()) << c.First;
    }
    EXPECT_EQ(told.size(), 4u);
    selection.Select(4000, 9000);
    EXPECT_EQ(selection.Table()->item(0, 6)->text(), "1000");
}

} // namespace
