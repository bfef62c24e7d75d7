/*
 * Drives the recording window through a real form and real HDF5 files, and checks what it draws,
 * reads out, measures and exports. A test writes a recording from a formula that gives the stored
 * code of each scan and channel, opens it through the form, acts by method calls or by mouse,
 * wheel and key events, and computes the expected result from the same formula. Opening finishes
 * in the event loop, so the tests wait there until the window holds its file. Files that grow or
 * are left open come from a child process that takes turns with the test.
 */
#include "RecordingWindow.h"

#include "BadRecordings.h"
#include "ChannelChart.h"
#include "ChannelColumns.h"
#include "DensityWindow.h"
#include "Memo.h"
#include "RecordingFile.h"
#include "RecordingFixture.h"
#include "RunFixture.h"
#include "SelectionTable.h"
#include "TimeZone.h"

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <limits>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace rt = recording_test;

// Tables, legends and graphs are checked against this count, and calculated channels come right
// after it: with sixteen measured channels, row 16 of a table is the first calculated one.
constexpr std::size_t Channels = RecordingLayout::Channels;
// The no-break space that the readout puts between a channel's name, its number and its unit.
// Searching for "V1" with it appended matches V1 alone and not V10 to V15.
const QChar Glue(0x00A0);

// What a test's recording holds: one run of the ramp (or of sines) at a rate, with or without the
// recorder's summaries, the status lines, a setup's names and units, or every channel.
struct TMade {
    // At the default rate 5000 scans last 5 s, long enough for both event scans, 1000 and 2000. A
    // test that needs block summaries drawn, or a tail past the last whole block, asks for several
    // hundred thousand.
    std::size_t Scans = 5000;
    // In Hz. At 1000 a scan index is also its time in milliseconds, which many tests rely on when
    // they multiply a plot key by 1000 to get the scan. The rate also sets how many samples a
    // sine's period has.
    double Rate = 1000;
    // At scans 1000 and 2000: a progress line and two status lines.
    bool Events = true;
    // False writes the run without block summaries, which the window then computes itself in the
    // background.
    bool Summaries = true;
    // Channel 0 in bar (1 V to 5 V for 0 to 10 bar), channel 3 in kN (10 kN a volt).
    bool Described = false;
    // Channel n a 1 V sine at 10 × (n + 1) Hz rather than the ramp.
    bool Sines = false;
    // Only these channels kept; all when empty.
    std::vector<std::int32_t> Kept = {};
    // Two calculated channels: "twice" (V0 × 2 in V) and "gap", not finite at every tenth scan.
    bool Calculated = false;
};

// The stored values of the calculated channels at a scan, as the test's recording holds them.
double CalcValue(std::uint64_t scan, std::size_t calc) {
    // A 16-bit code spans 10 V starting at −5 V, so code 0 is −5 V and code 32768 is 0 V.
    // RampVolts and Quantity use the same expression, which keeps the expected doubles comparable
    // between tests.
    const double volts = rt::RampCode(scan, 0) * 10.0 / 65536 - 5;
    // Any calc other than 0 gives "gap". At scan 1250 it is NaN, at scan 1251 it is minus V0's
    // volts.
    if (calc == 0)
        return volts * 2;
    // Tests must check these values with isnan, since NaN compares unequal even to itself.
    return scan % 10 == 0 ? std::numeric_limits<double>::quiet_NaN() : -volts;
}

// The quantity of channel `channel` at `scan` of the described ramp.
double Quantity(std::uint64_t scan, std::size_t channel) {
    // The scaling below has to match the gains and offsets WriteRun gives the described run: a
    // change in one needs the same change in the other.
    const double volts = rt::RampCode(scan, channel) * 10.0 / 65536 - 5;
    // For channel 0, 1 V gives 1 × 2.5 − 2.5 = 0 bar and 5 V gives 10 bar. For channel 3, 0.5 V
    // gives 5 kN. Other channels stay in volts.
    return channel == 0 ? volts * 2.5 - 2.5 : channel == 3 ? volts * 10 : volts;
}

// Builds raw scans in the byte layout AppendScans takes, as a replacement for the ramp when a test
// needs a known frequency in each channel.
std::vector<std::byte> SineScans(std::size_t scans, double rate) {
    // Value-initialised to zero, so the two low bytes of each channel's word, which the loop
    // leaves alone, are zero.
    std::vector<std::byte> bytes(scans * RecordingLayout::ScanBytes);
    for (std::size_t scan = 0; scan < scans; ++scan) {
        for (std::size_t n = 0; n < Channels; ++n) {
            // Channel 0 gets 10 Hz, channel 1 gets 20 Hz, and the sixteenth gets 160 Hz. A run's
            // rate has to stay above twice the highest of these for the peaks to appear at their
            // own frequencies.
            const double hz = 10.0 * static_cast<double>(n + 1);
            // 32768 is the code of 0 V and 6553.6 codes make one volt (65536 / 10), so the code
            // swings between about 26214 and 39322 and stays well inside 16 bits.
            const auto code = static_cast<std::uint16_t>(
                std::lround(32768 + 6553.6 * std::sin(2 * M_PI * hz * scan / rate)));
            // Each channel takes four bytes and its code sits in the upper two, low byte first.
            // Channel 2 of scan 0 therefore starts at byte 8 and has its code in bytes 10 and 11.
            std::byte* word = bytes.data() + scan * RecordingLayout::ScanBytes + 4 * n;
            word[2] = static_cast<std::byte>(code & 0xFF);
            word[3] = static_cast<std::byte>(code >> 8);
        }
    }
    return bytes;
}

// "hh:mm:ss.fff" in seconds.
double SecondsOfDay(const QString& label) {
    // A label without exactly two colons gives −1. Two such labels in a row differ by 0 and not by
    // the tick step, so the caller's comparison fails on them.
    const QStringList parts = label.split(':');
    return parts.size() == 3 ? parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toDouble()
                             : -1;
}

// Adds to the logging fixture what these tests share: making recordings, opening them, sending
// input to the widgets and reading numbers back from texts. The helpers send events synchronously,
// so a widget has handled an event when the helper returns.
class RecordingWindowTest : public RunTest {
protected:
    // The one place a test's recording is made: a run as `made` says, appended when the file is
    // there.
    static void WriteRun(const std::string& path, const TMade& made) {
        // The writer takes the file's bare name beside its path; the names in titles and status
        // lines expected by the tests are such bare names.
        const std::string name = std::filesystem::path(path).filename();
        TRecordingWriter writer(path, name, {.Summaries = made.Summaries});
        // An untouched description keeps whatever channel list it comes with. Described fills the
        // list with every column first, so Kept belongs with runs that are not described: the two
        // together would list the kept channels twice.
        TRunDescription run = rt::Description(made.Rate);
        if (made.Described) {
            run.Channels = VoltColumns();
            // Gain and offset work on volts: 3 V becomes 3 × 2.5 − 2.5 = 5 bar. Quantity repeats
            // this conversion for the expected values.
            run.Channels[0] = {.Channel = 0,
                               .Name = "Inlet pressure",
                               .Unit = "bar",
                               .Gain = 2.5,
                               .Offset = -2.5,
                               .Decimals = 3};
            run.Channels[3] = {
                .Channel = 3, .Name = "Load", .Unit = "kN", .Gain = 10, .Offset = 0, .Decimals = 3};
        }
        for (const ChannelColumn& column : VoltColumns())
            if (std::find(made.Kept.begin(), made.Kept.end(), column.Channel) != made.Kept.end())
                run.Channels.push_back(column);
        // The last number of each entry is its count of decimals, so readout, tables and exported
        // text show "twice" with four and "gap" with two. The empty unit of "gap" gives it an axis
        // of its own and no unit after its numbers.
        if (made.Calculated)
            run.Calculated = {{"twice", "V", "V0 * 2", 4}, {"gap", "", "-V0", 2}};
        writer.BeginRun(run);
        writer.AppendScans(made.Sines ? SineScans(made.Scans, made.Rate)
                                      : rt::RampScans(0, made.Scans));
        if (made.Calculated) {
            // Rows are interleaved by scan: the value of calculated channel k at scan s is at 2 ×
            // s + k. The exported recording is read back with the same indexing.
            std::vector<double> rows;
            for (std::size_t scan = 0; scan < made.Scans; ++scan)
                for (std::size_t calc = 0; calc < 2; ++calc)
                    rows.push_back(CalcValue(scan, calc));
            writer.AppendCalculated(rows);
        }
        // The bound is the smaller of the run's length and 3000, so events fall on existing scans:
        // a run of 2000 scans has them at 1000 alone, one of 700 has none. Each scan gets three
        // lines, of which the "Logged" one is the progress line.
        if (made.Events)
            for (std::size_t scan = 1000; scan < std::min<std::size_t>(made.Scans, 3000);
                 scan += 1000)
                for (const std::string& text :
                     {"Logged " + std::to_string(scan) + " scans.", std::string("Behind By 3"),
                      "Buffer " + std::to_string(scan) + " late"})
                    writer.AppendEvent(static_cast<std::int64_t>(scan), rt::StartNs, text);
        writer.Close();
    }

    // Writes into the test's own folder and returns the path once the writer is closed. Calling
    // WriteRun again with that path adds a second run to the same file.
    std::string Make(const std::string& name, const TMade& made = {}) {
        const std::string path = dir.File(name);
        WriteRun(path, made);
        return path;
    }

    // The recording's window, opened as the main window opens it and shown once its file is.
    TRecordingWindow& Open(const std::string& path) {
        // Throws instead of asserting, because it returns a reference and the fatal assertions of
        // GoogleTest can be used only in functions returning void. The check for Holding comes
        // after the wait because an open can also end in a failure.
        TRecordingWindow* window = form->OpenRecording(path);
        if (window == nullptr || !RunLoopUntil([&] { return !window->Opening(); }) ||
            !window->Holding())
            throw std::runtime_error("no window for " + path);
        // Handles the events still pending after the file arrived, so that a test reading widths
        // or axis positions next does so after them.
        TApplication::Instance()->ProcessMessages();
        return *window;
    }

    TRecordingWindow& OpenMade(const std::string& name, const TMade& made = {}) {
        return Open(Make(name, made));
    }

    // A look that takes the file up again, and the looks it takes until it holds it.
    static bool TakeUp(TRecordingWindow& window) {
        // Each pass asks the window to look at its file before testing the result, as the file may
        // still be held elsewhere on the first tries. The return value is false if the window does
        // not hold it in time, so callers assert on it.
        return RunLoopUntil([&] {
            window.Look();
            return window.Holding();
        });
    }

    // Status lines refused files left, once their windows are gone.
    Texts LinesOnceClosed() {
        // A refused recording is reported through the status lines after its window has opened, so
        // the lines are read only when the list of windows has emptied.
        EXPECT_TRUE(RunLoopUntil([&] { return form->RecordingWindows().empty(); }));
        return Lines();
    }

    // The point `x` pixels from the chart's left edge, halfway up.
    static QPointF OnChart(const TRecordingWindow& window, double x) {
        // x is in pixels from the axis rectangle's edge and not from the widget's, so tests can
        // give fractions of the plotting area without knowing how wide the axis labels are.
        const QCustomPlot& plot = *window.Plot();
        return {plot.axisRect()->left() + x, static_cast<double>(plot.axisRect()->center().y())};
    }

    static void MoveMouse(TRecordingWindow& window, double x) {
        QCustomPlot& plot = *window.Plot();
        const QPointF at = OnChart(window, x);
        // No button is held, which makes this a hover and not a drag.
        QMouseEvent move(QEvent::MouseMove, at, plot.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&plot, &move);
    }

    // A step of the wheel up at `at` on `widget`.
    static void Wheel(QWidget& widget, const QPointF& at,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The angle delta of 120 is one notch of a wheel in Qt's units of an eighth of a degree.
        // The window answers one such step with a factor of 0.8 on the range.
        QWheelEvent wheel(at, widget.mapToGlobal(at), {}, {0, 120}, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&widget, &wheel);
    }

