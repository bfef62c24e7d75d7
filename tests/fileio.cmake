# Tests of fileio/.
vesk_add_test(DFileStreamsTest LABEL unit SOURCES DFileStreamsTest.cpp
              LIBS vesk_fileio GTest::gtest_main)
vesk_add_test(DataSyncTest LABEL unit LABELS threads SOURCES DataSyncTest.cpp
              LIBS vesk_fileio GTest::gtest_main)
