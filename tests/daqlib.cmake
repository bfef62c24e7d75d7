# Tests of daqlib/: the search for the device library, on tiny libraries and the simulated one.
vesk_add_test(KelvorLoaderTest LABEL unit SOURCES KelvorLoaderTest.cpp
              LIBS vesk_kelvor_loader GTest::gtest_main)
target_compile_definitions(KelvorLoaderTest PRIVATE
    TINY_KELVOR="$<TARGET_FILE:vesk_tiny_kelvor>"
    TINY_KELVOR_LACKING="$<TARGET_FILE:vesk_tiny_kelvor_lacking>"
    SIMULATED_KELVOR="$<TARGET_FILE:kelvor>")
add_dependencies(KelvorLoaderTest vesk_tiny_kelvor vesk_tiny_kelvor_lacking kelvor)
