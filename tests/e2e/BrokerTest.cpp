// Publishing against a real broker: the program's data, status and events as a dashboard
// receives them, a logger killed, the broker gone and back mid-run, refused connections and
// remote commands; and the publisher's queue while the broker is away.
#include "Broker.h"
#include "MqttPublisher.h"
#include "ProgramRun.h"
#include "RecordingReader.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto Timeout = 30s;

std::string Url(int port, const std::string& prefix, bool tls = false) {
    return std::string(tls ? "MQTT=mqtts://" : "MQTT=mqtt://") +
           "127.0.0.1:" + std::to_string(port) + "/" + prefix;
}

bool HasState(const std::vector<std::string>& statuses, const std::string& state) {
    return std::any_of(statuses.begin(), statuses.end(), [&](const std::string& status) {
        return status.starts_with("{\"state\":\"" + state + "\"");
    });
}

std::function<bool(const std::vector<ReceivedMessage>&)> StatusIs(const std::string& topic,
                                                                  const std::string& state) {
    return [=](const std::vector<ReceivedMessage>& messages) {
        return !messages.empty() && std::any_of(messages.begin(), messages.end(), [&](auto& m) {
            return m.Topic == topic && m.Payload.starts_with("{\"state\":\"" + state + "\"");
        });
    };
}

std::size_t RowsOf(const fs::path& csv) {
    std::ifstream in(csv);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

int Count(const ProgramRun& run, const std::regex& pattern) {
    return static_cast<int>(
        std::count_if(run.Lines().begin(), run.Lines().end(),
                      [&](const std::string& l) { return std::regex_match(l, pattern); }));
}

// One line of the data: vesk,logger=…,channel=…,unit=… min=…,mean=…,max=…,scans=…i TIME
struct DataLine {
    std::string Channel;
    double Min = 0, Mean = 0, Max = 0;
    std::int64_t Scans = 0;
    std::int64_t TimeNs = 0;
};

std::vector<DataLine> ParseData(const std::string& payload) {
    static const std::regex line(
        R"(vesk,logger=[^,]+,channel=([^,]+),unit=V min=([^,]+),mean=([^,]+),max=([^,]+),scans=(\d+)i (\d+))");
    std::vector<DataLine> lines;
    std::istringstream in(payload);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line))
            ADD_FAILURE() << "not a data line: " << text;
        else
            lines.push_back({m[1], std::stod(m[2]), std::stod(m[3]), std::stod(m[4]),
                             std::stoll(m[5]), std::stoll(m[6])});
    }
    return lines;
}

// The one place that starts a broker, the dashboards that subscribe to it and the program's runs
// that publish to it; all end with the test, runs first.
class Publishing : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = TBroker::Missing(); !missing.empty())
            GTEST_SKIP() << missing;
        broker_.emplace(dir_.Path());
    }

    TBroker& Broker() { return *broker_; }
    const fs::path& Dir() const { return dir_.Path(); }
    // MQTT= for `prefix` at this broker.
    std::string UrlOf(const std::string& prefix, bool tls = false) const {
        return Url(tls ? broker_->TlsPort() : broker_->Port(), prefix, tls);
    }

    TSubscriber& Dashboard(const std::string& topic, const std::string& user = {},
                           const std::string& password = {}, bool durable = false) {
        subscribers_.push_back(
            std::make_unique<TSubscriber>(broker_->Port(), topic, user, password, durable));
        return *subscribers_.back();
    }

    // The program on the simulated ramp, or on the simulated devices `simulation` describes.
    ProgramRun& Run(const std::vector<std::string>& arguments, ProgramSetup setup = {},
                    const std::string& simulation = "signal=ramp") {
        runs_.push_back(
            std::make_unique<ProgramRun>(dir_.Path(), arguments, simulation, std::move(setup)));
        return *runs_.back();
    }

    // What `dashboard` (subscribed to lab/#) received before a marker published now: all that
    // reached the broker before this moment, shown by an event rather than by waiting a while.
    std::vector<ReceivedMessage> ReceivedBeforeNow(TSubscriber& dashboard) {
        TSubscriber marker(broker_->Port(), "lab/none", LoggerUser, LoggerPassword);
        marker.Publish("lab/marker", "marker");
        const auto hasMarker = [](const std::vector<ReceivedMessage>& messages) {
            return std::any_of(messages.begin(), messages.end(),
                               [](auto& m) { return m.Topic == "lab/marker"; });
        };
        EXPECT_TRUE(dashboard.WaitUntil(hasMarker, Timeout));
        std::vector<ReceivedMessage> messages = dashboard.Messages();
        messages.erase(std::find_if(messages.begin(), messages.end(),
                                    [](auto& m) { return m.Topic == "lab/marker"; }),
                       messages.end());
        return messages;
    }

