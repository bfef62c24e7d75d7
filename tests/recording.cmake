# Tests of recording/, the HDF5 recording format.
# The writer's file read back through HDF5's C API, and the reader.
# zlib (which libhdf5-dev brings) inflates the time scale's chunks the writer deflates by hand.
find_package(ZLIB REQUIRED)
vesk_add_test(RecordingWriterTest LABEL unit SOURCES RecordingWriterTest.cpp
              LIBS vesk_recording ZLIB::ZLIB GTest::gtest_main)
target_compile_definitions(RecordingWriterTest PRIVATE VESK_VERSION="${PROJECT_VERSION}")
vesk_add_test(RecordingReaderTest LABEL unit SOURCES RecordingReaderTest.cpp
              LIBS vesk_recording GTest::gtest_main)
# The summaries a drawing reads, and those computed in a thread of their own.
vesk_add_test(RunSummariesTest LABEL unit LABELS threads SOURCES RunSummariesTest.cpp
              LIBS vesk_recording GTest::gtest_main)
# The reader process, with hostile files, misbehaving readers and the converter run as users run it.
vesk_add_test(ContainedReaderTest LABEL e2e SOURCES ContainedReaderTest.cpp
              LIBS vesk_e2e_harness vesk_recording GTest::gtest_main)
target_compile_definitions(ContainedReaderTest PRIVATE
                           VESK_CONVERT_PATH="$<TARGET_FILE:vesk-convert>")
add_dependencies(ContainedReaderTest vesk-convert)
