# Tests of channels/, the setup file and the columns it describes.
vesk_add_test(ChannelSetupTest LABEL unit SOURCES ChannelSetupTest.cpp
              LIBS vesk_channels GTest::gtest_main)
vesk_add_test(ChannelCsvTest LABEL unit SOURCES ChannelCsvTest.cpp
              LIBS vesk_channels vesk_record GTest::gtest_main)
vesk_add_test(ChannelRecordingTest LABEL unit SOURCES ChannelRecordingTest.cpp
              LIBS vesk_channels vesk_recording vesk_rows GTest::gtest_main)