private:
    TempDir dir_;
    std::optional<TBroker> broker_;
    std::vector<std::unique_ptr<TSubscriber>> subscribers_;
    std::vector<std::unique_ptr<ProgramRun>> runs_;
};

using Publisher = Publishing;

// Every interval's min, mean and max are those of the recording's codes of the same scans, its
// time the nominal time of its last scan; status and events come as a dashboard sees them.
TEST_F(Publishing, dataEqualTheRecordingsCodesIntervalByInterval) {
    TSubscriber& dashboard = Dashboard("lab/rig1/#");
    ProgramRun& run =
        Run({"START", "HZ=1000", "SCANS=2300", "LOG=run.h5", UrlOf("lab/rig1"), "PUBLISH=0.5"});
    ASSERT_EQ(run.WaitForExit(Timeout), 0) << run.Transcript();
    ASSERT_TRUE(dashboard.WaitUntil(StatusIs("lab/rig1/status", "offline"), Timeout));

    TRecordingReader reader((Dir() / "run.h5").string(), "run.h5");
    ASSERT_EQ(reader.Runs().size(), 1u);
    const TRunInfo& info = reader.Runs()[0];
    ASSERT_EQ(info.Scans, 2300u);
    std::vector<std::uint16_t> codes(2300 * 16);
    reader.ReadCodes(0, 0, codes);

    const std::vector<std::string> data = dashboard.On("lab/rig1/data");
    // Four whole intervals of 500 scans, then the last 300.
    ASSERT_EQ(data.size(), 5u);
    // Volts as the device gives them, 10 V over 65,536 codes from -5 V: no code of VESK's.
    const auto volts = [](double code) { return code * (10.0 / 65536) - 5.0; };
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::vector<DataLine> lines = ParseData(data[i]);
        ASSERT_EQ(lines.size(), 16u);
        const std::size_t first = i * 500;
        const std::size_t count = std::min<std::size_t>(500, 2300 - first);
        for (std::size_t n = 0; n < 16; ++n) {
            SCOPED_TRACE("interval " + std::to_string(i) + ", channel " + std::to_string(n));
            std::uint16_t low = 0xFFFF, high = 0;
            double sum = 0;
            for (std::size_t s = first; s < first + count; ++s) {
                const std::uint16_t code = codes[s * 16 + n];
                low = std::min(low, code);
                high = std::max(high, code);
                sum += code;
            }
            EXPECT_EQ(lines[n].Channel, "V" + std::to_string(n));
            EXPECT_DOUBLE_EQ(lines[n].Min, volts(low));
            EXPECT_DOUBLE_EQ(lines[n].Max, volts(high));
            EXPECT_NEAR(lines[n].Mean, volts(sum / static_cast<double>(count)), 1e-9);
            EXPECT_EQ(lines[n].Scans, static_cast<std::int64_t>(count));
            EXPECT_EQ(lines[n].TimeNs,
                      info.StartTimeUnixNs +
                          static_cast<std::int64_t>(first + count - 1) * 1'000'000);
        }
    }
    const std::vector<std::string> statuses = dashboard.On("lab/rig1/status");
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(HasState(statuses, "logging"));
    EXPECT_TRUE(HasState(statuses, "stopped"));
    EXPECT_NE(statuses.back().find("offline"), std::string::npos);
    const auto stopped = std::find_if(statuses.begin(), statuses.end(), [](auto& s) {
        return s.starts_with(R"({"state":"stopped")");
    });
    ASSERT_NE(stopped, statuses.end());
    EXPECT_NE(stopped->find(R"("file":"run.h5","rate":1000,"scans":2300,"start":")"),
              std::string::npos)
        << *stopped;
    EXPECT_NE(stopped->find(R"({"channel":15,"name":"V15","unit":"V"}]})"), std::string::npos);
    const std::vector<std::string> events = dashboard.On("lab/rig1/events");
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](auto& e) {
        return e.find(R"("scan":0,"text":"Started at )") != std::string::npos;
    }));
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](auto& e) {
        return e.find(R"("scan":2300,"text":"Stopped at )") != std::string::npos;
    }));
}

