/*
 * Drives TLogFile, and TRecordingWriter for the guard cases, against real files in a temporary
 * directory. LogFileCalls hands the log file its write, truncate, sync and close functions; the
 * scripted ones here take their orders from file-level globals and otherwise pass through to the
 * system. A test sets a global before the call it is to affect, then compares the counters, errors
 * and file contents that result. Since the globals outlive a test, the fixture resets them before
 * each one.
 */
#include "LogFile.h"
#include "RecordingError.h"
#include "RecordingWriter.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the scripted system does with each write, in turn: take at most this many bytes, or fail
// with this errno. Writes beyond the script go through whole.
struct WriteStep {
    std::size_t Takes = 0;
    int Error = 0;
};
std::deque<WriteStep> writeScript;
int truncateError = 0;
int closeError = 0;

// A failing step writes nothing. A short step really writes its bytes, so the file agrees with
// what the caller was told: a step of 5 against 13 bytes puts 5 there, and one of 1000 takes all
// 13.
ssize_t ScriptedWrite(int fd, const void* data, std::size_t size) {
    if (writeScript.empty())
        return ::write(fd, data, size);
    // Copied, since pop_front ends the life of the element that front() refers to.
    const WriteStep step = writeScript.front();
    writeScript.pop_front();
    if (step.Error != 0) {
        errno = step.Error;
        return -1;
    }
    return ::write(fd, data, std::min(size, step.Takes));
}

int ScriptedTruncate(int fd, off_t size) {
    if (truncateError != 0) {
        errno = truncateError;
        return -1;
    }
    return ::ftruncate(fd, size);
}

int FailingSync(int) {
    errno = EIO;
    return -1;
}

// The descriptor is closed even when an error is to be reported, so a scripted failure leaks
// nothing. The error is set after the real close, which may change errno itself.
int ScriptedClose(int fd) {
    ::close(fd);
    if (closeError != 0) {
        errno = closeError;
        return -1;
    }
    return 0;
}

const LogFileCalls Scripted{&ScriptedWrite, &ScriptedTruncate, &::fdatasync, &ScriptedClose};

// Header and Row are 13 bytes each with their CR LF, which the step sizes below count on.
const std::string Header = "\"Time\",\"V0\"\r\n";
const std::string Row = "+.005,1.250\r\n";

std::string Rows(int count) {
    std::string rows;
    for (int i = 0; i < count; ++i)
        rows += Row;
    return rows;
}

class LogFileTest : public testing::Test {
protected:
    void SetUp() override {
        writeScript.clear();
        truncateError = 0;
        closeError = 0;
    }

    TempDir dir;
    const std::string path = dir.File("log.csv");
};

