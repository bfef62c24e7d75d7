# Tests of channels/, the setup file and the columns it describes.
vesk_add_test(ChannelSetupTest LABEL unit SOURCES ChannelSetupTest.cpp
              LIBS vesk_channels GTest::gtest_main)
