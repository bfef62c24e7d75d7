// Operating-system services that need no window system.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

struct LocalTime {
    int Year = 0;
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

LocalTime GetLocalTime();
// The local time of `time`, as GetLocalTime would have given it then.
LocalTime LocalTimeOf(std::chrono::system_clock::time_point time);

// The working directory as text, as the OS reports it.
std::string CurrentDirectory();

// The folder of the running program's file, symbolic links resolved; empty if unknown.
std::filesystem::path ProgramDirectory();

// Opens /dev/null on each of standard input, output and error that is closed, so that no file
// the program opens later takes one of their numbers and receives what is meant for them.
void KeepStandardStreamsOpen();

// Tells the desktop that a written file changed. File managers on Linux watch
// files themselves, so there is nothing to send; the call marks where it belongs.
void ShellNotifyUpdate(std::string_view fileName);
