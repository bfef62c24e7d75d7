// The platform the program starts on, from its environment, with displays that open or not.
#include "DisplayChoice.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// One environment and what must come of it. Opening serves both kinds of display: an X name and a
// full socket path are looked up in the same list.
struct ChoiceCase {
    const char* Name;
    DisplayEnvironment Environment;
    std::vector<std::string> Opening; // the X displays and Wayland sockets that accept
    bool Offscreen;
    std::string Notice;
    std::vector<std::string> Probed; // in order, "X " or "Wayland " and what was tried
};

// A platform the user set settles the matter without a probe. Otherwise a dead X display is probed
// before Wayland, and one that opens is enough. With nothing named the program goes offscreen
// silently; a notice appears only when a named display failed.
TEST(ChoosePlatform, aDisplayThatOpensIsLeftToQtAndOtherwiseTheProgramRunsOffscreen) {
    // The notices quote the names as the environment gave them, so "wayland-0" appears and not the
    // joined path that was probed.
    const std::string deadX = R"(VESK: cannot open display ":99"; running without a display.)";
    const std::string deadWayland =
        R"(VESK: cannot open display "wayland-0"; running without a display.)";
    // A plain Wayland name is joined to the runtime directory, while an absolute path is probed as
    // it stands. A plain name with no directory cannot be probed, yet still counts as a display
    // that failed.
    const ChoiceCase cases[] = {
        {"no display", {}, {}, true, "", {}},
        {"an X display that opens", {.X11Display = ":0"}, {":0"}, false, "", {"X :0"}},
        {"an X display that cannot be opened", {.X11Display = ":99"}, {}, true, deadX, {"X :99"}},
        {"a Wayland display in the runtime directory",
         {.WaylandDisplay = "wayland-0", .RuntimeDirectory = "/run/user/1000"},
         {"/run/user/1000/wayland-0"},
         false,
         "",
         {"Wayland /run/user/1000/wayland-0"}},
        {"a Wayland socket nobody listens on",
         {.WaylandDisplay = "wayland-0", .RuntimeDirectory = "/run/user/1000"},
         {},
         true,
         deadWayland,
         {"Wayland /run/user/1000/wayland-0"}},
        {"a Wayland socket named by its path",
         {.WaylandDisplay = "/run/compositor.sock", .RuntimeDirectory = "/run/user/1000"},
         {"/run/compositor.sock"},
         false,
         "",
         {"Wayland /run/compositor.sock"}},
        {"a Wayland name without a runtime directory to find it in",
         {.WaylandDisplay = "wayland-0"},
         {},
         true,
         deadWayland,
         {}},
        {"a dead X display beside a live Wayland one",
         {.X11Display = ":99", .WaylandDisplay = "wayland-0", .RuntimeDirectory = "/run/user/1"},
         {"/run/user/1/wayland-0"},
         false,
         "",
         {"X :99", "Wayland /run/user/1/wayland-0"}},
        {"both named and neither opens",
         {.X11Display = ":99", .WaylandDisplay = "wayland-0", .RuntimeDirectory = "/run/user/1"},
         {},
         true,
         R"(VESK: cannot open display ":99" or "wayland-0"; running without a display.)",
         {"X :99", "Wayland /run/user/1/wayland-0"}},
        {"QT_QPA_PLATFORM given without a display", {.QtPlatform = "xcb"}, {}, false, "", {}},
        {"QT_QPA_PLATFORM=offscreen given beside a display that cannot be opened",
         {.QtPlatform = "offscreen", .X11Display = ":99"},
         {},
         false,
         "",
         {}},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> probed;
        // Records the attempt before answering, so refused displays appear in the list as well.
        const auto opens = [&](const std::string& kind, const std::string& what) {
            probed.push_back(kind + " " + what);
            return std::find(c.Opening.begin(), c.Opening.end(), what) != c.Opening.end();
        };
        const DisplayProbes probes{
            .X11Opens = [&](const std::string& display) { return opens("X", display); },
            .WaylandOpens =
                [&](const std::filesystem::path& socket) {
                    return opens("Wayland", socket.string());
                }};
        const PlatformChoice choice = ChoosePlatform(c.Environment, probes);
        EXPECT_EQ(choice.Offscreen, c.Offscreen);
        EXPECT_EQ(choice.Notice, c.Notice);
        // Compares the whole list, so a wrong order or an extra probe fails even when the choice
        // is right.
        EXPECT_EQ(probed, c.Probed);
    }
}

// Qt takes its own -platform argument over QT_QPA_PLATFORM.
TEST(ReadDisplayEnvironment, qtsPlatformArgumentCountsAsTheUsersChoice) {
    // The environment belongs to the whole process, so both variables are removed again below. The
    // final 1 replaces a value that was already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("DISPLAY", ":7", 1);
    const char* const plain[] = {"vesk", "START"};
    // One dash or two, before or after other arguments: the value is the argument that follows,
    // and it wins over the variable still set to "offscreen".
    const char* const single[] = {"vesk", "-platform", "xcb", "START"};
    const char* const doubled[] = {"vesk", "START", "--platform", "vnc"};
    EXPECT_EQ(ReadDisplayEnvironment(2, plain).QtPlatform, "offscreen");
    EXPECT_EQ(ReadDisplayEnvironment(2, plain).X11Display, ":7");
    EXPECT_EQ(ReadDisplayEnvironment(4, single).QtPlatform, "xcb");
    EXPECT_EQ(ReadDisplayEnvironment(4, doubled).QtPlatform, "vnc");
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    // getenv gives null for an unset variable; the reader has to turn that into an empty string.
    EXPECT_EQ(ReadDisplayEnvironment(2, plain).QtPlatform, "");
    EXPECT_EQ(ReadDisplayEnvironment(2, plain).X11Display, "");
}

// A listening or merely bound socket in the file system. Binding and listening are separate steps
// so that a test can stop after the first and have a socket file that refuses connections.
class UnixSocket {
public:
    explicit UnixSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy() writes no terminator; the zeroed address and the byte held back leave one.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // Binding creates the socket file. If either step fails, bound_ is false and Listen()
        // reports it.
        bound_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~UnixSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;
    bool Listen() const { return bound_ && ::listen(fd_, 1) == 0; }

private:
    int fd_;
    bool bound_ = false;
};

// A compositor's socket accepts; the one a crashed compositor left behind, bound but with no
// listener, does not, nor does a missing one, nor an X display without a server.
TEST(SystemDisplayProbes, onlyADisplayThatAcceptsOpens) {
    // Declared first, so the directory outlives the sockets bound inside it.
    TempDir dir;
    const DisplayProbes probes = SystemDisplayProbes();
    const UnixSocket live(dir.File("live"));
    ASSERT_TRUE(live.Listen());
    const UnixSocket stale(dir.File("stale"));
    EXPECT_TRUE(probes.WaylandOpens(dir.File("live")));
    EXPECT_FALSE(probes.WaylandOpens(dir.File("stale")));
    EXPECT_FALSE(probes.WaylandOpens(dir.File("missing")));
    // A 200-character name does not fit in sun_path, which holds 108 bytes on Linux, so the probe
    // has to answer false without a connection.
    EXPECT_FALSE(probes.WaylandOpens(dir.Path() / std::string(200, 'x')));
    EXPECT_FALSE(probes.X11Opens(":4999"));
}

} // namespace
