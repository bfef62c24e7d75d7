// The publisher's texts without a broker: broker URLs, the fold per interval as line protocol,
// and the JSON of status and events.
#include "IntervalFold.h"
#include "MqttOptions.h"
#include "PublishText.h"
#include "ScanBytes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

struct UrlCase {
    const char* Url;
    bool Good;
    bool Tls;
    const char* Host;
    std::int32_t Port;
    const char* Prefix;
};

TEST(BrokerUrl, readsHostPortAndPrefixOrRefusesWithALine) {
    const UrlCase cases[] = {
        {"mqtt://broker/lab/rig1", true, false, "broker", 1883, "lab/rig1"},
        {"mqtts://broker.example.org:9883/rig", true, true, "broker.example.org", 9883, "rig"},
        {"mqtt://[::1]:1884/rig", true, false, "::1", 1884, "rig"},
        {"mqtts://[fe80::1]/rig", true, true, "fe80::1", 8883, "rig"},
        {"http://broker/rig", false, false, "", 0, ""},
        {"mqtt://broker", false, false, "", 0, ""},
        {"mqtt://broker/", false, false, "", 0, ""},
        {"mqtt://broker/lab/", false, false, "", 0, ""},
        {"mqtt://broker/lab/#", false, false, "", 0, ""},
        {"mqtt://broker/+/x", false, false, "", 0, ""},
        {"mqtt://:1883/rig", false, false, "", 0, ""},
        {"mqtt://broker:0/rig", false, false, "", 0, ""},
        {"mqtt://broker:65536/rig", false, false, "", 0, ""},
        {"mqtt://broker:/rig", false, false, "", 0, ""},
        {"mqtt://broker:12a/rig", false, false, "", 0, ""},
        {"mqtt://[::1/rig", false, false, "", 0, ""},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.Url);
        const BrokerUrlReading reading = ParseBrokerUrl(c.Url);
        ASSERT_EQ(reading.Address.has_value(), c.Good) << reading.Error;
        if (!c.Good) {
            EXPECT_EQ(reading.Error.rfind("Error: Invalid broker MQTT=" + std::string(c.Url), 0),
                      0u);
            continue;
        }
        EXPECT_EQ(reading.Address->Tls, c.Tls);
        EXPECT_EQ(reading.Address->Host, c.Host);
        EXPECT_EQ(reading.Address->Port, c.Port);
        EXPECT_EQ(reading.Address->Prefix, c.Prefix);
    }
}

// The password must never reach a line, wherever in the URL it stands.
TEST(BrokerUrl, aPasswordIsRefusedWithoutRepeatingIt) {
    for (const char* url : {"mqtt://ops:s3cret@broker/rig", "mqtts://ops:s3cret@[::1]:1/rig",
                            "mqtt://ops:s3cret@broker"}) {
        const BrokerUrlReading reading = ParseBrokerUrl(url);
        EXPECT_FALSE(reading.Address);
        EXPECT_EQ(reading.Error.find("s3cret"), std::string::npos) << reading.Error;
        EXPECT_NE(reading.Error.find("VESK_MQTT_PASSWORD"), std::string::npos);
    }
    const BrokerUrlReading user = ParseBrokerUrl("mqtt://ops@broker/rig");
    ASSERT_TRUE(user.Address);
    EXPECT_EQ(user.Address->User, "ops");
    EXPECT_EQ(HostAndPort(*ParseBrokerUrl("mqtt://[::1]/r").Address), "[::1]:1883");
    EXPECT_EQ(BrokerUrl(*user.Address), "mqtt://ops@broker:1883/rig");
}

