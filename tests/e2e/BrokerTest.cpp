// Publishing against a real broker: the program's data, status and events as a dashboard
// receives them, a logger killed, the broker gone and back mid-run, refused connections and
// remote commands; and the publisher's queue while the broker is away.
#include "Broker.h"
#include "ChannelColumns.h"
#include "MqttPublisher.h"
#include "ProgramRun.h"
#include "RecordingReader.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto Timeout = 30s;

#define SKIP_WITHOUT_BROKER()                                                                      \
    if (const std::string missing = TBroker::Missing(); !missing.empty())                          \
    GTEST_SKIP() << missing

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

// Every interval's min, mean and max are those of the recording's codes of the same scans, its
// time the nominal time of its last scan; status and events come as a dashboard sees them.
TEST(Publishing, dataEqualTheRecordingsCodesIntervalByInterval) {
    SKIP_WITHOUT_BROKER();
    TempDir dir;
    TBroker broker(dir.Path());
    TSubscriber dashboard(broker.Port(), "lab/rig1/#");
    ProgramRun run(dir.Path(),
                   {"START", "HZ=1000", "SCANS=2300", "LOG=run.h5", Url(broker.Port(), "lab/rig1"),
                    "PUBLISH=0.5"},
                   "signal=ramp");
    ASSERT_EQ(run.WaitForExit(Timeout), 0) << run.Transcript();
    ASSERT_TRUE(dashboard.WaitUntil(StatusIs("lab/rig1/status", "offline"), Timeout));

    TRecordingReader reader((dir.Path() / "run.h5").string(), "run.h5");
    ASSERT_EQ(reader.Runs().size(), 1u);
    const TRunInfo& info = reader.Runs()[0];
    ASSERT_EQ(info.Scans, 2300u);
    std::vector<std::uint16_t> codes(2300 * 16);
    reader.ReadCodes(0, 0, codes);

    const std::vector<std::string> data = dashboard.On("lab/rig1/data");
    // Four whole intervals of 500 scans, then the last 300.
    ASSERT_EQ(data.size(), 5u);
    const std::vector<ChannelColumn> columns = VoltColumns();
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::vector<DataLine> lines = ParseData(data[i]);
        ASSERT_EQ(lines.size(), 16u);
        const std::size_t first = i * 500;
        const std::size_t count = std::min<std::size_t>(500, 2300 - first);
        for (std::size_t n = 0; n < 16; ++n) {
            SCOPED_TRACE("interval " + std::to_string(i) + ", channel " + std::to_string(n));
            const CodeScaling scaling = CodeScalingOf(columns[n]);
            std::uint16_t low = 0xFFFF, high = 0;
            double sum = 0;
            for (std::size_t s = first; s < first + count; ++s) {
                const std::uint16_t code = codes[s * 16 + n];
                low = std::min(low, code);
                high = std::max(high, code);
                sum += code;
            }
            EXPECT_EQ(lines[n].Channel, "V" + std::to_string(n));
            EXPECT_DOUBLE_EQ(lines[n].Min, low * scaling.Conversion + scaling.Offset);
            EXPECT_DOUBLE_EQ(lines[n].Max, high * scaling.Conversion + scaling.Offset);
            EXPECT_NEAR(lines[n].Mean, sum / count * scaling.Conversion + scaling.Offset, 1e-9);
            EXPECT_EQ(lines[n].Scans, static_cast<std::int64_t>(count));
            EXPECT_EQ(lines[n].TimeNs,
                      info.StartTimeUnixNs +
                          static_cast<std::int64_t>(first + count - 1) * 1'000'000);
        }
    }
    const std::vector<std::string> statuses = dashboard.On("lab/rig1/status");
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

