/*
 * Sends a logger's status, events and data to an MQTT broker and takes commands from it, through
 * libmosquitto. Callers put messages in queues, a feeder thread hands them on while there is a
 * connection, and libmosquitto's callbacks keep count of what is in flight. Commands and lines for
 * the user go the other way: they are collected, and one wake-up tells the owner to fetch them.
 * The queues, counts and connection state are shared under one mutex, with one condition variable
 * for each change that a waiting thread must see. Closing first waits a short while for the queues
 * to empty, then stops the threads in a fixed order.
 */
#include "MqttPublisher.h"

#include "PublishText.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Messages handed to libmosquitto and not yet acknowledged; the rest wait in our queues, where
// they are counted when dropped.
constexpr std::int32_t MaxInFlight = 16;
// Commands kept until the window takes them; more are ignored.
constexpr std::size_t CommandRoom = 64;
constexpr std::size_t EventRoom = 1024;
constexpr int KeepAliveSeconds = 30;
constexpr std::chrono::seconds LongestDelay{30};
// How long closing waits for what is still queued to reach the broker.
constexpr std::chrono::seconds CloseWait{2};

// One for the process: several publishers initialise the library once between them.
std::once_flag libraryReady;

// libmosquitto's texts end in a full stop; ours add their own punctuation.
std::string Reason(const char* text) {
    std::string reason = text ? text : "unknown error";
    while (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return reason;
}

std::string ErrorReason(int rc) {
    // The reason is in errno then, so this has to be called before another call can change it.
    if (rc == MOSQ_ERR_ERRNO)
        return Reason(std::strerror(errno));
    return Reason(mosquitto_strerror(rc));
}

// Faults on which libmosquitto's loop ends instead of trying again.
bool EndsLoop(int rc) {
    switch (rc) {
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_NOT_FOUND:
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_AUTH:
    case MOSQ_ERR_ACL_DENIED:
    case MOSQ_ERR_UNKNOWN:
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_PROXY:
        return true;
    // After other faults libmosquitto's own loop goes on trying. Scheduling a restart for them
    // would have the feeder wait for a loop thread that has not ended.
    default:
        return false;
    }
}

template <class Queue> bool Push(Queue& queue, std::string item, std::size_t room) {
    // At the limit the oldest item makes way for the new one, and the result says so. `room` must
    // be at least 1, or pop_front would meet an empty queue.
    const bool full = queue.size() >= room;
    if (full)
        queue.pop_front();
    queue.push_back(std::move(item));
    return full;
}

} // namespace

