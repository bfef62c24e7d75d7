// Whether a broker lets in a client that gives no user and no password: then anyone who reaches
// it may publish to a logger's command topic, unless the broker's ACL keeps them off it. A
// second, anonymous connection of its own that only connects and says goodbye.
#pragma once

#include "MqttOptions.h"

#include <functional>
#include <string>

struct mosquitto;

// TLS for `mosq` with the authority in `caFile`, or the system's when it is empty: libmosquitto's
// result.
int UseTls(mosquitto* mosq, const std::string& caFile);

class TBrokerProbe {
public:
    // Tries at once and, while the broker cannot be reached, again; `admitted` is called once,
    // on a network thread, when the broker takes the anonymous connection.
    TBrokerProbe(const BrokerAddress& address, const std::string& caFile,
                 std::function<void()> admitted);
    ~TBrokerProbe();
    TBrokerProbe(const TBrokerProbe&) = delete;
    TBrokerProbe& operator=(const TBrokerProbe&) = delete;

private:
    static void OnConnect(mosquitto*, void* self, int rc);

    std::function<void()> admitted_;
    mosquitto* mosq_ = nullptr;
    bool loopRunning_ = false;
};