// Two devices, the second started 20 ms after the first: each interval is one message of one
// device, every line tagged with it, and the second device's intervals are placed by its clock
// on the first's time, 20 ms after the nominal time of their last scan. The status names each
// channel's device.
TEST_F(Publishing, eachDeviceOfARunPublishesItsOwnTaggedIntervalsOnTheCommonTime) {
    TSubscriber& dashboard = Dashboard("lab/rig1/#");
    ProgramRun& run = Run({"START", "HZ=1000", "SCANS=3000", "LOG=run.h5", "DEVICES=all",
                           UrlOf("lab/rig1"), "PUBLISH=1"},
                          {}, "devices=2;signal=ramp;delay.1=0.02");
    ASSERT_EQ(run.WaitForExit(Timeout), 0) << run.Transcript();
    ASSERT_TRUE(dashboard.WaitUntil(StatusIs("lab/rig1/status", "offline"), Timeout));
    TRecordingReader reader((Dir() / "run.h5").string(), "run.h5");
    ASSERT_FALSE(reader.Runs().empty());
    const std::int64_t startNs = reader.Runs()[0].StartTimeUnixNs;

    static const std::regex line(
        R"(vesk,logger=[^,]+,device=(\d),channel=V(\d+),unit=V min=[^,]+,mean=[^,]+,)"
        R"(max=[^,]+,scans=(\d+)i (\d+))");
    std::map<int, std::vector<std::int64_t>> offsetsOf;
    for (const std::string& payload : dashboard.On("lab/rig1/data")) {
        std::istringstream in(payload);
        std::set<int> devices;
        std::set<std::int64_t> times;
        int channels = 0;
        for (std::string text; std::getline(in, text); ++channels) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(text, m, line)) << text;
            EXPECT_EQ(std::stoi(m[2]), channels);
            ASSERT_EQ(std::stoll(m[3]), 1000);
            devices.insert(std::stoi(m[1]));
            times.insert(std::stoll(m[4]));
        }
        ASSERT_EQ(channels, 16);
        ASSERT_EQ(devices.size(), 1u) << payload;
        ASSERT_EQ(times.size(), 1u) << payload;
        const int device = *devices.begin();
        // The interval's last scan, at its nominal time of the run's rate.
        const auto last = static_cast<std::int64_t>(offsetsOf[device].size() + 1) * 1000 - 1;
        offsetsOf[device].push_back(*times.begin() - (startNs + last * 1'000'000));
    }
    ASSERT_EQ(offsetsOf.size(), 2u);
    ASSERT_EQ(offsetsOf[0].size(), 3u);
    ASSERT_EQ(offsetsOf[1].size(), 3u);
    // How near its start delay the second device lies depends on how late a loaded machine
    // hands over its buffers: checked alone, under the label "soak".
    const bool placed = std::getenv("VESK_PLACEMENT_CHECKED") != nullptr;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(offsetsOf[0][i], 0) << i;
        EXPECT_NE(offsetsOf[1][i], 0) << i;
        if (placed) {
            EXPECT_NEAR(static_cast<double>(offsetsOf[1][i]), 20e6, 8e6) << i;
        }
    }
    const std::vector<std::string> statuses = dashboard.On("lab/rig1/status");
    const auto stopped = std::find_if(statuses.begin(), statuses.end(), [](auto& s) {
        return s.starts_with(R"({"state":"stopped")");
    });
    ASSERT_NE(stopped, statuses.end());
    EXPECT_NE(stopped->find(R"("channels":[{"device":0,"channel":0,"name":"V0","unit":"V"},)"),
              std::string::npos)
        << *stopped;
    EXPECT_NE(stopped->find(R"({"device":1,"channel":15,"name":"V15","unit":"V"}]})"),
              std::string::npos)
        << *stopped;
}

