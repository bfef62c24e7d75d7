/*
 * Checks file streams against a real temporary directory: how mode flags decide between creating,
 * truncating, keeping and refusing, which openers may share a file, and what happens on close.
 * Most tests go through OpenFailure, which opens and closes a stream and turns a refusal into its
 * message, so tables of modes can be compared with exact text. The fixture installs RecordNotice
 * as the shell notifier, and it collects into a global list what it sees at the moment of each
 * notice. Tests that reuse the list clear it between cases.
 */
#include "DFileStreams.h"
#include "Exceptions.h"
#include "NoFileOverride.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Notice {
    std::string name;
    bool fileExists;
    // A writer still open would refuse this deny-write reader.
    bool writersGone;
};
std::vector<Notice> notices;

void RecordNotice(std::string_view name) {
    const std::string file(name);
    // Stays true when the file is already gone, as after a delete on close, because there is
    // nothing left to probe.
    bool writersGone = true;
    if (fs::exists(file)) {
        try {
            // A stream opened with dfRead alone gives no notice on its own close, so probing from
            // inside the notifier does not call the notifier again.
            TDFileStream probe(file, dfRead | dfDenyWrite);
        } catch (const EFOpenError&) {
            writersGone = false;
        }
    }
    notices.push_back({file, fs::exists(file), writersGone});
}

class DFileStreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        notices.clear();
        // The earlier notifier is kept and put back in TearDown, so tests outside this fixture do
        // not record into the list.
        previous_ = SetShellNotifier(&RecordNotice);
    }
    void TearDown() override { SetShellNotifier(previous_); }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    static void WriteFile(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Must come before dir_, which takes its path from it; members are initialised in order of
    // declaration.
    TempDir temp_;
    const fs::path dir_ = temp_.Path();
    TShellNotifier previous_ = nullptr;
};

// The message of the EFOpenError the open raises, or nothing when it opens.
std::optional<std::string> OpenFailure(const std::string& path, TDFileModes mode) {
    // A successful open is closed again on return, but its effects stay: a creating mode leaves a
    // new file and an overwriting mode an empty one. Exceptions of other types pass through and
    // fail the test.
    try {
        TDFileStream stream(path, mode);
        return std::nullopt;
    } catch (const EFOpenError& error) {
        EXPECT_EQ(error.ClassName(), "EFOpenError");
        return error.Message();
    }
}

enum class Outcome { Created, Truncated, Kept, Failed };

struct DispositionCase {
    TDFileModes mode;
    bool exists;
    Outcome outcome;
    const char* failure; // when Failed: the message, '|' standing for the file name
};

TEST_F(DFileStreamsTest, dispositionsCreateTruncateKeepOrFail) {
    const char* const exists = "Cannot create file |, error 17: File exists";
    const char* const missing = "Cannot open file |, error 2: No such file or directory";
    // Two flags decide the outcome. dfCreate alone demands that the file be absent, dfAlways alone
    // opens it or creates it, both together empty an existing file, and neither demands that it
    // exist. The access flags vary between rows to show that they do not change this, even for
    // truncation without write access.
    const DispositionCase cases[] = {
        {dfCreate | dfAlways | dfWrite, false, Outcome::Created, nullptr},
        {dfCreate | dfAlways | dfWrite, true, Outcome::Truncated, nullptr},
        {dfCreate | dfAlways | dfRead, true, Outcome::Truncated, nullptr},
        {dfCreate | dfAlways, true, Outcome::Truncated, nullptr},
        {dfCreate | dfWrite, false, Outcome::Created, nullptr},
        {dfCreate | dfWrite, true, Outcome::Failed, exists},
        {dfCreate, false, Outcome::Created, nullptr},
        {dfCreate, true, Outcome::Failed, exists},
        {dfAlways | dfWrite, false, Outcome::Created, nullptr},
        {dfAlways | dfWrite, true, Outcome::Kept, nullptr},
        {dfAlways, false, Outcome::Created, nullptr},
        {dfAlways, true, Outcome::Kept, nullptr},
        {dfWrite, false, Outcome::Failed, missing},
        {dfWrite, true, Outcome::Kept, nullptr},
        {TDFileModes(), false, Outcome::Failed, missing},
        {TDFileModes(), true, Outcome::Kept, nullptr},
    };
    int index = 0;
    for (const DispositionCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode.Byte()) +
                     (c.exists ? " existing" : " missing"));
        // A new name for each case, so a file left by an earlier case cannot make a missing one
        // exist.
        const std::string path = PathOf("f" + std::to_string(index++) + ".csv");
        if (c.exists) {
            WriteFile(path, "old\r\n");
        }
        notices.clear();
        const auto failure = OpenFailure(path, c.mode);
        if (c.outcome == Outcome::Failed) {
            ASSERT_TRUE(failure.has_value());
            std::string expected = c.failure;
            expected.replace(expected.find('|'), 1, path);
            EXPECT_EQ(*failure, expected);
            EXPECT_TRUE(notices.empty());
            // A failed open must leave the directory as it was: no file created, none removed.
            EXPECT_EQ(fs::exists(path), c.exists);
            continue;
        }
        ASSERT_FALSE(failure.has_value()) << *failure;
        ASSERT_TRUE(fs::exists(path));
        // Created and truncated files are both empty, so only Kept expects the old five bytes.
        EXPECT_EQ(ReadFile(path), c.outcome == Outcome::Kept ? "old\r\n" : "");
    }
}

