#include "BufferHandoff.h"
#include "RunFixture.h"

#include <QCoreApplication>
#include <QLabel>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

namespace {

using HandoffTest = RunTest;

const IdleHook* ArmedHook() {
    return TApplication::Instance()->CurrentIdleHook();
}

// Counts the wake-up messages that reach the window.
class WakeCounter : public QObject {
public:
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == WM_BUFFERS_READY)
            ++Count;
        return false;
    }
};

// The library's thread delivers in batches, now and then waiting until a drain has begun, while
// the user-interface thread's loop drains whenever its queue runs empty.
TEST_F(HandoffTest, everyBufferDeliveredDuringDrainsIsWrittenOnceAndInOrder) {
    StartRun();
    constexpr int kBatches = 120;
    std::atomic<bool> delivered{false};
    int scans = 0;
    std::vector<std::vector<Bytes>> batches;
    for (int b = 0; b < kBatches; ++b) {
        std::vector<Bytes> batch;
        for (int i = 0; i <= b % 4; ++i) {
            batch.push_back(Scans(scans, 96));
            scans += 96;
        }
        batches.push_back(std::move(batch));
    }
    // Its waits end at the deadline too, so that a drain that never comes fails the test below
    // instead of hanging the join.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::thread library([&] {
        for (int b = 0; b < kBatches; ++b) {
            fake_kelvor::Deliver(batches[static_cast<std::size_t>(b)]);
            if (b % 3 == 0)
                while (ArmedHook() != nullptr && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
        }
        delivered = true;
    });
    const bool drained = RunLoopUntil([&] { return delivered && ArmedHook() == nullptr; });
    library.join();
    ASSERT_TRUE(drained);
    EXPECT_EQ(form->ScanCtLabel->text(), QString::number(scans));
    Stop();
    EXPECT_EQ(ScanNumbers(Rows()), Counting(0, scans));
    EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(HandoffTest, theBehindMonitorWarnsAndStopsAsChosen) {
    const struct {
        int Mode;
        int Count;
        Texts Lines; // after the Start lines
        Texts Beeps; // the status line showing at each beep
        bool Stopped;
    } cases[] = {
        {1, 1, {}, {}, false},
        {2, 1, {}, {}, false},
        {1, 2, {"Behind By 1"}, {"Behind By 1"}, false},
        {1, 5, {"Behind By 4"}, {"Behind By 4"}, false},
        {2, 4, {"Behind By 3"}, {"Behind By 3"}, false},
        {2, 5, {"Behind By 4", "Stopped at T."}, {"Behind By 4", "Stopped at T."}, true},
        {2, 7, {"Behind By 6", "Stopped at T."}, {"Behind By 6", "Stopped at T."}, true},
        {0, 5, {}, {}, false},
        {-1, 5, {}, {}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string where =
            "mode " + std::to_string(c.Mode) + " count " + std::to_string(c.Count);
        NewForm();
        beeps.clear();
        const std::string file = dir.File("behind-" + std::to_string(n++) + ".csv");
        StartRun("200", c.Mode, file);
        std::vector<Bytes> buffers;
        for (int b = 0; b < c.Count; ++b)
            buffers.push_back(Scans(b * 96, 96));
        fake_kelvor::Deliver(buffers);
        form->ProcessPendingBuffers();
        Texts lines = Lines();
        lines.erase(lines.begin(), lines.begin() + 2);
        EXPECT_EQ(lines, c.Lines) << where;
        EXPECT_EQ(beeps, c.Beeps) << where;
        EXPECT_EQ(Idle(), c.Stopped) << where;
        EXPECT_EQ(Running(), !c.Stopped) << where;
        // All rows were written, and counted, before any stop.
        EXPECT_EQ(ScanNumbers(Rows(file)), Counting(0, c.Count * 96)) << where;
        EXPECT_EQ(form->ScanCtLabel->text(), QString::number(c.Count * 96)) << where;
        EXPECT_EQ(fake_kelvor::CallsTo("ADC_BulkContinuousEnd").size(), c.Stopped ? 1u : 0u)
            << where;
    }
}

TEST_F(HandoffTest, aDrainThatFindsNothingWritesNothingAndShowsTheCountAgain) {
    StartRun("200", 2);
    fake_kelvor::Deliver({Scans(0, 96)});
    EXPECT_EQ(ArmedHook(), &form->DrainHook());
    form->ProcessPendingBuffers();
    EXPECT_EQ(ArmedHook(), nullptr);
    const std::string before = FileContents(logFile);
    const Texts lines = Lines();
    form->ScanCtLabel->setText("x");
    form->ProcessPendingBuffers();
    EXPECT_EQ(FileContents(logFile), before);
    EXPECT_EQ(Lines(), lines);
    EXPECT_TRUE(beeps.empty());
    EXPECT_EQ(form->ScanCtLabel->text(), "96");
}

TEST_F(HandoffTest, aCallbackWithNoBytesQueuesNothingArmsNothingAndPostsNothing) {
    StartRun();
    WakeCounter wakes;
    form->installEventFilter(&wakes);
    QCoreApplication::sendPostedEvents();
    TApplication::Instance()->ClearIdleHook();
    wakes.Count = 0;

    fake_kelvor::Deliver({Bytes{}});
    EXPECT_EQ(ArmedHook(), nullptr);
    EXPECT_TRUE(Logging->IncomingBuffers->empty());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(wakes.Count, 0);

    // A buffer with bytes does all three.
    fake_kelvor::Deliver({Scans(0, 1)});
    EXPECT_EQ(ArmedHook(), &form->DrainHook());
    EXPECT_EQ(Logging->IncomingBuffers->size(), 1u);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(wakes.Count, 1);
    form->removeEventFilter(&wakes);
}

TEST(ShownScanCount, foldsTheRunsCountIntoThirtyOneBits) {
    const struct {
        std::int64_t Scans;
        std::int32_t Shown;
    } cases[] = {{0, 0},
                 {96, 96},
                 {INT32_MAX, INT32_MAX},
                 {std::int64_t{INT32_MAX} + 86, 85},
                 {std::int64_t{1} << 32, 0},
                 {(std::int64_t{5} << 32) + 7, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(ShownScanCount(c.Scans), c.Shown) << c.Scans;
}

} // namespace

namespace {

// Three buffers of 62,500 scans: 12 MB, more than one idle pass turns into rows.
constexpr int ScansPerBigBuffer = 62500;
constexpr int BigBacklogScans = 3 * ScansPerBigBuffer;

void DeliverBigBacklog() {
    std::vector<Bytes> buffers;
    for (int i = 0; i < 3; ++i)
        buffers.push_back(Scans(i * ScansPerBigBuffer, ScansPerBigBuffer));
    fake_kelvor::Deliver(buffers);
}

// The window answers between the passes of a large backlog; each pass writes its own rows and
// the next goes on where it stopped, the behind monitor acting once for the whole backlog.
TEST_F(HandoffTest, aLargeBacklogIsDrainedOverSeveralPassesInOrder) {
    StartRun("200", 1);
    DeliverBigBacklog();
    form->ProcessPendingBuffers();
    const std::size_t firstPass = Rows().size();
    EXPECT_GT(firstPass, 0u);
    EXPECT_LT(firstPass, static_cast<std::size_t>(BigBacklogScans));
    EXPECT_EQ(ArmedHook(), &form->DrainHook());

    ASSERT_TRUE(RunLoopUntil([&] { return Rows().size() == BigBacklogScans; }));
    EXPECT_EQ(ScanNumbers(Rows()), Counting(0, BigBacklogScans));
    EXPECT_EQ(form->ScanCtLabel->text().toStdString(), std::to_string(BigBacklogScans));
    EXPECT_EQ(std::count(beeps.begin(), beeps.end(), "Behind By 2"), 1);
    Stop();
}

// Stop between two passes writes the rest of the backlog before the file closes.
TEST_F(HandoffTest, stopBetweenPassesWritesTheRestOfTheBacklog) {
    StartRun("200", 2);
    DeliverBigBacklog();
    form->ProcessPendingBuffers();
    ASSERT_LT(Rows().size(), static_cast<std::size_t>(BigBacklogScans));
    Stop();
    EXPECT_EQ(ScanNumbers(Rows()), Counting(0, BigBacklogScans));
    EXPECT_TRUE(Idle());
}

} // namespace

namespace {

// The rows Stop writes belong to that run alone: the next run's file starts without them,
// also when no drain ran between the two runs.
TEST_F(HandoffTest, rowsFlushedAtStopNeverReachTheNextRunsFile) {
    StartRun();
    fake_kelvor::SetOnEnd([] { fake_kelvor::Deliver({Scans(0, 96)}); });
    Stop();
    fake_kelvor::SetOnEnd(nullptr);
    EXPECT_EQ(ScanNumbers(Rows()), Counting(0, 96));

    const std::string secondFile = dir.File("second.csv");
    StartRun("200", 0, secondFile);
    fake_kelvor::Deliver({Scans(1000, 96)});
    form->ProcessPendingBuffers();
    EXPECT_EQ(ScanNumbers(Rows(secondFile)), Counting(1000, 96));
    Stop();
}

} // namespace
