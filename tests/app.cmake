# Tests of app/.
vesk_add_test(ScanRowsTest LABEL unit SOURCES ScanRowsTest.cpp LIBS vesk_rows GTest::gtest_main)