TMqttPublisher::TMqttPublisher(PublisherSetup setup) : setup_(std::move(setup)) {
    const MqttSettings& settings = setup_.Settings;
    const std::string& prefix = settings.Address.Prefix;
    statusTopic_ = prefix + "/status";
    dataTopic_ = prefix + "/data";
    eventsTopic_ = prefix + "/events";
    commandTopic_ = prefix + "/command";
    const std::string user = settings.User.empty() ? settings.Address.User : settings.User;
    // A user without a password does not count: commands need both. takesCommands_ gets its final
    // value before any loop starts, so the callbacks read it without the lock.
    const bool authenticated = !user.empty() && setup_.Password.has_value();
    takesCommands_ = settings.Control && authenticated;
    if (settings.Control && !authenticated)
        lines_.push_back("MQTT: commands are taken only with MQTT_USER= and a password; "
                         "CONTROL is off.");

    // Never in the clear instead: no connection at all, as when TLS cannot be set up.
    if (auto refusal = PlainPasswordRefusal(settings, setup_.Password)) {
        lines_.push_back(std::move(*refusal));
        takesCommands_ = false;
        // No feeder starts: what is offered stays in the queues, and Close counts the data left
        // there.
        return;
    }

    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    // With no client id given libmosquitto makes one up, which needs the clean session asked for
    // by `true`. `this` comes back as `self` in each callback.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!mosq_) {
        lines_.push_back("MQTT: cannot publish: " + Reason(std::strerror(errno)) + ".");
        return;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const std::string offline = OfflineJson();
    // The will travels with the connection request, so it is set before connecting. The broker
    // publishes it, retained, when the connection breaks without a goodbye.
    mosquitto_will_set(mosq_, statusTopic_.c_str(), static_cast<int>(offline.size()),
                       offline.data(), 1, true);
    if (!user.empty())
        mosquitto_username_pw_set(mosq_, user.c_str(),
                                  setup_.Password ? setup_.Password->c_str() : nullptr);
    if (settings.Address.Tls) {
        const int rc = UseTls(mosq_, settings.CaFile);
        if (rc != MOSQ_ERR_SUCCESS) {
            // Never in the clear instead: without TLS there is no connection at all.
            lines_.push_back("MQTT: cannot use TLS with " + HostAndPort(settings.Address) + ": " +
                             ErrorReason(rc) + ".");
            mosquitto_destroy(mosq_);
            mosq_ = nullptr;
            return;
        }
    }
    // The callbacks are in place before the loop's thread starts, so that the first connection is
    // not missed.
    mosquitto_connect_callback_set(mosq_, &OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &OnDisconnect);
    mosquitto_publish_callback_set(mosq_, &OnPublish);
    mosquitto_message_callback_set(mosq_, &OnMessage);
    mosquitto_log_callback_set(mosq_, &OnLog);
    mosquitto_reconnect_delay_set(mosq_, 1, static_cast<unsigned>(LongestDelay.count()), true);

    // libmosquitto's loop tries again only after a connection it once had; until then ours does.
    const int rc = mosquitto_connect_async(mosq_, settings.Address.Host.c_str(),
                                           settings.Address.Port, KeepAliveSeconds);
    loopRunning_ = rc == MOSQ_ERR_SUCCESS && mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
    if (!loopRunning_) {
        const std::lock_guard lock(mutex_);
        ReachFailed(ErrorReason(rc));
        // The feeder, started next, finds the restart scheduled and makes the following try
        // itself.
        ScheduleRestart();
    }
    feeder_ = std::thread([this] { Feed(); });
    if (takesCommands_)
        probe_ = std::make_unique<TBrokerProbe>(settings.Address, settings.CaFile, [this] {
            {
                const std::lock_guard lock(mutex_);
                AddLine("MQTT: " + HostAndPort(setup_.Settings.Address) +
                        " lets in anyone without a password, who may then command this logger "
                        "on " +
                        commandTopic_ +
                        " unless the broker's ACL forbids it (as in the manual); CONTROL=0 "
                        "turns commands off.");
            }
            // Outside the block above, because WakeUp takes the mutex itself.
            WakeUp();
        });
}

TMqttPublisher::~TMqttPublisher() {
    Close();
}

