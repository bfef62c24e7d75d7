// A real MQTT broker for tests: Debian's mosquitto on 127.0.0.1 at a free port, configured in a
// test's own directory with users, an ACL and a TLS listener whose certificates openssl makes
// there; and a subscriber on libmosquitto that keeps every message it is sent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

// Users the broker knows, with their passwords; anonymous clients are let in too, unless told.
inline constexpr const char* LoggerUser = "logger";
inline constexpr const char* LoggerPassword = "logger-pw";

// A TCP port on 127.0.0.1 that nothing listens on now.
int FreePort();
// Ends a server the test started and waits for it; pid is -1 after.
void StopServer(pid_t& pid);

class TBroker {
public:
    // Empty when mosquitto, mosquitto_passwd or openssl is missing: the reason to skip.
    static std::string Missing();

    // Writes the configuration into `directory` and starts the broker; without `anonymous`
    // every client must log in.
    explicit TBroker(const std::filesystem::path& directory, bool anonymous = true);
    ~TBroker();
    TBroker(const TBroker&) = delete;
    TBroker& operator=(const TBroker&) = delete;

    int Port() const { return port_; }
    int TlsPort() const { return tlsPort_; }
    // The authority that signed the TLS listener's certificate.
    std::string CaFile() const { return (directory_ / "ca.crt").string(); }

    // Some client has subscribed to `topic` since the broker first started.
    bool WaitForSubscription(const std::string& topic,
                             std::chrono::steady_clock::duration timeout) const;

    // Stops (SIGTERM, its sessions saved) and starts it again at the same ports.
    void Stop();
    void Start();

private:
    std::filesystem::path directory_;
    int port_ = 0;
    int tlsPort_ = 0;
    pid_t pid_ = -1;
};

struct ReceivedMessage {
    std::string Topic;
    std::string Payload;
    bool Retained = false;
};

class TSubscriber {
public:
    using Clock = std::chrono::steady_clock;

    // Subscribes to `topic` at QoS 1 as `user` (none: anonymous). A durable session survives a
    // restart of the broker, so nothing sent meanwhile is missed.
    TSubscriber(int port, const std::string& topic, const std::string& user = {},
                const std::string& password = {}, bool durable = false);
    ~TSubscriber();
    TSubscriber(const TSubscriber&) = delete;
    TSubscriber& operator=(const TSubscriber&) = delete;

    bool WaitUntil(const std::function<bool(const std::vector<ReceivedMessage>&)>& condition,
                   Clock::duration timeout);
    std::vector<ReceivedMessage> Messages();
    // Payloads of the messages on `topic`, in order.
    std::vector<std::string> On(const std::string& topic);
    void Publish(const std::string& topic, const std::string& payload);

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    mosquitto* mosq_ = nullptr;
    std::string topic_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<ReceivedMessage> messages_;
};
