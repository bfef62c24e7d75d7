// The dashboard's road end to end: the program publishes to a real broker, a bridge of the
// test's own (an MQTT subscriber that posts each data message to InfluxDB's /write, as Telegraf
// would) stores it in a real InfluxDB, and the points queried back are the recording's.
#include "Broker.h"
#include "Influx.h"
#include "ProgramRun.h"
#include "RecordingReader.h"
#include "TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto Timeout = 30s;

struct Described {
    int Channel;
    const char* Name;
    const char* Unit;
    double Gain;
    double Offset;
};

// Names and a logger that line protocol must escape, one of them (the logger's trailing
// backslash) with no spelling there at all.
constexpr Described Channels[] = {
    {0, "Inlet pressure, left", "bar", 2.5, 1.0},
    {5, "flow a=b", "l/min", -3.0, 0.5},
    {7, "T out", "°C", 10.0, 20.0},
};
constexpr const char* Prefix = "lab/rig 1,a=b°\\";
constexpr const char* LoggerTag = "lab/rig 1,a=b°\xEF\xBC\xBC";

struct Point {
    std::int64_t TimeNs = 0;
    double Min = 0, Mean = 0, Max = 0;
    std::int64_t Scans = 0;
};

// channel tag → its points in time order, from the JSON of one SELECT grouped by channel.
std::map<std::string, std::vector<Point>>
PointsByChannel(const std::string& json, std::map<std::string, std::string>& units) {
    std::map<std::string, std::vector<Point>> points;
    const QJsonObject result =
        QJsonDocument::fromJson(QByteArray::fromStdString(json))["results"][0].toObject();
    for (const QJsonValue& series : result["series"].toArray()) {
        const std::string channel = series["tags"]["channel"].toString().toStdString();
        units[channel] = series["tags"]["unit"].toString().toStdString();
        for (const QJsonValue& row : series["values"].toArray()) {
            const QJsonArray v = row.toArray();
            points[channel].push_back({v[0].toInteger(), v[1].toDouble(), v[2].toDouble(),
                                       v[3].toDouble(), v[4].toInteger()});
        }
    }
    return points;
}

TEST(Dashboard, pointsStoredInInfluxDbAreTheRecordingsIntervalsOnItsScanGrid) {
    if (const std::string missing = TBroker::Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    if (const std::string missing = TInflux::Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    TempDir dir;
    fs::create_directories(dir.Path() / "broker");
    fs::create_directories(dir.Path() / "influx");
    TBroker broker(dir.Path() / "broker");
    TInflux influx(dir.Path() / "influx", "lab");
    {
        std::ofstream setup(dir.Path() / "setup.toml");
        for (const Described& c : Channels)
            setup << "[channel." << c.Channel << "]\nname = \"" << c.Name << "\"\nunit = \""
                  << c.Unit << "\"\ngain = " << c.Gain << "\noffset = " << c.Offset << "\n";
    }
    const std::string topic = std::string(Prefix) + "/data";
    TSubscriber bridge(broker.Port(), std::string(Prefix) + "/#");
    ProgramRun run(dir.Path(),
                   {"START", "HZ=1000", "SCANS=1200", "LOG=run.h5", "SETUP=setup.toml",
                    "MQTT=mqtt://127.0.0.1:" + std::to_string(broker.Port()) + "/" + Prefix,
                    "PUBLISH=0.5"},
                   "signal=ramp");
    ASSERT_EQ(run.WaitForExit(Timeout), 0) << run.Transcript();
    // The logger's goodbye comes after its last data.
    ASSERT_TRUE(bridge.WaitUntil(
        [](const std::vector<ReceivedMessage>& messages) {
            return std::any_of(messages.begin(), messages.end(),
                               [](auto& m) { return m.Payload == R"({"state":"offline"})"; });
        },
        Timeout))
        << run.Transcript();
    const std::vector<std::string> data = bridge.On(topic);
    // Two intervals of 500 scans, then the last 200.
    ASSERT_EQ(data.size(), 3u) << run.Transcript();
    for (const std::string& message : data) {
        const HttpReply written = influx.Write(message);
        ASSERT_EQ(written.Status, 204) << written.Body << "\n" << message;
    }

    const HttpReply reply = influx.Query(
        "SELECT \"min\", \"mean\", \"max\", \"scans\" FROM \"vesk\" WHERE \"logger\" = '" +
        std::string(LoggerTag) + "' GROUP BY \"channel\", \"unit\"");
    ASSERT_EQ(reply.Status, 200) << reply.Body;
    std::map<std::string, std::string> units;
    const auto points = PointsByChannel(reply.Body, units);
    ASSERT_EQ(points.size(), 16u) << reply.Body;

    TRecordingReader reader((dir.Path() / "run.h5").string(), "run.h5");
    ASSERT_EQ(reader.Runs().size(), 1u);
    const TRunInfo& info = reader.Runs()[0];
    ASSERT_EQ(info.Scans, 1200u);
    ASSERT_EQ(info.ChannelNumbers.size(), 16u);
    std::vector<std::uint16_t> codes(1200 * 16);
    reader.ReadCodes(0, 0, codes);
    for (int n = 0; n < 16; ++n) {
        const auto described = std::find_if(std::begin(Channels), std::end(Channels),
                                            [&](const Described& c) { return c.Channel == n; });
        const bool named = described != std::end(Channels);
        const std::string name = named ? described->Name : "V" + std::to_string(n);
        SCOPED_TRACE(name);
        const double gain = named ? described->Gain : 1.0;
        const double offset = named ? described->Offset : 0.0;
        EXPECT_EQ(units[name], named ? described->Unit : "V");
        const auto found = points.find(name);
        ASSERT_NE(found, points.end()) << reply.Body;
        const std::vector<Point>& series = found->second;
        ASSERT_EQ(series.size(), 3u);
        for (std::size_t i = 0; i < series.size(); ++i) {
            const std::size_t first = i * 500;
            const std::size_t count = std::min<std::size_t>(500, 1200 - first);
            // Volts are 10 V over 65,536 codes from -5 V; the quantity is volts × gain + offset.
            std::vector<double> values;
            for (std::size_t s = first; s < first + count; ++s)
                values.push_back(
                    (codes[s * 16 + static_cast<std::size_t>(n)] * (10.0 / 65536) - 5.0) * gain +
                    offset);
            double sum = 0;
            for (const double v : values)
                sum += v;
            const Point& p = series[i];
            EXPECT_NEAR(p.Min, *std::min_element(values.begin(), values.end()), 1e-9);
            EXPECT_NEAR(p.Max, *std::max_element(values.begin(), values.end()), 1e-9);
            EXPECT_NEAR(p.Mean, sum / static_cast<double>(count), 1e-9);
            EXPECT_EQ(p.Scans, static_cast<std::int64_t>(count));
            // On the scan grid: the nominal time of the interval's last scan, 1 ms a scan.
            EXPECT_EQ(p.TimeNs, info.StartTimeUnixNs +
                                    static_cast<std::int64_t>(first + count - 1) * 1'000'000);
        }
    }
}

} // namespace