std::vector<std::string> TMqttPublisher::Close() {
    if (closed_)
        return {};
    // A second call, such as the destructor's after an explicit Close, returns nothing. The flag
    // has no lock: closing is for one thread.
    closed_ = true;
    // The probe goes first, since its callback uses this object from a thread of its own.
    probe_.reset();
    if (mosq_) {
        DrainBeforeClose();
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        // Joined before the client is touched: the feeder could otherwise publish on it or restart
        // its loop, and it also writes loopRunning_, read below without the lock.
        feeder_.join();
        // An unforced stop waits for the loop's thread, and this disconnect is what lets that
        // thread end.
        mosquitto_disconnect(mosq_);
        if (loopRunning_)
            mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
    std::vector<std::string> lines = TakeLines();
    if (auto dropped = DropLine())
        lines.push_back(std::move(*dropped));
    // No thread of libmosquitto's or ours runs now.
    const auto unsent = static_cast<std::uint64_t>(
        data_.size() + static_cast<std::size_t>(
                           std::count_if(unacknowledged_.begin(), unacknowledged_.end(),
                                         [](const auto& message) { return message.second; })));
    // Data still queued plus data handed over without an acknowledgement; the flag in
    // unacknowledged_ is true for data alone. With 3 queued and one data and one event message
    // unacknowledged, the count is 4.
    if (unsent > 0)
        lines.push_back("MQTT: " + std::to_string(unsent) +
                        " data messages could not be sent before the connection closed: "
                        "dropped.");
    if (unknownIgnored_ > 0)
        lines.push_back("MQTT: " + std::to_string(unknownIgnored_) +
                        " more unknown commands were ignored.");
    return lines;
}

// What is queued goes out first, then "offline" retained in place of the last will, which a
// clean disconnect does not send. The status goes before all else, so "offline" waits until the
// rest has been acknowledged, or the time is up, lest a dashboard see it before the last data.
void TMqttPublisher::DrainBeforeClose() {
    std::unique_lock lock(mutex_);
    // One deadline for both waits: if the queues take 1.5 s, "offline" has 0.5 s left.
    const auto deadline = std::chrono::steady_clock::now() + CloseWait;
    const auto sent = [this] {
        // Without a connection nothing more can go out, so the wait ends at once instead of using
        // up its time.
        return !connected_ || (!status_ && events_.empty() && data_.empty() && inFlight_ == 0);
    };
    changed_.wait_until(lock, deadline, sent);
    if (!connected_)
        return;
    // This makes `sent` false again until the feeder has passed the message on and the broker has
    // acknowledged it.
    status_ = OfflineJson();
    changed_.notify_all();
    changed_.wait_until(lock, deadline, sent);
}

void TMqttPublisher::OfferData(std::string lines) {
    {
        const std::lock_guard lock(mutex_);
        if (Push(data_, std::move(lines), setup_.DataRoom))
            ++dropped_;
    }
    // All, not one: the feeder and a closing thread wait on the same variable, and waking only the
    // wrong one would leave the other asleep.
    changed_.notify_all();
}

void TMqttPublisher::OfferStatus(std::string json) {
    {
        const std::lock_guard lock(mutex_);
        // A status not yet sent is replaced: only the newest one matters to a reader.
        status_ = std::move(json);
    }
    changed_.notify_all();
}

void TMqttPublisher::OfferEvent(std::string json) {
    {
        const std::lock_guard lock(mutex_);
        // An event pushed out by a newer one is not counted, unlike data.
        Push(events_, std::move(json), EventRoom);
    }
    changed_.notify_all();
}

std::vector<std::string> TMqttPublisher::TakeLines() {
    const std::lock_guard lock(mutex_);
    // Cleared here and in TakeCommands, so that the next line or command wakes the owner again.
    // One wake-up may stand for both kinds, so its receiver has to fetch both.
    wakePending_ = false;
    return std::exchange(lines_, {});
}

std::vector<std::string> TMqttPublisher::TakeCommands() {
    const std::lock_guard lock(mutex_);
    wakePending_ = false;
    return std::exchange(commands_, {});
}

std::optional<std::string> TMqttPublisher::DropLine() {
    const std::lock_guard lock(mutex_);
    if (dropped_ == droppedReported_)
        return std::nullopt;
    // Only what is new since the last report: with 7 dropped and 5 reported the line says 2, and 7
    // becomes the reported count.
    const std::uint64_t count = dropped_ - droppedReported_;
    droppedReported_ = dropped_;
    return "MQTT: " + std::to_string(count) +
           " data messages found no room while the broker was away: dropped, oldest first.";
}

std::uint64_t TMqttPublisher::DroppedData() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

void TMqttPublisher::OnConnect(mosquitto*, void* self, int rc) {
    static_cast<TMqttPublisher*>(self)->Connected(rc);
}

void TMqttPublisher::OnDisconnect(mosquitto*, void* self, int rc) {
    static_cast<TMqttPublisher*>(self)->Lost(rc);
}

void TMqttPublisher::OnPublish(mosquitto*, void* self, int mid) {
    auto& publisher = *static_cast<TMqttPublisher*>(self);
    {
        const std::lock_guard lock(publisher.mutex_);
        // Kept from going below zero, because a new connection sets the count to 0 and an
        // acknowledgement for an older message may still follow.
        publisher.inFlight_ = std::max(0, publisher.inFlight_ - 1);
        // The acknowledgement can come before the feeder has noted the message's id. It is then
        // left in acked_, where the feeder finds it.
        if (publisher.unacknowledged_.erase(mid) == 0)
            publisher.acked_.insert(mid);
    }
    publisher.changed_.notify_all();
}

// A failed TLS handshake reaches no other callback: libmosquitto only logs OpenSSL's reason.
void TMqttPublisher::OnLog(mosquitto*, void* self, int level, const char* text) {
    constexpr std::string_view OpenSsl = "OpenSSL Error";
    if (level != MOSQ_LOG_ERR || !text || !std::string_view(text).starts_with(OpenSsl))
        return;
    auto& publisher = *static_cast<TMqttPublisher*>(self);
    {
        const std::lock_guard lock(publisher.mutex_);
        const std::string_view reason(text);
        // Only what follows the first ": " is shown: "OpenSSL Error[0]: reason" becomes "TLS
        // failed: reason".
        const std::size_t colon = reason.find(": ");
        publisher.ReachFailed("TLS failed: " + std::string(colon == std::string_view::npos
                                                               ? reason
                                                               : reason.substr(colon + 2)));
    }
    publisher.WakeUp();
}

void TMqttPublisher::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& publisher = *static_cast<TMqttPublisher*>(self);
    if (!publisher.takesCommands_ || message->topic != publisher.commandTopic_ ||
        message->payloadlen < 0)
        return;
    // The payload has no terminating zero, so its length goes with it.
    std::string text = CommandText(std::string_view(static_cast<const char*>(message->payload),
                                                    static_cast<std::size_t>(message->payloadlen)));
    {
        const std::lock_guard lock(publisher.mutex_);
        const bool known = IsCommand(text);
        // Of a run of unknown commands only the first is passed on, and a known one starts afresh.
        // Three unknown, one known and one unknown give two ignored and three passed on, if there
        // is room.
        if (!known && publisher.unknownPassed_) {
            ++publisher.unknownIgnored_;
            return;
        }
        publisher.unknownPassed_ = !known;
        if (publisher.commands_.size() >= CommandRoom)
            return;
        publisher.commands_.push_back(std::move(text));
    }
    publisher.WakeUp();
}

