// The publisher's texts without a broker: broker URLs, the fold per interval as line protocol,
// and the JSON of status and events.
#include "CalcChannels.h"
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
        {"mqtt://broker/lab\xFF", false, false, "", 0, ""},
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

// Whatever shape a mistyped URL has, the error line shows no part of its user and password.
TEST(BrokerUrl, anErrorLineRedactsTheUserPartOfAnyUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"mqtts:/u:s3cret@host/lab", "mqtts:/…@host/lab"},
        {"http://u:s3cret@host/lab", "http://…@host/lab"},
        {"u:s3cret@host/lab", "…@host/lab"},
        {"mqtt:u:s3cret@host", "…@host"},
        {"mqtt://u:s3c/ret@host/lab", "mqtt://…@host/lab"},
        {"mqtt://u:s3c@ret@host:99999/lab", "mqtt://…@host:99999/lab"},
        {"ftp://host/lab", "ftp://host/lab"},
    };
    for (const auto& [url, shown] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(RedactedUrl(url), shown);
        const BrokerUrlReading reading = ParseBrokerUrl(url);
        EXPECT_FALSE(reading.Address);
        EXPECT_EQ(reading.Error.find("s3c"), std::string::npos) << reading.Error;
    }
}

// A password that would be sent (there is a user to send it with) goes over plain mqtt:// only
// when the user says so.
TEST(BrokerPassword, goesOverPlainMqttOnlyWhenTheUserSaysSo) {
    struct Case {
        bool Tls;
        bool PlainPassword;
        const char* User;
        const char* UrlUser;
        std::optional<std::string> Password;
        bool Refused;
    };
    const Case cases[] = {
        {false, false, "ops", "", "pw", true},          {false, false, "", "ops", "", true},
        {false, true, "ops", "", "pw", false},          {true, false, "ops", "", "pw", false},
        {false, false, "ops", "", std::nullopt, false}, {false, false, "", "", "pw", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Tls << c.PlainPassword << c.User << c.UrlUser);
        MqttSettings settings;
        settings.Address.Tls = c.Tls;
        settings.Address.User = c.UrlUser;
        settings.User = c.User;
        settings.PlainPassword = c.PlainPassword;
        const auto refusal = PlainPasswordRefusal(settings, c.Password);
        EXPECT_EQ(refusal.has_value(), c.Refused);
        if (refusal) {
            EXPECT_NE(refusal->find("MQTT_PLAIN_PASSWORD"), std::string::npos);
        }
    }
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
// The codes are chosen so that every value is exact in binary: the lines are written out here
// as InfluxDB must read them, with no help from the code under test.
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
    // Code 32768 is 0 V, each code step 10/65536 V; the scaled channel is 11 - code × 10/32768.
    const std::vector<std::array<std::uint16_t, 2>> codes = {
        {32768, 32768}, {32769, 32771}, {32773, 32768}, {0, 65535},
        {65535, 0},     {32769, 32769}, {40000, 40000}};
    const Buffer bytes = BytesOf(ScanWordsOf(codes));
    const std::size_t cuts[] = {0, 2, 3, 7};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i)
        fold.Take({bytes.Data().subspan(cuts[i] * 64, (cuts[i + 1] - cuts[i]) * 64),
                   static_cast<std::int64_t>(cuts[i]), 0});
    ASSERT_EQ(folded.Intervals.size(), 2u);
    fold.Finish();
    ASSERT_EQ(folded.Intervals.size(), 3u);
    EXPECT_EQ(fold.Scans(), 7);

    // Scan 2 at 1000 Hz is 2 ms after the start.
    EXPECT_EQ(folded.Intervals[0],
              "vesk,logger=lab\\ rig,channel=V0,unit=V "
              "min=0,mean=0.00030517578125,max=0.000762939453125,scans=3i 1000002000000\n"
              "vesk,logger=lab\\ rig,channel=Inlet\\ p\\,\\ left,unit=bar "
              "min=0.99908447265625,mean=0.99969482421875,max=1,scans=3i 1000002000000\n");
    EXPECT_EQ(folded.Intervals[1], "vesk,logger=lab\\ rig,channel=V0,unit=V "
                                   "min=-5,mean=0,max=4.999847412109375,scans=3i 1000005000000\n"
                                   "vesk,logger=lab\\ rig,channel=Inlet\\ p\\,\\ left,unit=bar "
                                   "min=-8.99969482421875,mean=1,max=11,scans=3i 1000005000000\n");
    EXPECT_EQ(folded.Intervals[2],
              "vesk,logger=lab\\ rig,channel=V0,unit=V "
              "min=1.103515625,mean=1.103515625,max=1.103515625,scans=1i 1000006000000\n"
              "vesk,logger=lab\\ rig,channel=Inlet\\ p\\,\\ left,unit=bar "
              "min=-1.20703125,mean=-1.20703125,max=-1.20703125,scans=1i 1000006000000\n");
}

