/*
 * Checks how the names of a split log's files are formed from the first file's name and a number.
 */
#include "LogFileNames.h"

#include <gtest/gtest.h>

namespace {

TEST(LogFileNamesTest, laterFilesNumberedBeforeTheExtension) {
    struct Case {
        const char* First;
        std::int64_t Number;
        const char* Name;
    };
    // Number 1 keeps the name. Others are padded to four digits but not cut: 2 gives _0002, 10000
    // gives _10000. Dots in folder names or at the start of a file name begin no extension.
    const Case cases[] = {
        {"demo.csv", 1, "demo.csv"},
        {"demo.csv", 2, "demo_0002.csv"},
        {"demo.csv", 10000, "demo_10000.csv"},
        {"demo", 2, "demo_0002"},
        {"logs/run.1.csv", 3, "logs/run.1_0003.csv"},
        {"/data/my.logs/run", 2, "/data/my.logs/run_0002"},
        {".csv", 2, ".csv_0002"},
        {"logs/", 2, "logs/_0002"},
        {"", 2, "_0002"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitFileName(c.First, c.Number), c.Name) << c.First << " " << c.Number;
}

} // namespace
