# Tests of sim/.
vesk_add_test(SimDeviceTest LABELS unit threads SOURCES SimDeviceTest.cpp
              LIBS vesk_sim_core GTest::gtest_main)
vesk_add_test(SimKelvorTest LABELS unit threads WAITS SOURCES SimKelvorTest.cpp
              LIBS kelvor vesk_daqlib GTest::gtest_main)