// Calculated channels are folded beside the measured ones, tagged calculated=true, over their
// finite values only: "pos" is V0 where V0 > 0 and no value elsewhere, so an interval of 0 V and
// -5 V has no line for it. Values exact in binary, as above.
TEST(IntervalFold, calculatedChannelsFoldTheirFiniteValuesTaggedAsCalculated) {
    const std::vector<CalcDefinition> calcs = {{"twice", "V", "2 * V0", std::nullopt, 0},
                                               {"pos", "", "V0 / (V0 > 0)", std::nullopt, 0}};
    const std::vector<ChannelColumn> columns = VoltColumns();
    CalcCompilation compiled = CompileCalcChannels(calcs, columns, 1000);
    ASSERT_FALSE(compiled.Fault);
    std::vector<std::string> intervals;
    FoldSetup setup{{columns[0]}, 1000, 2, "rig", 0, {}, compiled.Channels.get()};
    setup.Deliver = [&](std::string lines) { intervals.push_back(std::move(lines)); };
    TIntervalFold fold(setup);
    const Buffer bytes =
        BytesOf(ScanWordsOf({{32768, 0}, {32769, 0}, {0, 0}, {65535, 0}, {32768, 0}, {0, 0}}));
    for (std::size_t first = 0; first < 6; first += 3) {
        const ScanBatch batch{bytes.Data().subspan(first * 64, 3 * 64),
                              static_cast<std::int64_t>(first), 0};
        compiled.Channels->Take(batch);
        fold.Take(batch);
    }
    ASSERT_EQ(intervals.size(), 3u);
    EXPECT_EQ(intervals[0],
              "vesk,logger=rig,channel=V0,unit=V "
              "min=0,mean=7.62939453125e-05,max=0.000152587890625,scans=2i 1000000\n"
              "vesk,logger=rig,channel=twice,unit=V,calculated=true "
              "min=0,mean=0.000152587890625,max=0.00030517578125,scans=2i 1000000\n"
              "vesk,logger=rig,channel=pos,calculated=true "
              "min=0.000152587890625,mean=0.000152587890625,max=0.000152587890625,scans=1i "
              "1000000\n");
    EXPECT_EQ(intervals[1],
              "vesk,logger=rig,channel=V0,unit=V "
              "min=-5,mean=-7.62939453125e-05,max=4.999847412109375,scans=2i 3000000\n"
              "vesk,logger=rig,channel=twice,unit=V,calculated=true "
              "min=-10,mean=-0.000152587890625,max=9.99969482421875,scans=2i 3000000\n"
              "vesk,logger=rig,channel=pos,calculated=true "
              "min=4.999847412109375,mean=4.999847412109375,max=4.999847412109375,scans=1i "
              "3000000\n");
    EXPECT_EQ(intervals[2].find("channel=pos"), std::string::npos) << intervals[2];
}

// What line protocol cannot carry as it is: each tag value stays one value of one line.
TEST(IntervalFold, tagValuesAreEscapedSoThatEveryLineStaysOneReadableLine) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a b,c=d", "a\\ b\\,c\\=d"},
        {"two\nlines", "two\\ lines"},
        {"cr\r\nlf", "cr\\ \\ lf"},
        // No spelling ends a tag value in a backslash; one inside is kept as it is.
        {"ends\\", "ends\xEF\xBC\xBC"},
        {"ends\\\\", "ends\xEF\xBC\xBC\xEF\xBC\xBC"},
        {"in\\side", "in\\side"},
        {"T °C", "T\\ °C"},
        {"bad \xFF", "bad\\ \xEF\xBF\xBD"},
    };
    for (const auto& [name, tag] : cases) {
        SCOPED_TRACE(name);
        ChannelColumn column;
        column.Channel = 3;
        column.Name = std::string(name);
        column.Unit = std::string(name);
        std::string delivered;
        FoldSetup setup{{column}, 10, 1, std::string(name), 0, {}};
        setup.Deliver = [&](std::string lines) { delivered = std::move(lines); };
        TIntervalFold fold(setup);
        const Buffer bytes = BytesOf(ScanWordsOf({{32768, 32768}}));
        fold.Take({bytes.Data(), 0, 0});
        const std::string t(tag);
        EXPECT_EQ(delivered, "vesk,logger=" + t + ",channel=" + t + ",unit=" + t +
                                 " min=-5,mean=-5,max=-5,scans=1i 0\n");
    }
}