TEST_F(DFileStreamsTest, logFileModeKeepsContentWithPositionAtZeroUntilSeekToEnd) {
    const std::string path = PathOf("log.csv");
    WriteFile(path, "row1\r\n");
    const TDFileModes mode = dfmReadWrite + dfmAlways;
    // 0x0C for reading and writing plus 0x02 for always gives 0x0E.
    ASSERT_EQ(mode.Byte(), 0x0E);
    {
        TDFileStream stream(path, mode);
        EXPECT_TRUE(stream.NotifyOnClose());
        // Origin 1 with offset 0 asks for the current position. It is 0 after opening, so a write
        // made now would overwrite row1; appending needs the seek to the end, which returns 6, the
        // length of "row1\r\n".
        EXPECT_EQ(stream.Seek(0, 1), 0);
        EXPECT_EQ(stream.Seek(0, 2), 6);
        EXPECT_EQ(stream.WriteString("row2\r\n"), 6u);
    }
    EXPECT_EQ(ReadFile(path), "row1\r\nrow2\r\n");
}

TEST_F(DFileStreamsTest, seekMovesFromBeginningCurrentOrEndOnly) {
    const std::string path = PathOf("digits");
    WriteFile(path, "0123456789");
    TDFileStream stream(path, dfRead);
    // Each result feeds the next: 3 from the beginning, then 3 + 2 = 5 from the current position,
    // then 10 - 1 = 9 from the end.
    EXPECT_EQ(stream.Seek(3, 0), 3);
    EXPECT_EQ(stream.Seek(2, 1), 5);
    EXPECT_EQ(stream.Seek(-1, 2), 9);
    // Linux reads 3 and 4 as "next data" and "next hole": no origin of this stream.
    EXPECT_EQ(stream.Seek(0, 3), -1);
    std::byte last{};
    // Reading '9' shows that the refused seek left the position at 9.
    EXPECT_EQ(stream.Read(std::span(&last, 1)), 1u);
    EXPECT_EQ(static_cast<char>(last), '9');
}

TEST_F(DFileStreamsTest, emptyModeOpensWithoutDataAccessOrNotice) {
    const std::string path = PathOf("plain");
    WriteFile(path, "abc");
    {
        TDFileStream stream(path, TDFileModes());
        EXPECT_FALSE(stream.NotifyOnClose());
        std::byte buffer[3];
        // The open itself succeeds, but neither reading nor writing is granted. Both return 0, and
        // the write leaves EBADF as its error.
        EXPECT_EQ(stream.Read(buffer), 0u);
        EXPECT_EQ(stream.WriteString("xyz"), 0u);
        EXPECT_EQ(stream.LastWriteError(), EBADF);
    }
    EXPECT_EQ(ReadFile(path), "abc");
    EXPECT_TRUE(notices.empty());
}

