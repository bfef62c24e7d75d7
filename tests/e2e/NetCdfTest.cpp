// Recordings as netCDF tools see them: runs the program wrote (one run, a run appended, a split
// run, a converted CSV log) opened by `ncdump -h` and by xarray with both of its netCDF engines,
// and a run opened again and again while it is written.
#include "DeviceRuns.h"
#include "ProgramRun.h"
#include "RecordingWriter.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto Timeout = 60s;
// The check's exit code when Python lacks a module it needs.
constexpr int MissingModule = 77;

// Runs `program` with `arguments` to its end; its exit code, and what it printed in `transcript`.
int RunTool(const fs::path& directory, const fs::path& program,
            const std::vector<std::string>& arguments, std::string* transcript = nullptr,
            std::string* output = nullptr) {
    ProgramRun run(directory, arguments, "signal=ramp", {.Program = program});
    const auto code = run.WaitForExit(Timeout);
    if (transcript)
        *transcript = run.Transcript();
    if (output)
        *output = run.StdoutText();
    return code.value_or(-1);
}

class NetCdfTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(VESK_PYTHON3))
            GTEST_SKIP() << "no Python 3 at " VESK_PYTHON3;
        if (!fs::exists(VESK_NCDUMP))
            GTEST_SKIP() << "no ncdump (Debian's netcdf-bin)";
    }

    // The check script's verdict; a missing module skips the test, visibly.
    void Check(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{VESK_NETCDF_CHECK};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::string transcript;
        const int code = RunTool(dir_.Path(), VESK_PYTHON3, all, &transcript);
        if (code == MissingModule)
            GTEST_SKIP() << transcript;
        EXPECT_EQ(code, 0) << transcript;
    }

    // The README's Octave lines, with Debian's octave and its netcdf package: the run's start,
    // the codes' units and the channels' names. Skips, visibly, without them.
    void ExpectOctaveReads(const std::string& file) {
        const auto octave = fs::path("/usr/bin/octave");
        if (!fs::exists(octave)) {
            std::cout << "[  SKIPPED ] Octave: no " << octave << " (Debian's octave-netcdf)\n";
            return;
        }
        const std::string script =
            "pkg load netcdf; f = '" + file +
            "'; printf('%s\\n', ncreadatt(f, '/run_0001', 'start_time')([5 8 11])); "
            "printf('%s\\n', ncreadatt(f, '/run_0001/codes', 'units')); "
            "names = ncread(f, '/run_0001/channel')'; names(names == 0) = ' '; "
            "names = cellstr(names); printf('%s|%s\\n', names{1}, names{3}); "
            "printf('%d\\n', size(ncread(f, '/run_0001/codes'), 2));";
        std::string transcript, output;
        ASSERT_EQ(RunTool(dir_.Path(), octave,
                          {"--no-gui", "--no-window-system", "-q", "--eval", script}, &transcript,
                          &output),
                  0)
            << transcript;
        EXPECT_EQ(output, "--T\nV\nV0|Inlet pressure\n300\n") << transcript;
    }

    TempDir dir_;
};