// The status is retained, so a dashboard that comes later sees it; a logger killed outright
// turns `offline` by its last will.
TEST_F(Publishing, statusIsRetainedAndTurnsOfflineWhenTheLoggerIsKilled) {
    ProgramRun& run = Run({"START", "HZ=200", "LOG=run.csv", UrlOf("lab/k")});
    ASSERT_TRUE(
        run.WaitForLine(std::regex("MQTT: connected to 127\\.0\\.0\\.1:[0-9]+\\."), Timeout))
        << run.Transcript();
    ASSERT_TRUE(run.WaitForLine(std::regex("Started at .*"), Timeout));
    // "Started at" can come before the broker has the status; a dashboard there already has seen
    // it arrive, so one that subscribes after that is one that comes later.
    ASSERT_TRUE(Dashboard("lab/k/status").WaitUntil(StatusIs("lab/k/status", "logging"), Timeout));
    TSubscriber& later = Dashboard("lab/k/status");
    ASSERT_TRUE(later.WaitUntil(StatusIs("lab/k/status", "logging"), Timeout));
    EXPECT_TRUE(later.Messages().front().Retained);
    run.Signal(SIGKILL);
    ASSERT_EQ(run.WaitForExit(Timeout), 128 + SIGKILL);
    EXPECT_TRUE(later.WaitUntil(StatusIs("lab/k/status", "offline"), Timeout));
}

// The broker stopped and started again while the run goes on: every scan reaches the file, the
// data comes back, and every interval is either received or counted as dropped.
TEST_F(Publishing, aBrokerThatGoesAwayCostsNoScanAndEveryIntervalIsAccountedFor) {
    TSubscriber& dashboard = Dashboard("lab/r/data", "viewer", "viewer-pw", true);
    ProgramRun& run = Run({"START", "HZ=1000", "SCANS=8000", "LOG=run.h5", UrlOf("lab/r"),
                           "PUBLISH=0.1", "STATUS=0.2"});
    ASSERT_TRUE(dashboard.WaitUntil([](auto& m) { return m.size() >= 5; }, Timeout));
    Broker().Stop();
    const auto away = run.WaitForLine(
        std::regex("MQTT: cannot reach 127\\.0\\.0\\.1:[0-9]+: .*; trying again\\."), Timeout);
    ASSERT_TRUE(away) << run.Transcript();
    // The run goes on without the broker for a few status lines: intervals wait meanwhile.
    std::size_t from = *away;
    for (int n = 0; n < 3; ++n) {
        const auto logged = run.WaitForLine(std::regex("Logged [0-9]+ scans\\."), Timeout, from);
        ASSERT_TRUE(logged) << run.Transcript();
        from = *logged + 1;
    }
    Broker().Start();
    ASSERT_TRUE(run.WaitForLine(std::regex("MQTT: connected to .*"), Timeout, *away))
        << run.Transcript();
    ASSERT_EQ(run.WaitForExit(Timeout), 0) << run.Transcript();

    TRecordingReader reader((Dir() / "run.h5").string(), "run.h5");
    ASSERT_EQ(reader.Runs().size(), 1u);
    EXPECT_EQ(reader.Runs()[0].Scans, 8000u);
    // QoS 1 may bring a message twice; an interval counts once, by its time.
    std::set<std::int64_t> intervals;
    ASSERT_TRUE(dashboard.WaitUntil(
        [&](const std::vector<ReceivedMessage>& messages) {
            intervals.clear();
            for (const ReceivedMessage& message : messages) {
                const std::vector<DataLine> lines = ParseData(message.Payload);
                if (!lines.empty())
                    intervals.insert(lines.front().TimeNs);
            }
            return intervals.size() == 80;
        },
        Timeout))
        << intervals.size() << " intervals\n"
        << run.Transcript();
    EXPECT_EQ(Count(run, std::regex("MQTT: .* dropped, oldest first\\.")), 0);
}

