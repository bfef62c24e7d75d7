// The reader process: a hostile recording or a reader that crashes, hangs or runs out of memory
// ends as one line naming the file, and the caller goes on; what the reader hands back is
// checked before it is used.
#include "HostileHeap.h"
#include "ProgramRun.h"
#include "ReaderProcess.h"
#include "RecordingFixture.h"
#include "RecordingReader.h"
#include "RunSummaries.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace hostile_heap;
using recording_test::WriteRamp;

// An environment variable set for as long as it lives; the reader process inherits it.
class TEnvironment {
public:
    // The earlier value is copied into a string at once, because the pointer getenv returns may no
    // longer hold after the setenv below. The last argument of 1 makes setenv replace a value that
    // is already there.
    TEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* before = std::getenv(name))
            before_ = before;
        ::setenv(name, value, 1);
    }
    // Puts the variable back as it was found. One that was unset is removed again rather than left
    // as an empty string, and nested objects for the same name unwind correctly because the last
    // one made is the first destroyed.
    ~TEnvironment() {
        if (before_)
            ::setenv(name_, before_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, and possibly too early.
    TEnvironment(const TEnvironment&) = delete;
    TEnvironment& operator=(const TEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests here pass string
    // literals.
    const char* name_;
    // Empty when the variable was not set before, which differs from set to an empty text.
    std::optional<std::string> before_;
};

std::string Line(const std::string& name, const std::string& ending) {
    return "\"" + name + "\" cannot be read safely: " + ending;
}

class ContainedReaderTest : public ::testing::Test {
protected:
    // Writes the edited recording into the test's own directory under the given name and returns
    // its full path, while the messages are expected to show the bare name.
    std::string Edited(const std::string& name, std::uint64_t formatSize) {
        const std::string path = dir.File(name);
        WriteHeapEdit(path, formatSize);
        return path;
    }

    // Opens the recording and returns the error's message, or "read" if it opened, so that a
    // comparison with an expected line fails with readable text. The reason is checked here too: a
    // refusal for any reason but ReaderStopped fails the test even when its wording matches.
    // Exceptions of other types pass through.
    std::string ReaderFailure(const std::string& path, const std::string& name) {
        try {
            TRecordingReader reader(path, name);
        } catch (const ERecordingError& error) {
            EXPECT_EQ(error.Reason(), ERecordingError::TReason::ReaderStopped) << error.Message();
            return error.Message();
        }
        return "read";
    }

    TempDir dir;
    // One second keeps the hanging reader's test short, and its expected text, "stopped after 1
    // s.", depends on this value.
    TEnvironment watchdog{"VESK_READER_SECONDS", "1"};
};

TEST_F(ContainedReaderTest, aGlobalHeapEditEndsAsOneLineThroughTheReaderAndTheConverter) {
    for (const THeapEdit& edit : HeapEdits) {
        SCOPED_TRACE(edit.Name);
        const std::string path = Edited(edit.Name, edit.FormatSize);
        EXPECT_EQ(ReaderFailure(path, edit.Name), Line(edit.Name, edit.Ending));

        // A run that would append to it writes nothing.
        const std::string before = ReadAll(path);
        // A writer that opens is recorded as a failure without leaving the loop, so the checks
        // below and the remaining edits still run.
        try {
            TRecordingWriter writer(path, edit.Name);
            ADD_FAILURE() << "opened for writing";
        } catch (const ERecordingError& error) {
            EXPECT_EQ(error.Message(), Line(edit.Name, edit.Ending));
        }
        EXPECT_EQ(ReadAll(path), before);

        // The converter runs in the test directory with relative names, so its message must quote
        // the same bare name that the calls above pass as their second argument.
        ProgramRun run(dir.Path(), {edit.Name, "table.csv"}, "", {.Program = VESK_CONVERT_PATH});
        EXPECT_EQ(run.WaitForExit(60s), 1);
        EXPECT_EQ(run.StatusText(), "vesk-convert: " + Line(edit.Name, edit.Ending) + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.File("table.csv")));
    }
}

TEST_F(ContainedReaderTest, aReaderThatCrashesHangsOrRunsOutOfMemoryIsOneLineAndTheNextReads) {
    const std::string path = dir.File("good.h5");
    WriteRamp(path, 50);
    for (const auto& [fault, ending] : {std::pair{"crash", "the reader crashed."},
                                        std::pair{"hang", "the reader stopped after 1 s."},
                                        std::pair{"memory", "the reader ran out of memory."}}) {
        SCOPED_TRACE(fault);
        {
            // The fault lasts only for this inner block; the reader opened after it starts without
            // it and must read the same file normally.
            const TEnvironment misbehave("VESK_READER_FAULT", fault);
            EXPECT_EQ(ReaderFailure(path, "good.h5"), Line("good.h5", ending));
        }
        TRecordingReader reader(path, "good.h5");
        EXPECT_EQ(reader.Runs().at(0).Scans, 50u);
    }
}

TEST_F(ContainedReaderTest, theReaderOpensNoOtherFileMakesNoneAndHasNoNetworkNorChildren) {
    const std::string path = dir.File("good.h5");
    WriteRamp(path, 50);
    // Read once before the fault is set: a note saying that the file "is read without" something
    // skips the test, with that note as the reason.
    const TRecordingReader plain(path, "good.h5");
    for (const std::string& note : plain.Notes())
        if (note.find("is read without") != std::string::npos)
            GTEST_SKIP() << note;
    const TEnvironment escape("VESK_READER_FAULT", "escape");
    const std::filesystem::path before = std::filesystem::current_path();
    // A started process inherits the working directory, so a file made under a relative name would
    // land in the test directory, where the last check looks for it. The directory is put back as
    // soon as the reader has been opened.
    std::filesystem::current_path(dir.Path());
    TRecordingReader reader(path, "good.h5");
    std::filesystem::current_path(before);
    // The attempts must not cost the reading itself: all 50 scans still arrive.
    EXPECT_EQ(reader.Runs().at(0).Scans, 50u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("vesk-reader-escape")));
}