TEST(BrokerPassword, theEnvironmentWinsAFileGivesItsFirstLine) {
    TempDir dir;
    std::ofstream(dir.File("pw")) << "from file\r\nsecond line\n";
    EXPECT_EQ(ReadBrokerPassword("env", dir.File("pw")).Password, "env");
    EXPECT_EQ(ReadBrokerPassword(nullptr, dir.File("pw")).Password, "from file");
    EXPECT_FALSE(ReadBrokerPassword(nullptr, "").Password);
    const PasswordReading missing = ReadBrokerPassword(nullptr, dir.File("none"));
    EXPECT_FALSE(missing.Password);
    EXPECT_NE(missing.Error.find("cannot be read"), std::string::npos);
    std::ofstream(dir.File("big")) << std::string(100'000, 'x');
    EXPECT_FALSE(ReadBrokerPassword(nullptr, dir.File("big")).Password);
}

// Scans whose channel n holds codes[scan][n]; the other channels 0.
std::vector<std::uint16_t> ScanWordsOf(const std::vector<std::array<std::uint16_t, 2>>& codes) {
    std::vector<std::uint16_t> words;
    for (const auto& scan : codes)
        for (int word = 0; word < 32; ++word)
            words.push_back(word == 1 ? scan[0] : word == 3 ? scan[1] : 0);
    return words;
}

struct Folded {
    std::vector<std::string> Intervals;
};

// Intervals of 3 scans over 7 scans fed in uneven batches: two whole ones and, at the end,
// one of a single scan; each value in the channel's unit, a negative gain turning min and max.
TEST(IntervalFold, foldsExactlyTheScansOfEachIntervalInTheChannelsUnit) {
    ChannelColumn plain;
    plain.Channel = 0;
    ChannelColumn scaled;
    scaled.Channel = 1;
    scaled.Name = "Inlet p, left";
    scaled.Unit = "bar";
    scaled.Gain = -2.0;
    scaled.Offset = 1.0;
    Folded folded;
    FoldSetup setup{{plain, scaled}, 1000, 3, "lab rig", 1'000'000'000'000, {}};
    setup.Deliver = [&](std::string lines) { folded.Intervals.push_back(std::move(lines)); };
    TIntervalFold fold(setup);
    // Codes 32768 is 0 V; each code step 10/65536 V.
    const std::vector<std::array<std::uint16_t, 2>> codes = {
        {32768, 32768}, {32769, 32770}, {32770, 32768}, {0, 65535},
        {65535, 0},     {32768, 32768}, {40000, 40000}};
    const Buffer bytes = BytesOf(ScanWordsOf(codes));
    const std::size_t cuts[] = {0, 2, 3, 7};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i)
        fold.Take({bytes.Data().subspan(cuts[i] * 64, (cuts[i + 1] - cuts[i]) * 64),
                   static_cast<std::int64_t>(cuts[i]), 0});
    ASSERT_EQ(folded.Intervals.size(), 2u);
    fold.Finish();
    ASSERT_EQ(folded.Intervals.size(), 3u);
    EXPECT_EQ(fold.Scans(), 7);

    const double step = 10.0 / 65536.0;
    const auto line = [](const std::string& tags, double min, double mean, double max, int scans,
                         std::int64_t ns) {
        return tags + " min=" + PublishedNumber(min) + ",mean=" + PublishedNumber(mean) +
               ",max=" + PublishedNumber(max) + ",scans=" + std::to_string(scans) + "i " +
               std::to_string(ns) + "\n";
    };
    const std::string v0 = "vesk,logger=lab\\ rig,channel=V0,unit=V";
    const std::string p = "vesk,logger=lab\\ rig,channel=Inlet\\ p\\,\\ left,unit=bar";
    const double c = step * -2.0, o = -5.0 * -2.0 + 1.0;
    // Scan 2 at 1000 Hz is 2 ms after the start.
    EXPECT_EQ(
        folded.Intervals[0],
        line(v0, 0.0, (32769.0) * step - 5.0, 2 * step, 3, 1'000'002'000'000) +
            line(p, 32770 * c + o, (98306.0 / 3) * c + o, 32768 * c + o, 3, 1'000'002'000'000));
    EXPECT_EQ(folded.Intervals[1],
              line(v0, -5.0, (98303.0 / 3) * step - 5.0, 65535 * step - 5.0, 3, 1'000'005'000'000) +
                  line(p, 65535 * c + o, (98303.0 / 3) * c + o, 0 * c + o, 3, 1'000'005'000'000));
    EXPECT_EQ(
        folded.Intervals[2],
        line(v0, 40000 * step - 5.0, 40000 * step - 5.0, 40000 * step - 5.0, 1, 1'000'006'000'000) +
            line(p, 40000 * c + o, 40000 * c + o, 40000 * c + o, 1, 1'000'006'000'000));
}

TEST(IntervalFold, intervalsAndNominalTimesStayExactFarIntoALongFastRun) {
    EXPECT_EQ(IntervalScansFor(1000, 31'250), 31'250);
    EXPECT_EQ(IntervalScansFor(100, 31'250), 3'125);
    EXPECT_EQ(IntervalScansFor(1, 200), 1);
    EXPECT_EQ(IntervalScansFor(365LL * 24 * 3600 * 1000, 2'000'000'000),
              365LL * 24 * 3600 * 2'000'000'000);
    // A year of scans at 1 MHz: scan × 10^9 would not fit in 64 bits.
    const std::int64_t scans = 365LL * 24 * 3600 * 1'000'000 + 1;
    EXPECT_EQ(NominalNs(5, scans, 1'000'000), 5 + 365LL * 24 * 3600 * 1'000'000'000 + 1000);
    EXPECT_EQ(NominalNs(0, 2, 3), 666'666'666);
}

TEST(PublishText, statusAndEventsAreJsonWhateverTheTextHolds) {
    std::vector<ChannelColumn> columns(2);
    columns[1].Channel = 5;
    columns[1].Name = "T \"out\"";
    columns[1].Unit = "°C";
    LoggerStatus report{PublishState::Waiting, "C:\\runs\\a.h5", 1000, 42, std::nullopt, columns};
    EXPECT_EQ(StatusJson(report),
              R"({"state":"waiting","file":"C:\\runs\\a.h5","rate":1000,"scans":42,)"
              R"("start":null,"channels":[{"channel":0,"name":"V0","unit":"V"},)"
              R"({"channel":5,"name":"T \"out\"","unit":"°C"}]})");
    const std::string event = EventJson(0, 7, "line\nbreak\x01");
    EXPECT_NE(event.find(R"("scan":7,"text":"line\u000abreak\u0001"})"), std::string::npos)
        << event;
    EXPECT_EQ(OfflineJson(), R"({"state":"offline"})");
}

} // namespace