// Each case writes the header and then batches of rows, every write going through the script;
// then the file is cut back and closed.
TEST_F(LogFileTest, shortAndFailedWritesAreHeldInOrderAndCutBackToTheLastWholeRow) {
    // Steps are used up in order, the header's first. In the second case 5 + 3 + 4 takes 12 of the
    // header's 13 bytes, and the first write past the script brings the last one. In the fourth
    // the header goes whole, 17 bytes take one row and 4 bytes of the next, and ENOSPC leaves two
    // scans held.
    const struct {
        const char* Name;
        std::vector<WriteStep> Script;
        // A batch of 0 rows adds nothing of its own, yet it gives a held header another try.
        std::vector<int> Batches; // rows in each batch after the header
        std::size_t HeldScans;    // after the last batch
        std::size_t Lost;         // what CutBack reports
        std::string File;         // after the cut back
    } cases[] = {
        {"all taken", {}, {2, 3}, 0, 0, Header + Rows(5)},
        {"short writes go on from where they stopped",
         {{5}, {3}, {4}},
         {2},
         0,
         0,
         Header + Rows(2)},
        {"a failed batch is held and written first by the next",
         {{0, ENOSPC}},
         {0, 2, 1},
         0,
         0,
         Header + Rows(3)},
        {"a failure inside a row holds the rest of it",
         {{1000}, {Row.size() + 4}, {0, ENOSPC}},
         {3},
         2,
         2,
         Header + Rows(1)},
        {"the header held before any row", {{0, EIO}, {0, EIO}, {0, EIO}}, {1}, 1, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(path);
        writeScript.assign(c.Script.begin(), c.Script.end());
        TLogFile file(path, 0ms, Scripted);
        file.Write(Header, 0);
        for (const int rows : c.Batches)
            file.Write(Rows(rows), static_cast<std::size_t>(rows));
        EXPECT_EQ(file.HeldScans(), c.HeldScans);
        // Held bytes are given up here, not tried again: in the case that fails inside a row the
        // script is used up by now, so another write would go through and nothing would be lost.
        EXPECT_EQ(file.CutBack(), c.Lost);
        EXPECT_EQ(file.HeldBytes(), 0u);
        EXPECT_EQ(file.Close().CloseError, 0);
        EXPECT_EQ(FileContents(path), c.File);
    }
}

TEST_F(LogFileTest, aCutBackWhoseSizeChangeFailsLeavesTheFileAsItWas) {
    TLogFile file(path, 0ms, Scripted);
    file.Write(Header, 0);
    // Set after the header has gone through, so the 16 bytes fall on the batch: row one and three
    // bytes of row two.
    writeScript = {{Row.size() + 3}, {0, ENOSPC}};
    EXPECT_FALSE(file.Write(Rows(2), 2));
    EXPECT_EQ(file.LastWriteError(), ENOSPC);
    truncateError = EIO;
    // The second scan is lost whether or not the file could be shortened, so the count is still 1.
    EXPECT_EQ(file.CutBack(), 1u);
    file.Close();
    EXPECT_EQ(FileContents(path), Header + Row + Row.substr(0, 3));
}

TEST_F(LogFileTest, failedSyncsAndClosesAreToldByClose) {
    {
        const LogFileCalls failingSync{&ScriptedWrite, &ScriptedTruncate, &FailingSync,
                                       &ScriptedClose};
        TLogFile file(path, 1h, failingSync);
        file.Write(Header, 0);
        const TLogFile::Ending ending = file.Close();
        EXPECT_EQ(ending.SyncError, EIO);
        EXPECT_EQ(ending.CloseError, 0);
        EXPECT_EQ(file.SyncError(), EIO);
    }
    closeError = EIO;
    TLogFile file(path, 0ms, Scripted);
    EXPECT_EQ(file.Close().CloseError, EIO);
    // A second Close tells the same error again, not success for a file already closed.
    EXPECT_EQ(file.Close().CloseError, EIO);
}

// Another writer is refused while the first holds the file; readers never are, and the claim
// goes with the writer.
TEST_F(LogFileTest, oneWriterAtATimeAndReadersAlways) {
    // An optional, so that the writer can be destroyed in mid-test, which is what frees its claim
    // on the path.
    std::optional<TLogFile> first(std::in_place, path, 0ms);
    first->Write(Header, 0);
    std::ifstream tail(path);
    EXPECT_TRUE(tail.good());
    std::string line;
    EXPECT_TRUE(std::getline(tail, line));
    const TDFileStream reader(path, dfRead);
    try {
        TLogFile second(path, 0ms);
        ADD_FAILURE() << "a second writer was let in";
    } catch (const EFileRefused& refused) {
        EXPECT_EQ(refused.Message(), "Another VESK run is logging to \"" + path + "\".");
    }
    first.reset();
    // Opens only if the claim is gone. The file ends with the header's CR LF, so there is no torn
    // tail.
    TLogFile third(path, 0ms);
    EXPECT_FALSE(third.TornTail());
}

// A file named by a setup from elsewhere takes a run only when it is a regular file, reached
// without a symbolic link, that holds nothing or a log of this program already; whatever is
// refused is one line and stays as it was.
TEST(GuardedLogFile, onlyAnEmptyFileOrALogIsAppendedToAndNothingElseIsTouched) {
    // What is put at the path before the open. Missing puts nothing there, which also serves
    // /dev/null, a path that exists already.
    enum class Made { Missing, Text, Symlink, DanglingSymlink, Fifo, Folder };
    struct Case {
        std::string Name;
        std::string FileName;
        Made Kind;
        std::string Text;
        std::string Refusal; // "" when the file is taken
    };
    const std::string notALog = " is not a VESK log; nothing was written to it.";
    const std::string symlink =
        " is a symbolic link, which a setup's log may not be; nothing was written to it.";
    const std::string notRegular = " is not a regular file; nothing was written to it.";
    const std::string recordingNote = " is not a VESK recording; nothing was written to it.";
    std::string calculatedHeader = "\"Time\"";
    for (int channel = 0; channel < 16; ++channel)
        calculatedHeader += ",\"V" + std::to_string(channel) + '"';
    calculatedHeader += ",\"p [W]\",\"m\"\r\n";
    const Case cases[] = {
        {"a new file", "log.csv", Made::Missing, "", ""},
        {"an empty file", "log.csv", Made::Text, "", ""},
        {"a log", "log.csv", Made::Text, Header + Row, ""},
        {"a log with calculated columns", "log.csv", Made::Text, calculatedHeader + Row, ""},
        {"a log of line feeds", "log.csv", Made::Text, "\"Time\",\"Flow [l/s]\",\"V3\"\n1,2\n", ""},
        {"a shell profile", "log.csv", Made::Text, "export PATH=$HOME/bin:$PATH\n", notALog},
        {"a header unquoted", "log.csv", Made::Text, "Time,V0\r\n", notALog},
        {"a first line with no end", "log.csv", Made::Text, "\"Time\",\"V0\"", notALog},
        {"a symbolic link to a log", "log.csv", Made::Symlink, Header, symlink},
        {"a symbolic link to nothing", "log.csv", Made::DanglingSymlink, "", symlink},
        {"a FIFO", "log.csv", Made::Fifo, "", notRegular},
        {"a folder", "log.csv", Made::Folder, "", notRegular},
        {"a device", "/dev/null", Made::Missing, "", notRegular},
        {"a new recording", "run.h5", Made::Missing, "", ""},
        {"a recording's symbolic link", "run.h5", Made::Symlink, "", symlink},
        {"a recording that is a FIFO", "run.h5", Made::Fifo, "", notRegular},
        {"a recording that is a profile", "run.h5", Made::Text, "export A=1\n", recordingNote},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = c.FileName.starts_with('/') ? c.FileName : dir.File(c.FileName);
        const std::string target = dir.File("elsewhere");
        switch (c.Kind) {
        case Made::Missing:
            break;
        case Made::Text:
            std::ofstream(path, std::ios::binary) << c.Text;
            break;
        case Made::Symlink:
            // The text goes into the link's target, so a write that followed the link would show
            // there.
            std::ofstream(target, std::ios::binary) << c.Text;
            std::filesystem::create_symlink(target, path);
            break;
        case Made::DanglingSymlink:
            std::filesystem::create_symlink(target, path);
            break;
        case Made::Fifo:
            // Nobody reads this FIFO, and a blocking open for writing would wait for a reader, so
            // the refusal has to come without one.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Made::Folder:
            std::filesystem::create_directory(path);
            break;
        }
        // Stays empty when nothing is thrown, so one comparison covers taken and refused files.
        // The log and the recording throw different types but word the refusal alike.
        std::string refusal;
        try {
            if (c.FileName.ends_with(".h5")) {
                TRecordingOptions options;
                options.Guarded = true;
                TRecordingWriter writer(path, path, options);
            } else {
                TLogFile file(path, 0ms, LogFileCalls::System(), TFileGuard::RegularFileOnly);
                file.Write(Header, 0);
            }
        } catch (const EFileRefused& refused) {
            refusal = refused.Message();
        } catch (const ERecordingError& refused) {
            refusal = refused.Message();
        }
        EXPECT_EQ(refusal, c.Refusal.empty() ? "" : "The log file \"" + path + "\"" + c.Refusal);
        if (c.Refusal.empty())
            continue;
        // For a dangling link, staying as it was means that its target has not been created
        // through it.
        if (c.Kind == Made::Text) {
            EXPECT_EQ(FileContents(path), c.Text);
        } else if (c.Kind == Made::Symlink) {
            EXPECT_EQ(FileContents(target), c.Text);
        } else if (c.Kind == Made::DanglingSymlink) {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
    }
}

// LOG= on the command line is the user's own: a symbolic link is followed, as `>>` would.
TEST(GuardedLogFile, anUnguardedLogFollowsItsSymbolicLink) {
    TempDir dir;
    std::filesystem::create_symlink(dir.File("target.csv"), dir.File("log.csv"));
    // The temporary is destroyed at the end of the statement, so the file is closed before its
    // contents are read.
    TLogFile(dir.File("log.csv"), 0ms).Write(Header, 0);
    EXPECT_EQ(FileContents(dir.File("target.csv")), Header);
}

} // namespace
