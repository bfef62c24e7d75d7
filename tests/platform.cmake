# Tests of platform/.
vesk_add_test(ConvertTest LABEL unit SOURCES ConvertTest.cpp
              LIBS vesk_platform_core GTest::gtest_main)
vesk_add_test(ApplicationTest LABEL gui SOURCES ApplicationTest.cpp
              LIBS vesk_gui_test_main vesk_platform)
vesk_add_test(ControlsTest LABEL gui SOURCES ControlsTest.cpp
              LIBS vesk_gui_test_main vesk_platform)
vesk_add_test(DisplayChoiceTest LABEL unit SOURCES DisplayChoiceTest.cpp
              LIBS vesk_platform GTest::gtest_main)
vesk_add_test(StandardStreamsTest LABEL unit SOURCES StandardStreamsTest.cpp
              LIBS vesk_platform_core GTest::gtest_main)
