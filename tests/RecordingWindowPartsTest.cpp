// The recording window's parts, each alone on a bare chart and the run shown, without the window.
#include "ChartCursors.h"
#include "ChartInput.h"
#include "ChartReadout.h"
#include "ChartSelection.h"
#include "Follow.h"
#include "RecordingError.h"
#include "RecordingFixture.h"
#include "RecordingLooks.h"
#include "RecordingPanes.h"
#include "RunChart.h"
#include "RunList.h"
#include "SelectionTable.h"
#include "ShownRun.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScrollBar>
#include <QThread>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace rt = recording_test;

// A fixture shared by the tests below: a recording of one run of 5000 scans at 1000 Hz, held by
// `run`, and a bare plot whose time axis spans those 5 seconds. The expected numbers in the tests
// follow from these: scan n stands at n / 1000 s and 4999 is the last scan.
class RecordingWindowPartsTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string path = dir.File("ramp.h5");
        // The writer is closed before the reader opens the path, so the reader finds a finished
        // file.
        TRecordingWriter writer(path, "ramp.h5");
        writer.BeginRun(rt::Description());
        writer.AppendScans(rt::RampScans(0, 5000));
        writer.Close();
        run = std::make_unique<TShownRun>(path, separator,
                                          [this](const std::string& why) { lost.push_back(why); });
        // Take comes first, as Choose picks a run by its index from the reader handed over here,
        // and TakeChannels then works on the run chosen.
        run->Take(std::make_unique<TRecordingReader>(path, "ramp.h5"));
        run->Choose(0);
        run->TakeChannels();
        SetUpChannelChart(plot, [] {});
        plot.resize(1000, 400);
        plot.xAxis->setRange(0, 5);
        // QCustomPlot lays out its axis rectangle when it replots. Without this, the pixel
        // positions that the cursor test gets from coordToPixel would not match the size and range
        // set above.
        plot.replot();
    }

    // Members are destroyed in reverse order, so the directory outlives `run` and the reader that
    // holds a file in it.
    TempDir dir;
    std::string separator = ",";
    // The reasons the run shown gave for letting go of its file, one entry for each time. It is
    // declared before `run`, whose handler appends to it.
    std::vector<std::string> lost;
    std::unique_ptr<TShownRun> run;
    QCustomPlot plot;
    QWidget parent;
};

// Times as the axis tells them, with the regional separator; a read past the run lets go of
// the file and says why.
TEST_F(RecordingWindowPartsTest, theRunShownTellsTimesAndLetsGoWhenAReadFails) {
    // At 1000 Hz scan 1250 is 1.25 s into the run, written with six decimals and the fixture's
    // comma. As a time of day, scan 0 is the run's start, 07:55:03.020001.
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
    // The last scan the run has. This read has to come before the failing one, after which the
    // file is no longer held. Channel 3 of scan 4999 is 4999 · 7 + 3 · 4099 = 47290, which fits in
    // 16 bits without wrapping.
    ASSERT_TRUE(run->ReadCodes(4999, codes));
    EXPECT_EQ(codes[3], rt::RampCode(4999, 3));
    EXPECT_TRUE(lost.empty());
    // One past the last scan. The failure is reported through the return value and once through
    // the handler, and with the file gone there is no run to tell about, so Info is empty too.
    EXPECT_FALSE(run->ReadCodes(5000, codes));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_FALSE(run->Holding());
    EXPECT_FALSE(run->Info());
}