// The status is retained, so a dashboard that comes later sees it; a logger killed outright
// turns `offline` by its last will.
TEST(Publishing, statusIsRetainedAndTurnsOfflineWhenTheLoggerIsKilled) {
    SKIP_WITHOUT_BROKER();
    TempDir dir;
    TBroker broker(dir.Path());
    ProgramRun run(dir.Path(), {"START", "HZ=200", "LOG=run.csv", Url(broker.Port(), "lab/k")},
                   "signal=ramp");
    ASSERT_TRUE(
        run.WaitForLine(std::regex("MQTT: connected to 127\\.0\\.0\\.1:[0-9]+\\."), Timeout))
        << run.Transcript();
    ASSERT_TRUE(run.WaitForLine(std::regex("Started at .*"), Timeout));
    // "Started at" can come before the broker has the status; a dashboard there already has seen
    // it arrive, so one that subscribes after that is one that comes later.
    TSubscriber first(broker.Port(), "lab/k/status");
    ASSERT_TRUE(first.WaitUntil(StatusIs("lab/k/status", "logging"), Timeout));
    TSubscriber later(broker.Port(), "lab/k/status");
    ASSERT_TRUE(later.WaitUntil(StatusIs("lab/k/status", "logging"), Timeout));
    EXPECT_TRUE(later.Messages().front().Retained);
    run.Signal(SIGKILL);
    ASSERT_EQ(run.WaitForExit(Timeout), 128 + SIGKILL);
    EXPECT_TRUE(later.WaitUntil(StatusIs("lab/k/status", "offline"), Timeout));
}

// The broker stopped and started again while the run goes on: every scan reaches the file, the
// data comes back, and every interval is either received or counted as dropped.
TEST(Publishing, aBrokerThatGoesAwayCostsNoScanAndEveryIntervalIsAccountedFor) {
    SKIP_WITHOUT_BROKER();
    TempDir dir;
    TBroker broker(dir.Path());
    TSubscriber dashboard(broker.Port(), "lab/r/data", "viewer", "viewer-pw", true);
    ProgramRun run(dir.Path(),
                   {"START", "HZ=1000", "SCANS=8000", "LOG=run.h5", Url(broker.Port(), "lab/r"),
                    "PUBLISH=0.1"},
                   "signal=ramp");
    ASSERT_TRUE(dashboard.WaitUntil([](auto& m) { return m.size() >= 5; }, Timeout));
    broker.Stop();
    const auto away = run.WaitForLine(
        std::regex("MQTT: cannot reach 127\\.0\\.0\\.1:[0-9]+: .*; trying again\\."), Timeout);
    ASSERT_TRUE(away) << run.Transcript();
    std::this_thread::sleep_for(1s);
    broker.Start();
    ASSERT_TRUE(run.WaitForLine(std::regex("MQTT: connected to .*"), Timeout, *away))
        << run.Transcript();
    ASSERT_EQ(run.WaitForExit(Timeout), 0) << run.Transcript();

    TRecordingReader reader((dir.Path() / "run.h5").string(), "run.h5");
    ASSERT_EQ(reader.Runs().size(), 1u);
    EXPECT_EQ(reader.Runs()[0].Scans, 8000u);
    // QoS 1 may bring a message twice; an interval counts once, by its time.
    std::set<std::int64_t> intervals;
    ASSERT_TRUE(dashboard.WaitUntil(
        [&](const std::vector<ReceivedMessage>& messages) {
            intervals.clear();
            for (const ReceivedMessage& message : messages)
                intervals.insert(ParseData(message.Payload).front().TimeNs);
            return intervals.size() == 80;
        },
        Timeout))
        << intervals.size() << " intervals\n"
        << run.Transcript();
    EXPECT_EQ(Count(run, std::regex("MQTT: .* dropped, oldest first\\.")), 0);
}

// A run with a trigger says `waiting` until its trigger fires (channel 7 of the ramp rises
// above 0 V at scan 583), `logging` while its segment is logged, then `stopped`.
TEST(Publishing, aTriggeredRunIsWaitingUntilItsTriggerThenLogging) {
    SKIP_WITHOUT_BROKER();
    TempDir dir;
    TBroker broker(dir.Path());
    TSubscriber dashboard(broker.Port(), "lab/t/status");
    ProgramRun run(dir.Path(),
                   {"START", "HZ=1000", "LOG=t.csv", "TRIGGER=V7 > 0", "SCANS=200",
                    Url(broker.Port(), "lab/t"), "PUBLISH=0.1"},
                   "signal=ramp");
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
    const char* Password;
    const char* Line;
    bool Connects;
};

