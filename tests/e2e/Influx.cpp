/*
 * Runs influxd as a child process and speaks to it through a small blocking HTTP client that opens
 * a new loopback socket for each request. The constructor writes the configuration, forks, polls
 * until the server answers and creates the database, so a constructed object is ready for writes
 * and queries. A request that gets no usable answer yields a reply with status 0 instead of an
 * exception, and the start-up polling depends on that.
 */
#include "Influx.h"

#include "Broker.h"

#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* InfluxProgram = "/usr/bin/influxd";

// Works byte by byte, so UTF-8 text needs no decoding: "°" becomes %C2%B0, and a space becomes
// %20.
std::string PercentEncoded(const std::string& text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // A plain char may be negative for bytes above 127, which isalnum does not accept and
        // which would give a negative index into Hex.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
        }
    }
    return out;
}

// One request over HTTP/1.0, which the server answers whole and then closes: no chunks to undo.
HttpReply Http(int port, const std::string& method, const std::string& target,
               const std::string& body = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A refused connection is ordinary while the server is still starting; the caller sees status
    // 0 and may try again.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    const std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
    // send may take only part of the request, so the loop goes on from the first unsent byte.
    // MSG_NOSIGNAL turns a closed connection into an error return; SIGPIPE would end the test
    // process.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return {};
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // "HTTP/1.0 204 No Content\r\n...\r\n\r\nBODY"
    const std::size_t space = reply.find(' ');
    // The first blank line ends the headers; later ones belong to the body.
    const std::size_t end = reply.find("\r\n\r\n");
    if (space == std::string::npos || end == std::string::npos)
        return {};
    // In the example the space is at index 8, so the three characters from 9 are "204"; the 4
    // skips the blank line's own bytes.
    return {std::stoi(reply.substr(space + 1, 3)), reply.substr(end + 4)};
}

} // namespace

std::string TInflux::Missing() {
    if (!fs::exists(InfluxProgram))
        return "influxd is not installed (Debian package influxdb)";
    return {};
}

TInflux::TInflux(const fs::path& directory, const std::string& database) : database_(database) {
    port_ = FreePort();
    const int rpcPort = FreePort();
    const std::string d = directory.string() + "/";
    const fs::path config = directory / "influxdb.conf";
    // Nothing but the HTTP API, quiet, its files all in the test's directory.
    std::ofstream(config) << "reporting-enabled = false\n"
                          << "bind-address = \"127.0.0.1:" << rpcPort << "\"\n"
                          << "[meta]\n  dir = \"" << d << "meta\"\n  logging-enabled = false\n"
                          << "[data]\n  dir = \"" << d << "data\"\n  wal-dir = \"" << d
                          << "wal\"\n  query-log-enabled = false\n"
                          << "[monitor]\n  store-enabled = false\n"
                          << "[subscriber]\n  enabled = false\n"
                          << "[continuous_queries]\n  enabled = false\n"
                          << "[retention]\n  enabled = false\n"
                          << "[shard-precreation]\n  enabled = false\n"
                          << "[logging]\n  level = \"error\"\n"
                          << "[http]\n  bind-address = \"127.0.0.1:" << port_
                          << "\"\n  log-enabled = false\n";
    // Made before the fork, so that the child allocates nothing between fork and exec. The
    // configuration's temporary stream has already closed the file by now.
    const std::string configText = config.string();
    pid_ = ::fork();
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(InfluxProgram, InfluxProgram, "-config", configText.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Http(port_, "GET", "/ping").Status != 204) {
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child runs, so a server that exits early, or an
        // exec that failed with 127, ends the wait at once instead of after 20 s.
        if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, &status, WNOHANG) != 0) {
            // The destructor does not run when a constructor throws, so the child must be ended
            // here.
            Stop();
            throw std::runtime_error("influxd did not start");
        }
        std::this_thread::sleep_for(20ms);
    }
    if (Http(port_, "POST", "/query?q=" + PercentEncoded("CREATE DATABASE \"" + database + "\""))
            .Status != 200) {
        Stop();
        throw std::runtime_error("influxd made no database");
    }
}

TInflux::~TInflux() {
    Stop();
}

void TInflux::Stop() {
    StopServer(pid_);
}

HttpReply TInflux::Write(const std::string& lines) const {
    return Http(port_, "POST", "/write?precision=ns&db=" + PercentEncoded(database_), lines);
}

// With epoch=ns the times come back as integers, which the caller can compare exactly, instead of
// as date strings.
HttpReply TInflux::Query(const std::string& query) const {
    return Http(port_, "GET",
                "/query?epoch=ns&db=" + PercentEncoded(database_) + "&q=" + PercentEncoded(query));
}