void TMqttPublisher::Connected(int rc) {
    if (rc != 0) {
        {
            const std::lock_guard lock(mutex_);
            // The broker answered but refused the client, so connected_ is not set and the feeder
            // keeps waiting.
            ReachFailed(Reason(mosquitto_connack_string(rc)));
        }
        WakeUp();
        return;
    }
    // Done at each connection, since a clean session starts without subscriptions.
    if (takesCommands_)
        mosquitto_subscribe(mosq_, nullptr, commandTopic_.c_str(), 1);
    {
        const std::lock_guard lock(mutex_);
        connected_ = true;
        // The next outage gets its own line again, and its restarts begin at the shortest delay.
        reportedAway_ = false;
        restartDelay_ = std::chrono::seconds(1);
        // A clean session: what was in flight before is gone or sent again, and counted no more.
        inFlight_ = 0;
        AddLine("MQTT: connected to " + HostAndPort(setup_.Settings.Address) + ".");
    }
    // Outside the lock, since DropLine takes it as well.
    if (const auto line = DropLine()) {
        const std::lock_guard lock(mutex_);
        AddLine(*line);
    }
    changed_.notify_all();
    WakeUp();
}

void TMqttPublisher::Lost(int rc) {
    {
        const std::lock_guard lock(mutex_);
        connected_ = false;
        // A disconnect that was asked for comes with success and is no outage. While closing,
        // neither a line nor a restart is wanted.
        if (!stopping_ && rc != MOSQ_ERR_SUCCESS)
            ReachFailed(ErrorReason(rc));
        if (!stopping_ && EndsLoop(rc))
            ScheduleRestart();
    }
    changed_.notify_all();
    WakeUp();
}

void TMqttPublisher::ScheduleRestart() {
    // The caller holds the mutex. From 1 s the delays go 2, 4, 8, 16 and then stay at 30, until a
    // connection sets them back.
    loopEnded_ = true;
    restartAt_ = std::chrono::steady_clock::now() + restartDelay_;
    restartDelay_ = std::min(LongestDelay, restartDelay_ * 2);
}

void TMqttPublisher::AddLine(std::string line) {
    // The caller holds the mutex and calls WakeUp after letting it go, if the owner is to hear of
    // the line at once.
    lines_.push_back(std::move(line));
}

// One line an outage; the tries that follow say nothing until one succeeds.
void TMqttPublisher::ReachFailed(const std::string& reason) {
    // The first reason stands: a TLS fault already taken from the log is not followed by the more
    // general one from Lost.
    if (reportedAway_)
        return;
    reportedAway_ = true;
    AddLine("MQTT: cannot reach " + HostAndPort(setup_.Settings.Address) + ": " + reason +
            "; trying again.");
}