// The reader process started through a script that writes to the file first: the writer finds
// the file it would open is not the one that was checked.
TEST_F(ContainedReaderTest, aRecordingThatChangesWhileItIsCheckedIsNotAppendedTo) {
    const std::string path = dir.File("day.h5");
    WriteRamp(path, 50);
    const std::string script = dir.File("reader.sh");
    // The script adds one byte to the file named by its first argument, then exec replaces the
    // shell with the real reader, passing on every argument. The temporary stream closes at the
    // end of the statement, so the script is complete before it is run.
    std::ofstream(script) << "#!/bin/sh\nprintf x >> \"$1\"\nexec \"" << ReaderProgram()
                          << "\" \"$@\"\n";
    // A newly written file has no execute permission, and the script could not be started without
    // it.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    {
        const TEnvironment changing("VESK_READER", script.c_str());
        try {
            TRecordingWriter writer(path, "day.h5");
            ADD_FAILURE() << "opened for writing";
        } catch (const ERecordingError& error) {
            EXPECT_EQ(error.Message(),
                      "The log file \"day.h5\" changed while it was checked; nothing was written "
                      "to it.");
        }
    }
    // With the script no longer in use the file still opens, despite its extra byte, and holds
    // just the one run it began with.
    EXPECT_EQ(TRecordingReader(path, "day.h5").Runs().size(), 1u);
}

TEST_F(ContainedReaderTest, ctrlCEndsTheConverterAtOnceWhileItsReaderHangs) {
    WriteRamp(dir.File("good.h5"), 50);
    // The reader's limit of 600 s lies far beyond the 30 s wait below, so an exit within that wait
    // comes from the signal and not from the limit.
    ProgramRun run(dir.Path(), {"good.h5", "table.csv"}, "",
                   {.Program = VESK_CONVERT_PATH,
                    .Environment = {"VESK_READER_FAULT=hang", "VESK_READER_SECONDS=600"}});
    // Gives the converter time to start and reach its hanging reader before the signal is sent.
    std::this_thread::sleep_for(300ms);
    run.Signal(SIGINT);
    EXPECT_EQ(run.WaitForExit(30s), 1);
    EXPECT_EQ(run.StatusText(), "vesk-convert: stopped by SIGINT; nothing was written.\n");
}

