# Tests of fileio/ and of the log file's header row written through it.
vesk_add_test(DFileStreamsTest LABEL unit SOURCES DFileStreamsTest.cpp
              LIBS vesk_fileio GTest::gtest_main)
vesk_add_test(CsvHeaderTest LABEL unit SOURCES CsvHeaderTest.cpp
              LIBS vesk_csv GTest::gtest_main)
vesk_add_test(DataSyncTest LABEL unit LABELS threads SOURCES DataSyncTest.cpp
              LIBS vesk_fileio GTest::gtest_main)
vesk_add_test(LogFileNamesTest LABEL unit SOURCES LogFileNamesTest.cpp
              LIBS vesk_csv GTest::gtest_main)