TEST_F(DFileStreamsTest, noticeFollowsCloseOfWritingOrDeletingStreams) {
    struct Case {
        TDFileModes mode;
        bool notice;
        bool fileRemains;
    };
    // Either writing or deleting on close is enough for a notice, so dfDeleteOnClose without write
    // access gives one, while plain dfRead does not.
    const Case cases[] = {
        {dfWrite, true, true},          {dfmReadWrite + dfmAlways, true, true},
        {dfDeleteOnClose, true, false}, {dfRead | dfDeleteOnClose, true, false},
        {dfRead, false, true},
    };
    // The directory has to exist, since the system resolves "sub/.." by walking through sub.
    fs::create_directory(dir_ / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode.Byte()));
        // Given unnormalised, and so it must come back.
        const std::string name = PathOf("sub/../noticed.csv");
        WriteFile(PathOf("noticed.csv"), "x");
        notices.clear();
        {
            TDFileStream stream(name, c.mode);
            EXPECT_EQ(stream.FileName(), name);
            EXPECT_EQ(stream.NotifyOnClose(), c.notice);
            // Nothing may be told while the stream is open; the notice belongs to the close.
            EXPECT_TRUE(notices.empty());
        }
        EXPECT_EQ(fs::exists(PathOf("noticed.csv")), c.fileRemains);
        if (!c.notice) {
            EXPECT_TRUE(notices.empty());
            continue;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].name, name);
        // The notifier looked at the file itself, so this fixes the order: the file is deleted
        // first, and the notice comes after.
        EXPECT_EQ(notices[0].fileExists, c.fileRemains);
        EXPECT_TRUE(notices[0].writersGone);
    }
}

TEST_F(DFileStreamsTest, deleteOnCloseLeavesAFileNowInItsPlace) {
    const std::string path = PathOf("temp.dat");
    {
        TDFileStream stream(path, dfCreate | dfWrite | dfDeleteOnClose);
        // The open stream now belongs to moved.dat while its path names a different file. Deleting
        // by name alone would remove the wrong one; both files must survive.
        fs::rename(path, PathOf("moved.dat"));
        WriteFile(path, "someone else's");
    }
    EXPECT_EQ(ReadFile(path), "someone else's");
    EXPECT_TRUE(fs::exists(PathOf("moved.dat")));
}

struct ShareCase {
    TDFileModes first;
    TDFileModes second;
    bool refused;
};

TEST_F(DFileStreamsTest, denyFlagsRefuseConflictingOpenersInTheProcess) {
    // The first stream stays open while the second is tried. A conflict can come from either side:
    // the first denies an access the second wants, or the second denies one the first already has.
    // An opener with no data access, such as the empty mode, passes even when both are denied.
    const ShareCase cases[] = {
        {dfmReadWrite + dfmAlways, dfmReadWrite + dfmAlways, false},
        {dfRead | dfDenyWrite, dfWrite, true},
        {dfRead | dfDenyWrite, dfRead, false},
        {dfRead | dfDenyWrite, dfRead | dfDenyWrite, false},
        {dfWrite | dfDenyRead, dfRead, true},
        {dfWrite | dfDenyRead, dfWrite, false},
        {dfWrite, dfWrite, false},
        {dfWrite, dfRead | dfDenyWrite, true},
        {dfWrite, dfWrite | dfDenyWrite, true},
        {dfRead, dfRead | dfDenyRead, true},
        {dfmReadWrite, dfRead | dfDenyRead | dfDenyWrite, true},
        {dfRead | dfDenyRead | dfDenyWrite, TDFileModes(), false},
        {dfDenyRead | dfDenyWrite, dfmReadWrite, false},
        // Overwriting needs write sharing even without write access.
        {dfRead | dfDenyWrite, dfCreate | dfAlways | dfRead, true},
        {dfRead | dfDenyWrite, dfCreate | dfAlways, true},
    };
    const std::string path = PathOf("shared.csv");
    for (const ShareCase& c : cases) {
        SCOPED_TRACE("first " + std::to_string(c.first.Byte()) + " second " +
                     std::to_string(c.second.Byte()));
        // Written anew for each case, because an overwriting second mode empties the file once it
        // is let in.
        WriteFile(path, "kept");
        std::optional<std::string> failure;
        {
            TDFileStream first(path, c.first);
            failure = OpenFailure(path, c.second);
        }
        if (c.refused) {
            ASSERT_TRUE(failure.has_value());
            const std::string prefix =
                c.second.Contains(dfCreate) ? "Cannot create file " : "Cannot open file ";
            EXPECT_EQ(*failure, prefix + path + ", error 16: Device or resource busy");
            // The refusal has to come before any truncation; an overwriting opener that is turned
            // away must leave the content alone.
            EXPECT_EQ(ReadFile(path), "kept");
            // The first stream is closed by now, so the same mode that was refused must succeed.
            EXPECT_FALSE(OpenFailure(path, c.second).has_value()) << "locks outlive the stream";
        } else {
            EXPECT_FALSE(failure.has_value()) << *failure;
        }
    }
}

