/*
 * Runs a private mosquitto broker for end-to-end tests and a client that records what it receives.
 * Constructing a TBroker picks two loopback ports, writes passwords, certificates, access rules
 * and configuration into its directory, then forks the broker and waits until both ports answer. A
 * TSubscriber returns from its constructor once its subscription is acknowledged; from then on a
 * libmosquitto thread fills its message list, which test threads read under a shared mutex and
 * condition variable.
 */
#include "Broker.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The guard matters because kill() with 0 or -1 would signal a whole group of processes. Waiting
// for the exit reaps the child and lets it release its ports before a restart; the -1 left in the
// caller's variable makes a second call do nothing.
void StopServer(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// The port in the zeroed address stays 0, so bind() lets the kernel choose and getsockname() reads
// the choice back. The socket is closed before returning so that the broker can bind the port
// itself.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool found = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!found)
        throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

namespace {

constexpr const char* BrokerProgram = "/usr/sbin/mosquitto";

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

// The command goes through the shell, so paths in it must contain no spaces or shell characters.
void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Looks in three fixed folders, not in PATH; an empty result means not found, which Missing()
// reports.
std::string ProgramOnPath(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/usr/sbin", "/bin"})
        if (fs::exists(fs::path(folder) / name))
            return (fs::path(folder) / name).string();
    return {};
}

// A CA and a server certificate for 127.0.0.1 that it signed; EC keys, made in a moment.
void MakeCertificates(const fs::path& dir) {
    const std::string d = dir.string() + "/";
    // Without a passphrase on the key (-nodes), neither openssl nor the broker stops to ask for
    // one.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    Run("openssl req -x509" + key + " -keyout " + d + "ca.key -out " + d +
        "ca.crt -days 2 -subj /CN=vesk-test-ca");
    Run("openssl req" + key + " -keyout " + d + "server.key -out " + d +
        "server.csr -subj /CN=127.0.0.1");
    // Clients that verify the host look for the IP address here. The temporary stream is closed at
    // the end of the statement, so the text is on disk before openssl reads it.
    std::ofstream(dir / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
    Run("openssl x509 -req -in " + d + "server.csr -CA " + d + "ca.crt -CAkey " + d +
        "ca.key -CAcreateserial -out " + d + "server.crt -days 2 -extfile " + d + "san.ext");
}

std::string UserName() {
    const passwd* user = ::getpwuid(::getuid());
    return user ? user->pw_name : "root";
}

} // namespace

// Returns the reason the broker cannot run, or an empty string. Check it before constructing a
// TBroker, whose commands rely on these programs being found.
std::string TBroker::Missing() {
    if (!fs::exists(BrokerProgram))
        return "mosquitto is not installed (Debian package mosquitto)";
    for (const char* tool : {"mosquitto_passwd", "openssl"})
        if (ProgramOnPath(tool).empty())
            return std::string(tool) + " is not installed";
    return {};
}

TBroker::TBroker(const fs::path& directory, bool anonymous) : directory_(directory) {
    port_ = FreePort();
    tlsPort_ = FreePort();
    const std::string d = directory.string() + "/";
    // -c creates the password file afresh, so only the first call has it; on the second it would
    // drop the logger user.
    Run(ProgramOnPath("mosquitto_passwd") + " -c -b " + d + "passwords " + LoggerUser + " " +
        LoggerPassword);
    Run(ProgramOnPath("mosquitto_passwd") + " -b " + d + "passwords viewer viewer-pw");
    MakeCertificates(directory);
    // Anonymous clients may do anything but command a logger; the logger user only its own.
    std::ofstream(directory / "acl") << "topic read #\ntopic write lab/+/status\n"
                                        "topic write lab/+/data\ntopic write lab/+/events\n"
                                        "topic write anon/#\ntopic read anon/#\n\n"
                                        "user logger\ntopic readwrite #\n\n"
                                        "user viewer\ntopic read #\n";
    std::ofstream(directory / "mosquitto.conf")
        // Run as root, mosquitto would switch to its own user, who cannot read this directory.
        << "user " << UserName() << "\n"
        << "persistence true\npersistence_location " << d << "\n"
        << "allow_anonymous " << (anonymous ? "true" : "false") << "\npassword_file " << d
        << "passwords\nacl_file " << d << "acl\n"
        << "listener " << port_ << " 127.0.0.1\n"
        << "listener " << tlsPort_ << " 127.0.0.1\ncafile " << d << "ca.crt\ncertfile " << d
        << "server.crt\nkeyfile " << d
        << "server.key\n"
        // Each subscription as a line "CLIENT QOS TOPIC", so that tests can wait for one.
        << "log_dest file " << d << "broker.log\nlog_type subscribe\n";
    Start();
}

TBroker::~TBroker() {
    Stop();
}

void TBroker::Start() {
    const std::string config = (directory_ / "mosquitto.conf").string();
    pid_ = ::fork();
    // The child silences its output and becomes the broker. If execl() fails, _exit() ends it
    // without running the exit handlers inherited from the test process.
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(BrokerProgram, BrokerProgram, "-c", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Both listeners must answer, as the plain one may be open before the TLS one.
    while (!(Accepts(port_) && Accepts(tlsPort_))) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the broker did not start");
        std::this_thread::sleep_for(20ms);
    }
}

void TBroker::Stop() {
    StopServer(pid_);
}

// Rereads the whole log on each pass, so a subscription made before the call counts too. The
// leading space makes the topic match whole: "lab/a/data" does not match a line ending in
// "xlab/a/data".
bool TBroker::WaitForSubscription(const std::string& topic,
                                  std::chrono::steady_clock::duration timeout) const {
    const std::string ending = " " + topic;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream log(directory_ / "broker.log");
        for (std::string line; std::getline(log, line);)
            if (line.ends_with(ending))
                return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TSubscriber::TSubscriber(int port, const std::string& topic, const std::string& user,
                         const std::string& password, bool durable)
    : topic_(topic) {
    mosquitto_lib_init();
    const std::string id = "vesk-test-" + std::to_string(::getpid()) + "-" + std::to_string(port);
    // A durable session needs a fixed id for the broker to recognise it: process 412 on port 40001
    // always gets "vesk-test-412-40001". Two durable subscribers alive at once on one port would
    // therefore disconnect each other.
    mosq_ = mosquitto_new(durable ? id.c_str() : nullptr, !durable, this);
    if (!user.empty())
        mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    // Subscribing from the connect callback repeats the subscription after every reconnect, such
    // as when the broker is restarted.
    mosquitto_connect_callback_set(mosq_, &OnConnect);
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
        auto& subscriber = *static_cast<TSubscriber*>(self);
        const std::lock_guard lock(subscriber.mutex_);
        subscriber.subscribed_ = true;
        subscriber.changed_.notify_all();
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self,
                                             const mosquitto_message* message) {
        auto& subscriber = *static_cast<TSubscriber*>(self);
        const std::lock_guard lock(subscriber.mutex_);
        // Topic and payload are copied because libmosquitto frees the message after the callback;
        // the payload has an explicit length and no terminating zero.
        subscriber.messages_.push_back({message->topic,
                                        std::string(static_cast<const char*>(message->payload),
                                                    static_cast<std::size_t>(message->payloadlen)),
                                        message->retain});
        subscriber.changed_.notify_all();
    });
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the subscriber cannot connect");
    // From here callbacks run on the library's thread, hence the locks. Waiting for the
    // acknowledgement means that messages published after construction are not missed.
    mosquitto_loop_start(mosq_);
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [this] { return subscribed_; }))
        throw std::runtime_error("the subscription was not acknowledged");
}