TEST_F(NetCdfTest, runsSplitRunsAppendedRunsAndConvertedLogsOpenLabelled) {
    // Side by side, each into files of its own.
    const auto together = [&](const std::vector<std::vector<std::string>>& runs) {
        std::vector<std::unique_ptr<ProgramRun>> started;
        for (const auto& arguments : runs)
            started.push_back(std::make_unique<ProgramRun>(dir_.Path(), arguments, "signal=ramp"));
        for (const auto& run : started)
            ASSERT_EQ(run->WaitForExit(Timeout), 0) << run->Transcript();
    };
    std::ofstream(dir_.Path() / "setup.toml") << "[channel.2]\nname = \"Inlet pressure\"\n"
                                                 "unit = \"bar\"\npoints = [[1, 0], [5, 10]]\n";
    together({{"START", "HZ=1000", "SCANS=600", "LOG=runs.h5"},
              {"START", "SETUP=setup.toml", "HZ=500", "SCANS=300", "LOG=setup.h5"},
              {"START", "HZ=1000", "SCANS=700", "SPLIT=0.3", "LOG=day.h5"},
              {"START", "HZ=200", "SCANS=300", "LOG=log.csv"}});
    ASSERT_FALSE(HasFatalFailure());
    std::string transcript;
    ASSERT_EQ(RunTool(dir_.Path(), VESK_CONVERT_PATH, {"log.csv", "log.h5"}, &transcript), 0)
        << transcript;
    together({{"START", "HZ=200", "SCANS=100", "LOG=runs.h5"}});
    ASSERT_FALSE(HasFatalFailure());

    std::string header;
    ASSERT_EQ(RunTool(dir_.Path(), VESK_NCDUMP, {"-h", "runs.h5"}, &transcript, &header), 0)
        << transcript;
    for (const char* line :
         {":Conventions = \"CF-1.8\" ;", "group: run_0001 {", "group: run_0002 {",
          "time = UNLIMITED ; // (600 currently)", "time = UNLIMITED ; // (100 currently)",
          "channel = 16 ;", "ushort codes(time, channel) ;", "int64 time(time) ;",
          "char channel(channel, channel_bytes) ;", "time:scale_factor = 0.005 ;", "group: aux {",
          "char event_text(event, event_text_bytes) ;",
          "ushort summary_256(block_256, extreme, channel) ;", "\t\t:start_time = \"",
          "codes:units = \"V\" ;", ":format = \"VESK recording\" ;"})
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
    // A single text is netCDF's text, which every netCDF reader takes, not a string.
    for (const char* text : {"string :start_time", "string codes:units", "string :format"})
        EXPECT_EQ(header.find(text), std::string::npos) << text << "\n" << header;

    Check({"runs", "runs.h5:run_0001", "runs.h5:run_0002", "day.h5:run_0001",
           "day_0002.h5:run_0001", "day_0003.h5:run_0001", "log.h5:run_0001", "setup.h5:run_0001"});
    Check({"split", "day.h5", "day_0002.h5", "day_0003.h5"});
    ExpectOctaveReads("setup.h5");
}

// Calculated channels written beside the codes: a variable of the run along time for both
// engines, and the run as any other.
TEST_F(NetCdfTest, calculatedChannelsAreAVariableOfTheRunAlongTime) {
    const std::string path = (dir_.Path() / "calc.h5").string();
    {
        TRecordingWriter writer(path, "calc.h5");
        TRunDescription run;
        run.StartTimeUnixNs = 1714550103020001000;
        run.ScanRateHz = 1000;
        run.Calculated = {{"power", "W", "V0 * V1", 2}, {"never", "", "log(V2 - V2)", 3}};
        writer.BeginRun(run);
        std::vector<std::uint16_t> codes;
        std::vector<double> values;
        for (std::uint32_t scan = 0; scan < 20000; ++scan) {
            for (std::uint32_t channel = 0; channel < 16; ++channel)
                codes.push_back(static_cast<std::uint16_t>(scan * 7 + channel * 4099));
            const auto volts = [&](std::size_t channel) {
                return codes[scan * 16 + channel] * RecordingLayout::Conversion +
                       RecordingLayout::Offset;
            };
            values.insert(values.end(), {volts(0) * volts(1), -INFINITY});
        }
        writer.AppendCodes(std::span(codes).first(9000 * 16));
        writer.AppendCalculated(std::span(values).first(9000 * 2));
        writer.Flush();
        writer.AppendCodes(std::span(codes).subspan(9000 * 16));
        writer.AppendCalculated(std::span(values).subspan(9000 * 2));
        writer.Close();
    }
    Check({"calculated", "calc.h5"});
    Check({"runs", "calc.h5:run_0001"});
}