TEST_F(DFileStreamsTest, denyWriteRefusesAWriterInAnotherProcess) {
    const std::string path = PathOf("across.csv");
    WriteFile(path, "");
    // Two pipes keep the processes in step: the child reports on ready that it holds the file,
    // then waits on release until the parent has tried its opens.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The stream lives in an inner scope because _exit runs no destructors. _exit also keeps
        // the child from running the test program's own exit work.
        char byte = 0;
        {
            TDFileStream holder(path, dfRead | dfDenyWrite);
            (void)!::write(ready[1], "r", 1);
            (void)!::read(release[0], &byte, 1);
        }
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child holds the file, so the opens below cannot run too early.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // Results are only stored here and checked after the child has been released and reaped; a
    // failing ASSERT at this point would return with the child still waiting.
    const auto whileHeld = OpenFailure(path, dfmReadWrite + dfmAlways);
    const auto readerWhileHeld = OpenFailure(path, dfRead);
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
    ASSERT_TRUE(whileHeld.has_value());
    EXPECT_EQ(*whileHeld, "Cannot open file " + path + ", error 16: Device or resource busy");
    EXPECT_FALSE(readerWhileHeld.has_value());
    // The child was waited for, so its hold on the file is gone and the writer must get in.
    EXPECT_FALSE(OpenFailure(path, dfmReadWrite + dfmAlways).has_value());
}

TEST_F(DFileStreamsTest, noBufferingPassesODirectAndAlignsNothing) {
    const std::string path = PathOf("direct.dat");
    // An optional, so that the stream can be built inside the try block and still be used after
    // it.
    std::optional<TDFileStream> stream;
    try {
        stream.emplace(path, dfCreate | dfAlways | dfWrite | dfNoBuffering);
    } catch (const EFOpenError& error) {
        // Error 22 is EINVAL, which open gives on a file system without O_DIRECT support. That
        // skips the test, while any other failure is thrown on.
        if (error.Message().find(", error 22: ") != std::string::npos) {
            GTEST_SKIP() << "the temporary directory's file system refuses O_DIRECT";
        }
        throw;
    }
    EXPECT_NE(::fcntl(stream->Handle(), F_GETFL) & O_DIRECT, 0);
    // Unaligned: the file system takes it or refuses it, but nothing pads it.
    const std::size_t written = stream->WriteString("abc");
    EXPECT_TRUE(written == 3 || (written == 0 && stream->LastWriteError() == EINVAL));
    stream.reset();
    // The size must equal the count returned, 3 or 0. A padded write would show as a larger file.
    EXPECT_EQ(fs::file_size(path), written);
}