// What the reader hands back sizes nothing before it is checked.
TEST(ReaderWireTest, anAnswerNoRecordingGivesIsRefused) {
    constexpr std::uint64_t fileBytes = 100'000;
    // Builds a fresh valid state on each call, so each edit below starts from the same accepted
    // one and changes nothing for the next.
    const auto good = [] {
        TReaderState state;
        TRunInfo run;
        run.Name = "run_0001";
        run.Number = 1;
        run.ScanRateHz = 1000;
        run.ChannelNumbers = {0, 3, 7};
        run.Scans = 5000;
        run.HasSummaries = true;
        run.Calculated = {{"power", "W", "U * I", 2}};
        // Fewer calculated scans than the 5000 recorded are valid; an edit below tries 5001.
        run.CalculatedScans = 4000;
        state.Runs.push_back(run);
        state.Blocks.push_back({20, 1});
        // A triggered segment's group of device 3, the second of two.
        TRunInfo device = run;
        device.Name = "run_0002/device_3";
        device.Number = 2;
        device.HasSummaries = false;
        device.Trigger = "V0 > 1 V";
        device.TriggerScan = 10;
        // Position counts from 0, so 1 is the second of two and an edit to 2 is out of range.
        // Index matches the name's device_3. At 1000 Hz a scan lasts 1e6 ns, and the time scale of
        // 1.00005e-3 s is 50 ppm above that; the edit to 1 is about a thousand times too large.
        device.Device = TRunDevice{.Index = 3,
                                   .Position = 1,
                                   .Count = 2,
                                   .ClockPairs = 40,
                                   .ClockNsPerScan = 1e6,
                                   .ReferenceNsPerScan = 1e6,
                                   .TimeScale = 1.00005e-3,
                                   .TimeOffset = 0.012};
        state.Runs.push_back(device);
        // Blocks holds one entry per run, in the same order. This run has no summaries and its
        // entry is zero, whereas clearing HasSummaries on the first run leaves its {20, 1} behind
        // and must be refused.
        state.Blocks.push_back({0, 0});
        state.Notes.push_back("a note");
        return state;
    };
    const auto encoded = [](const TReaderState& state) {
        TWireOut out;
        Encode(out, state);
        return out.Bytes();
    };
    const auto decode = [&](const std::string& bytes) {
        TWireIn in(std::span<const char>(bytes.data(), bytes.size()));
        return DecodeState(in, fileBytes);
    };
    // The unedited state must decode first; otherwise the refusals below could come from the state
    // itself and not from the edits.
    EXPECT_EQ(decode(encoded(good())).Runs.at(0).ChannelNumbers, good().Runs[0].ChannelNumbers);
    EXPECT_EQ(decode(encoded(good())).Runs.at(0).Calculated, good().Runs[0].Calculated);
    EXPECT_EQ(decode(encoded(good())).Runs.at(1).Device, good().Runs[1].Device);
    EXPECT_EQ(decode(encoded(good())).Runs.at(1).Trigger, "V0 > 1 V");
    EXPECT_EQ(decode(encoded(good())).Runs.at(1).TriggerScan, 10);

    const std::function<void(TReaderState&)> edits[] = {
        [](TReaderState& s) { s.Runs[0].Scans = fileBytes + 1; },
        [](TReaderState& s) {
            // Both are valid channel numbers, but they fall, unlike the accepted 0, 3, 7.
            s.Runs[0].ChannelNumbers = {3, 2};
        },
        [](TReaderState& s) { s.Runs[0].ChannelNumbers = {16}; },
        [](TReaderState& s) { s.Runs[0].ChannelNumbers.clear(); },
        [](TReaderState& s) { s.Runs[0].Number = 2; },
        [](TReaderState& s) { s.Runs[0].Columns.resize(2); },
        [](TReaderState& s) { s.Runs[0].Source.assign(70'000, 'x'); },
        [](TReaderState& s) { s.Runs[0].ScanRateHz = std::numeric_limits<double>::quiet_NaN(); },
        [](TReaderState& s) { s.Blocks[0][0] = fileBytes + 1; },
        [](TReaderState& s) { s.Runs[0].HasSummaries = false; },
        [](TReaderState& s) { s.Runs[0].CalculatedScans = 5001; },
        [](TReaderState& s) { s.Runs[0].Calculated.clear(); },
        [](TReaderState& s) { s.Runs[0].Calculated[0].Decimals = -1; },
        [](TReaderState& s) { s.Runs[0].Calculated[0].Expression.assign(2000, 'x'); },
        [](TReaderState& s) { s.Runs[1].Name = "run_0002/device_4"; },
        [](TReaderState& s) { s.Runs[1].Device.reset(); },
        [](TReaderState& s) { s.Runs[1].Device->Position = 2; },
        [](TReaderState& s) { s.Runs[1].Device->Index = 32; },
        [](TReaderState& s) { s.Runs[1].Device->TimeScale = 1; },
        [](TReaderState& s) { s.Runs[1].Device->TimeOffset = 1e9; },
        [](TReaderState& s) { s.Runs[1].Trigger.assign(70'000, 'x'); },
    };
    // The edits have no names, so a failure gives the index, counted from 0: edit 2 is channel 16.
    for (std::size_t n = 0; n < std::size(edits); ++n) {
        TReaderState state = good();
        edits[n](state);
        EXPECT_THROW(decode(encoded(state)), EWireError) << "edit " << n;
    }
    // The decoder must use up the answer exactly: one byte too few and one byte left over are both
    // refused.
    std::string bytes = encoded(good());
    EXPECT_THROW(decode(bytes.substr(0, bytes.size() - 1)), EWireError);
    EXPECT_THROW(decode(bytes + '\0'), EWireError);
    // A count far beyond the bytes that follow it.
    const std::uint64_t runs = std::uint64_t{1} << 40;
    // The encoding begins with the number of runs in eight bytes, so this turns 2 into 2^40 and
    // leaves the rest as it was.
    std::memcpy(bytes.data(), &runs, sizeof runs);
    EXPECT_THROW(decode(bytes), EWireError);
}

} // namespace