// Calculated channels as the program works them out on the simulator's ramp, from a setup's
// table and the command line (V0 is -5 V at scan 0, so lg has no value there): numpy finds each
// stored value from the stored codes, and VERIFY
// finds them all again, then names the scan of one value altered afterwards.
TEST_F(NetCdfTest, calculatedValuesAreTheFormulasOfTheCodesAndVerifyFindsAnAlteredOne) {
    std::ofstream(dir_.Path() / "calc.toml")
        << "[channel.1]\nname = \"I\"\nunit = \"A\"\ngain = 0.5\noffset = 2.087\n"
           "[calc.power]\nexpr = \"V0 * I\"\nunit = \"W\"\n";
    std::string transcript;
    ASSERT_EQ(RunTool(dir_.Path(), fs::path{},
                      {"START", "SETUP=calc.toml", "HZ=10000", "SCANS=12000", "LOG=calc.h5",
                       "CALC=ratio=(V2 - V3) / V4", "CALC=vrms[V]=rms(V0, 0.1)",
                       "CALC=imean[A]=mean(I, 1)", "CALC=lg=log(V0 + 5)"},
                      &transcript),
              0)
        << transcript;
    Check({"reference", "calc.h5"});
    // The recording's table has the calculated columns a CSV log of the same run has.
    ASSERT_EQ(RunTool(dir_.Path(), fs::path{},
                      {"START", "SETUP=calc.toml", "HZ=10000", "SCANS=12000", "LOG=calc.csv",
                       "CALC=ratio=(V2 - V3) / V4", "CALC=vrms[V]=rms(V0, 0.1)",
                       "CALC=imean[A]=mean(I, 1)", "CALC=lg=log(V0 + 5)"},
                      &transcript),
              0)
        << transcript;
    ASSERT_EQ(RunTool(dir_.Path(), VESK_CONVERT_PATH, {"calc.h5", "table.csv"}, &transcript), 0)
        << transcript;
    const auto calculatedColumns = [&](const char* name) {
        std::ifstream file(dir_.Path() / name);
        std::vector<std::string> tails;
        for (std::string line; std::getline(file, line);) {
            std::size_t at = line.size();
            for (int commas = 0; commas < 5 && at != std::string::npos; ++commas)
                at = line.rfind(',', at - 1);
            tails.push_back(at == std::string::npos ? line : line.substr(at + 1));
        }
        return tails;
    };
    std::vector<std::string> logged = calculatedColumns("calc.csv");
    std::vector<std::string> table = calculatedColumns("table.csv");
    ASSERT_EQ(logged.size(), 12001u);
    ASSERT_EQ(table.size(), logged.size());
    // A table's header is unquoted, a log's quoted; the values are the same bytes.
    EXPECT_EQ(table.front(), "power [W],ratio,vrms [V],imean [A],lg\r");
    logged.erase(logged.begin());
    table.erase(table.begin());
    EXPECT_EQ(table, logged);
    std::string output;
    ASSERT_EQ(RunTool(dir_.Path(), VESK_CONVERT_PATH, {"VERIFY", "calc.h5"}, &transcript, &output),
              0)
        << transcript;
    for (const char* name : {"power", "ratio", "vrms", "imean", "lg"})
        EXPECT_NE(output.find("Run 1, calculated channel \"" + std::string(name) +
                              "\": agrees at all 12000 scans.\n"),
                  std::string::npos)
            << output;
    Check({"alter", "calc.h5", "7001", "3"});
    EXPECT_EQ(RunTool(dir_.Path(), VESK_CONVERT_PATH, {"VERIFY", "RUN=1", "calc.h5"}, &transcript,
                      &output),
              1)
        << transcript;
    EXPECT_NE(output.find("Run 1, calculated channel \"imean\": differs first at scan 7001: "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("(by -1"), std::string::npos) << output;
    EXPECT_NE(output.find("\"vrms\": agrees at all 12000 scans."), std::string::npos) << output;
}

// Every look at a run while it grows finds as many times as scans: the time scale grows with
// codes in the same flush.
TEST_F(NetCdfTest, aReaderWhileTheRunIsWrittenSeesAsManyTimesAsScans) {
    ProgramRun writer(dir_.Path(), {"START", "HZ=2000", "SYNC=0.2", "LOG=live.h5"}, "signal=ramp");
    ASSERT_TRUE(writer.WaitForLine(std::regex("Started at .*"), Timeout)) << writer.Transcript();
    Check({"live", (dir_.Path() / "live.h5").string()});
    writer.Signal(SIGINT);
    EXPECT_EQ(writer.WaitForExit(Timeout), 0) << writer.Transcript();
}

// Two devices' groups of one run, opened alone and lined up by an analyst: their times are the
// run's common time, so that the pulse all four devices saw lands on one instant.
TEST_F(NetCdfTest, theDevicesOfARunLineUpOnTheirCommonTime) {
    const std::string path = (dir_.Path() / "four.h5").string();
    {
        TDeviceRuns runs({{2, -80, 0}, {0, 0, 0.007}, {5, 50, 0.020}, {7, 100, 0.013}}, 1000);
        ASSERT_TRUE(runs.Open(path));
        runs.RunUntil(60, {50}, 10, 100);
        ASSERT_TRUE(runs.Close());
    }
    Check({"devices", path, "run_0001/device_2", "run_0001/device_7"});
    Check({"devices", path, "run_0001/device_2", "run_0001/device_0", "run_0001/device_5",
           "run_0001/device_7"});
}

} // namespace