TSubscriber::~TSubscriber() {
    // The order matters: disconnecting lets the network thread finish, the unforced stop joins it,
    // and only then can the client be freed.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

// A refused connection subscribes to nothing, so the constructor's wait runs out and throws.
void TSubscriber::OnConnect(mosquitto* mosq, void* self, int rc) {
    if (rc == 0)
        mosquitto_subscribe(mosq, nullptr, static_cast<TSubscriber*>(self)->topic_.c_str(), 1);
}

// The condition is tested at once and again after each notification, with the mutex held, so it
// must not call Messages() or On(), which take the same lock. On timeout the result is that of a
// last test.
bool TSubscriber::WaitUntil(
    const std::function<bool(const std::vector<ReceivedMessage>&)>& condition,
    Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(messages_); });
}

std::vector<ReceivedMessage> TSubscriber::Messages() {
    const std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> TSubscriber::On(const std::string& topic) {
    std::vector<std::string> payloads;
    for (const ReceivedMessage& message : Messages())
        if (message.Topic == topic)
            payloads.push_back(message.Payload);
    return payloads;
}

// Sent with QoS 1 and not retained; the call returns without waiting for the broker's
// acknowledgement.
void TSubscriber::Publish(const std::string& topic, const std::string& payload) {
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, false);
}
