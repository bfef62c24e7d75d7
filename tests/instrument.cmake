# Tests of instrument/: the logging session without Qt or a window.
vesk_add_test(InstrumentTest LABEL unit LABELS threads SOURCES InstrumentTest.cpp
              LIBS vesk_instrument vesk_fake_kelvor GTest::gtest_main)
vesk_add_test(DiskSpaceWatchTest LABEL unit SOURCES DiskSpaceWatchTest.cpp
              LIBS vesk_instrument vesk_fake_kelvor GTest::gtest_main)
vesk_add_test(RunGlanceTest LABEL unit SOURCES RunGlanceTest.cpp
              LIBS vesk_instrument vesk_fake_kelvor GTest::gtest_main)