// A run with a trigger says `waiting` until its trigger fires (channel 7 of the ramp rises
// above 0 V at scan 583), `logging` while its segment is logged, then `stopped`.
TEST_F(Publishing, aTriggeredRunIsWaitingUntilItsTriggerThenLogging) {
    TSubscriber& dashboard = Dashboard("lab/t/status");
    ProgramRun& run = Run({"START", "HZ=1000", "LOG=t.csv", "TRIGGER=V7 > 0", "SCANS=200",
                           UrlOf("lab/t"), "PUBLISH=0.1"});
    ASSERT_EQ(run.WaitForExit(Timeout), 0) << run.Transcript();
    ASSERT_TRUE(dashboard.WaitUntil(StatusIs("lab/t/status", "offline"), Timeout));
    const std::vector<std::string> statuses = dashboard.On("lab/t/status");
    // The scans of the file: the segment's, not those seen while waiting.
    const auto stopped = std::find_if(statuses.begin(), statuses.end(), [](auto& s) {
        return s.starts_with(R"({"state":"stopped")");
    });
    ASSERT_NE(stopped, statuses.end());
    EXPECT_NE(stopped->find(R"("scans":200,)"), std::string::npos) << *stopped;
    std::vector<std::string> states;
    for (const std::string& status : statuses) {
        const std::string state = status.substr(0, status.find(','));
        if (states.empty() || states.back() != state)
            states.push_back(state);
    }
    const std::vector<std::string> expected{R"({"state":"idle")", R"({"state":"waiting")",
                                            R"({"state":"logging")", R"({"state":"stopped")",
                                            R"({"state":"offline"})"};
    // `idle` is replaced by `waiting` when the run starts before the connection is up.
    ASSERT_GE(states.size(), 4u) << run.Transcript();
    if (states.front() != expected.front())
        states.insert(states.begin(), expected.front());
    EXPECT_EQ(states, expected) << run.Transcript();
}

struct RefusedCase {
    const char* Name;
    bool Tls;
    bool TrustedCa;
    // MQTT_PLAIN_PASSWORD given.
    bool PlainPassword;
    const char* Password;
    const char* Line;
    bool Connects;
};

// A wrong password, a certificate nobody vouches for or a password that would go in the clear
// is one line, and one more at the exit for the data never sent; the run is unharmed and
// nothing of it reaches the broker.
TEST_F(Publishing, refusedConnectionsAreOneLineAndTheRunGoesOn) {
    TSubscriber& dashboard = Dashboard("lab/#");
    const RefusedCase cases[] = {
        {"pw", false, false, true, "wrong",
         "MQTT: cannot reach 127\\.0\\.0\\.1:[0-9]+: .*not authori[sz]ed; trying again\\.", false},
        {"ca", true, false, false, LoggerPassword,
         "MQTT: cannot reach 127\\.0\\.0\\.1:[0-9]+: .*; trying again\\.", false},
        {"plain", false, false, false, LoggerPassword,
         "MQTT: a password is never sent over plain mqtt://.* MQTT_PLAIN_PASSWORD.*; publishing "
         "is off\\.",
         false},
        {"tls", true, true, false, LoggerPassword, "MQTT: connected to 127\\.0\\.0\\.1:[0-9]+\\.",
         true},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> arguments{"START",
                                           "HZ=1000",
                                           "SCANS=1500",
                                           "LOG=" + std::string(c.Name) + ".csv",
                                           UrlOf(std::string("lab/") + c.Name, c.Tls),
                                           "MQTT_USER=logger"};
        if (c.TrustedCa)
            arguments.push_back("MQTT_CA=" + Broker().CaFile());
        if (c.PlainPassword)
            arguments.push_back("MQTT_PLAIN_PASSWORD");
        ProgramSetup setup;
        setup.Environment = {"VESK_MQTT_PASSWORD=" + std::string(c.Password)};
        ProgramRun& run = Run(arguments, setup);
        ASSERT_EQ(run.WaitForExit(Timeout), 0) << run.Transcript();
        EXPECT_EQ(Count(run, std::regex(c.Line)), 1) << run.Transcript();
        // The run's two intervals never reached a broker that refused the logger.
        EXPECT_EQ(Count(run, std::regex("MQTT: 2 data messages could not be sent before the "
                                        "connection closed: dropped\\.")),
                  c.Connects ? 0 : 1)
            << run.Transcript();
        EXPECT_EQ(Count(run, std::regex("MQTT: .*")), c.Connects ? 1 : 2) << run.Transcript();
        EXPECT_EQ(run.Transcript().find(c.Password), std::string::npos);
        EXPECT_EQ(RowsOf(Dir() / (std::string(c.Name) + ".csv")), 1501u);
    }
    // Only the logger that was let in left its status, retained, for a dashboard that comes
    // later.
    const std::vector<ReceivedMessage> retained = ReceivedBeforeNow(Dashboard("lab/#"));
    ASSERT_FALSE(retained.empty());
    for (const ReceivedMessage& message : retained)
        EXPECT_EQ(message.Topic, "lab/tls/status");
    const std::vector<ReceivedMessage> received = ReceivedBeforeNow(dashboard);
    ASSERT_FALSE(received.empty());
    for (const ReceivedMessage& message : received)
        EXPECT_TRUE(message.Topic.starts_with("lab/tls/")) << message.Topic;
}

