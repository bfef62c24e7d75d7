# Tests of record/, the run's road.
vesk_add_test(ScanCutTest LABEL unit SOURCES ScanCutTest.cpp LIBS vesk_rows GTest::gtest_main)
vesk_add_test(ScanRowsTest LABEL unit SOURCES ScanRowsTest.cpp LIBS vesk_rows GTest::gtest_main)
vesk_add_test(LogFileNamesTest LABEL unit SOURCES LogFileNamesTest.cpp
              LIBS vesk_rows GTest::gtest_main)
vesk_add_test(LogFileTest LABEL unit SOURCES LogFileTest.cpp LIBS vesk_record GTest::gtest_main)
vesk_add_test(CsvRecorderTest LABEL unit SOURCES CsvRecorderTest.cpp
              LIBS vesk_record GTest::gtest_main)
vesk_add_test(ScanAccountingTest LABEL unit SOURCES ScanAccountingTest.cpp
              LIBS vesk_record GTest::gtest_main)
vesk_add_test(RecordingRunTest LABEL unit SOURCES RecordingRunTest.cpp AlarmWatchTest.cpp
              LIBS vesk_record GTest::gtest_main)

vesk_add_test(TriggerTest LABEL unit SOURCES TriggerTest.cpp
              LIBS vesk_record vesk_sim_core GTest::gtest_main)

# The publisher's texts and the fold per interval, without a broker.
vesk_add_test(PublishTest LABEL unit SOURCES PublishTest.cpp LIBS vesk_publish GTest::gtest_main)

# Each device's clock fitted from its clock pairs, with pairs made up for the case.
vesk_add_test(ClockFitTest LABEL unit SOURCES ClockFitTest.cpp LIBS vesk_clock_fit GTest::gtest_main)
# The clock fit of four simulated devices run together in real time.
vesk_add_test(CommonTimeTest LABELS unit threads WAITS SOURCES CommonTimeTest.cpp
              LIBS vesk_clock_fit kelvor vesk_daqlib GTest::gtest_main)

# Calculated channels on the simulator's ramp, against formulas worked out in the test.
vesk_add_test(CalcChannelsTest LABEL unit SOURCES CalcChannelsTest.cpp
              LIBS vesk_calc vesk_sim_core GTest::gtest_main)
# Calculated channels recorded beside the codes and read back against them.
vesk_add_test(CalcRecordingTest LABEL unit SOURCES CalcRecordingTest.cpp
              LIBS vesk_record vesk_calc vesk_calc_verify GTest::gtest_main)
