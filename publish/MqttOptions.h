// Where a logger publishes and as whom: the broker's address from MQTT=, the user, the password's
// source, the certificate authority, the publish interval and whether commands are taken.
// Without libmosquitto, so that the command line can check its options alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct BrokerAddress {
    bool Tls = false;
    std::string Host;
    std::int32_t Port = 1883;
    // The topics' first levels, as "lab/rig1"; never empty, never with a wildcard.
    std::string Prefix;
    // A user name given as mqtt://USER@HOST/...; MQTT_USER= overrides it.
    std::string User;
    bool operator==(const BrokerAddress&) const = default;
};

// The address, or the line that says why the URL cannot be used. A URL that carries a password
// is refused with a line that does not repeat it.
struct BrokerUrlReading {
    std::optional<BrokerAddress> Address;
    std::string Error;
};
BrokerUrlReading ParseBrokerUrl(std::string_view url);

// `url` as a line may show it: any user and password before an `@` replaced by "…", whatever
// the URL's form (a scheme mistyped or missing, slashes missing).
std::string RedactedUrl(std::string_view url);

// The URL that reads back as `address`; a user given in the URL is kept, with no password.
std::string BrokerUrl(const BrokerAddress& address);
// "HOST:PORT", an IPv6 host in brackets.
std::string HostAndPort(const BrokerAddress& address);

struct MqttSettings {
    BrokerAddress Address;
    std::string User;
    std::string PasswordFile;
    std::string CaFile;
    std::int64_t PublishMs = 1000;
    bool Control = false;
    // The user said a password may go over plain mqtt://, where anyone on the way reads it.
    bool PlainPassword = false;
    bool operator==(const MqttSettings&) const = default;
};

// The line that says why the connection `settings` describe must not be made with `password`
// (a user's, over plain mqtt:// without PlainPassword); none when it may.
std::optional<std::string> PlainPasswordRefusal(const MqttSettings& settings,
                                                const std::optional<std::string>& password);

// The password from the environment's value (null when unset) or else from `passwordFile`
// ("" for none): its first line. None when neither gives one; the error when the file cannot
// be read.
struct PasswordReading {
    std::optional<std::string> Password;
    std::string Error;
};
PasswordReading ReadBrokerPassword(const char* environmentValue, const std::string& passwordFile);