struct CommandCase {
    const char* Name;
    bool Authenticated;
    const char* Control;
    bool Obeyed;
    // The one line that says why commands are not taken, or that anyone may give them.
    const char* Line;
};

// Commands are taken over an authenticated connection only, and not when CONTROL=0 follows
// CONTROL: there
// `mark` and `stop` act as the buttons do, the first of several unknown commands is a line (its
// bytes made UTF-8 on the events topic too) and the rest are counted; a broker that lets anyone
// in is named once. Commands that are not taken come while the run goes on, unheard, and it
// ends at its own limit.
TEST_F(Publishing, commandsAreTakenOnlyOverAnAuthenticatedConnectionAndWithControl) {
    std::ofstream(Dir() / "password") << LoggerPassword << "\n";
    TSubscriber& operatorConsole = Dashboard("lab/+/events", LoggerUser, LoggerPassword);
    const CommandCase cases[] = {
        {"auth", true, "CONTROL", true,
         "MQTT: 127\\.0\\.0\\.1:[0-9]+ lets in anyone without a password, who may then command "
         "this logger on lab/auth/command unless the broker's ACL forbids it \\(as in the "
         "manual\\); CONTROL=0 turns commands off\\."},
        {"anon", false, "CONTROL", false, "MQTT: commands are taken only with .*"},
        {"off", true, "CONTROL=0", false, nullptr},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string prefix = std::string("lab/") + c.Name;
        // Long enough to be stopped by the command; one that is not ends at its limit.
        std::vector<std::string> arguments{"START",
                                           "HZ=1000",
                                           "LOG=c.csv",
                                           "CONTROL",
                                           c.Control,
                                           UrlOf(prefix),
                                           "MQTT_PLAIN_PASSWORD",
                                           c.Obeyed ? "SCANS=8000" : "SCANS=2000"};
        if (c.Authenticated) {
            arguments.push_back("MQTT_USER=logger");
            arguments.push_back("MQTT_PASSWORD_FILE=" + (Dir() / "password").string());
        }
        ProgramRun& run = Run(arguments);
        ASSERT_TRUE(run.WaitForLine(std::regex("MQTT: connected to .*"), Timeout))
            << run.Transcript();
        // As the buttons do, the commands act on a run that has started.
        ASSERT_TRUE(run.WaitForLine(std::regex("Started at .*"), Timeout)) << run.Transcript();
        if (c.Obeyed) {
            ASSERT_TRUE(Broker().WaitForSubscription(prefix + "/command", Timeout))
                << run.Transcript();
            ASSERT_TRUE(run.WaitForLine(std::regex(c.Line), Timeout)) << run.Transcript();
        }
        for (const char* command : {"bogus\xFF", "\x01junk", "stopp", "mark valve opened", "stop"})
            operatorConsole.Publish(prefix + "/command", command);
        ASSERT_EQ(run.WaitForExit(Timeout), 0) << run.Transcript();
        EXPECT_EQ(Count(run, std::regex("Mark 1 at [0-9:.]+: valve opened")), c.Obeyed ? 1 : 0);
        EXPECT_EQ(Count(run, std::regex("MQTT: unknown command \"bogus\xEF\xBF\xBD\"\\.")),
                  c.Obeyed ? 1 : 0)
            << run.Transcript();
        EXPECT_EQ(Count(run, std::regex("MQTT: 2 more unknown commands were ignored\\.")),
                  c.Obeyed ? 1 : 0)
            << run.Transcript();
        EXPECT_EQ(Count(run, std::regex("MQTT: .*command.*")),
                  (c.Line ? 1 : 0) + (c.Obeyed ? 2 : 0))
            << run.Transcript();
        // Stopped by the command long before its 8 s, or at its limit.
        EXPECT_EQ(Count(run, std::regex("Stopped at .*")), 1);
        if (c.Obeyed)
            EXPECT_LT(RowsOf(Dir() / "c.csv"), 8001u);
        else
            EXPECT_EQ(RowsOf(Dir() / "c.csv"), 2001u);
        fs::remove(Dir() / "c.csv");
    }
    const std::vector<std::string> events = operatorConsole.On("lab/auth/events");
    EXPECT_TRUE(std::any_of(
        events.begin(), events.end(),
        [](auto& e) {
            return e.find("\"text\":\"MQTT: unknown command \\\"bogus\xEF\xBF\xBD\\\".\"}") !=
                   std::string::npos;
        }))
        << events.size() << " events";
}

