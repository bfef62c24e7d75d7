# Tests of sim/.
vesk_add_test(SimDeviceTest LABEL unit SOURCES SimDeviceTest.cpp
              LIBS vesk_sim_core GTest::gtest_main)
vesk_add_test(SimKelvorTest LABEL unit SOURCES SimKelvorTest.cpp
              LIBS kelvor vesk_daqlib GTest::gtest_main)
