# Tests of app/.
vesk_add_test(MainFormTest LABEL gui SOURCES MainFormTest.cpp
              LIBS vesk_gui_test_main vesk_app vesk_fake_kelvor)
target_compile_definitions(MainFormTest PRIVATE VESK_VERSION="${PROJECT_VERSION}")
vesk_add_test(DeviceSelectionTest LABEL gui SOURCES DeviceSelectionTest.cpp
              LIBS vesk_gui_test_main vesk_app vesk_fake_kelvor)
vesk_add_test(DevicesDialogTest LABEL gui SOURCES DevicesDialogTest.cpp
              LIBS vesk_gui_test_main vesk_app vesk_fake_kelvor)
vesk_add_test(CommandLineTest LABEL gui SOURCES CommandLineTest.cpp
              LIBS vesk_gui_test_main vesk_app vesk_fake_kelvor)
vesk_add_test(LoggingRunTest LABEL gui SOURCES LoggingRunTest.cpp RunWatchTest.cpp
              LIBS vesk_gui_test_main vesk_app vesk_fake_kelvor)
vesk_add_test(BufferHandoffTest LABEL gui LABELS threads SOURCES BufferHandoffTest.cpp
              LIBS vesk_gui_test_main vesk_app vesk_fake_kelvor)
# Tests of view/.
vesk_add_test(EnvelopeTest LABEL unit SOURCES EnvelopeTest.cpp LIBS vesk_envelope GTest::gtest_main)
vesk_add_test(SelectionStatsTest LABEL unit SOURCES SelectionStatsTest.cpp LIBS vesk_stats GTest::gtest_main)
vesk_add_test(AmplitudeDensityTest LABEL unit SOURCES AmplitudeDensityTest.cpp LIBS vesk_stats GTest::gtest_main)
vesk_add_test(LiveViewTest LABEL gui SOURCES LiveViewTest.cpp
              LIBS vesk_gui_test_main vesk_app vesk_fake_kelvor)
# The recording window draws while its summaries are computed in a thread of their own.
vesk_add_test(RecordingWindowTest LABEL gui LABELS threads SOURCES RecordingWindowTest.cpp
              LIBS vesk_gui_test_main vesk_app vesk_fake_kelvor)
# Its parts, each without the window.
vesk_add_test(RecordingWindowPartsTest LABEL gui SOURCES RecordingWindowPartsTest.cpp
              LIBS vesk_gui_test_main vesk_view)
# A run of several devices in the window, its devices together on one time axis.
vesk_add_test(DeviceWindowTest LABEL gui SOURCES DeviceWindowTest.cpp
              LIBS vesk_gui_test_main vesk_view vesk_record)
# Hostile recordings opened and appended to while the program runs.
vesk_add_test(HostileRecordingTest LABEL gui SOURCES HostileRecordingTest.cpp
              LIBS vesk_gui_test_main vesk_app vesk_fake_kelvor)
vesk_add_test(SetupCommandLineTest LABEL unit SOURCES SetupCommandLineTest.cpp
              LIBS vesk_setup_cmdline GTest::gtest_main)
vesk_add_test(SetupWindowTest LABEL gui SOURCES SetupWindowTest.cpp
              LIBS vesk_gui_test_main vesk_app vesk_fake_kelvor)