// A device of a run of several: its tag on every line, measured and calculated, and each
// interval at the time its clock gives the interval's last scan.
TEST(IntervalFold, aDeviceOfSeveralTagsEachLineAndTimesItByItsClock) {
    const std::vector<CalcDefinition> calcs = {{"twice", "V", "2 * V0", std::nullopt, 0}};
    const std::vector<ChannelColumn> columns = VoltColumns();
    CalcCompilation compiled = CompileCalcChannels(calcs, columns, 1000);
    ASSERT_FALSE(compiled.Fault);
    std::vector<std::string> intervals;
    FoldSetup setup{{columns[0]}, 1000, 2, "rig", 0, {}, compiled.Channels.get()};
    setup.Deliver = [&](std::string lines) { intervals.push_back(std::move(lines)); };
    setup.Device = 2;
    setup.ScanNs = [](std::int64_t scan) { return 7'000'000 + scan * 999'900; };
    TIntervalFold fold(setup);
    const Buffer bytes = BytesOf(ScanWordsOf({{32768, 0}, {32768, 0}, {32768, 0}}));
    compiled.Channels->Take({bytes.Data(), 0, 0});
    fold.Take({bytes.Data(), 0, 0});
    fold.Finish();
    EXPECT_EQ(intervals, (std::vector<std::string>{
                             "vesk,logger=rig,device=2,channel=V0,unit=V "
                             "min=0,mean=0,max=0,scans=2i 7999900\n"
                             "vesk,logger=rig,device=2,channel=twice,unit=V,calculated=true "
                             "min=0,mean=0,max=0,scans=2i 7999900\n",
                             "vesk,logger=rig,device=2,channel=V0,unit=V "
                             "min=0,mean=0,max=0,scans=1i 8999800\n"
                             "vesk,logger=rig,device=2,channel=twice,unit=V,calculated=true "
                             "min=0,mean=0,max=0,scans=1i 8999800\n"}));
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
    // A run of several devices names each channel's device.
    const std::int32_t devices[] = {0, 3};
    report.ColumnDevices = devices;
    EXPECT_EQ(StatusJson(report),
              R"({"state":"waiting","file":"C:\\runs\\a.h5","rate":1000,"scans":42,)"
              R"("start":null,"channels":[{"device":0,"channel":0,"name":"V0","unit":"V"},)"
              R"({"device":3,"channel":5,"name":"T \"out\"","unit":"°C"}]})");
    const std::string event = EventJson(0, 7, "line\nbreak\x01");
    EXPECT_NE(event.find(R"("scan":7,"text":"line\u000abreak\u0001"})"), std::string::npos)
        << event;
    EXPECT_EQ(OfflineJson(), R"({"state":"offline"})");
}

// Text from the network or a file may be any bytes; what is published is UTF-8 all the same,
// each ill-formed part one U+FFFD, each control character escaped.
TEST(PublishText, jsonStringsAreValidUtf8WhateverBytesTheTextHolds) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string_view, std::string> cases[] = {
        {"°C é \xF0\x9F\x98\x80", "\"°C é \xF0\x9F\x98\x80\""},
        {"a\xFF"
         "b",
         "\"a" + r + "b\""},
        {"cut \xC3", "\"cut " + r + "\""},
        {"cut \xE2\x82", "\"cut " + r + "\""},
        {"\xC0\xAF", "\"" + r + r + "\""},
        {"\xED\xA0\x80", "\"" + r + r + r + "\""},
        {"\xF4\x90\x80\x80", "\"" + r + r + r + r + "\""},
        {"\x80", "\"" + r + "\""},
        {"del\x7F c1\xC2\x85 nbsp\xC2\xA0", "\"del\\u007f c1\\u0085 nbsp\xC2\xA0\""},
    };
    for (const auto& [text, json] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(JsonString(text), json);
    }
    EXPECT_EQ(ValidUtf8("ok \xE2\x82\xAC \xFE"), "ok \xE2\x82\xAC " + r);
}

// A command as a line shows it: short, one line, UTF-8, the same when cleaned twice.
TEST(PublishText, commandsAreCleanedBeforeAnyLineShowsThem) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"stop", "stop"},
        {"mark a\nb\x01", "mark a b "},
        {"mark \xFF", "mark " + r},
        {std::string(300, 'x'), std::string(200, 'x')},
        // 200 bytes that are no UTF-8 would be 600 as U+FFFD: 66 of them, whole.
        {std::string(300, '\xFF'),
         [&] {
             std::string all;
             for (int n = 0; n < 66; ++n)
                 all += r;
             return all;
         }()},
    };
    for (const auto& [payload, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(CommandText(payload), shown);
        EXPECT_EQ(CommandText(CommandText(payload)), shown);
    }
    EXPECT_TRUE(IsCommand("mark a"));
    EXPECT_TRUE(IsCommand("start"));
    EXPECT_FALSE(IsCommand("mark"));
    EXPECT_FALSE(IsCommand("stop "));
}

} // namespace
