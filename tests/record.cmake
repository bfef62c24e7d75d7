# Tests of record/.
vesk_add_test(ScanCutTest LABEL unit SOURCES ScanCutTest.cpp LIBS vesk_rows GTest::gtest_main)
vesk_add_test(ScanRowsTest LABEL unit SOURCES ScanRowsTest.cpp LIBS vesk_rows GTest::gtest_main)
vesk_add_test(LogFileNamesTest LABEL unit SOURCES LogFileNamesTest.cpp
              LIBS vesk_record GTest::gtest_main)
