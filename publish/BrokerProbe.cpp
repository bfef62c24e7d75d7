#include "BrokerProbe.h"

#include <mosquitto.h>

#include <utility>

int UseTls(mosquitto* mosq, const std::string& caFile) {
    // The system's authorities: libmosquitto wants a file or a folder named besides.
    const bool system = caFile.empty();
    if (system)
        mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    return mosquitto_tls_set(mosq, system ? nullptr : caFile.c_str(),
                             system ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
}

TBrokerProbe::TBrokerProbe(const BrokerAddress& address, const std::string& caFile,
                           std::function<void()> admitted)
    : admitted_(std::move(admitted)) {
    // Counted by libmosquitto (2.0): a call before this one, the publisher's, is harmless.
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!mosq_)
        return;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (address.Tls && UseTls(mosq_, caFile) != MOSQ_ERR_SUCCESS)
        return;
    mosquitto_connect_callback_set(mosq_, &OnConnect);
    mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
    loopRunning_ = mosquitto_connect_async(mosq_, address.Host.c_str(), address.Port, 30) ==
                       MOSQ_ERR_SUCCESS &&
                   mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
}

TBrokerProbe::~TBrokerProbe() {
    if (!mosq_)
        return;
    // Not forced: a thread cancelled inside the callback could leave the publisher's lock held.
    if (loopRunning_) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
    }
    mosquitto_destroy(mosq_);
}

// Admitted or refused, the probe has its answer: a disconnect it asks for ends its loop.
void TBrokerProbe::OnConnect(mosquitto* mosq, void* self, int rc) {
    if (rc == 0)
        static_cast<TBrokerProbe*>(self)->admitted_();
    mosquitto_disconnect(mosq);
}