// A wrong password or a certificate nobody vouches for is one line, and one more at the exit for
// the data never sent; the run is unharmed and nothing of it reaches the broker.
TEST(Publishing, refusedConnectionsAreOneLineAndTheRunGoesOn) {
    SKIP_WITHOUT_BROKER();
    TempDir dir;
    TBroker broker(dir.Path());
    TSubscriber dashboard(broker.Port(), "lab/#");
    const RefusedCase cases[] = {
        {"pw", false, false, "wrong",
         "MQTT: cannot reach 127\\.0\\.0\\.1:[0-9]+: .*not authori[sz]ed; trying again\\.", false},
        {"ca", true, false, LoggerPassword,
         "MQTT: cannot reach 127\\.0\\.0\\.1:[0-9]+: .*; trying again\\.", false},
        {"tls", true, true, LoggerPassword, "MQTT: connected to 127\\.0\\.0\\.1:[0-9]+\\.", true},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> arguments{
            "START",
            "HZ=1000",
            "SCANS=1500",
            "LOG=" + std::string(c.Name) + ".csv",
            Url(c.Tls ? broker.TlsPort() : broker.Port(), std::string("lab/") + c.Name, c.Tls),
            "MQTT_USER=logger"};
        if (c.TrustedCa)
            arguments.push_back("MQTT_CA=" + broker.CaFile());
        if (!c.Tls)
            arguments.push_back("MQTT_PLAIN_PASSWORD");
        ProgramSetup setup;
        setup.Environment = {"VESK_MQTT_PASSWORD=" + std::string(c.Password)};
        ProgramRun run(dir.Path(), arguments, "signal=ramp", setup);
        ASSERT_EQ(run.WaitForExit(Timeout), 0) << run.Transcript();
        EXPECT_EQ(Count(run, std::regex(c.Line)), 1) << run.Transcript();
        // The run's two intervals never reached a broker that refused the logger.
        EXPECT_EQ(Count(run, std::regex("MQTT: 2 data messages could not be sent before the "
                                        "connection closed: dropped\\.")),
                  c.Connects ? 0 : 1)
            << run.Transcript();
        EXPECT_EQ(Count(run, std::regex("MQTT: .*")), c.Connects ? 1 : 2) << run.Transcript();
        EXPECT_EQ(run.Transcript().find(c.Password), std::string::npos);
        std::ifstream csv(dir.Path() / (std::string(c.Name) + ".csv"));
        const auto rows = std::count(std::istreambuf_iterator<char>(csv), {}, '\n');
        EXPECT_EQ(rows, 1501);
    }
    TSubscriber after(broker.Port(), "lab/#");
    after.WaitUntil(StatusIs("lab/tls/status", "offline"), Timeout);
    for (const ReceivedMessage& message : after.Messages())
        EXPECT_EQ(message.Topic, "lab/tls/status");
    for (const ReceivedMessage& message : dashboard.Messages())
        EXPECT_TRUE(message.Topic.starts_with("lab/tls/")) << message.Topic;
}

// Commands are taken over an authenticated connection only: there `mark` and `stop` act as the
// buttons do; an anonymous logger says so once and its run ends at its own limit.
TEST(Publishing, commandsAreTakenOnlyOverAnAuthenticatedConnection) {
    SKIP_WITHOUT_BROKER();
    TempDir dir;
    TBroker broker(dir.Path());
    std::ofstream(dir.Path() / "password") << LoggerPassword << "\n";
    TSubscriber operatorConsole(broker.Port(), "anon/none", LoggerUser, LoggerPassword);
    for (const bool authenticated : {true, false}) {
        SCOPED_TRACE(authenticated ? "authenticated" : "anonymous");
        const std::string prefix = authenticated ? "lab/auth" : "anon/x";
        // Long enough to be stopped by the command; the anonymous run ends at its limit.
        const std::string scans = authenticated ? "SCANS=8000" : "SCANS=2000";
        std::vector<std::string> arguments{
            "START", "HZ=1000", scans, "LOG=c.csv", Url(broker.Port(), prefix), "CONTROL"};
        if (authenticated) {
            arguments.push_back("MQTT_USER=logger");
            arguments.push_back("MQTT_PLAIN_PASSWORD");
            arguments.push_back("MQTT_PASSWORD_FILE=" + (dir.Path() / "password").string());
        }
        ProgramRun run(dir.Path(), arguments, "signal=ramp");
        ASSERT_TRUE(run.WaitForLine(std::regex("MQTT: connected to .*"), Timeout))
            << run.Transcript();
        // As the buttons do, the commands act on a run that has started.
        ASSERT_TRUE(run.WaitForLine(std::regex("Started at .*"), Timeout)) << run.Transcript();
        // The anonymous logger never subscribes: its commands come while it runs, unheard.
        if (authenticated) {
            ASSERT_TRUE(broker.WaitForSubscription(prefix + "/command", Timeout))
                << run.Transcript();
        }
        operatorConsole.Publish(prefix + "/command", "mark valve opened");
        operatorConsole.Publish(prefix + "/command", "stop");
        ASSERT_EQ(run.WaitForExit(Timeout), 0) << run.Transcript();
        const auto stopped = std::find_if(run.Lines().begin(), run.Lines().end(),
                                          [](auto& l) { return l.starts_with("Stopped at "); });
        ASSERT_NE(stopped, run.Lines().end());
        EXPECT_EQ(Count(run, std::regex("Mark 1 at [0-9:.]+: valve opened")),
                  authenticated ? 1 : 0);
        EXPECT_EQ(Count(run, std::regex("MQTT: commands are taken only with .*")),
                  authenticated ? 0 : 1);
        // Stopped by the command long before its 8 s, or at its limit.
        EXPECT_EQ(Count(run, std::regex("Stopped at .*")), 1);
        std::ifstream csv(dir.Path() / "c.csv");
        std::string text((std::istreambuf_iterator<char>(csv)), {});
        const auto rows = std::count(text.begin(), text.end(), '\n');
        if (authenticated)
            EXPECT_LT(rows, 8001);
        else
            EXPECT_EQ(rows, 2001);
        fs::remove(dir.Path() / "c.csv");
    }
}