TEST_F(DFileStreamsTest, writeStringOfNothingWritesNothing) {
    const std::string path = PathOf("same.csv");
    WriteFile(path, "abc");
    {
        TDFileStream stream(path, dfmReadWrite + dfmAlways);
        stream.Seek(0, 2);
        // An empty string counts as success, not as a failed write: 0 bytes, no error, and the
        // position still at the end, 3.
        EXPECT_EQ(stream.WriteString(""), 0u);
        EXPECT_EQ(stream.LastWriteError(), 0);
        EXPECT_EQ(stream.Seek(0, 1), 3);
    }
    EXPECT_EQ(ReadFile(path), "abc");
}

TEST_F(DFileStreamsTest, failedOpenNamesFileErrnoAndSystemText) {
    // A regular file used as if it were a directory brings out error 20, while the directory
    // "missing" is never created and so gives error 2.
    WriteFile(PathOf("regular"), "");
    struct Case {
        std::string name;
        TDFileModes mode;
        std::string expected; // '|' stands for the name
    };
    // Running as root bypasses permission checks, so refusals come from the paths themselves.
    const Case cases[] = {
        {PathOf("missing/log.csv"), dfmReadWrite + dfmAlways,
         "Cannot open file |, error 2: No such file or directory"},
        {PathOf("missing/log.csv"), dfCreate | dfWrite,
         "Cannot create file |, error 2: No such file or directory"},
        {PathOf("regular/log.csv"), dfmReadWrite + dfmAlways,
         "Cannot open file |, error 20: Not a directory"},
        {dir_.string(), dfmReadWrite + dfmAlways, "Cannot open file |, error 21: Is a directory"},
    };
    for (const Case& c : cases) {
        std::string expected = c.expected;
        expected.replace(expected.find('|'), 1, c.name);
        // An open that wrongly succeeds returns nothing, which differs from the expected text and
        // fails here too.
        EXPECT_EQ(OpenFailure(c.name, c.mode), expected);
    }
    EXPECT_TRUE(notices.empty());
}

// Tried in a child that no longer overrides file permissions, so that root is refused too.
TEST_F(DFileStreamsTest, unreadableFileGivesPermissionDenied) {
    const std::string path = PathOf("locked.csv");
    WriteFile(path, "");
    fs::permissions(path, fs::perms::none);
    // The child hands back a string, so an unexpected success is turned into "it opened" and shows
    // up in the comparison.
    const no_file_override::Outcome outcome = no_file_override::RunWithout(
        [&] { return OpenFailure(path, dfmReadWrite + dfmAlways).value_or("it opened"); });
    // An empty Result means the attempt gave no answer, which is kept apart from a wrong answer;
    // Failure then says why.
    ASSERT_TRUE(outcome.Result) << outcome.Failure;
    EXPECT_EQ(*outcome.Result, "Cannot open file " + path + ", error 13: Permission denied");
}

TEST(SysErrorText, givesTheSystemTextWithoutLineBreakOrNothing) {
    EXPECT_EQ(SysErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(SysErrorText(EBUSY), "Device or resource busy");
    // An unassigned number gives empty text, not a phrase such as "Unknown error 4000". The next
    // value does not fit a positive int and must be handled the same way.
    EXPECT_EQ(SysErrorText(4000), "");
    EXPECT_EQ(SysErrorText(0x80000000u), "");
}

TEST(TDFileModes, combinesFlagsIntoItsByte) {
    // Eight flags fill the eight bits of the byte, so there is no room for another flag in it.
    EXPECT_EQ((dfCreate | dfAlways | dfRead | dfWrite | dfDenyRead | dfDenyWrite | dfNoBuffering |
               dfDeleteOnClose)
                  .Byte(),
              0xFF);
    EXPECT_EQ(dfmReadWrite.Byte(), 0x0C);
    EXPECT_EQ(static_cast<std::uint8_t>(dfmReadWrite + dfmAlways), 0x0E);
    // Contains also takes a combination: 0x0E holds both bits of 0x0C, whereas 0x0C lacks the
    // dfAlways bit.
    EXPECT_TRUE((dfmReadWrite + dfmAlways).Contains(dfmReadWrite));
    EXPECT_FALSE(dfmReadWrite.Contains(dfAlways));
}

} // namespace
