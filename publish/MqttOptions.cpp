/*
 * Turns the broker's URL from the command line into an address and back, and settles which
 * password is used and whether it may be sent. Parsing cuts the text from the left, scheme, user,
 * host, port, then topic prefix, and the first part that fails ends it with a line for the user.
 * Such a line shows the URL only with its user part struck out, because a password may stand
 * there. The functions share no state, and a reading carries either its value or an error, except
 * that a password reading with neither means that none was given.
 */
#include "MqttOptions.h"

#include "Utf8.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

namespace {

constexpr std::string_view PlainScheme = "mqtt://";
constexpr std::string_view TlsScheme = "mqtts://";
// Longer than any password a person keeps in a file.
constexpr std::size_t LongestPassword = 4096;

// `why` is a clause without its full stop, which is added here.
BrokerUrlReading Refused(std::string_view url, std::string_view why) {
    return {std::nullopt, "Error: Invalid broker MQTT=" + RedactedUrl(url) +
                              " on the command line: " + std::string(why) + "."};
}

// Topics are made by appending "/data" and the like, so "lab/" would give the empty level in
// "lab//data". MQTT keeps + and # for subscriptions: a message cannot be published to a topic that
// holds them.
bool GoodPrefix(std::string_view prefix) {
    return !prefix.empty() && prefix.find_first_of("+#") == std::string_view::npos &&
           !prefix.ends_with('/') && std::none_of(prefix.begin(), prefix.end(), [](char c) {
               return static_cast<unsigned char>(c) < 32;
           });
}

// The whole text must be the number: "1883x" stops short of the end, "70000" parses but is out of
// range, and a number too long for 32 bits comes back as an error.
std::optional<std::int32_t> PortOf(std::string_view text) {
    std::int32_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 ||
        port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

std::string RedactedUrl(std::string_view url) {
    // The last @ ends the user part: a password may hold @ and / of its own.
    const std::size_t at = url.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    std::size_t from = 0;
    if (const std::size_t colon = url.find(':');
        colon != std::string_view::npos &&
        url.substr(0, colon).find('@') == std::string_view::npos) {
        const std::string_view scheme = url.substr(0, colon);
        const bool isScheme =
            !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
                       c == '.';
            });
        // "user:password@host" without a scheme reads like one, "user:": then the password
        // follows and goes too.
        if (isScheme && url.substr(colon + 1).starts_with('/'))
            from = url.find_first_not_of('/', colon + 1);
    }
    return std::string(url.substr(0, from)) + "…" + std::string(url.substr(at));
}

std::optional<std::string> PlainPasswordRefusal(const MqttSettings& settings,
                                                const std::optional<std::string>& password) {
    // Without a user no password is sent at all.
    const bool sent = password && !(settings.User.empty() && settings.Address.User.empty());
    // An empty password still counts as one here, since only its presence is asked.
    if (!sent || settings.Address.Tls || settings.PlainPassword)
        return std::nullopt;
    return "MQTT: a password is never sent over plain mqtt://, where anyone on the way reads it: "
           "use mqtts:// (or MQTT_PLAIN_PASSWORD to send it all the same); publishing is off.";
}

BrokerUrlReading ParseBrokerUrl(std::string_view url) {
    BrokerAddress address;
    std::string_view rest = url;
    if (rest.starts_with(TlsScheme)) {
        address.Tls = true;
        address.Port = 8883;
        rest.remove_prefix(TlsScheme.size());
    } else if (rest.starts_with(PlainScheme)) {
        rest.remove_prefix(PlainScheme.size());
    } else {
        return Refused(url, "it starts with neither mqtt:// nor mqtts://");
    }
    // The first slash ends the host part, and later ones belong to the prefix. Without a slash the
    // host part is all that is left, and the empty prefix is refused further down.
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        // The URL stays out of this line: it holds the password.
        if (user.find(':') != std::string_view::npos)
            return {std::nullopt,
                    "Error: MQTT= must not carry a password, since every user's ps "
                    "shows it: give it in VESK_MQTT_PASSWORD or MQTT_PASSWORD_FILE=."};
        address.User = std::string(user);
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    // An IPv6 host has colons of its own, so brackets mark where it ends: "[::1]:1884" gives host
    // "::1" and port 1884.
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return Refused(url, "its host has no closing ]");
        address.Host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return Refused(url, "its port is not a number from 1 to 65535");
        port = after.empty() ? after : after.substr(1);
        if (!after.empty() && port.empty())
            return Refused(url, "its port is not a number from 1 to 65535");
    } else {
        // An IPv6 host without brackets is cut at its first colon and so refused: "::1" leaves no
        // host, "fe80::1" leaves the port ":1".
        const std::size_t colon = authority.find(':');
        address.Host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty())
                return Refused(url, "its port is not a number from 1 to 65535");
        }
    }
    if (address.Host.empty())
        return Refused(url, "it names no host");
    // Empty now means that no port was given, as "host:" was refused above; the scheme's default
    // stays.
    if (!port.empty()) {
        const auto number = PortOf(port);
        if (!number)
            return Refused(url, "its port is not a number from 1 to 65535");
        address.Port = *number;
    }
    const std::string_view prefix =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!GoodPrefix(prefix))
        return Refused(url,
                       "its topic prefix after the host is missing, ends in / or holds + or #");
    // The broker takes no topic that is not UTF-8: nothing would ever be published.
    if (!IsUtf8(prefix))
        return Refused(url, "its topic prefix is not UTF-8");
    address.Prefix = std::string(prefix);
    return {std::move(address), {}};
}

std::string HostAndPort(const BrokerAddress& address) {
    // A parsed host name is cut at its colon, so a colon left in the host means IPv6.
    const bool v6 = address.Host.find(':') != std::string::npos;
    return (v6 ? "[" + address.Host + "]" : address.Host) + ":" + std::to_string(address.Port);
}

std::string BrokerUrl(const BrokerAddress& address) {
    return (address.Tls ? "mqtts://" : "mqtt://") +
           (address.User.empty() ? "" : address.User + "@") + HostAndPort(address) + "/" +
           address.Prefix;
}

PasswordReading ReadBrokerPassword(const char* environmentValue, const std::string& passwordFile) {
    // A variable that is set but empty still wins: it gives an empty password, and the file is not
    // opened.
    if (environmentValue)
        return {std::string(environmentValue), {}};
    if (passwordFile.empty())
        return {};
    std::ifstream in(passwordFile, std::ios::binary);
    std::string line;
    if (!in)
        return {std::nullopt, "MQTT: the password file \"" + passwordFile +
                                  "\" cannot be read: " + std::strerror(errno) + "."};
    // One line; a file far longer than a password is no password file.
    line.resize(LongestPassword + 1);
    // One byte more than the limit is asked for, so a file of 4096 bytes passes and a longer one
    // shows itself without being read whole. A shorter file ends the read early, which is no error
    // here: gcount tells what came.
    in.read(line.data(), static_cast<std::streamsize>(line.size()));
    line.resize(static_cast<std::size_t>(in.gcount()));
    if (line.size() > LongestPassword)
        return {std::nullopt,
                "MQTT: the password file \"" + passwordFile + "\" is too long to hold a password."};
    // Cut at the first CR or LF, so that the line end an editor adds is not part of the password.
    // An empty file gives an empty password, not none.
    line = line.substr(0, line.find_first_of("\r\n"));
    return {std::move(line), {}};
}