// The cursors on a chart of their own: kept within the run, Between both included, and a click
// moves the nearer once both are placed.
// A long span's calculated values in blocks of their extremes, worked out a budget at a time:
// the blocks not yet reached are none, and the calls that follow reach them all.
TEST_F(RecordingWindowPartsTest, aLongSpansCalculatedBlocksAreWorkedOutABudgetAtATime) {
    const std::string path = dir.File("calc.h5");
    const std::uint64_t scans = 300'000;
    // The value of a scan: NaN for each seventh, otherwise a whole number below 100,003 that jumps
    // about from scan to scan, so that a block's extremes can't be had from its ends. Such numbers
    // are exact as doubles, which lets the checks below compare with ASSERT_EQ.
    const auto value = [](std::uint64_t scan) {
        return scan % 7 == 0 ? NAN : static_cast<double>((scan * 2654435761u) % 100'003);
    };
    {
        TRecordingWriter writer(path, "calc.h5");
        TRunDescription description = rt::Description();
        // One calculated channel, so AppendCalculated below takes one value for each scan.
        description.Calculated = {{"hashed", "", "V0", 0}};
        writer.BeginRun(description);
        writer.AppendScans(rt::RampScans(0, scans));
        std::vector<double> values;
        for (std::uint64_t scan = 0; scan < scans; ++scan)
            values.push_back(value(scan));
        writer.AppendCalculated(values);
        writer.Close();
    }
    TShownRun shown(path, separator, nullptr);
    shown.Take(std::make_unique<TRecordingReader>(path, "calc.h5"));
    shown.Choose(0);
    const std::uint64_t first = 1000;
    // The end is exclusive: the span from 1000 to 299,995 holds 298,995 scans, the sum that
    // `covered` must reach.
    const std::uint64_t last = scans - 5;
    const std::uint64_t block = TShownRun::CalcBlockScans;
    std::vector<TShownRun::TCalcVisited> visits;
    std::uint64_t covered = 0;
    std::uint64_t none = 0;
    // Each pass visits the same span from its start, so the counts start again at zero. What
    // earlier calls worked out is kept, which is how the passes get further on the same budget.
    do {
        covered = 0;
        none = 0;
        std::uint64_t next = first;
        // The budget is given in scans, here 20 blocks' worth. The callback gets the first scan of
        // a piece, its length, and the least and greatest value in it.
        visits.push_back(shown.VisitCalculated(
            first, last,
            [&](std::uint64_t from, std::uint64_t count, std::size_t, double min, double max) {
                // Each piece must start where the last one ended. Together with the sum checked
                // after the visit, this shows that the span is covered without gaps or overlaps. A
                // failed ASSERT leaves just this callback; the visit goes on.
                ASSERT_EQ(from, next);
                next = from + count;
                covered += count;
                // The extremes worked out the plain way, scan by scan and without the NaN values,
                // to compare with those of the piece.
                double low = INFINITY;
                double high = -INFINITY;
                for (std::uint64_t scan = from; scan < from + count; ++scan)
                    if (!std::isnan(value(scan))) {
                        low = std::min(low, value(scan));
                        high = std::max(high, value(scan));
                    }
                // A single scan is its value, NaN where it has none.
                if (count == 1 && std::isnan(value(from))) {
                    // This case is settled before the comparisons below: NaN > NaN is false, so a
                    // lone NaN would pass for a finished piece and fail against the infinities
                    // left in `low` and `high`.
                    ASSERT_TRUE(std::isnan(min) && std::isnan(max)) << from;
                    return;
                }
                // A least value above the greatest marks a block whose values are not worked out
                // yet. It is still reported, with its full length, so a chart can tell where it is
                // missing.
                if (min > max) {
                    ++none;
                    ASSERT_EQ(count, block) << "only blocks are left for later";
                    return;
                }
                ASSERT_EQ(min, low) << from;
                ASSERT_EQ(max, high) << from;
            },
            20 * block));
        // This holds after partial passes as well, because the blocks not reached yet are counted
        // too. The loop's limit of ten visits keeps the test from running forever if the result
        // never becomes Whole.
        EXPECT_EQ(covered, last - first);
    } while (visits.back() == TShownRun::TCalcVisited::Partial && visits.size() < 10);
    // 72 whole blocks, 20 a call.
    EXPECT_EQ(visits, (std::vector<TShownRun::TCalcVisited>{
                          TShownRun::TCalcVisited::Partial, TShownRun::TCalcVisited::Partial,
                          TShownRun::TCalcVisited::Partial, TShownRun::TCalcVisited::Whole}));
    // `none` was reset at the start of the last pass, so this speaks of that pass alone: no block
    // was left unworked.
    EXPECT_EQ(none, 0u);
    EXPECT_TRUE(lost.empty());
}

TEST_F(RecordingWindowPartsTest, cursorsStandOnTheirScansAlone) {
    TChartCursors cursors(*run, plot, &parent);
    EXPECT_FALSE(cursors.Between());
    cursors.Set(0, 9999);
    EXPECT_EQ(cursors.At(0), 4999u) << "kept within the run";
    cursors.Set(1, 1000);
    // The pair is in order whichever cursor stands first, and its end is exclusive: cursors at
    // 4999 and 1000 give 1000 to 5000, so that both scans are included.
    EXPECT_EQ(cursors.Between(), (std::pair<std::uint64_t, std::uint64_t>(1000, 5000)));
    // Δt is cursor 2 less cursor 1: (1000 − 4999) / 1000 = −3.999 s. The frequency is shown
    // without the sign, 1 / 3.999 rounded to 0.2501 Hz.
    EXPECT_EQ(cursors.Info()->text(),
              "Cursor 1: scan 4999 at 07:55:08,019001 · Cursor 2: scan 1000 "
              "at 07:55:04,020001 · Δt -3,999000 s · 1/Δt 0,2501 Hz");
    EXPECT_EQ(cursors.Table()->rowCount(), static_cast<int>(RecordingLayout::Channels));
    // The click at 1.5 s is scan 1500: 500 scans from cursor 2 and 3499 from cursor 1, so cursor 2
    // moves and cursor 1 stays.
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
    // Called for a selection made and for one cleared, with true or false for whether anything is
    // selected now.
    selection.SetChangedHandler([&](bool selected) { told.push_back(selected); });
    const struct {
        std::uint64_t First, End;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> Selected;
    } cases[] = {{10, 20, std::pair<std::uint64_t, std::uint64_t>(10, 20)},
                 {4000, 9000, std::pair<std::uint64_t, std::uint64_t>(4000, 5000)},
                 {7000, 8000, std::nullopt},
                 {30, 30, std::nullopt}};
    // The second case is cut at the run's end, and the third lies wholly past it, so nothing is
    // left. The fourth is empty while nothing is selected, and is told all the same: four calls,
    // four entries.
    for (const auto& c : cases) {
        selection.Select(c.First, c.End);
        EXPECT_EQ(selection.Selection(), c.Selected) << c.First;
        EXPECT_EQ(told.back(), c.Selected.has_value()) << c.First;
    }
    EXPECT_EQ(told.size(), 4u);
    selection.Select(4000, 9000);
    // 1000 matches the 5000 − 4000 scans left after the cut, not the 5000 asked for.
    EXPECT_EQ(selection.Table()->item(0, 6)->text(), "1000");
}

// The keys and the scroll bar on a chart of its own, without the window: each moves the span, and
// each move back to earlier scans is told, as it ends Follow; [ puts a cursor at the mouse.
TEST_F(RecordingWindowPartsTest, theChartsInputMovesTheSpanAndTellsEachMoveBack) {
    TRunChart chart(*run, &parent);
    chart.Plot()->resize(1000, 400);
    TChartReadout readout(*run, *chart.Plot(), &parent);
    TChartCursors cursors(*run, *chart.Plot(), &parent);
    TChartSelection selection(*run, *chart.Plot(), &parent);
    const QMenuBar menuBar;
    TChartInput input({*run, chart, readout, cursors, selection}, menuBar);
    int earlier = 0;
    input.SetEarlierHandler([&] { ++earlier; });
    // The view starts at 2 s and is 1 s wide. Each row of the table below goes on from where the
    // row before it left the chart.
    chart.ShowSpan(2, 1);
    const struct {
        // Right and Left move by a tenth of the span, the page keys by a whole one. End stops at 5
        // − 1 = 4, so that the run's last second fills the view, and Escape leaves the span as it
        // is.
        Qt::Key Key;
        double Start;
        bool Earlier;
    } keys[] = {{Qt::Key_Right, 2.1, false},  {Qt::Key_Left, 2, true},
                {Qt::Key_PageDown, 3, false}, {Qt::Key_PageUp, 2, true},
                {Qt::Key_End, 4, false},      {Qt::Key_Home, 0, true},
                {Qt::Key_PageDown, 1, false}, {Qt::Key_Escape, 1, false}};
    for (const auto& [key, start, back] : keys) {
        const int before = earlier;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // sendEvent delivers the event before it returns, so the chart can be checked at once. It
        // does not take ownership, which is why the event may live on the stack.
        QCoreApplication::sendEvent(chart.Plot(), &press);
        EXPECT_NEAR(chart.Start(), start, 1e-9) << key;
        EXPECT_EQ(chart.Span(), 1) << key;
        EXPECT_EQ(earlier - before, back ? 1 : 0) << key;
    }
    // The strip's press and the scroll bar: back when earlier, or short of the run's end.
    const struct {
        // Half the span is taken off the centre: 3.5 gives a start of 3. The keys left the chart
        // at 1, so that is a move forward; the second row goes from 3 back to 2.
        double Centre;
        double Start;
        bool Earlier;
    } centres[] = {{3.5, 3, false}, {2.5, 2, true}};
    for (const auto& [centre, start, back] : centres) {
        const int before = earlier;
        input.CentreAt(centre);
        EXPECT_NEAR(chart.Start(), start, 1e-9) << centre;
        EXPECT_EQ(earlier - before, back ? 1 : 0) << centre;
    }
    QScrollBar& bar = *chart.ScrollBar();
    // The end comes first: a Qt scroll bar signals a change just when its value differs, and from
    // a start of 2 s both steps are real moves, to 4 and then back to 0.
    for (const bool atEnd : {true, false}) {
        const int before = earlier;
        bar.setValue(atEnd ? bar.maximum() : bar.minimum());
        EXPECT_NEAR(chart.Start(), atEnd ? 4 : 0, 1e-6);
        EXPECT_EQ(earlier - before, atEnd ? 0 : 1) << atEnd;
    }

    QKeyEvent bracket(QEvent::KeyPress, Qt::Key_BracketLeft, Qt::NoModifier);
    QCoreApplication::sendEvent(chart.Plot(), &bracket);
    EXPECT_FALSE(cursors.At(0)) << "no cursor without the mouse on the chart";
    // The scroll bar left the view at 0 to 1 s. The mouse's place at 2.5 s has to lie within the
    // view, and there it stands for scan 2500.
    chart.ShowSpan(2, 1);
    readout.SetMouseX(chart.Plot()->xAxis->coordToPixel(2.5));
    QCoreApplication::sendEvent(chart.Plot(), &bracket);
    EXPECT_EQ(cursors.At(0), 2500u);
}

// The run list alone, as a file changes under it: the run shown is found again by name, a new
// run is only offered unless Follow was on the last one, and a run gone shows the one there.
TEST_F(RecordingWindowPartsTest, theRunListShowsWhatAChangeOfTheFileShows) {
    // A file of runs of 5000 scans at 1000 Hz, then of 100 at 500 Hz.
    const auto runs = [&](const std::string& name, int count) {
        const std::string path = dir.File(name);
        for (int n = 0; n < count; ++n) {
            // Each writer opened on the same path adds one more run to the file, so `count` passes
            // leave run_0001 up to that number.
            TRecordingWriter writer(path, name);
            writer.BeginRun(rt::Description(n == 0 ? 1000 : 500));
            writer.AppendScans(rt::RampScans(0, n == 0 ? 5000 : 100));
            writer.Close();
        }
        return path;
    };
    const std::string two = runs("two.h5", 2), three = runs("three.h5", 3);
    const std::string one = dir.File("ramp.h5");
    // `Show` is the index of the run to switch to, empty when the one shown stays, and `NewRun`
    // names a run that is offered but not shown. With Follow on, the second case moves on to the
    // new run because run 0 was the last; in the fourth, run 0 was not the last of two, so
    // run_0003 is merely offered.
    const struct {
        std::string Before;
        std::size_t Shown;
        bool Following;
        std::string After;
        std::optional<std::size_t> Show;
        std::string NewRun;
    } cases[] = {{one, 0, false, two, std::nullopt, "run_0002"},
                 {one, 0, true, two, 1, ""},
                 {two, 0, true, two, std::nullopt, ""},
                 {two, 0, true, three, std::nullopt, "run_0003"},
                 {two, 1, false, one, 0, ""}};
    for (const auto& c : cases) {
        TRunList list(*run, &parent);
        run->Take(std::make_unique<TRecordingReader>(c.Before, "file.h5"));
        run->Choose(c.Shown);
        // The list has to be filled from the earlier file before the later one is taken, as Refill
        // tells what changed against what the list held.
        list.Fill();
        run->Take(std::make_unique<TRecordingReader>(c.After, "file.h5"));
        const TRunList::TChange change = list.Refill(c.Following);
        EXPECT_EQ(change.Show, c.Show) << c.Before << " " << c.Shown << " " << c.Following;
        EXPECT_EQ(change.NewRun, c.NewRun) << c.Before << " " << c.Shown << " " << c.Following;
        EXPECT_EQ(list.Box()->count(), c.After == one ? 1 : c.After == two ? 2 : 3);
        EXPECT_TRUE(list.Box()->itemText(0).startsWith("run_0001 · 20"));
        EXPECT_TRUE(list.Box()->itemText(0).endsWith(" · 0:00:05.000"));
    }
    // The last case left the run shown with the file of a single run, which is the one the line
    // describes.
    TRunList list(*run, &parent);
    list.ShowLine();
    EXPECT_TRUE(list.Line()->text().endsWith(" · 1000 Hz · 5000 scans · 0:00:05.000"))
        << list.Line()->text().toStdString();
}

// A run's item says its start and length, and where it has them its device and its trigger.
TEST_F(RecordingWindowPartsTest, theRunListSaysEachRunsDeviceAndTrigger) {
    // 61,500 scans at 1000 Hz last 61.5 s, shown as 0:01:01.500. The start loses its fraction and
    // its offset from UTC in the item's text.
    TRunInfo plain;
    plain.Name = "run_0001";
    plain.StartTime = "2024-05-01T09:05:03.020000+02:00";
    plain.ScanRateHz = 1000;
    plain.Scans = 61'500;
    TRunInfo device = plain;
    device.Name = "run_0001/device_5";
    // Position counts from zero while the text counts from one: position 2 of 4 reads "3 of 4".
    // The index is shown as it is.
    device.Device = TRunDevice{.Index = 5, .Position = 2, .Count = 4};
    TRunInfo segment = device;
    segment.Trigger = "V15 > 4 V";
    segment.TriggerScan = 100;
    const struct {
        TRunInfo Run;
        QString Text;
    } cases[] = {
        {plain, "run_0001 · 2024-05-01 09:05:03 · 0:01:01.500"},
        {device, "run_0001/device_5 · 2024-05-01 09:05:03 · 0:01:01.500 · device 5, 3 of 4"},
        {segment, "run_0001/device_5 · 2024-05-01 09:05:03 · 0:01:01.500 · device 5, 3 of 4 · "
                  "trigger V15 > 4 V"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunItemText(c.Run), c.Text);
}

// The tables' pane takes room below the chart only while one of its tables is shown.
TEST_F(RecordingWindowPartsTest, theTablesPaneIsShownWhileAnyOfItsTablesIs) {
    std::array<TSelectionTable*, 2> tables{};
    for (TSelectionTable*& table : tables) {
        // The parent owns the tables, so the raw pointers need no delete. The explicit hide makes
        // each one start hidden in its own right, whatever happens to the parent.
        table = new TSelectionTable({"Channel"}, &parent);
        table->hide();
    }
    const TTablesPane pane({tables[0], tables[1]}, &parent);
    const struct {
        bool First, Second;
    } shown[] = {{true, false}, {true, true}, {false, true}, {false, false}};
    // The rows go from one table to both, to the other alone, and to none, so the pane has to stay
    // while one table takes over from another and go with the last.
    for (const auto& [first, second] : shown) {
        tables[0]->setVisible(first);
        tables[1]->setVisible(second);
        // isHidden tells the pane's own state. isVisible would be false throughout, because the
        // parent is never shown.
        EXPECT_EQ(pane.isHidden(), !first && !second) << first << second;
    }
}

// Follow alone: the writer's end ends it, with the last scans in view.
TEST_F(RecordingWindowPartsTest, followEndsWithTheWritingAtTheLastScans) {
    const std::string path = dir.File("growing.h5");
    TShownRun growing(path, separator, nullptr);
    TRunChart chart(growing, &parent);
    TFollow follow(growing, chart, &parent);
    {
        TRecordingWriter writer(path, "growing.h5");
        writer.BeginRun(rt::Description());
        writer.AppendScans(rt::RampScans(0, 5000));
        writer.Flush();
        // The writer still has the file open here, and the writing is noticed although `growing`
        // has not taken a reader yet.
        follow.LookAtWriter();
        EXPECT_EQ(follow.Writing()->text(), "being written");
        writer.Close();
    }
    growing.Take(std::make_unique<TRecordingReader>(path, "growing.h5"));
    growing.Choose(0);
    follow.Box()->setChecked(true);
    // The view is put at 1 to 2 s after Follow is ticked, away from the run's end, so the final
    // check can hold just when the look itself moves the chart to 5 s.
    chart.ShowSpan(1, 1);
    follow.LookAtWriter();
    EXPECT_EQ(follow.Writing()->text(), "finished");
    EXPECT_FALSE(follow.On());
    EXPECT_DOUBLE_EQ(chart.Start() + chart.Span(), 5);
}

// The file kept up alone, its reader made on a thread of its own: the first open's failure is
// the window's end with its line, a later one is a failed read, told, and the file is taken up
// again at the next look.
TEST_F(RecordingWindowPartsTest, theLooksTellAFirstFailureApartFromALaterOne) {
    const std::string path = dir.File("ramp.h5");
    // What the maker does at the next open: it hands out `next` if there is one and otherwise
    // throws `failure`. The maker runs on another thread, so the test sets both before a Look and
    // waits for the opening to end before touching them again.
    std::unique_ptr<TRecordingReader> next;
    std::exception_ptr failure;
    std::vector<std::string> told;
    const TReaderMaker maker{.Make =
                                 [&](const std::string&, const std::string&) {
                                     if (!next)
                                         std::rethrow_exception(failure);
                                     // Moving leaves `next` empty, so one reader serves one open,
                                     // and a further open throws unless the test has put in a new
                                     // one.
                                     return std::move(next);
                                 },
                             .OffThread = true};
    // Looks whose events are written to `told` as text, so that a test can compare both which
    // events came and their order.
    const auto looking = [&](TShownRun& shown) {
        return std::make_unique<TRecordingLooks>(
            shown, "ramp.h5", maker,
            TLookEvents{
                .Opening = [&] { told.push_back("opening"); },
                .Failed = [&](const std::string& line) { told.push_back("failed: " + line); },
                .Taken = [&](bool first) { told.push_back(first ? "taken first" : "taken again"); },
                .Grew = [&] { told.push_back("grew"); },
                .Looked = [&] { told.push_back("looked"); },
                .Computed = [&] { told.push_back("computed"); },
                .Tell =
                    [&](const QString& line) { told.push_back("told: " + line.toStdString()); }},
            &parent);
    };
    // Waits for the opening to end while running the event loop, through which the other thread's
    // result arrives. The pauses of 100 µs, at most 100,000 of them, give it at least ten seconds;
    // false means it was still opening.
    const auto opened = [](const TRecordingLooks& looks) {
        for (int n = 0; looks.Opening() && n < 100'000; ++n) {
            QCoreApplication::processEvents();
            QThread::usleep(100);
        }
        return !looks.Opening();
    };

    // An ERecordingError's message is shown as it is. Any other exception's text is wrapped in a
    // line that names the path.
    const struct {
        std::exception_ptr Failure;
        std::string Line;
    } firsts[] = {{std::make_exception_ptr(ERecordingError(ERecordingError::TReason::NotARecording,
                                                           "\"ramp.h5\" is not a recording")),
                   "failed: \"ramp.h5\" is not a recording"},
                  {std::make_exception_ptr(std::runtime_error("out of luck")),
                   "failed: \"" + path + "\" cannot be shown: out of luck"}};
    for (const auto& [first, line] : firsts) {
        told.clear();
        failure = first;
        TShownRun shown(path, separator, nullptr);
        const auto looks = looking(shown);
        looks->Look();
        ASSERT_TRUE(opened(*looks));
        EXPECT_EQ(told, (std::vector<std::string>{"opening", line}));
    }

    told.clear();
    // Declared before `shown` and empty at first, because each needs the other: the handler
    // captures this pointer by reference and may be called once `looks` is assigned below.
    std::unique_ptr<TRecordingLooks> looks;
    TShownRun shown(path, separator, [&](const std::string& why) { looks->Lost(why); });
    looks = looking(shown);
    next = std::make_unique<TRecordingReader>(path, "ramp.h5");
    looks->Look();
    ASSERT_TRUE(opened(*looks));
    EXPECT_TRUE(shown.Holding());
    // With the file held and unchanged, a look opens nothing and reports no growth, just that it
    // looked.
    looks->Look();
    EXPECT_EQ(told, (std::vector<std::string>{"opening", "taken first", "looked"}));

    told.clear();
    // `next` was used up by the first open, so this look makes the maker throw. As a file had been
    // taken before, the failure is told as a failed read rather than as Failed, and the look after
    // it reports "taken again".
    looks->LetGo();
    failure = std::make_exception_ptr(std::runtime_error("gone"));
    looks->Look();
    ASSERT_TRUE(opened(*looks));
    EXPECT_FALSE(shown.Holding());
    next = std::make_unique<TRecordingReader>(path, "ramp.h5");
    looks->Look();
    ASSERT_TRUE(opened(*looks));
    EXPECT_TRUE(shown.Holding());
    EXPECT_EQ(told, (std::vector<std::string>{
                        "opening", "told: Reading \"ramp.h5\" failed (gone); it is opened again.",
                        "opening", "taken again"}));

    // A read that fails lets go of the file through the run shown.
    told.clear();
    // A run has to be chosen for the read below to be about scan 5000, one past that run's end,
    // and not about a missing run.
    shown.Choose(0);
    std::array<std::uint16_t, RecordingLayout::Channels> codes{};
    EXPECT_FALSE(shown.ReadCodes(5000, codes));
    EXPECT_FALSE(shown.Holding());
    ASSERT_EQ(told.size(), 1u);
    // The read's failure went through the handler to Lost, and from there to Tell. Just the line's
    // beginning is compared, leaving the reason in the parentheses open.
    EXPECT_TRUE(told[0].starts_with("told: Reading \"ramp.h5\" failed (")) << told[0];
}

} // namespace
