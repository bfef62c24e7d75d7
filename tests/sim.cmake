# Tests of sim/.
vesk_add_test(SimDeviceTest LABEL unit SOURCES SimDeviceTest.cpp
              LIBS vesk_sim_core GTest::gtest_main)
