/*
 * Decides whether Qt should start on its offscreen platform. ReadDisplayEnvironment gathers the
 * settings, ChoosePlatform tests the named displays through the probes it is given, and
 * ApplyPlatformChoice carries out the result, in that order. The choice itself touches neither the
 * environment nor a socket, so it can run with substitute probes.
 */
#include "DisplayChoice.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// An unset variable and an empty one both come back as empty text, which the choice treats as not
// named.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Qt takes "-platform NAME" (or "--platform NAME") from the command line over QT_QPA_PLATFORM.
std::string PlatformArgument(int argc, const char* const* argv) {
    std::string named;
    // The bound leaves out a final "-platform" with no name after it. When the option is repeated,
    // the last name wins.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-platform" || argument == "--platform")
            named = argv[i + 1];
    }
    return named;
}

// libwayland's rule: an absolute name is the socket itself, a relative one lies in the runtime
// directory, and without that directory there is nothing to connect to.
std::filesystem::path WaylandSocket(const DisplayEnvironment& environment) {
    const std::filesystem::path name = environment.WaylandDisplay;
    if (name.is_absolute())
        return name;
    if (environment.RuntimeDirectory.empty())
        return {};
    return std::filesystem::path(environment.RuntimeDirectory) / name;
}

bool WaylandUsable(const DisplayEnvironment& environment, const DisplayProbes& probes) {
    const std::filesystem::path socket = WaylandSocket(environment);
    return !socket.empty() && probes.WaylandOpens(socket);
}

// Quotes each name and joins them: ":0" and "wayland-0" become "":0" or "wayland-0"".
std::string CannotOpen(const std::vector<std::string>& displays) {
    std::string names;
    for (const std::string& display : displays)
        names += (names.empty() ? "\"" : " or \"") + display + "\"";
    return "VESK: cannot open display " + names + "; running without a display.";
}

class SocketFd {
public:
    SocketFd() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~SocketFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

bool X11Opens(const std::string& display) {
    // xcb_connect never returns null: a failed connection is an object in an error state.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display.c_str(), nullptr), &xcb_disconnect);
    return xcb_connection_has_error(connection.get()) == 0;
}

// A socket file left behind by a compositor that is gone refuses the connection.
bool WaylandOpens(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& name = socket.native();
    // A name as long as the field is refused too, since the copy below also takes the terminating
    // null.
    if (name.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    // The connection is only a test; the descriptor closes on return.
    const SocketFd fd;
    return fd.Get() >= 0 &&
           ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

PlatformChoice ChoosePlatform(const DisplayEnvironment& environment, const DisplayProbes& probes) {
    // A platform named by the user settles the matter before any probe runs.
    if (!environment.QtPlatform.empty())
        return {};
    std::vector<std::string> unusable;
    if (!environment.X11Display.empty()) {
        if (probes.X11Opens(environment.X11Display))
            return {};
        // A failed X11 display is only noted here, because Wayland may still open; if it does, the
        // note is dropped and no notice appears.
        unusable.push_back(environment.X11Display);
    }
    if (!environment.WaylandDisplay.empty()) {
        if (WaylandUsable(environment, probes))
            return {};
        unusable.push_back(environment.WaylandDisplay);
    }
    // With no display named at all, the program goes offscreen without a notice.
    return {.Offscreen = true, .Notice = unusable.empty() ? "" : CannotOpen(unusable)};
}

DisplayEnvironment ReadDisplayEnvironment(int argc, const char* const* argv) {
    std::string platform = PlatformArgument(argc, argv);
    if (platform.empty())
        platform = Variable("QT_QPA_PLATFORM");
    return {.QtPlatform = platform,
            .X11Display = Variable("DISPLAY"),
            .WaylandDisplay = Variable("WAYLAND_DISPLAY"),
            .RuntimeDirectory = Variable("XDG_RUNTIME_DIR")};
}

DisplayProbes SystemDisplayProbes() {
    return {.X11Opens = &X11Opens, .WaylandOpens = &WaylandOpens};
}

void ApplyPlatformChoice(const PlatformChoice& choice) {
    if (!choice.Notice.empty())
        std::fprintf(stderr, "%s\n", choice.Notice.c_str());
    // Overwriting matters when the variable exists but is empty, which counted as unset above;
    // without it the empty value would stay.
    if (choice.Offscreen)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}
