// A hostile recording opened in the program while a run logs: one status line naming the file,
// its window closed, the run and the program going on; a run told to append to it writes nothing.
#include "HostileHeap.h"
#include "RunFixture.h"

#include <cstdlib>

namespace {

using namespace hostile_heap;

class HostileRecordingTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        ::setenv("VESK_READER_SECONDS", "1", 1);
    }
    void TearDown() override {
        ::unsetenv("VESK_READER_SECONDS");
        RunTest::TearDown();
    }
};

TEST_F(HostileRecordingTest, aHostileRecordingIsOneLineWhileARunGoesOnAndIsNeverAppendedTo) {
    StartRun();
    ASSERT_TRUE(Running());
    for (const THeapEdit& edit : HeapEdits) {
        SCOPED_TRACE(edit.Name);
        const std::string path = dir.File(edit.Name);
        WriteHeapEdit(path, edit.FormatSize);
        // The window opens off its thread, says the line once the reader has stopped and closes.
        ASSERT_NE(form->OpenRecording(path), nullptr);
        ASSERT_TRUE(RunLoopUntil([&] { return form->RecordingWindows().empty(); }));
        ASSERT_FALSE(Lines().empty());
        EXPECT_EQ(Lines().back(),
                  "\"" + std::string(edit.Name) + "\" cannot be read safely: " + edit.Ending);
        EXPECT_TRUE(Running());
    }
    EXPECT_TRUE(form->RecordingWindows().empty());
    Stop();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(runsEnded, std::vector<bool>{true});

    const std::string loop = dir.File("loop.h5");
    const std::string before = ReadAll(loop);
    StartRun("200", 0, loop);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Lines().back(),
              "\"" + loop + "\" cannot be read safely: the reader stopped after 1 s.");
    EXPECT_EQ(ReadAll(loop), before);
}

} // namespace
