# The HDF5 recording: the writer's file read back through HDF5's C API, and the reader.
vesk_add_test(RecordingWriterTest LABEL unit SOURCES RecordingWriterTest.cpp
              LIBS vesk_recording GTest::gtest_main)
target_compile_definitions(RecordingWriterTest PRIVATE VESK_VERSION="${PROJECT_VERSION}")
vesk_add_test(RecordingReaderTest LABEL unit SOURCES RecordingReaderTest.cpp
              LIBS vesk_recording GTest::gtest_main)
