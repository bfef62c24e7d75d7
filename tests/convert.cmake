# Tests of csvlog/ (what vesk-convert reads and writes), then the program itself.
vesk_add_test(RateFinderTest LABEL unit SOURCES RateFinderTest.cpp
              LIBS vesk_csvlog GTest::gtest_main)
vesk_add_test(CsvLogReaderTest LABEL unit SOURCES CsvLogReaderTest.cpp
              LIBS vesk_csvlog vesk_recording GTest::gtest_main)
vesk_add_test(TidyCsvTest LABEL unit SOURCES TidyCsvTest.cpp LIBS vesk_csvlog GTest::gtest_main)
vesk_add_test(RunDatesTest LABEL unit SOURCES RunDatesTest.cpp LIBS vesk_csvlog GTest::gtest_main)

# The program as a user runs it, through the end-to-end tests' child process.
vesk_add_test(VeskConvertTest LABEL e2e SOURCES VeskConvertTest.cpp
              LIBS vesk_e2e_harness vesk_csvlog vesk_recording vesk_channels GTest::gtest_main)
target_compile_definitions(VeskConvertTest PRIVATE VESK_CONVERT_PATH="$<TARGET_FILE:vesk-convert>"
                           VESK_VERSION="${PROJECT_VERSION}")
add_dependencies(VeskConvertTest vesk-convert)

# The tables of a run of several devices, from a recording of made-up drifting devices.
vesk_add_test(DeviceConvertTest LABEL unit SOURCES DeviceConvertTest.cpp
              LIBS vesk_convert_tool vesk_record GTest::gtest_main)
