// One logger's connection to its broker, on libmosquitto: the status retained, the data of each
// interval, the events, the last will, and the commands when they are taken. The network runs on
// libmosquitto's own thread, fed by a thread of ours from bounded queues that whoever offers a
// message never waits on beyond a short lock. Lines for the status log and commands are kept
// until the user-interface thread takes them; Wake tells it they wait.
#pragma once

#include "BrokerProbe.h"
#include "MqttOptions.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

struct PublisherSetup {
    MqttSettings Settings;
    std::optional<std::string> Password;
    // Called on a network thread when lines or commands wait; it must only post.
    std::function<void()> Wake;
    // Data messages kept while the broker is away; the oldest goes first when a new one finds
    // no room.
    std::size_t DataRoom = 1024;
};

class TMqttPublisher {
public:
    // Starts connecting at once; a broker that cannot be reached is a line, and the tries go on.
    explicit TMqttPublisher(PublisherSetup setup);
    // Closes as Close() does, without its lines.
    ~TMqttPublisher();
    TMqttPublisher(const TMqttPublisher&) = delete;
    TMqttPublisher& operator=(const TMqttPublisher&) = delete;

    // One interval's lines to PREFIX/data.
    void OfferData(std::string lines);
    // The status to PREFIX/status, retained; only the latest one waiting is sent.
    void OfferStatus(std::string json);
    // One status line of the run to PREFIX/events.
    void OfferEvent(std::string json);

    // Lines for the status log, oldest first, and the commands that came, each taken once, as
    // CommandText gives them. Of unknown commands in a row only the first comes; the rest are
    // counted in a line at the close, so that a flood of junk costs the window nothing.
    std::vector<std::string> TakeLines();
    std::vector<std::string> TakeCommands();
    // The line for data messages dropped since the last such line; none when none was.
    std::optional<std::string> DropLine();
    std::uint64_t DroppedData() const;
    // Sends what waits (for a short while at most), then "offline", then disconnects. The lines
    // not yet taken, then those that count the data messages that never reached the broker
    // (dropped for want of room, and left unsent at the close) and the unknown commands ignored.
    std::vector<std::string> Close();

    // Commands are taken: CONTROL was given over an authenticated connection. When the broker
    // lets in anyone without a password too, a line says so once.
    bool TakesCommands() const { return takesCommands_; }

private:
    struct Message {
        const std::string* Topic;
        std::string Payload;
        bool Retain;
    };

    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    void Connected(int rc);
    void Lost(int rc);
    // A line for the log under the lock; Wake is called once the lock is let go.
    void AddLine(std::string line);
    void ReachFailed(const std::string& reason);
    // Our own next try, after the delay that doubles up to 30 s.
    void ScheduleRestart();
    void Feed();
    bool Sendable() const;
    Message NextMessage();
    void WakeUp();
    void DrainBeforeClose();

    PublisherSetup setup_;
    std::string statusTopic_;
    std::string dataTopic_;
    std::string eventsTopic_;
    std::string commandTopic_;
    bool takesCommands_ = false;
    mosquitto* mosq_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> status_;
    std::deque<std::string> events_;
    std::deque<std::string> data_;
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedReported_ = 0;
    std::int32_t inFlight_ = 0;
    // Messages handed to libmosquitto and not acknowledged, by id: whether each is data. An
    // acknowledgement can come before the feeder has noted its id: that id waits in acked_.
    std::map<int, bool> unacknowledged_;
    std::set<int> acked_;
    bool closed_ = false;
    bool connected_ = false;
    bool reportedAway_ = false;
    // libmosquitto's thread runs; only the constructor, the feeder and Close touch it.
    bool loopRunning_ = false;
    // libmosquitto's loop is not trying: it never connected, or ended on a fault it does not try
    // again (TLS, name lookup). Ours starts it again at restartAt_.
    bool loopEnded_ = false;
    std::chrono::steady_clock::time_point restartAt_{};
    std::chrono::seconds restartDelay_{1};
    bool stopping_ = false;
    bool wakePending_ = false;
    std::vector<std::string> lines_;
    std::vector<std::string> commands_;
    // An unknown command was passed on; the ones after it, until a known one, are only counted.
    bool unknownPassed_ = false;
    std::uint64_t unknownIgnored_ = 0;
    std::thread feeder_;
    // Asks whether anyone may command this logger; made last, so that it ends first.
    std::unique_ptr<TBrokerProbe> probe_;
};
