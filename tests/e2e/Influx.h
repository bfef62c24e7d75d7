// A real InfluxDB 1.x for tests: Debian's influxd on 127.0.0.1 at free ports, its data, meta and
// write-ahead log in a test's own directory, with a configuration the test writes there; spoken
// to over its HTTP API (/write with line protocol, /query).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

struct HttpReply {
    // 0 when no answer came.
    int Status = 0;
    std::string Body;
};

class TInflux {
public:
    // Empty when influxd is missing: the reason to skip.
    static std::string Missing();

    // Starts the server, waits until it answers and makes the database `database`.
    TInflux(const std::filesystem::path& directory, const std::string& database);
    ~TInflux();
    TInflux(const TInflux&) = delete;
    TInflux& operator=(const TInflux&) = delete;

    // Line protocol into the database, times in nanoseconds: 204 when every line was taken.
    HttpReply Write(const std::string& lines) const;
    // The JSON of an InfluxQL query, times in nanoseconds since 1970.
    HttpReply Query(const std::string& query) const;

private:
    // Ends the server (SIGTERM) and reaps it.
    void Stop();

    std::string database_;
    int port_ = 0;
    pid_t pid_ = -1;
};
