vesk_add_test(TheseUtilsTest LABEL unit SOURCES TheseUtilsTest.cpp LIBS vesk_util GTest::gtest_main)
