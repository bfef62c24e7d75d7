# Tests of instrument/: the logging session without Qt or a window.
vesk_add_test(InstrumentTest LABEL unit LABELS threads SOURCES InstrumentTest.cpp
              LIBS vesk_instrument vesk_fake_kelvor GTest::gtest_main)
vesk_add_test(DiskSpaceWatchTest LABEL unit SOURCES DiskSpaceWatchTest.cpp
              LIBS vesk_instrument vesk_fake_kelvor GTest::gtest_main)
vesk_add_test(RunGlanceTest LABEL unit SOURCES RunGlanceTest.cpp
              LIBS vesk_instrument vesk_fake_kelvor GTest::gtest_main)
# Runs of several devices against the scripted library: the choice, the files, the faults.
vesk_add_test(DeviceRunsTest LABEL unit LABELS threads SOURCES DeviceRunsTest.cpp
              LIBS vesk_instrument vesk_fake_kelvor GTest::gtest_main)
# Several simulated devices in real time: the pulse on one common time, a device unplugged. The
# pulse's ten-minute run at 10,000 scans/s runs under the label "soak" (ctest -L soak).
vesk_add_test(DeviceTimeTest LABELS unit threads WAITS SOURCES DeviceTimeTest.cpp
              LIBS vesk_instrument kelvor GTest::gtest_main)
# The rows' helpers only: the device library is the simulated one.
target_include_directories(DeviceTimeTest PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fakes)
if(VESK_SANITIZE)
    target_compile_definitions(DeviceTimeTest PRIVATE VESK_SLOW_THREADS)
endif()
add_test(NAME LongDeviceTimeTest COMMAND DeviceTimeTest --gtest_filter=*aPulseLands*)
set_tests_properties(LongDeviceTimeTest PROPERTIES LABELS soak TIMEOUT 3600 RUN_SERIAL TRUE
                     ENVIRONMENT "${VESK_TEST_ENVIRONMENT};VESK_PULSE_SECONDS=600")
# Where a trigger's segments lie on the common time, checked alone.
add_test(NAME DeviceTriggerPlacementTest COMMAND DeviceTimeTest --gtest_filter=*aTrigger*)
set_tests_properties(DeviceTriggerPlacementTest PROPERTIES LABELS soak TIMEOUT 300 RUN_SERIAL TRUE
                     ENVIRONMENT "${VESK_TEST_ENVIRONMENT};VESK_PLACEMENT_CHECKED=1")
