# End-to-end tests: the real program started as a child process against the simulated device
# library, on Qt's offscreen platform.
add_library(vesk_e2e_harness STATIC e2e/ProgramRun.cpp e2e/LogCheck.cpp)
target_include_directories(vesk_e2e_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/e2e
                           ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(vesk_e2e_harness PRIVATE VESK_PROGRAM_PATH="$<TARGET_FILE:vesk>")
target_link_libraries(vesk_e2e_harness PUBLIC GTest::gtest Threads::Threads)
add_dependencies(vesk_e2e_harness vesk kelvor)

vesk_add_test(ProgramTest LABELS e2e threads WAITS SOURCES e2e/ProgramTest.cpp
              LIBS vesk_e2e_harness GTest::gtest_main)

# The soak runs 30 s in the e2e set and 10 minutes under the label "soak", which ./test leaves
# out: ctest -L soak. The short one shares the processors with the suite, which only makes its
# question, whether the program keeps up, harder: at 20,000 scans per second the program needs a
# few percent of one, and falls behind only when a drain waits half a second. The long one runs
# alone, as a soak of the program itself.
vesk_add_test(SoakTest LABELS e2e threads WAITS SOURCES e2e/SoakTest.cpp
              LIBS vesk_e2e_harness GTest::gtest_main)
set_property(TEST SoakTest APPEND PROPERTY ENVIRONMENT "VESK_SOAK_SECONDS=30")
add_test(NAME LongSoakTest COMMAND SoakTest)
set_tests_properties(LongSoakTest PROPERTIES LABELS soak TIMEOUT 3600 RUN_SERIAL TRUE
                     ENVIRONMENT "${VESK_TEST_ENVIRONMENT};VESK_SOAK_SECONDS=600")

# Where the program finds its device library, on copies of it in scratch installations.
vesk_add_test(DeviceLibraryTest LABEL e2e SOURCES e2e/DeviceLibraryTest.cpp
              LIBS vesk_e2e_harness GTest::gtest_main)
target_compile_definitions(DeviceLibraryTest PRIVATE VESK_PROGRAM="$<TARGET_FILE:vesk>"
    SIMULATED_KELVOR="$<TARGET_FILE:kelvor>"
    TINY_KELVOR_LACKING="$<TARGET_FILE:vesk_tiny_kelvor_lacking>")
add_dependencies(DeviceLibraryTest vesk_tiny_kelvor_lacking)

# The program's log files: a second copy on one file, a failing disk sync, refused rates.
vesk_add_test(RunFilesTest LABEL e2e WAITS SOURCES e2e/RunFilesTest.cpp
              LIBS vesk_e2e_harness GTest::gtest_main)
target_compile_definitions(RunFilesTest PRIVATE
                           VESK_FAILING_SYNC="$<TARGET_FILE:vesk_failing_sync>")
add_dependencies(RunFilesTest vesk_failing_sync)

# Recordings as the program writes them, read back while written, after a kill, a refusal and a
# failing write.
vesk_add_test(RecordingRunE2eTest LABEL e2e WAITS SOURCES e2e/RecordingRunTest.cpp
              LIBS vesk_e2e_harness vesk_recording GTest::gtest_main)
target_compile_definitions(RecordingRunE2eTest PRIVATE VESK_NO_LOCKS="$<TARGET_FILE:vesk_no_locks>")
add_dependencies(RecordingRunE2eTest vesk_no_locks)

# Recordings opened by netCDF tools: ncdump (Debian's netcdf-bin) and xarray with its netcdf4
# and h5netcdf engines. Debian's own Python, for which apt installs those modules (a Python of
# another origin earlier on the PATH lacks them); the test skips, visibly, where one is missing.
find_program(VESK_NCDUMP ncdump)
find_program(VESK_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
vesk_add_test(NetCdfTest LABEL e2e WAITS SOURCES e2e/NetCdfTest.cpp
              LIBS vesk_e2e_harness vesk_recording vesk_record GTest::gtest_main)
target_compile_definitions(NetCdfTest PRIVATE VESK_NCDUMP="${VESK_NCDUMP}"
    VESK_PYTHON3="${VESK_PYTHON3}" VESK_CONVERT_PATH="$<TARGET_FILE:vesk-convert>"
    VESK_NETCDF_CHECK="${CMAKE_CURRENT_SOURCE_DIR}/e2e/netcdf_check.py")
add_dependencies(NetCdfTest vesk-convert)

# Publishing against a real broker (Debian's mosquitto), which the tests start themselves; they
# skip, visibly, without it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
vesk_add_test(BrokerTest LABEL e2e LABELS threads WAITS
              SOURCES e2e/BrokerTest.cpp e2e/Broker.cpp
              LIBS vesk_e2e_harness vesk_publish vesk_recording vesk_channel_columns
                   PkgConfig::MOSQUITTO GTest::gtest_main)
# Where the second device's intervals lie on the common time, checked alone.
add_test(NAME BrokerDevicePlacementTest COMMAND BrokerTest --gtest_filter=*eachDevice*)
set_tests_properties(BrokerDevicePlacementTest PROPERTIES LABELS soak TIMEOUT 300 RUN_SERIAL TRUE
                     ENVIRONMENT "${VESK_TEST_ENVIRONMENT};VESK_PLACEMENT_CHECKED=1")

# The dashboard's road: broker, a bridge of the test's own and a real InfluxDB 1.x (Debian's
# influxdb), each started by the test; it skips, visibly, without them.
vesk_add_test(DashboardTest LABEL e2e WAITS
              SOURCES e2e/DashboardTest.cpp e2e/Broker.cpp e2e/Influx.cpp
              LIBS vesk_e2e_harness vesk_recording PkgConfig::MOSQUITTO Qt6::Core
                   GTest::gtest_main)

# Setups from elsewhere: logs that are no logs, programs and passwords without the user's word,
# and what an alarm command leaves running.
vesk_add_test(SetupFromElsewhereTest LABEL e2e WAITS SOURCES e2e/SetupFromElsewhereTest.cpp
              LIBS vesk_e2e_harness GTest::gtest_main)