// A broker that lets nobody in without a password is not called open.
TEST_F(Publishing, aBrokerClosedToAnonymousClientsIsNotCalledOpen) {
    fs::create_directories(Dir() / "closed");
    TBroker closed(Dir() / "closed", false);
    std::ofstream(Dir() / "password") << LoggerPassword << "\n";
    TSubscriber operatorConsole(closed.Port(), "lab/none", LoggerUser, LoggerPassword);
    ProgramRun& run =
        Run({"START", "HZ=1000", "SCANS=30000", "LOG=c.csv", Url(closed.Port(), "lab/closed"),
             "CONTROL", "MQTT_PLAIN_PASSWORD", "MQTT_USER=logger",
             "MQTT_PASSWORD_FILE=" + (Dir() / "password").string()});
    ASSERT_TRUE(closed.WaitForSubscription("lab/closed/command", Timeout)) << run.Transcript();
    ASSERT_TRUE(run.WaitForLine(std::regex("Started at .*"), Timeout)) << run.Transcript();
    operatorConsole.Publish("lab/closed/command", "stop");
    ASSERT_EQ(run.WaitForExit(Timeout), 0) << run.Transcript();
    EXPECT_EQ(Count(run, std::regex("Stopped at .*")), 1);
    EXPECT_EQ(Count(run, std::regex("MQTT: .*anyone.*")), 0) << run.Transcript();
}

// A password on the command line is refused before any run, and shown nowhere, whatever the
// URL's shape; so is a URL that is no broker's.
TEST(PublishingOptions, aUrlWithAPasswordIsAUsageErrorThatShowsNoPassword) {
    TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"MQTT=mqtt://ops:hunter2@127.0.0.1/lab/p", "Error: MQTT= must not carry a password.*"},
        {"MQTT=mqtts:/ops:hunter2@127.0.0.1/lab/p",
         "Error: Invalid broker MQTT=mqtts:/…@127\\.0\\.0\\.1/lab/p on the command line: .*"},
        {"MQTT=http://ops:hunter2@127.0.0.1/lab/p",
         "Error: Invalid broker MQTT=http://…@127\\.0\\.0\\.1/lab/p on the command line: .*"},
        {"MQTT=ops:hunter2@127.0.0.1/lab/p",
         "Error: Invalid broker MQTT=…@127\\.0\\.0\\.1/lab/p on the command line: .*"},
    };
    for (const auto& [url, line] : cases) {
        SCOPED_TRACE(url);
        ProgramRun run(dir.Path(), {"START", "LOG=x.csv", url}, "signal=ramp");
        EXPECT_EQ(run.WaitForExit(Timeout), 2);
        EXPECT_EQ(run.Transcript().find("hunter2"), std::string::npos) << run.Transcript();
        EXPECT_EQ(Count(run, std::regex(line)), 1) << run.Transcript();
        EXPECT_FALSE(fs::exists(dir.Path() / "x.csv"));
    }
}

