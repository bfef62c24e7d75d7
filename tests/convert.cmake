# Tests of vesk-convert: its Qt-free units in record/, then the program itself.
vesk_add_test(RateFinderTest LABEL unit SOURCES RateFinderTest.cpp
              LIBS vesk_convert GTest::gtest_main)
vesk_add_test(CsvLogReaderTest LABEL unit SOURCES CsvLogReaderTest.cpp
              LIBS vesk_convert vesk_recording GTest::gtest_main)
vesk_add_test(TidyCsvTest LABEL unit SOURCES TidyCsvTest.cpp LIBS vesk_convert GTest::gtest_main)
vesk_add_test(RunDatesTest LABEL unit SOURCES RunDatesTest.cpp LIBS vesk_convert GTest::gtest_main)