void TMqttPublisher::WakeUp() {
    {
        const std::lock_guard lock(mutex_);
        // One wake-up is enough until the owner has fetched something, however many lines come in
        // between.
        if (wakePending_ || (lines_.empty() && commands_.empty()))
            return;
        wakePending_ = true;
    }
    // Called without the mutex, so that the owner may fetch lines from within it.
    if (setup_.Wake)
        setup_.Wake();
}

bool TMqttPublisher::Sendable() const {
    // Asked with the mutex held. The limit holds for the status as well: with 16 in flight
    // everything waits.
    return connected_ && inFlight_ < MaxInFlight && (status_ || !events_.empty() || !data_.empty());
}

TMqttPublisher::Message TMqttPublisher::NextMessage() {
    // Call this only when Sendable says yes: the last branch takes from data_ without a look. The
    // order is status, events, data. Topic points to a member string, so the feeder can tell by
    // address which queue a message came from.
    if (status_)
        return {&statusTopic_, *std::exchange(status_, std::nullopt), true};
    if (!events_.empty()) {
        Message message{&eventsTopic_, std::move(events_.front()), false};
        events_.pop_front();
        return message;
    }
    Message message{&dataTopic_, std::move(data_.front()), false};
    data_.pop_front();
    return message;
}

// Hands queued messages to libmosquitto while it is connected, a few in flight at a time, and
// restarts its loop after a fault that ended it.
void TMqttPublisher::Feed() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (loopEnded_ && std::chrono::steady_clock::now() >= restartAt_) {
            // Cleared before the new loop starts, so that a fault in it can schedule the next
            // restart.
            loopEnded_ = false;
            // Stopping waits for the loop's thread, whose callbacks take this mutex: holding it
            // here could block both.
            lock.unlock();
            // Its thread has ended by now; joining it lets a new one start.
            if (loopRunning_)
                mosquitto_loop_stop(mosq_, false);
            const int rc = mosquitto_reconnect_async(mosq_);
            loopRunning_ =
                rc == MOSQ_ERR_SUCCESS && mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
            lock.lock();
            if (!loopRunning_) {
                ReachFailed(ErrorReason(rc));
                ScheduleRestart();
            }
            continue;
        }
        if (!Sendable()) {
            // With a restart due the wait ends at its time at the latest; otherwise a message, an
            // acknowledgement, a connection or closing ends it. Each wake-up goes back to the top,
            // where everything is checked anew.
            if (loopEnded_)
                changed_.wait_until(lock, restartAt_);
            else
                changed_.wait(lock);
            continue;
        }
        Message message = NextMessage();
        // Counted before the lock is let go, since OnPublish may run before mosquitto_publish
        // returns.
        ++inFlight_;
        lock.unlock();
        int mid = 0;
        const int rc = mosquitto_publish(mosq_, &mid, message.Topic->c_str(),
                                         static_cast<int>(message.Payload.size()),
                                         message.Payload.data(), 1, message.Retain);
        lock.lock();
        if (rc == MOSQ_ERR_SUCCESS) {
            // If the acknowledgement was quicker, its id is in acked_ and is used up here.
            // Otherwise the id is kept until OnPublish, with a flag that is true for data.
            if (acked_.erase(mid) == 0)
                unacknowledged_[mid] = message.Topic == &dataTopic_;
            continue;
        }
        inFlight_ = std::max(0, inFlight_ - 1);
        // Not connected after all: the message waits for the connection, first in line.
        if (rc == MOSQ_ERR_NO_CONN) {
            // Stops further tries until Connected sets it again; without this the loop would take
            // the same message over and over.
            connected_ = false;
            if (message.Topic == &statusTopic_) {
                // A status offered while the lock was free is newer and stays.
                if (!status_)
                    status_ = std::move(message.Payload);
            } else if (message.Topic == &eventsTopic_) {
                events_.push_front(std::move(message.Payload));
            } else {
                // Back to the front, which keeps the order. The queue may hold one more than its
                // room for a while if it was filled in the meantime.
                data_.push_front(std::move(message.Payload));
            }
        }
    }
}