    // A press, the moves and a release of the left button on `widget` at those points.
    static void Drag(QWidget& widget, const std::vector<QPointF>& points,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Qt reports the button that caused an event apart from those held after it: a move has no
        // causing button but the left one held, and a release names the left button with none held
        // any more. The calls below keep to that.
        const auto send = [&](QEvent::Type type, const QPointF& at, Qt::MouseButton button,
                              Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, widget.mapToGlobal(at), button, buttons, modifiers);
            QCoreApplication::sendEvent(&widget, &event);
        };
        // Needs at least one point. With a single point the press and the release fall on the same
        // place with no move between them, which is a click.
        send(QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
        for (std::size_t n = 1; n < points.size(); ++n)
            send(QEvent::MouseMove, points[n], Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
    }

    // The widget the keyboard reaches once the window is active, as a user's keys do.
    static QWidget* Focused(QWidget& window) {
        // Keyboard focus belongs to the active window, and activation arrives through the event
        // loop, so the helper waits for it. It returns null when the wait fails and the window
        // itself when no child has the focus.
        window.activateWindow();
        if (!RunLoopUntil([&] { return QApplication::activeWindow() == &window; }))
            return nullptr;
        return QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    }

    static void PressKey(QWidget& window, Qt::Key key,
                         Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focused = Focused(window);
        // The assertion leaves this helper only, not the test that called it: the failure is
        // recorded and the test goes on without the key having been sent.
        ASSERT_NE(focused, nullptr) << "the window never became active";
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(focused, &press);
    }

    // The name of the run chosen in the list, which gives each run's start and length beside it.
    static QString RunName(const TRecordingWindow& window) {
        return window.RunBox()->currentText().section(" · ", 0, 0);
    }

    // The scan the readout names, or -1 when it is empty.
    static long long ReadoutScan(const TRecordingWindow& window) {
        const QString text = window.ReadoutText();
        if (!text.startsWith("Scan "))
            return -1;
        // Takes the text between "Scan " and the next space. In "Scan 1000 at 1.000000 s" that
        // space is at index 9, so four characters are taken and the result is 1000.
        return text.mid(5, text.indexOf(' ', 5) - 5).toLongLong();
    }

    // The readout and its line show the scan under the mouse at `x` as the view stands.
    static void ExpectReadoutUnder(const TRecordingWindow& window, double x, const char* when) {
        QCustomPlot& plot = *window.Plot();
        const double rate = window.ShownRunInfo()->ScanRateHz;
        // Goes from pixel to seconds with the axis as it is now and then to the nearest scan, so
        // it gives a fresh expectation after each change of view without any new mouse event.
        const double key = plot.xAxis->pixelToCoord(plot.axisRect()->left() + x);
        const long long scan = std::llround(key * rate);
        EXPECT_EQ(ReadoutScan(window), scan) << when;
        EXPECT_TRUE(window.ScanLine()->visible()) << when;
        EXPECT_DOUBLE_EQ(window.ScanLine()->start->coords().x(), scan / rate) << when;
    }

    // The number in a table's cell without its unit.
    static double CellValue(const TSelectionTable& table, int row, int column, qsizetype unit) {
        return table.item(row, column)->text().chopped(unit).toDouble();
    }

    static bool MarkedOpen(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Reads the file's superblock through a plain read-only descriptor, so the check does not
        // itself open the recording as HDF5 and cannot alter the mark it looks at.
        const bool marked = ReadSuperblock(fd).MarkedOpen;
        ::close(fd);
        return marked;
    }

    // code × 10/65536 − 5 V to four decimals, an exact half away from zero, worked out in
    // integers: the same digits as vesk-convert's tables.
    static QString Volts(std::uint16_t code) {
        // Both terms are scaled by 65536 × 10000, so this is the voltage in ten-thousandths times
        // 65536. Code 32769 gives 100000, which is 1.53 ten-thousandths of a volt. The 64-bit type
        // is needed, as 65535 × 100000 exceeds 32 bits.
        const std::int64_t over = std::int64_t{code} * 100'000 - 5LL * 65'536 * 10'000;
        // Adding half the divisor before dividing rounds the magnitude, with exact halves going
        // up. Code 33792 is exactly 0.15625 V: over is 102400000, the sum 204865536, divided by
        // 131072 gives 1563, hence "0.1563".
        const std::int64_t tenThousandths = (std::llabs(over) * 2 + 65'536) / (2 * 65'536);
        return QStringLiteral("%1%2.%3")
            .arg(over < 0 && tenThousandths != 0 ? "-" : "")
            .arg(tenThousandths / 10'000)
            .arg(tenThousandths % 10'000, 4, 10, QLatin1Char('0'));
    }

    // The ramp's volts of a channel at a scan, as a number.
    static double RampVolts(std::uint64_t scan, std::size_t channel) {
        return rt::RampCode(scan, channel) * 10.0 / 65536 - 5;
    }
};

// Checks the two ways of drawing: blocks of 256 scans when 300 s are in view, and single scans
// when the view is narrow. The steps build on each other, so the wheel and the drag start from the
// whole run chosen just before them.
TEST_F(RecordingWindowTest, opensARecordingWholeAndZoomsToSingleScansAndOutToAll) {
    TRecordingWindow& window = OpenMade("ramp.h5", {.Scans = 300'000});
    EXPECT_EQ(window.windowTitle(), "VESK — ramp.h5");
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(window.RunBox()->count(), 1);
    EXPECT_EQ(RunName(window), "run_0001");
    EXPECT_TRUE(window.RunBox()->currentText().startsWith("run_0001 · 2024-05-01 "))
        << window.RunBox()->currentText().toStdString();
    EXPECT_TRUE(window.RunBox()->currentText().endsWith(":03 · 0:05:00.000"))
        << window.RunBox()->currentText().toStdString();
    EXPECT_TRUE(window.RunInfo()->text().endsWith("1000 Hz · 300000 scans · 0:05:00.000"))
        << window.RunInfo()->text().toStdString();
    EXPECT_EQ(window.SpanBox()->currentText(), "All");
    EXPECT_EQ(window.ViewStart(), 0);
    EXPECT_EQ(window.ViewSpan(), 300);
    EXPECT_EQ(window.Drawn().BlockScans, 256u);
    EXPECT_EQ(window.Plot()->xAxis->range(), QCPRange(0, 300));

    // Asks for far less than the window allows. The span stops at 0.01 s, which is ten scans at
    // 1000 Hz; the drawn rows may be up to two more than that.
    window.ZoomAround(150, 1e-9);
    EXPECT_DOUBLE_EQ(window.ViewSpan(), 0.01);
    EXPECT_EQ(window.Drawn().BlockScans, 1u);
    EXPECT_LE(window.Drawn().Rows, 12u);
    // Single scans, each at its own time with its own code.
    const auto data = window.Plot()->graph(5)->data();
    // Fatal, because with no points the loop below would pass without checking anything.
    ASSERT_GE(data->size(), 10);
    for (auto point = data->constBegin(); point != data->constEnd(); ++point) {
        const double scan = point->key * 1000;
        EXPECT_NEAR(scan, std::round(scan), 1e-6);
        EXPECT_DOUBLE_EQ(point->value,
                         RampVolts(static_cast<std::uint64_t>(std::llround(scan)), 5));
    }

    window.SpanBox()->setCurrentIndex(TRecordingWindow::WholeRun);
    EXPECT_EQ(window.ViewSpan(), 300);
    EXPECT_EQ(window.Drawn().BlockScans, 256u);

    // The wheel zooms around the mouse: the time under it stays under it.
    QCustomPlot& plot = *window.Plot();
    // A quarter of the way across 300 s is about 75 s. One wheel step leaves 240 s in view, and
    // for 75 s to stay at the quarter the view must then start near 75 − 60 = 15 s.
    const QPointF at = OnChart(window, plot.axisRect()->width() / 4.0);
    const double key = plot.xAxis->pixelToCoord(at.x());
    Wheel(plot, at);
    EXPECT_DOUBLE_EQ(window.ViewSpan(), 240);
    EXPECT_NEAR(plot.xAxis->pixelToCoord(at.x()), key, 1e-9);
    // An index of −1 means that the span in view is none of the presets.
    EXPECT_EQ(window.SpanBox()->currentIndex(), -1);

    // Dragging to the left goes later in the run.
    const double startBefore = window.ViewStart();
    // An eighth of the width is an eighth of the 240 s in view, so the start moves about 30 s
    // later. The tolerance below leaves room for whole pixels, each worth a good part of a second.
    Drag(plot, {at, at - QPointF(plot.axisRect()->width() / 8.0, 0)});
    EXPECT_NEAR(window.ViewStart() - startBefore, 240.0 / 8, 0.5);
    // The scroll bar has 1000 steps to each second of this run, rounded to a whole step.
    EXPECT_EQ(window.ScrollBar()->value(), static_cast<int>(std::round(window.ViewStart() * 1000)));
}

TEST_F(RecordingWindowTest, calculatedChannelsArePlottedAndReadOutAsTheFileStoresThem) {
    // The scans past the last whole block hold neither of the ramp's extremes.
    const std::uint64_t scans = 299'100;
    // 299100 scans make 1168 whole blocks of 256, which end at scan 299008, and 92 scans after
    // them.
    TRecordingWindow& window = OpenMade("calc.h5", {.Scans = scans, .Calculated = true});
    QCustomPlot& plot = *window.Plot();
    // Fatal, since the graphs past the measured ones are dereferenced next. Calculated channels
    // follow the measured ones in the order in which the run lists them.
    ASSERT_EQ(plot.graphCount(), ChartChannels + 2);
    QCPGraph& twice = *plot.graph(ChartChannels);
    QCPGraph& gap = *plot.graph(ChartChannels + 1);
    EXPECT_EQ(twice.name(), "twice [V]");
    EXPECT_EQ(gap.name(), "gap");
    EXPECT_NE(plot.legend->itemWithPlottable(&gap), nullptr);
    // The volts' axis takes twice; gap, without a unit, an axis of its own.
    EXPECT_EQ(twice.valueAxis(), plot.graph(0)->valueAxis());
    EXPECT_EQ(gap.valueAxis()->label(), "(no unit)");

    // The whole run from blocks: every column's extremes are stored values, and the run's own
    // extremes are there.
    double low = INFINITY;
    double high = -INFINITY;
    // Goes through every scan by the formula, so the expected extremes do not depend on the
    // summaries under test. They are compared exactly below, because block extremes are stored
    // values and not averages.
    for (std::uint64_t scan = 0; scan < scans; ++scan) {
        low = std::min(low, CalcValue(scan, 0));
        high = std::max(high, CalcValue(scan, 0));
    }
    bool found = false;
    const QCPRange drawn = twice.data()->valueRange(found);
    ASSERT_TRUE(found);
    EXPECT_EQ(drawn.lower, low);
    EXPECT_EQ(drawn.upper, high);

    // Single scans, each at its time with its stored value; gap leaves its scans out.
    window.ShowSpan(100, 0.05);
    ASSERT_GE(twice.data()->size(), 50);
    for (auto point = twice.data()->constBegin(); point != twice.data()->constEnd(); ++point) {
        const auto scan = static_cast<std::uint64_t>(std::llround(point->key * 1000));
        EXPECT_EQ(point->value, CalcValue(scan, 0)) << scan;
    }
    int gaps = 0;
    for (auto point = gap.data()->constBegin(); point != gap.data()->constEnd(); ++point) {
        const auto scan = static_cast<std::uint64_t>(std::llround(point->key * 1000));
        if (std::isnan(point->value))
            ++gaps;
        else
            EXPECT_EQ(point->value, CalcValue(scan, 1)) << scan;
    }
    // Fifty scans in a row hold five multiples of ten; four are enough here, which leaves one for
    // the edges of the view.
    EXPECT_GE(gaps, 4);

    // Index 1 shows times as seconds since the run's start, index 0 as time of day.
    window.TimeBox()->setCurrentIndex(1);
    // 100.0102 s is 100010.2 scans, which rounds to scan 100010, a multiple of ten and so without
    // a "gap" value. The later 100.0112 s rounds to scan 100011, which has one.
    window.ShowReadoutAt(100.0102);
    const QString text = window.ReadoutText();
    EXPECT_TRUE(text.contains("twice" + QString(Glue) +
                              QString::number(CalcValue(100'010, 0), 'f', 4) + Glue + "V"))
        << text.toStdString();
    // Scan 100010 has no gap value: it is left out.
    EXPECT_FALSE(text.contains("gap")) << text.toStdString();
    window.ShowReadoutAt(100.0112);
    EXPECT_TRUE(window.ReadoutText().contains("gap" + QString(Glue) +
                                              QString::number(CalcValue(100'011, 1), 'f', 2)))
        << window.ReadoutText().toStdString();
}

TEST_F(RecordingWindowTest, calculatedChannelsHaveRowsInTheCursorsAndStatisticsAndASpectrum) {
    TRecordingWindow& window = OpenMade("calc.h5", {.Calculated = true});
    // Scan 1001 has a "gap" value and scan 1250 has none, so one pair of cursors covers the filled
    // cell, the empty cell and the empty difference.
    window.SetCursor(0, 1001);
    window.SetCursor(1, 1250);
    const TSelectionTable& cursors = *window.CursorTable();
    ASSERT_EQ(cursors.rowCount(), static_cast<int>(Channels) + 2);
    const int twice = static_cast<int>(Channels);
    EXPECT_EQ(cursors.item(twice, 0)->text(), "twice");
    // In the order of the table's columns 1 to 3: cursor 1, cursor 2, and the second minus the
    // first. The texts are compared exactly, as both sides format the same doubles.
    const double at[] = {CalcValue(1001, 0), CalcValue(1250, 0),
                         CalcValue(1250, 0) - CalcValue(1001, 0)};
    for (int column = 1; column <= 3; ++column)
        EXPECT_EQ(cursors.item(twice, column)->text(),
                  QString::number(at[column - 1], 'f', 4) + " V")
            << column;
    // Scan 1250 has no gap value: its cell and the difference stay empty.
    EXPECT_EQ(cursors.item(twice + 1, 1)->text(), QString::number(CalcValue(1001, 1), 'f', 2));
    EXPECT_EQ(cursors.item(twice + 1, 2)->text(), "");
    EXPECT_EQ(cursors.item(twice + 1, 3)->text(), "");

    // The end is exclusive: scans 10 to 199, 190 in all. For "gap" the nineteen multiples of ten
    // from 10 to 190 drop out, which leaves 171 values.
    window.Select(10, 200);
    const TSelectionTable& stats = *window.StatsTable();
    ASSERT_EQ(stats.rowCount(), static_cast<int>(Channels) + 2);
    for (const int calc : {0, 1}) {
        SCOPED_TRACE(calc);
        // Summed in long double so that the error of adding many terms stays far below the last
        // digit shown. Scans without a value count neither in the sums nor in the divisor, and the
        // last column shows the count that is left.
        long double sum = 0, squares = 0;
        double low = INFINITY, high = -INFINITY;
        int finite = 0;
        for (std::uint64_t scan = 10; scan < 200; ++scan) {
            const double v = CalcValue(scan, static_cast<std::size_t>(calc));
            if (std::isnan(v))
                continue;
            sum += v;
            squares += static_cast<long double>(v) * v;
            low = std::min(low, v);
            high = std::max(high, v);
            ++finite;
        }
        const double want[] = {low, high, static_cast<double>(sum / finite),
                               static_cast<double>(std::sqrt(squares / finite)), high - low};
        const int row = twice + calc;
        const int decimals = calc == 0 ? 4 : 2;
        for (int column = 1; column <= 5; ++column)
            EXPECT_EQ(stats.item(row, column)->text(),
                      QString::number(want[column - 1], 'f', decimals) + (calc == 0 ? " V" : ""))
                << column;
        EXPECT_EQ(stats.item(row, 6)->text(), QString::number(finite));
    }

    TSpectrumWindow* spectrum = window.ShowSpectrum();
    ASSERT_NE(spectrum, nullptr);
    ASSERT_EQ(spectrum->Spectra().size(), Channels + 2);
    EXPECT_EQ(spectrum->Spectra()[Channels].Name, "twice");
    EXPECT_EQ(spectrum->Spectra()[Channels].Unit, "V");
    // The ramp of V0 twice over: twice V0's density, bin for bin.
    const TSpectrum& v0 = spectrum->Spectra()[0].Spectrum;
    const TSpectrum& doubled = spectrum->Spectra()[Channels].Spectrum;
    ASSERT_EQ(doubled.Density.size(), v0.Density.size());
    // The density is one of amplitude, so doubling the signal doubles it, where a power density
    // would grow fourfold. Bin 0, the constant part, is left out of the comparison.
    for (std::size_t k = 1; k < v0.Density.size(); ++k)
        EXPECT_NEAR(doubled.Density[k], 2 * v0.Density[k], 1e-9 * v0.Density[k] + 1e-12) << k;
    // Scans without a value do not leave the channel without a spectrum; the test asks no more
    // than that there is one.
    EXPECT_FALSE(spectrum->Spectra()[Channels + 1].Spectrum.Density.empty());
}

TEST_F(RecordingWindowTest, theReadoutShowsEveryShownChannelsExactVoltsAndTheEventThere) {
    TRecordingWindow& window = OpenMade("ramp.h5");
    window.ShowSpan(0, 2);
    window.TimeBox()->setCurrentIndex(1);
    // 1.0002 s is 1000.2 scans in, so the readout settles on scan 1000, where the status lines
    // are.
    window.ShowReadoutAt(1.0002);
    const QString text = window.ReadoutText();
    EXPECT_TRUE(text.startsWith("Scan 1000 at 1.000000 s\n")) << text.toStdString();
    for (std::size_t n = 0; n < Channels; ++n) {
        const QString value =
            "V" + QString::number(n) + Glue + Volts(rt::RampCode(1000, n)) + Glue + "V";
        EXPECT_TRUE(text.contains(value)) << value.toStdString();
    }
    // Both status lines of the scan; the progress line stays in the file, off the chart.
    EXPECT_TRUE(text.endsWith("\nEvent: Behind By 3\nEvent: Buffer 1000 late"))
        << text.toStdString();
    // Two scans with events carry two status lines each, which makes four marks; the line, the
    // selection and the two cursors exist as items even while they are not in use.
    EXPECT_EQ(window.Plot()->itemCount(), 8)
        << "four events' marks, the readout's line, the selection and two cursors";

    // Each channel in its colour.
    EXPECT_TRUE(window.Readout()->text().contains(
        TextColourOn(ChannelColour(9), window.Readout()->palette().color(QPalette::Window))
            .name()));

    // A hidden channel leaves the readout and the autoscale.
    ToggleChannel(*window.Plot(), 3);
    // Scan 500 has no status lines, so this one readout checks both that V3 is gone and that no
    // event line appears.
    window.ShowReadoutAt(0.5);
    EXPECT_FALSE(window.ReadoutText().contains("V3" + QString(Glue)));
    EXPECT_TRUE(window.ReadoutText().contains("V4" + QString(Glue)));
    EXPECT_FALSE(window.ReadoutText().contains("Event"));
    EXPECT_FALSE(window.Plot()->graph(3)->visible());
    // Index 1 is the fixed range of the whole input, −5 to 5 V, whichever channels are shown.
    window.RangeBox()->setCurrentIndex(1);
    EXPECT_EQ(window.Plot()->yAxis->range(), QCPRange(-5, 5));
}

// A run that kept fewer channels shows those alone: the others leave the legend, the chart and
// the readout, and no menu shows them; the next run of all sixteen has them again.
TEST_F(RecordingWindowTest, aRunWithChannelsOffShowsTheChannelsItKept) {
    std::vector<std::int32_t> kept;
    // Leaves out one channel from the middle and the last one, so that both a gap in the numbering
    // and a short end are covered. Channel 8 then has to keep its own name and values although it
    // is the eighth kept and not the ninth.
    for (std::int32_t channel = 0; channel < 16; ++channel)
        if (channel != 7 && channel != 15)
            kept.push_back(channel);
    const std::string path = Make("off.h5", {.Scans = 3000, .Events = false, .Kept = kept});
    // The path exists already, so this appends a second run with all the channels. The test moves
    // between the two to see the legend shrink and fill again.
    WriteRun(path, {.Scans = 3000, .Events = false});
    TRecordingWindow& window = Open(path);
    window.RunBox()->setCurrentIndex(0);
    TApplication::Instance()->ProcessMessages();
    QCustomPlot& plot = *window.Plot();
    EXPECT_EQ(plot.legend->itemCount(), 14);
    // Asks for every channel to be shown; the two that the run does not have must stay hidden all
    // the same.
    ShowChannels(plot, [](int) { return true; });
    EXPECT_FALSE(plot.graph(7)->visible());
    EXPECT_FALSE(plot.graph(15)->visible());
    EXPECT_TRUE(plot.graph(8)->visible());
    window.ShowSpan(0, 2);
    window.ShowReadoutAt(1.0002);
    const QString text = window.ReadoutText();
    EXPECT_FALSE(text.contains("V7" + QString(Glue))) << text.toStdString();
    EXPECT_TRUE(text.contains("V8" + QString(Glue) + Volts(rt::RampCode(1000, 8))))
        << text.toStdString();

    window.RunBox()->setCurrentIndex(1);
    TApplication::Instance()->ProcessMessages();
    EXPECT_EQ(plot.legend->itemCount(), 16);
    EXPECT_TRUE(plot.graph(7)->visible());
}

// What the readout shows is always the scan under the mouse, whatever moved the view.
TEST_F(RecordingWindowTest, theReadoutFollowsTheScanUnderTheMouseThroughZoomAndPan) {
    TRecordingWindow& window = OpenMade("ramp.h5", {.Scans = 20'000});
    // A fixed pixel position for the whole test: the mouse is moved once, and afterwards only the
    // view moves beneath it.
    const double x = window.Plot()->axisRect()->width() * 0.3;
    MoveMouse(window, x);
    // Each step starts from the view the one before it left. None sends a mouse event, so the
    // readout has to be refreshed by the change of view itself.
    const std::pair<const char*, std::function<void()>> moves[] = {
        {"hovering", [] {}},
        {"after a zoom", [&] { window.ZoomAround(5, 0.01); }},
        {"after a pan", [&] { window.ShowSpan(window.ViewStart() + 0.05, window.ViewSpan()); }},
        {"after a span preset", [&] { window.SpanBox()->setCurrentIndex(0); }},
    };
    for (const auto& [when, move] : moves) {
        move();
        ExpectReadoutUnder(window, x, when);
    }

    // After the mouse has left, its last position must no longer count; the zoom that follows
    // checks that it is really forgotten and not just hidden.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(window.Plot(), &leave);
    EXPECT_TRUE(window.ReadoutText().isEmpty());
    EXPECT_FALSE(window.ScanLine()->visible());
    window.ZoomAround(5, 2);
    EXPECT_TRUE(window.ReadoutText().isEmpty()) << "a zoom brings no readout back";
}

// The chart has the keyboard when the window opens: the keys reach it where a user's keys go.
TEST_F(RecordingWindowTest, keysMoveThroughTheRunAndTheWheelOverTheValueAxisZoomsVolts) {
    TRecordingWindow& window = OpenMade("ramp.h5", {.Scans = 20'000});
    QCustomPlot& plot = *window.Plot();
    EXPECT_EQ(Focused(window), &plot);
    window.ShowSpan(5, 2);
    // Each key acts on the view left by the one before. The arrows move a tenth of the 2 s span,
    // Page Up and Page Down a whole span, End goes to 20 − 2 = 18 s and Home to 0.
    const struct {
        Qt::Key Key;
        double Start;
    } keys[] = {{Qt::Key_Right, 5.2}, {Qt::Key_Left, 5}, {Qt::Key_PageDown, 7},
                {Qt::Key_PageUp, 5},  {Qt::Key_End, 18}, {Qt::Key_Home, 0}};
    for (const auto& [key, start] : keys) {
        PressKey(window, key);
        EXPECT_NEAR(window.ViewStart(), start, 1e-9) << key;
        EXPECT_EQ(window.ViewSpan(), 2) << key;
    }
    window.ShowSpan(5, 2);
    // Zoom In halves the span around the middle: 5 to 7 s becomes 5.5 to 6.5 s. Zoom Out doubles
    // it again.
    window.MenuAction("Zoom In")->trigger();
    EXPECT_DOUBLE_EQ(window.ViewStart(), 5.5);
    EXPECT_DOUBLE_EQ(window.ViewSpan(), 1);
    window.MenuAction("Zoom Out")->trigger();
    EXPECT_DOUBLE_EQ(window.ViewSpan(), 2);
    EXPECT_EQ(window.SpanBox()->placeholderText(), "2 s");
    // Unlike the menu's halving and doubling, this factor gives 1.6 s, which is no preset, so the
    // box has no current entry and shows the span as its placeholder.
    window.ZoomAround(6, 0.8);
    EXPECT_EQ(window.SpanBox()->currentIndex(), -1);
    EXPECT_EQ(window.SpanBox()->placeholderText(), "1.6 s") << "the span after a zoom";

    // Over the value axis, and with Ctrl anywhere, the wheel zooms volts around the mouse.
    const QCPRange time = plot.xAxis->range();
    const QCPRange volts = plot.yAxis->range();
    const double y = plot.axisRect()->top() + plot.axisRect()->height() / 3.0;
    const double value = plot.yAxis->pixelToCoord(y);
    // Tries the same height twice: first ten pixels left of the plotting area without a modifier,
    // then in its middle with Ctrl. Neither may change the time range.
    for (const auto& [x, modifiers] :
         {std::pair{plot.axisRect()->left() - 10.0, Qt::KeyboardModifiers()},
          std::pair{plot.axisRect()->center().x() * 1.0,
                    Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        Wheel(plot, {x, y}, modifiers);
        EXPECT_EQ(plot.xAxis->range(), time);
        EXPECT_NEAR(plot.yAxis->pixelToCoord(y), value, 1e-9);
    }
    // Two wheel steps of 0.8 each give 0.8 × 0.8 = 0.64 of the first range.
    EXPECT_NEAR(plot.yAxis->range().size(), volts.size() * 0.64, 1e-9);
    // Kept through a pan, until the volts' range is chosen again.
    window.Pan(0.1);
    EXPECT_NEAR(plot.yAxis->range().size(), volts.size() * 0.64, 1e-9);
    window.RangeBox()->setCurrentIndex(1);
    EXPECT_EQ(plot.yAxis->range(), QCPRange(-5, 5));

    window.MenuAction("Show All")->trigger();
    EXPECT_EQ(window.ViewSpan(), 20);
    EXPECT_EQ(window.SpanBox()->currentText(), "All");
}

// With both tables shown, each with a row a channel, the window still fits a 1366 × 768 laptop
// screen, the tables side by side below the chart, each showing several rows and scrolling to
// the rest.
TEST_F(RecordingWindowTest, theCursorAndStatisticsTablesFitALaptopScreen) {
    TRecordingWindow& window = OpenMade("ramp.h5");
    // Taken before the tables appear, so the comparison below shows that they take their room from
    // inside the window and do not make it grow.
    const int height = window.height();
    window.SetCursor(0, 100);
    window.SetCursor(1, 200);
    window.Select(10, 400);
    TApplication::Instance()->ProcessMessages();
    EXPECT_EQ(window.height(), height);
    EXPECT_LE(window.minimumSizeHint().height(), 700) << "768 less a title bar and a panel";
    const TSelectionTable* tables[] = {window.CursorTable(), window.StatsTable()};
    for (const TSelectionTable* table : tables) {
        ASSERT_TRUE(table->isVisible());
        EXPECT_EQ(table->rowCount(), static_cast<int>(Channels));
        // rowAt gives the index of the row at the bottom edge, or −1 if there is none. An index of
        // 4 or more means that at least five rows are in view, the last perhaps in part.
        EXPECT_GE(table->rowAt(table->viewport()->height() - 1), 4) << "rows shown";
        EXPECT_GT(table->verticalScrollBar()->maximum(), 0) << "the rest by scrolling";
    }
    // Equal heights of the top edges in the window's coordinates mean that the tables stand side
    // by side and not one above the other.
    EXPECT_EQ(tables[0]->mapTo(&window, QPoint()).y(), tables[1]->mapTo(&window, QPoint()).y());
    window.ClearCursors();
    window.ClearSelection();
    EXPECT_FALSE(tables[0]->isVisible() || tables[1]->isVisible());
}

// Δt, 1/Δt and each channel's volts at both cursors and their difference, from the codes.
TEST_F(RecordingWindowTest, twoCursorsMeasureTimeAndVolts) {
    TRecordingWindow& window = OpenMade("ramp.h5");
    window.TimeBox()->setCurrentIndex(1);
    window.SetCursor(0, 1000);
    EXPECT_EQ(window.CursorInfo()->text(), "Cursor 1: scan 1000 at 1.000000 s");
    // With one cursor there is nothing to compare, so the table stays hidden while the line of
    // text already shows. isVisibleTo asks about the widget's own state within the window.
    EXPECT_FALSE(window.CursorTable()->isVisibleTo(&window));
    window.ShowSpan(1, 1);
    MoveMouse(window, window.Plot()->axisRect()->width() / 4.0);
    // The key puts the second cursor on the scan under the mouse. A quarter across the view from 1
    // to 2 s is near scan 1250, but the exact scan depends on the width in pixels, so it is
    // compared with the readout.
    PressKey(window, Qt::Key_BracketRight);
    ASSERT_EQ(window.Cursor(1), static_cast<std::uint64_t>(ReadoutScan(window)));
    window.SetCursor(1, 1250);
    EXPECT_EQ(window.CursorInfo()->text(), "Cursor 1: scan 1000 at 1.000000 s · Cursor 2: scan "
                                           "1250 at 1.250000 s · Δt 0.250000 s · 1/Δt 4.0000 Hz");
    const TSelectionTable& table = *window.CursorTable();
    ASSERT_EQ(table.rowCount(), static_cast<int>(Channels));
    for (std::size_t n = 0; n < Channels; ++n) {
        // The −5 V of both scans cancel in a difference, so the codes are subtracted first and
        // then scaled by 10/65536 alone.
        const double delta =
            (static_cast<double>(rt::RampCode(1250, n)) - rt::RampCode(1000, n)) * 10.0 / 65536;
        const double want[] = {RampVolts(1000, n), RampVolts(1250, n), delta};
        // The cells have four decimals, so rounding may move a value by up to 0.5e-4; the
        // tolerance is slightly above that.
        for (int column = 1; column <= 3; ++column)
            EXPECT_NEAR(CellValue(table, static_cast<int>(n), column, 2), want[column - 1], 0.6e-4)
                << n << " " << column;
    }
    window.SelectBetweenCursors();
    // The end of a selection is exclusive, so it is one past the second cursor and the scans of
    // both cursors are included.
    EXPECT_EQ(window.Selection(), (std::pair<std::uint64_t, std::uint64_t>(1000, 1251)));
    window.ClearCursors();
    EXPECT_FALSE(window.CursorInfo()->isVisibleTo(&window));
}

// The table's statistics against every scan's volts, inside one summary block, across blocks
// and over the whole run.
TEST_F(RecordingWindowTest, aSelectionsStatisticsAreThoseOfItsCodes) {
    const std::uint64_t scans = 300'000;
    TRecordingWindow& window = OpenMade("ramp.h5", {.Scans = scans});
    // With blocks of 256 scans, 10 to 200 lies inside the first. 100 to 70123 starts and ends
    // within a block, with whole ones from 256 to 69888 between. The whole run has 1171 full
    // blocks and a tail of 224 scans.
    const std::pair<std::uint64_t, std::uint64_t> selections[] = {
        {10, 200}, {100, 70'123}, {0, scans}};
    for (const auto& [first, end] : selections) {
        window.Select(first, end);
        ASSERT_EQ(window.Selection(), std::pair(first, end));
        const TSelectionTable& table = *window.StatsTable();
        ASSERT_EQ(table.rowCount(), static_cast<int>(Channels));
        for (std::size_t n = 0; n < Channels; ++n) {
            long double sum = 0, squares = 0;
            // The starting values lie outside the range of −5 to 5 V, so the first scan replaces
            // both.
            double low = 10, high = -10;
            for (std::uint64_t scan = first; scan < end; ++scan) {
                const double volts = RampVolts(scan, n);
                sum += volts;
                squares += static_cast<long double>(volts) * volts;
                low = std::min(low, volts);
                high = std::max(high, volts);
            }
            const auto count = static_cast<long double>(end - first);
            const double want[] = {low, high, static_cast<double>(sum / count),
                                   static_cast<double>(std::sqrt(squares / count)), high - low};
            const int row = static_cast<int>(n);
            SCOPED_TRACE(std::to_string(first) + "-" + std::to_string(end) + " channel " +
                         std::to_string(n));
            EXPECT_EQ(table.item(row, 0)->text(), ChannelName(row));
            for (int column = 1; column <= 5; ++column)
                EXPECT_NEAR(CellValue(table, row, column, 2), want[column - 1], 0.6e-4) << column;
            EXPECT_EQ(table.item(row, 6)->text(), QString::number(end - first));
        }
    }
    EXPECT_TRUE(window.StatsTable()->Text().startsWith(
        "Channel\tMin\tMax\tMean\tRMS\tPeak-to-peak\tScans\nV0\t"));

    // Shift+drag selects the scans between press and release; a hidden channel has no row.
    ToggleChannel(*window.Plot(), 3);
    QCustomPlot& plot = *window.Plot();
    // The drag goes from right to left, so the release is at the earlier time; the selection must
    // still come out with its start before its end.
    const QPointF from = OnChart(window, 100), to = OnChart(window, 40);
    // Uses the view as it stands, which the drag must not change. With 300 s in view one pixel
    // covers hundreds of scans, so the comparison depends on the same rounding as in the window.
    const auto scanAt = [&](const QPointF& at) {
        return static_cast<std::uint64_t>(std::llround(plot.xAxis->pixelToCoord(at.x()) * 1000));
    };
    const double startBefore = window.ViewStart();
    Drag(plot, {from, to}, Qt::ShiftModifier);
    EXPECT_EQ(window.Selection(), std::pair(scanAt(to), scanAt(from)));
    EXPECT_EQ(window.ViewStart(), startBefore) << "a selection does not pan";
    // One row fewer, because channel 3 was hidden above.
    EXPECT_EQ(window.StatsTable()->rowCount(), static_cast<int>(Channels) - 1);
}

// Every label reads back as its tick, so no two look alike.
TEST_F(RecordingWindowTest, tickLabelsTellEveryTwoTicksApartAtEverySpan) {
    TRecordingWindow& window = OpenMade("ramp.h5", {.Scans = 300'000});
    QCustomPlot& plot = *window.Plot();
    for (int time : {0, 1}) {
        window.TimeBox()->setCurrentIndex(time);
        for (std::size_t preset = 0; preset < TRecordingWindow::SpanSeconds.size(); ++preset) {
            // Puts the view at an uneven start before each preset, so that the ticks are tried
            // away from the run's beginning.
            window.ShowSpan(123.4567, 1);
            window.SpanBox()->setCurrentIndex(static_cast<int>(preset));
            const QVector<double> ticks = plot.xAxis->tickVector();
            const QVector<QString> labels = plot.xAxis->tickVectorLabels();
            const std::string row = std::to_string(time) + " " +
                                    window.SpanBox()->currentText().toStdString() + ": " +
                                    labels.join(", ").toStdString();
            ASSERT_GE(ticks.size(), 2) << row;
            ASSERT_EQ(ticks.size(), labels.size()) << row;
            for (qsizetype n = 1; n < labels.size(); ++n)
                EXPECT_NE(labels[n - 1], labels[n]) << row;
            const double step = ticks[1] - ticks[0];
            // Seconds since start can be compared with the tick itself. A time of day carries the
            // run's start in it, so there the differences between neighbours are compared, and the
            // first label has no neighbour to check.
            for (qsizetype n = 0; n < labels.size(); ++n) {
                if (time == 1) {
                    EXPECT_NEAR(labels[n].toDouble(), ticks[n], step * 1e-3) << row;
                } else if (n > 0) {
                    EXPECT_NEAR(SecondsOfDay(labels[n]) - SecondsOfDay(labels[n - 1]), step,
                                step * 1e-3)
                        << row;
                }
            }
        }
    }
}

TEST_F(RecordingWindowTest, timesOfDayAreThoseOfTheRecordingsZoneNotTheViewers) {
    std::string path;
    {
        // The zone holds for this scope, in which the recording is written. The viewer's zone is
        // set only afterwards, so the label can show the Indian offset only if the file carries
        // it.
        const TimeZone india("Asia/Kolkata");
        path = Make("india.h5", {.Scans = 20'000});
    }
    const TimeZone viewer("UTC");
    TRecordingWindow& window = Open(path);
    EXPECT_EQ(window.Plot()->xAxis->label(), "Time of day (UTC+05:30)");
    // 07:55:03.020001 UTC and 12.345 s.
    window.ShowReadoutAt(12.345);
    EXPECT_TRUE(window.ReadoutText().startsWith("Scan 12345 at 13:25:15.365001"))
        << window.ReadoutText().toStdString();
    window.TimeBox()->setCurrentIndex(1);
    EXPECT_EQ(window.Plot()->xAxis->label(), "Seconds since start");
}

TEST_F(RecordingWindowTest, summariesComputedInTheBackgroundDrawAsTheRecordersDo) {
    const std::size_t scans = 400'000;
    TRecordingWindow& plain = OpenMade("plain.h5", {.Scans = scans, .Summaries = false});
    TRecordingWindow& summed = OpenMade("summed.h5", {.Scans = scans});
    // Accepts a computation that is under way, one that shows its progress, and one that is
    // already done, since it runs beside the test and may have finished.
    EXPECT_TRUE(plain.ComputingSummaries() || !plain.Progress()->isHidden() ||
                plain.Drawn().Rows > 0);
    // A look may let the file go and take it up again, the computation with it: the summaries
    // are whole when the window holds the file and computes nothing.
    ASSERT_TRUE(RunLoopUntil([&] {
        plain.Look();
        return plain.Holding() && !plain.ComputingSummaries();
    })) << plain.Message()->text().toStdString();
    plain.Look();
    EXPECT_TRUE(plain.Progress()->isHidden());
    // Equal sizes give both charts the same number of pixels, on which the choice of block size
    // can depend; without this the two drawings could differ with nothing wrong.
    summed.resize(plain.size());
    for (TRecordingWindow* window : {&plain, &summed})
        window->ShowSpan(0, 400);
    EXPECT_EQ(plain.Drawn().BlockScans, summed.Drawn().BlockScans);
    EXPECT_EQ(plain.Drawn().Rows, summed.Drawn().Rows);
    for (int n = 0; n < ChartChannels; ++n) {
        const auto a = plain.Plot()->graph(n)->data();
        const auto b = summed.Plot()->graph(n)->data();
        ASSERT_EQ(a->size(), b->size());
        for (int k = 0; k < a->size(); ++k) {
            // Compared exactly: both sets of summaries come from the same codes, so not even
            // rounding may set them apart.
            EXPECT_EQ(a->at(k)->key, b->at(k)->key);
            EXPECT_EQ(a->at(k)->value, b->at(k)->value);
        }
    }
}

TEST_F(RecordingWindowTest, followsARecordingThatAnotherProcessGrows) {
    const std::string path = dir.File("growing.h5");
    // The child and the test take turns: the child reports each stage with Ready, and the test
    // lets it go on with Go after looking at the file. The stages are 1000 scans, 3000 scans, and
    // a second run of 500 scans at 500 Hz. The inner scope ends the first writer before the second
    // one opens the file.
    rt::TChild child([&](rt::TChild& self) {
        {
            TRecordingWriter writer(path, "growing.h5");
            writer.BeginRun(rt::Description());
            writer.AppendScans(rt::RampScans(0, 1000));
            writer.Flush();
            self.Ready();
            writer.AppendScans(rt::RampScans(1000, 2000));
            writer.Flush();
            self.Ready();
        }
        TRecordingWriter next(path, "growing.h5");
        next.BeginRun(rt::Description(500));
        next.AppendScans(rt::RampScans(0, 500));
        next.Flush();
        self.Ready();
    });
    ASSERT_TRUE(child.AwaitReady());
    TRecordingWindow& window = Open(path);
    EXPECT_EQ(window.ShownRunInfo()->Scans, 1000u);
    window.FollowBox()->setChecked(true);
    // Index 2 is the 1 s preset. With Follow on, the end of the view stays at the end of the run,
    // so 3000 scans put it at 2 to 3 s.
    window.SpanBox()->setCurrentIndex(2);
    EXPECT_EQ(window.ViewSpan(), 1);
    const double x = window.Plot()->axisRect()->width() * 0.6;
    MoveMouse(window, x);
    ExpectReadoutUnder(window, x, "hovering");

    child.Go();
    ASSERT_TRUE(child.AwaitReady());
    window.Look();
    EXPECT_EQ(window.ShownRunInfo()->Scans, 3000u);
    EXPECT_TRUE(window.RunBox()->currentText().endsWith(" · 0:00:03.000"))
        << "the run's length in the list grows with it";
    EXPECT_DOUBLE_EQ(window.ViewStart() + window.ViewSpan(), 3);
    ExpectReadoutUnder(window, x, "after Follow's update");

    child.Go();
    ASSERT_TRUE(child.AwaitReady());
    window.Look();
    ASSERT_EQ(window.RunBox()->count(), 2);
    EXPECT_EQ(RunName(window), "run_0002");
    ExpectReadoutUnder(window, x, "after the next run");
    // The new run lasts 500 / 500 = 1 s and fills the view, so the mouse at 0.6 of the width is
    // near scan 300. A scan past 500 would mean that the readout still belonged to the run before.
    EXPECT_LT(ReadoutScan(window), 500);
    EXPECT_EQ(window.Writing()->text(), "being written");

    // The writer's close ends Follow, with the last scans in view.
    child.Go();
    // Waits for the child to end before looking, so that the file is closed by then and the window
    // can report it as finished.
    EXPECT_EQ(child.Wait(), 0);
    window.Look();
    EXPECT_EQ(window.Writing()->text(), "finished");
    EXPECT_FALSE(window.FollowBox()->isChecked());
    EXPECT_FALSE(window.MenuAction("Follow")->isChecked());
    EXPECT_DOUBLE_EQ(window.ViewStart() + window.ViewSpan(), 1);
    EXPECT_EQ(window.ShownRunInfo()->ScanRateHz, 500);
    EXPECT_EQ(window.ShownRunInfo()->Scans, 500u);
}

// Follow chosen while a finished run is shown goes to the run being written.
TEST_F(RecordingWindowTest, followGoesToTheRunBeingWritten) {
    // The finished run comes first, with 3000 scans at 1000 Hz. The child then adds one at 500 Hz
    // and stays in it, so the file is being written while the window is open.
    const std::string path = Make("day.h5", {.Scans = 3000});
    rt::TChild child([&](rt::TChild& self) {
        TRecordingWriter writer(path, "day.h5");
        writer.BeginRun(rt::Description(500));
        writer.AppendScans(rt::RampScans(0, 1500));
        writer.Flush();
        self.Ready();
    });
    ASSERT_TRUE(child.AwaitReady());
    TRecordingWindow& window = Open(path);
    ASSERT_EQ(window.RunBox()->count(), 2);
    EXPECT_EQ(window.Writing()->text(), "being written");
    window.RunBox()->setCurrentIndex(0);
    window.SpanBox()->setCurrentIndex(2);
    window.FollowBox()->setChecked(true);
    EXPECT_EQ(RunName(window), "run_0002");
    EXPECT_EQ(window.ShownRunInfo()->Scans, 1500u);
    EXPECT_EQ(window.ViewSpan(), 1);
    // 1500 scans at 500 Hz last 3 s, and Follow shows the last second of them.
    EXPECT_DOUBLE_EQ(window.ViewStart() + window.ViewSpan(), 3);
    child.Go();
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(RecordingWindowTest, aWriterOfThisProcessOpensTheFileOnceTheWindowLetsGo) {
    const std::string path = Make("day.h5", {.Scans = 2000});
    TRecordingWindow& window = Open(path);

    // Spells the path differently from the one the window was opened with, so the form has to
    // recognise the same file and not just the same text.
    form->LetGoOfRecording(dir.File("./day.h5"));
    EXPECT_FALSE(window.Holding());
    // Opened only after the window has let go, as the order of the two matters for a writer in
    // this process. The window takes the file up again afterwards, while the writer still has it
    // open.
    TRecordingWriter writer(path, "day.h5");
    writer.BeginRun(rt::Description());
    writer.AppendScans(rt::RampScans(0, 700));
    writer.Flush();
    ASSERT_TRUE(TakeUp(window));
    ASSERT_EQ(window.RunBox()->count(), 2);
    // Offered, not jumped to.
    EXPECT_EQ(RunName(window), "run_0001");
    EXPECT_EQ(window.Message()->text(), "A new run, run_0002, is in the run list.");
    EXPECT_EQ(window.ShownRunInfo()->Scans, 2000u);

    window.RunBox()->setCurrentIndex(1);
    EXPECT_EQ(window.ShownRunInfo()->Scans, 700u);
    writer.AppendScans(rt::RampScans(700, 300));
    writer.Flush();
    window.Look();
    EXPECT_EQ(window.ShownRunInfo()->Scans, 1000u);
    // Scan 900 was not there when the run was chosen with 700 scans, so a correct value shows that
    // the added scans are really read and not just counted.
    window.ShowReadoutAt(0.9);
    EXPECT_TRUE(window.ReadoutText().contains(Volts(rt::RampCode(900, 0))));

    // The window reads in a process of its own: the writer's close is the file's close.
    writer.Close();
    EXPECT_FALSE(MarkedOpen(path));
    form->LetGoOfRecording(path);
    EXPECT_FALSE(MarkedOpen(path));
    ASSERT_TRUE(TakeUp(window));
    EXPECT_EQ(window.ShownRunInfo()->Scans, 1000u);
}

TEST_F(RecordingWindowTest, aLoggingRunOfThisProcessAppendsARunToTheRecordingItsWindowShows) {
    const std::string path = Make("day.h5", {.Scans = 2000});
    TRecordingWindow& window = Open(path);
    // Starts a logging run at 200 Hz into the very file the window has open. The window has to
    // give way for it, and TakeUp below gets it back while the run goes on.
    StartRun("200", 0, path);
    ASSERT_TRUE(Running()) << testing::PrintToString(Lines());
    fake_kelvor::Deliver({Scans(0, 96)});
    // Delivered scans reach the run through the event loop, so the test waits for all 96 before it
    // looks at the file.
    ASSERT_TRUE(RunLoopUntil([] { return Logging->Run && Logging->Run->Scans() == 96; }));
    ASSERT_TRUE(TakeUp(window));
    EXPECT_EQ(window.RunBox()->count(), 2);

    Stop();
    EXPECT_FALSE(MarkedOpen(path));
    ASSERT_TRUE(TakeUp(window));
    ASSERT_EQ(window.RunBox()->count(), 2);
    window.RunBox()->setCurrentIndex(1);
    EXPECT_EQ(window.ShownRunInfo()->Scans, 96u);
    EXPECT_EQ(window.ShownRunInfo()->ScanRateHz, 200);
    // Scan 95, the last one, is at 95 / 200 = 0.475 s; its code on V0 is 95 steps of kCodeStep.
    window.ShowReadoutAt(95 / 200.0);
    EXPECT_TRUE(window.ReadoutText().contains("V0" + QString(Glue) + Volts(95 * kCodeStep)))
        << window.ReadoutText().toStdString();
}

TEST_F(RecordingWindowTest, aFileThatIsNoRecordingOrWasLeftOpenIsRefusedUnchanged) {
    const std::string text = dir.File("notes.h5");
    {
        std::ofstream out(text);
        out << "not a recording\n";
    }
    const std::string crashed = dir.File("crashed.h5");
    {
        // The child leaves this scope while it waits after Ready, without a Go, so its writer does
        // not come to its ordinary end and the file stays marked as open.
        rt::TChild child([&](rt::TChild& self) {
            TRecordingWriter writer(crashed, "crashed.h5");
            writer.BeginRun(rt::Description());
            writer.AppendScans(rt::RampScans(0, 100));
            writer.Flush();
            self.Ready();
        });
        ASSERT_TRUE(child.AwaitReady());
    }
    const struct {
        std::string Path;
        std::string Line;
    } refused[] = {
        {text, "\"notes.h5\" is not a VESK recording."},
        {crashed, "\"crashed.h5\" was left open by a program that stopped; logging a run to it "
                  "repairs it, or: h5clear -s --increment \"crashed.h5\""},
        {dir.File("missing.h5"), "Cannot open \"missing.h5\": No such file or directory"},
    };
    for (const auto& [path, line] : refused) {
        SCOPED_TRACE(path);
        // A missing file counts as empty text before and after, which lets one comparison serve
        // all three cases.
        const std::string before = std::filesystem::exists(path) ? FileContents(path) : "";
        // Opening returns a window even for a file that will be refused; the refusal arrives later
        // as a status line, and the window goes with it.
        ASSERT_NE(form->OpenRecording(path), nullptr);
        const Texts lines = LinesOnceClosed();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), line);
        EXPECT_EQ(std::filesystem::exists(path) ? FileContents(path) : "", before);
    }
}

// The hand-made bad recordings: refused with their one status line, or opened with the line about
// what was left out or cut short, drawn whole and read to their last scan; never changed.
TEST_F(RecordingWindowTest, aBadRecordingIsRefusedWithItsLineOrOpensWithoutWhatIsWrong) {
    for (const auto& c : bad_recordings::Cases()) {
        SCOPED_TRACE(c.Name);
        const std::string path = bad_recordings::Make(dir, c);
        const std::string before = FileContents(path);
        if (!c.Opens) {
            ASSERT_NE(form->OpenRecording(path), nullptr);
            const Texts lines = LinesOnceClosed();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.Line);
        } else {
            TRecordingWindow& window = Open(path);
            // The window's message is the status line without its first word. When the line has no
            // space, find gives npos, and npos + 1 wraps to 0, which keeps the whole line.
            EXPECT_EQ(window.Message()->text().toStdString(), c.Line.substr(c.Line.find(' ') + 1));
            const TRunInfo run = window.ShownRunInfo().value();
            EXPECT_EQ(run.Scans, c.Name == "huge" ? 8192u : 1000u);
            // The duration is one scan period past the last scan's time: 1000 scans at 1000 Hz
            // last 1 s and the last is at 0.999 s. The readout must settle on the last scan, which
            // also means that it could be read.
            window.ShowReadoutAt(run.DurationSeconds());
            EXPECT_TRUE(window.Readout()->text().startsWith(
                QStringLiteral("Scan %1 at").arg(run.Scans - 1)));
            EXPECT_TRUE(window.Holding());
            window.close();
        }
        EXPECT_EQ(FileContents(path), before);
    }
}

// A file that takes long to open leaves its window answering: it says "Opening…", looks do not
// open it twice, and it can be closed meanwhile; the reader comes when the open is done, its
// error as the status line. The readers are made here and only handed over by the worker, so no
// HDF5 runs off this thread.
TEST_F(RecordingWindowTest, aSlowOpenLeavesItsWindowAnsweringAndClosable) {
    const std::string path = Make("slow.h5", {.Scans = 2000});
    enum class TGives { Reader, RecordingError, OtherError };
    const struct {
        const char* Name;
        TGives Gives;
        bool CloseFirst;
        std::string Line;
    } cases[] = {
        {"reader", TGives::Reader, false, ""},
        {"closed first", TGives::Reader, true, ""},
        {"not a recording", TGives::RecordingError, false, "\"slow.h5\" is not a VESK recording."},
        {"closed before its error", TGives::RecordingError, true, ""},
        {"any other error", TGives::OtherError, false,
         "\"" + path + "\" cannot be shown: out of luck"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A unique_ptr inside a shared_ptr, because the maker is stored as a copyable function and
        // a lambda holding a unique_ptr directly could not be copied. It stays null in the cases
        // that throw.
        auto made = std::make_shared<std::unique_ptr<TRecordingReader>>();
        if (c.Gives == TGives::Reader)
            *made = std::make_unique<TRecordingReader>(path, "slow.h5");
        // The latch keeps the open waiting until the test releases it. Like the counter it is held
        // by shared_ptr and copied into the maker, so the worker can still use both after the
        // window or this pass of the loop has gone.
        auto release = std::make_shared<std::latch>(1);
        // Atomic because the worker raises it while the test reads it. At the end it still has to
        // be 1: the looks and keys in between must not have started a second open.
        auto opens = std::make_shared<std::atomic<int>>(0);
        const TReaderMaker slow{.Make =
                                    [=, gives = c.Gives](const std::string&, const std::string&) {
                                        ++*opens;
                                        release->wait();
                                        if (gives == TGives::RecordingError)
                                            throw ERecordingError(
                                                ERecordingError::TReason::NotARecording,
                                                "\"slow.h5\" is not a VESK recording.");
                                        if (gives == TGives::OtherError)
                                            throw std::runtime_error("out of luck");
                                        return std::move(*made);
                                    },
                                .OffThread = true};
        TRecordingWindow window(path, Logging->Volts, slow);
        std::vector<std::string> failures;
        window.SetFailedHandler([&](const std::string& line) { failures.push_back(line); });
        window.show();
        bool answered = false;
        // A timer of zero runs from the event loop, so it fires only if the loop is free while the
        // worker waits on the latch.
        QTimer::singleShot(0, &window, [&] { answered = true; });
        ASSERT_TRUE(RunLoopUntil([&] { return answered && *opens == 1; }));
        EXPECT_TRUE(window.Opening());
        EXPECT_EQ(window.RunInfo()->text(), "Opening…");
        EXPECT_FALSE(window.Holding());
        EXPECT_FALSE(window.ShownRun());
        // A look, a change of span and a key, all while there is no reader: each has to be
        // harmless in that state, and none may open the file again.
        window.Look();
        window.ShowSpan(0, 1);
        PressKey(window, Qt::Key_End);
        EXPECT_EQ(*opens, 1) << "a look waits for the open under way";
        if (c.CloseFirst) {
            window.close();
            EXPECT_FALSE(window.isVisible());
        }
        // From here the open can finish. In the cases closed first the window is already gone from
        // the screen, so the result arrives for a window that no longer wants it.
        release->count_down();
        if (c.CloseFirst) {
            // What the open gave is dropped: the file is free for this process's writer.
            EXPECT_TRUE(RunLoopUntil([&] {
                // The constructor throws ERecordingError as long as the file cannot be opened for
                // writing, so the attempt is repeated until the dropped reader has let go of it.
                try {
                    TRecordingWriter(path, "slow.h5").Close();
                    return true;
                } catch (const ERecordingError&) {
                    return false;
                }
            }));
            EXPECT_TRUE(failures.empty());
        } else if (c.Gives == TGives::Reader) {
            ASSERT_TRUE(RunLoopUntil([&] { return window.Holding(); }));
            EXPECT_FALSE(window.Opening());
            EXPECT_EQ(window.ShownRunInfo()->Scans, 2000u);
            EXPECT_EQ(window.ViewSpan(), 2);
            EXPECT_TRUE(window.RunInfo()->text().startsWith("Started ")) << c.Name;
        } else {
            ASSERT_TRUE(RunLoopUntil([&] { return !window.isVisible(); }));
            EXPECT_EQ(failures, std::vector<std::string>{c.Line});
        }
        EXPECT_EQ(*opens, 1);
    }
}

TEST_F(RecordingWindowTest, ctrlOThePanelMenuAndTheCommandLineOpenRecordingWindows) {
    EXPECT_EQ(form->OpenRecordingAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(form->OpenRecordingAction->text(), "Open Recording…");
    EXPECT_TRUE(form->Panel1->actions().contains(form->OpenRecordingAction));

    const std::string first = Make("first.h5", {.Scans = 100});
    const std::string second = Make("second.h5", {.Scans = 100});
    // One argument sets a field of the form and the others are recordings. The parameters are
    // emptied right after the form is made, so that forms of later tests do not find them.
    TApplication::Instance()->SetParameters({"HZ=1000", first, second});
    NewForm();
    TApplication::Instance()->SetParameters({});
    EXPECT_EQ(form->HzEdit->text(), "1000");
    const auto windows = form->RecordingWindows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0]->windowTitle(), "VESK — first.h5");
    EXPECT_FALSE(windows[0]->testAttribute(Qt::WA_QuitOnClose)) << "the logger's window is open";
    EXPECT_EQ(windows[1]->windowTitle(), "VESK — second.h5");
    ASSERT_TRUE(RunLoopUntil([&] { return windows[0]->Holding() && windows[1]->Holding(); }));

    // A closed window lets go of its file and is gone once the close is over.
    windows[0]->close();
    // Asked before the event loop runs again: the window object goes only then, and the pointer
    // must not be used afterwards.
    EXPECT_FALSE(windows[0]->Holding());
    ASSERT_TRUE(RunLoopUntil([&] { return form->RecordingWindows().size() == 1; }));
    EXPECT_EQ(form->RecordingWindows().front()->windowTitle(), "VESK — second.h5");

    TRecordingWindow& shown = *form->RecordingWindows().front();
    // Given without an extension; the file is saved with ".png" added.
    EXPECT_TRUE(shown.SavePicture(QString::fromStdString(dir.File("second"))));
    EXPECT_TRUE(std::filesystem::exists(dir.File("second.png")));
    // The start in UTC is 07:55:03.020001. The title is put above the chart for the picture only,
    // so the layout has to be back to one row afterwards.
    EXPECT_TRUE(shown.PictureTitle().startsWith("second.h5 · run_0001 · 07:55:03.020001 to "))
        << shown.PictureTitle().toStdString();
    EXPECT_EQ(shown.Plot()->plotLayout()->rowCount(), 1) << "the title is the picture's alone";
}

// `vesk day.h5`: the recording's window is the program, with a menu of its own; a file that
// cannot be shown there brings the logger's window with its line.
TEST_F(RecordingWindowTest, aRecordingAloneOnTheCommandLineOpensOnlyItsWindow) {
    const std::string path = Make("day.h5", {.Scans = 2000});
    TApplication::Instance()->SetParameters({path});
    NewForm();
    TApplication::Instance()->SetParameters({});
    form->ShowAtStart();
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(form->RecordingWindows().size(), 1u);
    TRecordingWindow& window = *form->RecordingWindows().front();
    // As the logger's window is hidden, closing this one has to end the program, the reverse of
    // the case in which both are open.
    EXPECT_TRUE(window.testAttribute(Qt::WA_QuitOnClose));
    const std::pair<const char*, QKeySequence> actions[] = {
        {"Open Recording…", QKeySequence(QStringLiteral("Ctrl+O"))},
        {"Save Picture…", QKeySequence(QStringLiteral("Ctrl+S"))},
        {"Close", QKeySequence(QStringLiteral("Ctrl+W"))},
        {"Show All", QKeySequence(QStringLiteral("0"))},
        {"Logger Window", QKeySequence()},
        {"Follow", QKeySequence()},
    };
    for (const auto& [text, keys] : actions) {
        // Looked up by the text the user sees, including the ellipsis character, so a changed menu
        // text fails here before the shortcut is compared.
        const QAction* action = window.MenuAction(text);
        ASSERT_NE(action, nullptr) << text;
        EXPECT_EQ(action->shortcut(), keys) << text;
    }
    window.MenuAction("Logger Window")->trigger();
    EXPECT_TRUE(form->isVisible());
    window.MenuAction("Close")->trigger();
    EXPECT_FALSE(window.isVisible());

    TApplication::Instance()->SetParameters({dir.File("missing.h5")});
    NewForm();
    TApplication::Instance()->SetParameters({});
    form->ShowAtStart();
    ASSERT_TRUE(RunLoopUntil([&] { return form->isVisible(); }));
    EXPECT_EQ(LinesOnceClosed().back(), "Cannot open \"missing.h5\": No such file or directory");
}

// Channel n a 1 V sine at 10 × (n + 1) Hz: Spectrum… opens on a selection only, with a line per
// shown channel peaking at its frequency.
TEST_F(RecordingWindowTest, theSpectrumOfASelectionPeaksAtEachChannelsFrequency) {
    TRecordingWindow& window =
        OpenMade("sines.h5", {.Scans = 20'000, .Events = false, .Sines = true});
    QAction* spectrum = window.MenuAction("Spectrum…");
    ASSERT_NE(spectrum, nullptr);
    EXPECT_FALSE(spectrum->isEnabled());
    EXPECT_EQ(window.ShowSpectrum(), nullptr);
    // Hidden before the spectrum is made, so the list of spectra starts with channel 1 and entry n
    // − 1 belongs to channel n in the loop below.
    window.Plot()->graph(0)->setVisible(false);
    window.Select(2000, 18'000);
    EXPECT_TRUE(spectrum->isEnabled());
    spectrum->trigger();
    TSpectrumWindow* shown = window.SpectrumWindow();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    ASSERT_EQ(shown->Spectra().size(), Channels - 1);
    ASSERT_EQ(shown->Plot()->graphCount(), static_cast<int>(Channels) - 1);
    for (std::size_t n = 1; n < Channels; ++n) {
        const TSpectrum& s = shown->Spectra()[n - 1].Spectrum;
        // The index of the greatest density times the width of a bin is the peak's frequency.
        // Channel 5 should peak at 60 Hz; a sine between two bins may show in either, hence the
        // tolerance of one bin.
        const auto peak = std::max_element(s.Density.begin(), s.Density.end()) - s.Density.begin();
        EXPECT_NEAR(static_cast<double>(peak) * s.BinHz, 10.0 * (n + 1), s.BinHz) << n;
    }
    shown->ShowReadoutAt(20);
    // 20 Hz falls between two bins, and the readout names the frequency of the nearest one,
    // 20.0195 Hz, and not the one asked for.
    EXPECT_TRUE(shown->Readout()->text().startsWith("20.0195 Hz   V1 "))
        << shown->Readout()->text().toStdString();
    // In dB of one unit per √Hz, and saved as a picture.
    const double density =
        shown->Spectra()[0].Spectrum.Density[std::llround(20 / shown->Spectra()[0].Spectrum.BinHz)];
    shown->ShowDecibels(true);
    // The values are logarithms already in this mode, so the axis itself has to be linear.
    EXPECT_EQ(shown->Plot()->yAxis->scaleType(), QCPAxis::stLinear);
    EXPECT_EQ(shown->Plot()->yAxis->label(), "Amplitude density (dB re 1 V/√Hz)");
    shown->ShowReadoutAt(20);
    // For an amplitude density the factor is 20: 0.1 V/√Hz would read −20.0 dB.
    EXPECT_TRUE(shown->Readout()->text().contains(
        QString("V1 %1 dB re 1 V/√Hz").arg(20 * std::log10(density), 0, 'f', 1)))
        << shown->Readout()->text().toStdString();
    const std::string picture = dir.File("spectrum.png");
    EXPECT_TRUE(shown->SavePicture(QString::fromStdString(picture)))
        << shown->Message()->text().toStdString();
    EXPECT_GT(std::filesystem::file_size(picture), 1000u);
    window.ClearSelection();
    EXPECT_FALSE(spectrum->isEnabled());
}

// The spectrum window keeps its width whatever its readout holds, draws each unit's densities
// on an axis of its own, and closes with Esc or Ctrl+W wherever the keyboard is in it.
TEST_F(RecordingWindowTest, theSpectrumWindowKeepsItsWidthHasAnAxisPerUnitAndClosesByKey) {
    TRecordingWindow& window = OpenMade("plant.h5", {.Events = false, .Described = true});
    window.Select(0, 5000);
    const std::pair<Qt::Key, Qt::KeyboardModifiers> closers[] = {{Qt::Key_Escape, Qt::NoModifier},
                                                                 {Qt::Key_W, Qt::ControlModifier}};
    // The window is opened and closed once per key, so the second pass also checks that it can be
    // opened again after a close.
    for (const auto& [key, modifiers] : closers) {
        TSpectrumWindow* shown = window.ShowSpectrum();
        ASSERT_NE(shown, nullptr);
        const int width = shown->width();
        shown->ShowReadoutAt(20);
        TApplication::Instance()->ProcessMessages();
        // The unit's ending occurs once per channel, so counting it counts the channels in the
        // readout, whatever their units are.
        EXPECT_EQ(shown->Readout()->text().count("/√Hz"), static_cast<qsizetype>(Channels));
        EXPECT_EQ(shown->width(), width) << "sixteen channels in the readout";
        EXPECT_LE(shown->minimumSizeHint().width(), width);

        QStringList labels;
        for (const QCPAxis* axis : shown->Plot()->axisRect()->axes(QCPAxis::atLeft))
            labels << axis->label();
        // The axes come in the order in which their units first occur among the channels: bar from
        // channel 0, V from channel 1, kN from channel 3.
        EXPECT_EQ(labels.join(" | "), "Amplitude density (bar/√Hz) | Amplitude density (V/√Hz) | "
                                      "Amplitude density (kN/√Hz)");
        for (int n = 0; n < shown->Plot()->graphCount(); ++n)
            EXPECT_TRUE(shown->Plot()->graph(n)->valueAxis()->label().contains(
                shown->Spectra()[static_cast<std::size_t>(n)].Unit + "/√Hz"))
                << n;

        PressKey(*shown, key, modifiers);
        EXPECT_FALSE(shown->isVisible()) << key;
    }
}

// A run recorded with a setup reads in its names and units everywhere, on an axis per unit.
TEST_F(RecordingWindowTest, aDescribedRunReadsInItsNamesAndUnitsOnAnAxisPerUnit) {
    TRecordingWindow& window = OpenMade("plant.h5", {.Events = false, .Described = true});
    QCustomPlot& plot = *window.Plot();
    EXPECT_EQ(plot.graph(0)->name(), "Inlet pressure [bar]");
    EXPECT_EQ(plot.graph(1)->name(), "V1");
    EXPECT_EQ(plot.graph(3)->name(), "Load [kN]");
    // Puts the axes in one string as unit=label, so that number, order and labels are compared at
    // once, here and again after a channel is hidden.
    const auto units = [&] {
        QStringList shown;
        for (const TUnitAxis& axis : window.UnitAxes())
            shown << axis.Unit + "=" + axis.Axis->label();
        return shown.join(' ');
    };
    EXPECT_EQ(units(), "bar=bar V=Volts kN=kN");
    for (int n = 0; n < ChartChannels; ++n) {
        const QString unit = n == 0 ? "bar" : n == 3 ? "kN" : "V";
        const auto& axes = window.UnitAxes();
        const auto axis = std::find_if(axes.begin(), axes.end(),
                                       [&](const TUnitAxis& a) { return a.Unit == unit; });
        ASSERT_NE(axis, axes.end());
        EXPECT_EQ(plot.graph(n)->valueAxis(), axis->Axis) << n;
        // Each axis ranges over its own channels' values.
        bool found = false;
        const QCPRange values = plot.graph(n)->data()->valueRange(found);
        EXPECT_TRUE(axis->Axis->range().contains(values.lower) &&
                    axis->Axis->range().contains(values.upper))
            << n;
    }

    window.TimeBox()->setCurrentIndex(1);
    window.ShowSpan(1, 1);
    MoveMouse(window, plot.axisRect()->width() / 2.0);
    const auto scan = static_cast<std::uint64_t>(ReadoutScan(window));
    // Two described channels, each as its row of the readout and the tables.
    const struct {
        int Row;
        const char* Name;
        const char* Unit;
    } described[] = {{0, "Inlet pressure", "bar"}, {3, "Load", "kN"}};
    for (const auto& [row, name, unit] : described) {
        const QString entry = QString(name) + Glue;
        const qsizetype at = window.ReadoutText().indexOf(entry);
        ASSERT_GE(at, 0) << window.ReadoutText().toStdString();
        // After the name and its no-break space the text goes on with the number, another such
        // space and the unit. The rest of the line follows the unit directly, so the unit is
        // compared by its beginning only.
        const QStringList parts = window.ReadoutText().mid(at + entry.size()).split(Glue);
        EXPECT_NEAR(parts[0].toDouble(), Quantity(scan, static_cast<std::size_t>(row)), 1e-3)
            << name;
        EXPECT_TRUE(parts[1].startsWith(unit)) << name;
    }

    window.SetCursor(0, 1000);
    window.SetCursor(1, 1250);
    window.Select(100, 4000);
    const TSelectionTable& cursors = *window.CursorTable();
    const TSelectionTable& stats = *window.StatsTable();
    for (const auto& [row, name, unit] : described) {
        const auto n = static_cast<std::size_t>(row);
        // One more than the unit's length for the space before it: 4 for "bar" and 3 for "kN".
        const qsizetype unitChars = static_cast<qsizetype>(strlen(unit)) + 1;
        EXPECT_EQ(cursors.item(row, 0)->text(), name);
        EXPECT_TRUE(cursors.item(row, 1)->text().endsWith(QString(" ") + unit));
        // An offset cancels in a difference, so for the pressure this checks the gain alone; the
        // statistics further down include the offset. Three decimals are shown, hence the
        // tolerance of 1e-3.
        EXPECT_NEAR(CellValue(cursors, row, 3, unitChars), Quantity(1250, n) - Quantity(1000, n),
                    1e-3);
        double low = 1e9, high = -1e9;
        for (std::uint64_t at = 100; at < 4000; ++at) {
            low = std::min(low, Quantity(at, n));
            high = std::max(high, Quantity(at, n));
        }
        EXPECT_EQ(stats.item(row, 0)->text(), name);
        EXPECT_NEAR(CellValue(stats, row, 1, unitChars), low, 1e-3);
        EXPECT_NEAR(CellValue(stats, row, 2, unitChars), high, 1e-3);
    }

    // The wheel over one unit's axis zooms that axis alone; a hidden unit's axis goes.
    const TUnitAxis bar = window.UnitAxes()[0];
    const TUnitAxis load = window.UnitAxes()[2];
    const QCPRange barBefore = bar.Axis->range(), loadBefore = load.Axis->range();
    // Ten pixels left of the plotting area is the innermost axis, which is the one for bar.
    Wheel(plot, {plot.axisRect()->left() - 10.0, plot.axisRect()->center().y() * 1.0});
    EXPECT_NEAR(bar.Axis->range().size(), barBefore.size() * 0.8, 1e-9);
    EXPECT_EQ(load.Axis->range(), loadBefore);
    window.ZoomUnit("kN", load.Axis->range().center(), 0.5);
    EXPECT_NEAR(load.Axis->range().size(), loadBefore.size() * 0.5, 1e-9);
    window.Pan(0.1);
    EXPECT_NEAR(window.UnitAxes()[2].Axis->range().size(), loadBefore.size() * 0.5, 1e-9)
        << "kept through a pan";
    // Channel 3 is the only one in kN, so hiding it leaves that unit without a channel; the axis
    // is gone after the next drawing.
    ToggleChannel(plot, 3);
    window.Pan(0.1);
    EXPECT_EQ(units(), "bar=bar V=Volts");
    EXPECT_EQ(plot.axisRect()->axes(QCPAxis::atLeft).size(), 2);
}

// A click places the cursors in turn; a press on a cursor's line drags it; a drag elsewhere pans.
TEST_F(RecordingWindowTest, cursorsArePlacedByClickAndDragged) {
    TRecordingWindow& window = OpenMade("ramp.h5");
    QCustomPlot& plot = *window.Plot();
    window.ShowSpan(1, 1);
    const auto at = [&](double x) { return OnChart(window, x); };
    const auto scanAt = [&](double x) {
        return static_cast<std::uint64_t>(
            std::llround(plot.xAxis->pixelToCoord(plot.axisRect()->left() + x) * 1000));
    };
    // One point makes a click. With no cursor placed yet it sets the first, and the second stays
    // unset.
    Drag(plot, {at(100)});
    EXPECT_EQ(window.Cursor(0), scanAt(100));
    EXPECT_FALSE(window.Cursor(1));
    Drag(plot, {at(300), at(301)});
    EXPECT_EQ(window.Cursor(1), scanAt(300)) << "a hand's tremble is still a click";
    EXPECT_EQ(window.ViewStart(), 1);

    // Back from the cursor's scan to pixels within the plotting area. The press that follows is
    // two pixels beside the line, which is still near enough to take hold of it.
    const double onFirst = plot.xAxis->coordToPixel(static_cast<double>(*window.Cursor(0)) / 1000) -
                           plot.axisRect()->left();
    Drag(plot, {at(onFirst + 2), at(150), at(200)});
    // The cursor ends on the scan under the release itself; the two pixels by which the press
    // missed the line are not carried along.
    EXPECT_EQ(window.Cursor(0), scanAt(200));
    EXPECT_EQ(window.Cursor(1), scanAt(300));
    EXPECT_EQ(window.ViewStart(), 1) << "dragging a cursor does not pan";

    const auto dragged = window.Cursor(0);
    // The mouse moves 100 pixels to the right from a place away from both cursors, which brings
    // earlier times into view.
    Drag(plot, {at(400), at(450), at(500)});
    EXPECT_LT(window.ViewStart(), 1) << "a drag away from the cursors pans";
    EXPECT_EQ(window.Cursor(0), dragged);

    // With both placed a click moves the nearer.
    window.ShowSpan(1, 1);
    Drag(plot, {at(320)});
    EXPECT_EQ(window.Cursor(1), scanAt(320));
}

// The selection exported as a recording and as a table reads back as the scans selected.
TEST_F(RecordingWindowTest, anExportedSelectionReadsBackAsItsScans) {
    const std::string path = Make("ramp.h5", {.Scans = 20'000});
    TRecordingWindow& window = Open(path);
    QAction* exportSelection = window.MenuAction("Export Selection…");
    ASSERT_NE(exportSelection, nullptr);
    EXPECT_FALSE(exportSelection->isEnabled());
    // 9200 scans, from 900 up to but not including 10100. The range takes in both scans with
    // events and begins away from a block's edge.
    const std::uint64_t first = 900, end = 10'100;
    window.Select(first, end);
    EXPECT_TRUE(exportSelection->isEnabled());

    const std::string recording = dir.File("part.h5");
    ASSERT_TRUE(window.ExportSelection(QString::fromStdString(recording)))
        << window.Message()->text().toStdString();
    EXPECT_EQ(window.Message()->text(),
              QString("Exported scans 900 to 10099 to \"%1\".").arg(recording.c_str()));
    {
        TRecordingReader reader(recording, "part.h5");
        ASSERT_EQ(reader.Runs().size(), 1u);
        const TRunInfo& run = reader.Runs()[0];
        EXPECT_EQ(run.Scans, end - first);
        // The new run starts with the first selected scan: 900 scans at 1000 Hz are 0.9 s, or
        // 900000000 ns after the old start.
        EXPECT_EQ(run.StartTimeUnixNs, rt::StartNs + 900'000'000);
        EXPECT_EQ(run.Source, "scans 900 to 10099 of run_0001 of ramp.h5");
        EXPECT_TRUE(run.HasSummaries);
        std::vector<std::uint16_t> codes((end - first) * Channels);
        reader.ReadCodes(0, 0, codes);
        EXPECT_EQ(codes, rt::RampCodes(first, end - first));
        const std::vector<TEvent> events = reader.ReadEvents(0);
        // Three lines at each of the scans 1000 and 2000. Their indices count from the new start,
        // so 1000 becomes 1000 − 900 = 100, and the progress line is kept as well.
        ASSERT_EQ(events.size(), 6u) << "the events among the scans, each at its scan";
        EXPECT_EQ(events[0].ScanIndex, 100);
        EXPECT_EQ(events[0].Text, "Logged 1000 scans.");
    }

    const std::string table = dir.File("part.csv");
    ASSERT_TRUE(window.ExportSelection(QString::fromStdString(table)));
    const QStringList lines = QString::fromStdString(FileContents(table)).split("\r\n");
    // Each line ends in CR LF, so splitting leaves an empty piece after the last one: 9200 rows,
    // the header and that piece make 9202.
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(end - first + 2))
        << "the header, a row a scan, the last line end";
    EXPECT_TRUE(lines[0].startsWith("time_iso,time_s,V0,")) << lines[0].toStdString();
    const QStringList row = lines[1].split(',');
    // Two time columns and sixteen channels, so the last channel is in column 17.
    ASSERT_EQ(row.size(), 18);
    // 07:55:03.020001 plus 0.9 s ends in 03.920001. The second column, in contrast, counts from
    // the selection and starts at 0.
    EXPECT_TRUE(row[0].contains(":03.92")) << "the first selected scan's time of day";
    EXPECT_EQ(row[1], "0.0000");
    EXPECT_EQ(row[17], Volts(rt::RampCode(first, 15)));

    // The first target is the source itself, which an export must not overwrite; the second lies
    // in a folder that does not exist. Both have to come back as a message in the window.
    const struct {
        std::string File;
        const char* Says;
    } refused[] = {{path, "is the recording shown"},
                   {dir.File("no/such/folder.csv"), "Could not export to"}};
    for (const auto& [file, says] : refused) {
        EXPECT_FALSE(window.ExportSelection(QString::fromStdString(file)));
        EXPECT_TRUE(window.Message()->text().contains(says)) << says;
    }

    // A described run keeps its channels' names, units and scaling, in the table too.
    TRecordingWindow& described =
        OpenMade("plant.h5", {.Scans = 3000, .Events = false, .Described = true});
    described.Select(10, 20);
    const std::string plant = dir.File("plant-part.h5");
    ASSERT_TRUE(described.ExportSelection(QString::fromStdString(plant)));
    TRecordingReader reader(plant, "plant-part.h5");
    const TRunInfo original = described.ShownRunInfo().value();
    ASSERT_EQ(reader.Runs().at(0).Columns.size(), Channels);
    // One channel in bar, one left in volts and one in kN, so both changed and unchanged scalings
    // are compared.
    for (const std::size_t n : {0u, 1u, 3u}) {
        const TColumnScale& column = reader.Runs()[0].Columns[n];
        EXPECT_EQ(column.Name, original.Columns[n].Name) << n;
        EXPECT_EQ(column.Unit, original.Columns[n].Unit) << n;
        EXPECT_DOUBLE_EQ(column.Conversion, original.Columns[n].Conversion) << n;
        EXPECT_NEAR(column.Offset, original.Columns[n].Offset, 1e-12) << n;
    }
    ASSERT_TRUE(described.ExportSelection(QString::fromStdString(dir.File("plant-part.csv"))));
    const std::string header = FileContents(dir.File("plant-part.csv")).substr(0, 60);
    EXPECT_TRUE(header.starts_with("time_iso,time_s,Inlet pressure [bar],V1,V2,Load [kN],"))
        << header;
}

// The calculated channels of the span go with it: as a recording their dataset and attributes,
// as a table their columns after the measured ones, empty where a scan has no value.
TEST_F(RecordingWindowTest, anExportedSelectionKeepsTheCalculatedChannelsOfItsSpan) {
    TRecordingWindow& window = OpenMade("calc.h5", {.Scans = 3000, .Calculated = true});
    // Thirty scans that begin and end between multiples of ten; 110, 120 and 130 have no "gap"
    // value.
    const std::uint64_t first = 105, end = 135;
    window.Select(first, end);
    const std::string recording = dir.File("calc-part.h5");
    ASSERT_TRUE(window.ExportSelection(QString::fromStdString(recording)))
        << window.Message()->text().toStdString();
    {
        TRecordingReader reader(recording, "calc-part.h5");
        const TRunInfo& run = reader.Runs().at(0);
        EXPECT_EQ(run.Calculated, window.ShownRunInfo().value().Calculated);
        ASSERT_EQ(run.CalculatedScans, end - first);
        // Two values per scan, interleaved as they were written: scan 107 is the third exported,
        // and its "gap" is at 2 × 2 + 1 = 5.
        std::vector<double> values(2 * (end - first));
        reader.ReadCalculated(0, 0, values);
        for (std::uint64_t scan = first; scan < end; ++scan)
            for (const std::size_t k : {0u, 1u}) {
                const double want = CalcValue(scan, k);
                const double got = values[2 * (scan - first) + k];
                // A missing value has to come back as NaN, which an equality would refuse, so the
                // two cases are told apart. The others must be the same doubles, bit loss
                // included.
                EXPECT_TRUE(std::isnan(want) ? std::isnan(got) : got == want) << scan << " " << k;
            }
    }

    const std::string table = dir.File("calc-part.csv");
    ASSERT_TRUE(window.ExportSelection(QString::fromStdString(table)));
    const QStringList lines = QString::fromStdString(FileContents(table)).split("\r\n");
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(end - first + 2));
    EXPECT_TRUE(lines[0].endsWith(",V15,twice [V],gap")) << lines[0].toStdString();
    for (std::uint64_t scan = first; scan < end; ++scan) {
        const QStringList row = lines[static_cast<qsizetype>(scan - first + 1)].split(',');
        // Two time columns, sixteen measured channels and two calculated ones. An empty last cell
        // still counts, because split keeps empty parts.
        ASSERT_EQ(row.size(), 20) << scan;
        EXPECT_EQ(row[17], Volts(rt::RampCode(scan, 15))) << scan;
        EXPECT_EQ(row[18], QString::number(CalcValue(scan, 0), 'f', 4)) << scan;
        EXPECT_EQ(row[19], scan % 10 == 0 ? QString() : QString::number(CalcValue(scan, 1), 'f', 2))
            << scan;
    }
}

// The strip shows the whole run with the span marked; a press or a drag on it moves the span.
TEST_F(RecordingWindowTest, theOverviewMarksTheSpanAndMovesIt) {
    TRecordingWindow& window = OpenMade("ramp.h5", {.Scans = 300'000});
    QCustomPlot& strip = *window.Overview();
    EXPECT_TRUE(strip.isVisible());
    EXPECT_EQ(strip.xAxis->range(), QCPRange(0, 300));
    EXPECT_FALSE(strip.graph(0)->data()->isEmpty());
    window.ShowSpan(100, 10);
    EXPECT_EQ(window.OverviewMark()->topLeft->coords().x(), 100);
    EXPECT_EQ(window.OverviewMark()->bottomRight->coords().x(), 110);
    const double y = strip.axisRect()->center().y();
    const QPointF at(strip.xAxis->coordToPixel(200), y), to(strip.xAxis->coordToPixel(250), y);
    // The time one pixel of the strip covers, in seconds: at a width of 600 pixels it would be 0.5
    // s. A mouse position cannot place the span more finely than that.
    const double pixel = 300.0 / strip.axisRect()->width();
    // The first case is a plain press, the second a press at 200 s dragged to 250 s. In both the
    // span is centred on the last point: 10 s around 200 s start at 195 s.
    for (const auto& [points, middle] : {std::pair{std::vector<QPointF>{at}, 200.0},
                                         std::pair{std::vector<QPointF>{at, to}, 250.0}}) {
        Drag(strip, points);
        EXPECT_NEAR(window.ViewStart() + window.ViewSpan() / 2, middle, pixel);
    }
    EXPECT_EQ(window.ViewSpan(), 10);
}

// The strip draws each calculated channel too, from its least to its greatest value over the
// strip's height, and leaves out one hidden in the chart.
TEST_F(RecordingWindowTest, theOverviewDrawsTheCalculatedChannelsOverItsHeight) {
    TRecordingWindow& window = OpenMade("calc.h5", {.Scans = 300'000, .Calculated = true});
    QCustomPlot& strip = *window.Overview();
    ASSERT_EQ(strip.graphCount(), ChartChannels + 2);
    for (const int k : {0, 1}) {
        SCOPED_TRACE(k);
        QCPGraph& calc = *strip.graph(ChartChannels + k);
        EXPECT_TRUE(calc.visible());
        bool found = false;
        const QCPRange drawn = calc.data()->valueRange(found);
        ASSERT_TRUE(found);
        // The two channels have different extremes, yet each fills the strip from bottom to top,
        // so each is scaled by its own least and greatest value. The strip shows shape and not
        // size.
        EXPECT_DOUBLE_EQ(drawn.lower, strip.yAxis->range().lower);
        EXPECT_DOUBLE_EQ(drawn.upper, strip.yAxis->range().upper);
    }
    // Hides "gap" in the chart directly; the change of span that follows brings the strip up to
    // date with it.
    window.Plot()->graph(ChartChannels + 1)->setVisible(false);
    window.ShowSpan(100, 10);
    EXPECT_FALSE(strip.graph(ChartChannels + 1)->visible());
    EXPECT_TRUE(strip.graph(ChartChannels)->visible());
}

} // namespace
