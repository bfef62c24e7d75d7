// Which Qt platform the program starts on. Decided before the application object exists: Qt
// ends the process inside its constructor when the platform it picks cannot connect.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

// What the choice depends on; an empty text stands for an unset variable.
struct DisplayEnvironment {
    std::string QtPlatform{};       // QT_QPA_PLATFORM, or Qt's own -platform argument
    std::string X11Display{};       // DISPLAY
    std::string WaylandDisplay{};   // WAYLAND_DISPLAY
    std::string RuntimeDirectory{}; // XDG_RUNTIME_DIR, where a relative WAYLAND_DISPLAY lives
};

// Whether a named display accepts a connection; tests put their own in.
struct DisplayProbes {
    std::function<bool(const std::string& display)> X11Opens;
    std::function<bool(const std::filesystem::path& socket)> WaylandOpens;
};

struct PlatformChoice {
    // Qt's offscreen platform; otherwise the platform is left to Qt, or to the user who named it.
    bool Offscreen = false;
    // One line for standard error when a named display could not be opened; empty otherwise.
    std::string Notice{};
};

// A platform the user named is kept; a display that opens is left to Qt; with none, offscreen.
PlatformChoice ChoosePlatform(const DisplayEnvironment& environment, const DisplayProbes& probes);

// This process's environment, and Qt's -platform argument among `argv`.
DisplayEnvironment ReadDisplayEnvironment(int argc, const char* const* argv);
// An X connection through libxcb, as Qt's xcb platform makes it; a Wayland socket connected to.
DisplayProbes SystemDisplayProbes();

// Prints the notice, and sets QT_QPA_PLATFORM for the application object still to be made.
void ApplyPlatformChoice(const PlatformChoice& choice);
