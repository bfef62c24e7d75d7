# Tests of record/.
vesk_add_test(ScanCutTest LABEL unit SOURCES ScanCutTest.cpp LIBS vesk_rows GTest::gtest_main)
vesk_add_test(ScanRowsTest LABEL unit SOURCES ScanRowsTest.cpp LIBS vesk_rows GTest::gtest_main)
vesk_add_test(LogFileNamesTest LABEL unit SOURCES LogFileNamesTest.cpp
              LIBS vesk_record GTest::gtest_main)
vesk_add_test(LogFileTest LABEL unit SOURCES LogFileTest.cpp LIBS vesk_record GTest::gtest_main)
vesk_add_test(CsvRecorderTest LABEL unit SOURCES CsvRecorderTest.cpp
              LIBS vesk_record GTest::gtest_main)
vesk_add_test(ScanAccountingTest LABEL unit SOURCES ScanAccountingTest.cpp
              LIBS vesk_record GTest::gtest_main)
vesk_add_test(RecordingRunTest LABEL unit SOURCES RecordingRunTest.cpp
              LIBS vesk_record GTest::gtest_main)

# The HDF5 recording: the writer's file read back through HDF5's C API, and the reader.
vesk_add_test(RecordingWriterTest LABEL unit SOURCES RecordingWriterTest.cpp
              LIBS vesk_recording GTest::gtest_main)
target_compile_definitions(RecordingWriterTest PRIVATE VESK_VERSION="${PROJECT_VERSION}")
vesk_add_test(RecordingReaderTest LABEL unit SOURCES RecordingReaderTest.cpp
              LIBS vesk_recording GTest::gtest_main)
# The summaries a drawing reads, and those computed in a thread of their own.
vesk_add_test(RunSummariesTest LABEL unit LABELS threads SOURCES RunSummariesTest.cpp
              LIBS vesk_recording GTest::gtest_main)
