/*
 * Checks the header row of a CSV log and where it lands in the file. Each simulated run opens the
 * same path, goes to its end, writes the header and then its rows, so repeated runs build up one
 * file whose exact bytes are compared.
 */
#include "CsvHeader.h"
#include "DFileStreams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kHeader =
    "\"Time\",\"V0\",\"V1\",\"V2\",\"V3\",\"V4\",\"V5\",\"V6\",\"V7\",\"V8\",\"V9\",\"V10\","
    "\"V11\",\"V12\",\"V13\",\"V14\",\"V15\"\r\n";

class CsvHeaderTest : public ::testing::Test {
protected:
    // One logging run as the program does it: open for appending, header, rows, close.
    void LogRun(const std::string& rows) {
        TDFileStream stream(path_, dfmReadWrite + dfmAlways);
        // Moves to the end of the file; without it a second run would write over the first run's
        // header.
        stream.Seek(0, 2);
        EXPECT_EQ(WriteCsvHeader(stream), kHeader.size());
        stream.WriteString(rows);
    }
    std::string Contents() const { return FileContents(path_); }

    // Must stay above path_, which is initialised from it.
    TempDir dir_;
    const std::string path_ = dir_.File("log.csv");
};

TEST(CsvHeaderRow, isTheQuotedTimeAndChannelNamesWithCrLf) {
    EXPECT_EQ(CsvHeaderRow(), kHeader);
    // 6 for "Time", 10 times 5 and 6 times 6 for the channels with their commas, 2 for the line
    // end.
    EXPECT_EQ(kHeader.size(), 94u);
}

TEST_F(CsvHeaderTest, newFileStartsWithTheHeaderAtOffsetZero) {
    LogRun("");
    EXPECT_EQ(Contents(), kHeader);
}

TEST_F(CsvHeaderTest, secondRunAppendsItsHeaderAfterTheFirstRunsRows) {
    LogRun("9:05:07.042,1.250\r\n+.005,1.251\r\n");
    LogRun("13:40:00.500,1.249\r\n");
    EXPECT_EQ(Contents(), kHeader + "9:05:07.042,1.250\r\n+.005,1.251\r\n" + kHeader +
                              "13:40:00.500,1.249\r\n");
}

TEST_F(CsvHeaderTest, headerContinuesAnUnfinishedLastLine) {
    std::ofstream(path_, std::ios::binary) << "1.250,-0.49";
    LogRun("");
    EXPECT_EQ(Contents(), "1.250,-0.49" + kHeader);
}

} // namespace