// A password on the command line is refused before any run, and shown nowhere.
TEST(Publishing, aUrlWithAPasswordIsAUsageError) {
    TempDir dir;
    ProgramRun run(dir.Path(), {"START", "LOG=x.csv", "MQTT=mqtt://ops:hunter2@127.0.0.1/lab/p"},
                   "signal=ramp");
    EXPECT_EQ(run.WaitForExit(Timeout), 2);
    EXPECT_EQ(run.Transcript().find("hunter2"), std::string::npos) << run.Transcript();
    EXPECT_EQ(Count(run, std::regex("Error: MQTT= must not carry a password.*")), 1);
    EXPECT_FALSE(fs::exists(dir.Path() / "x.csv"));
}

// While the broker is away the newest data waits, the oldest is dropped and counted, and what
// waited goes out once the broker is back, with one line for the drops.
TEST(Publisher, dataThatFindsNoRoomIsDroppedOldestFirstAndCounted) {
    SKIP_WITHOUT_BROKER();
    TempDir dir;
    TBroker broker(dir.Path());
    TSubscriber dashboard(broker.Port(), "lab/q/data", "viewer", "viewer-pw", true);
    broker.Stop();
    MqttSettings settings;
    settings.Address =
        *ParseBrokerUrl("mqtt://127.0.0.1:" + std::to_string(broker.Port()) + "/lab/q").Address;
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
    broker.Start();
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
    const std::string port = std::to_string(broker.Port());
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "MQTT: cannot reach 127.0.0.1:" + port + ": Connection refused; trying again.",
                  "MQTT: connected to 127.0.0.1:" + port + ".",
                  "MQTT: 2 data messages found no room while the broker was away: "
                  "dropped, oldest first."}));
}

// Data still queued at the close goes out while the broker is there; while it is away, what
// found no room and what was left unsent are each counted in a line.
TEST(Publisher, dataLeftAtTheCloseGoesOutOrIsCounted) {
    SKIP_WITHOUT_BROKER();
    TempDir dir;
    TBroker broker(dir.Path());
    const std::string port = std::to_string(broker.Port());
    for (const bool away : {false, true}) {
        SCOPED_TRACE(away ? "away" : "there");
        const std::string prefix = away ? "lab/away" : "lab/there";
        TSubscriber dashboard(broker.Port(), prefix + "/#");
        MqttSettings settings;
        settings.Address = *ParseBrokerUrl("mqtt://127.0.0.1:" + port + "/" + prefix).Address;
        if (away)
            broker.Stop();
        TMqttPublisher publisher({settings, std::nullopt, {}, 3});
        if (!away) {
            publisher.OfferStatus("{}");
            ASSERT_TRUE(dashboard.WaitUntil([](auto& m) { return !m.empty(); }, Timeout));
        }
        for (int n = 1; n <= (away ? 5 : 3); ++n)
            publisher.OfferData("interval " + std::to_string(n));
        const std::vector<std::string> lines = publisher.Close();
        if (away) {
            broker.Start();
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