// While the broker is away the newest data waits, the oldest is dropped and counted, and what
// waited goes out once the broker is back, with one line for the drops.
TEST_F(Publisher, dataThatFindsNoRoomIsDroppedOldestFirstAndCounted) {
    TSubscriber& dashboard = Dashboard("lab/q/data", "viewer", "viewer-pw", true);
    Broker().Stop();
    MqttSettings settings;
    settings.Address =
        *ParseBrokerUrl("mqtt://127.0.0.1:" + std::to_string(Broker().Port()) + "/lab/q").Address;
    std::mutex mutex;
    std::condition_variable woken;
    bool wake = false;
    TMqttPublisher publisher({settings, std::nullopt,
                              [&] {
                                  const std::lock_guard lock(mutex);
                                  wake = true;
                                  woken.notify_all();
                              },
                              3});
    for (int n = 1; n <= 5; ++n)
        publisher.OfferData("interval " + std::to_string(n));
    EXPECT_EQ(publisher.DroppedData(), 2u);
    Broker().Start();
    ASSERT_TRUE(dashboard.WaitUntil([](auto& m) { return m.size() >= 3; }, Timeout));
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    while (std::none_of(lines.begin(), lines.end(),
                        [](auto& l) { return l.find("dropped") != std::string::npos; }) &&
           std::chrono::steady_clock::now() < deadline) {
        std::unique_lock lock(mutex);
        woken.wait_until(lock, deadline, [&] { return wake; });
        wake = false;
        lock.unlock();
        for (std::string& line : publisher.TakeLines())
            lines.push_back(std::move(line));
    }
    EXPECT_EQ(dashboard.On("lab/q/data"),
              (std::vector<std::string>{"interval 3", "interval 4", "interval 5"}));
    const std::string port = std::to_string(Broker().Port());
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "MQTT: cannot reach 127.0.0.1:" + port + ": Connection refused; trying again.",
                  "MQTT: connected to 127.0.0.1:" + port + ".",
                  "MQTT: 2 data messages found no room while the broker was away: "
                  "dropped, oldest first."}));
}

// Data still queued at the close goes out while the broker is there; while it is away, what
// found no room and what was left unsent are each counted in a line.
TEST_F(Publisher, dataLeftAtTheCloseGoesOutOrIsCounted) {
    const std::string port = std::to_string(Broker().Port());
    for (const bool away : {false, true}) {
        SCOPED_TRACE(away ? "away" : "there");
        const std::string prefix = away ? "lab/away" : "lab/there";
        TSubscriber& dashboard = Dashboard(prefix + "/#");
        MqttSettings settings;
        settings.Address = *ParseBrokerUrl("mqtt://127.0.0.1:" + port + "/" + prefix).Address;
        if (away)
            Broker().Stop();
        TMqttPublisher publisher({settings, std::nullopt, {}, 3});
        if (!away) {
            publisher.OfferStatus("{}");
            ASSERT_TRUE(dashboard.WaitUntil([](auto& m) { return !m.empty(); }, Timeout));
        }
        for (int n = 1; n <= (away ? 5 : 3); ++n)
            publisher.OfferData("interval " + std::to_string(n));
        const std::vector<std::string> lines = publisher.Close();
        if (away) {
            Broker().Start();
            // After the line that says it cannot reach the broker, when the close came late enough.
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(std::vector(lines.end() - 2, lines.end()),
                      (std::vector<std::string>{
                          "MQTT: 2 data messages found no room while the broker was away: "
                          "dropped, oldest first.",
                          "MQTT: 3 data messages could not be sent before the connection "
                          "closed: dropped."}));
        } else {
            EXPECT_EQ(lines,
                      (std::vector<std::string>{"MQTT: connected to 127.0.0.1:" + port + "."}));
            // The broker acknowledged them before the close returned; they reach us soon after.
            const std::string topic = prefix + "/data";
            ASSERT_TRUE(dashboard.WaitUntil(
                [&](auto& m) {
                    return std::count_if(m.begin(), m.end(),
                                         [&](auto& one) { return one.Topic == topic; }) >= 3;
                },
                Timeout));
            EXPECT_EQ(dashboard.On(topic),
                      (std::vector<std::string>{"interval 1", "interval 2", "interval 3"}));
            // "offline" comes after the last data, not ahead of it.
            ASSERT_TRUE(dashboard.WaitUntil(StatusIs(prefix + "/status", "offline"), Timeout));
            EXPECT_EQ(dashboard.Messages().back().Payload, R"({"state":"offline"})");
        }
        EXPECT_TRUE(publisher.Close().empty());
    }
}

} // namespace
