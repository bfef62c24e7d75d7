#include "FormFixture.h"
#include "LoggingState.h"
#include "Memo.h"
#include "RadioGroup.h"

#include <QLineEdit>
#include <QPushButton>

#include <optional>

namespace {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

std::string HzError(const std::string& value) {
    return "Error: Invalid speed HZ=" + value + " on the command line.";
}

std::string BError(const std::string& value) {
    return "Error: Invalid rebuffer mode B=" + value + " on the command line.";
}

struct OptionCase {
    Args Parameters;
    std::string Hz;
    int Item;
    std::optional<std::string> LogFile; // nullopt: the proposed default name stays
    Lines Status;
    bool StartArmed;
};

// Arguments arrive as the shell split them: "hz = 100" is three of them.
const OptionCase kOptionCases[] = {
    {{}, "200", 0, std::nullopt, {}, false},
    {{"HZ"}, "200", 0, std::nullopt, {HzError("")}, false},
    {{"HZ="}, "200", 0, std::nullopt, {HzError("")}, false},
    {{"B"}, "200", 0, std::nullopt, {BError("")}, false},
    {{"LOG"}, "200", 0, "", {}, false},
    {{"LOG="}, "200", 0, "", {}, false},
    {{"START"}, "200", 0, std::nullopt, {}, true},
    {{"START=no"}, "200", 0, std::nullopt, {}, true},
    {{"/"}, "200", 0, std::nullopt, {}, false},
    {{"//HZ=5"}, "200", 0, std::nullopt, {}, false},
    {{"-HZ=5"}, "200", 0, std::nullopt, {}, false},
    {{"/hz=100"}, "100", 0, std::nullopt, {}, false},
    {{"Hz=100"}, "100", 0, std::nullopt, {}, false},
    {{"hz", "=", "100"}, "200", 0, std::nullopt, {HzError("")}, false},
    {{"HZ=0x64"}, "100", 0, std::nullopt, {}, false},
    {{"HZ=$C8"}, "200", 0, std::nullopt, {}, false},
    {{"HZ=+050"}, "50", 0, std::nullopt, {}, false},
    {{"HZ=0"}, "0", 0, std::nullopt, {}, false},
    {{"HZ=-5"}, "-5", 0, std::nullopt, {}, false},
    {{"HZ=12.5"}, "200", 0, std::nullopt, {HzError("12.5")}, false},
    {{"HZ=fast"}, "200", 0, std::nullopt, {HzError("fast")}, false},
    {{"HZ=-$10"}, "200", 0, std::nullopt, {HzError("-$10")}, false},
    {{"HZ=2147483648"}, "200", 0, std::nullopt, {HzError("2147483648")}, false},
    {{"HZ=-2147483648"}, "-2147483648", 0, std::nullopt, {}, false},
    {{"HZ= 50 "}, "50", 0, std::nullopt, {}, false},
    {{"HZ=\t50\r\n"}, "50", 0, std::nullopt, {}, false},
    {{"HZ= 5a"}, "200", 0, std::nullopt, {HzError(" 5a")}, false},
    {{"B=1"}, "200", 1, std::nullopt, {}, false},
    {{"B=2"}, "200", 2, std::nullopt, {}, false},
    {{"B=5"}, "200", 2, std::nullopt, {}, false},
    {{"B=-3"}, "200", -1, std::nullopt, {}, false},
    {{"B=-1"}, "200", -1, std::nullopt, {}, false},
    {{"B=x"}, "200", 0, std::nullopt, {BError("x")}, false},
    {{"B=2", "B=x"}, "200", 0, std::nullopt, {BError("x")}, false},
    {{"LOG=a=b.csv"}, "200", 0, "a=b.csv", {}, false},
    {{"LOG=/My Logs/run.csv"}, "200", 0, "/My Logs/run.csv", {}, false},
    {{"LOG= /data/x.csv "}, "200", 0, "/data/x.csv", {}, false},
    {{"HZ=500", "HZ=abc"}, "200", 0, std::nullopt, {HzError("abc")}, false},
    {{"HZ=abc", "HZ=500"}, "500", 0, std::nullopt, {HzError("abc")}, false},
    {{"START", "START"}, "200", 0, std::nullopt, {}, true},
    {{"START", "HZ=1000"}, "1000", 0, std::nullopt, {}, true},
    {{"HZ=abc", "START"}, "200", 0, std::nullopt, {HzError("abc")}, true},
    {{"HZ=x", "B=y", "HZ=z"},
     "200",
     0,
     std::nullopt,
     {HzError("x"), BError("y"), HzError("z")},
     false},
    {{"FOO=1"}, "200", 0, std::nullopt, {}, false},
};

class CommandLineTest : public testing::Test {
protected:
    void TearDown() override { TApplication::Instance()->SetParameters({}); }
};

TEST_F(CommandLineTest, optionsPresetTheWindowAndReportBadValues) {
    TApplication& app = *TApplication::Instance();
    for (const OptionCase& c : kOptionCases) {
        std::string row;
        for (const auto& p : c.Parameters)
            row += "[" + p + "]";
        app.SetParameters(c.Parameters);
        SetPixelsPerInchSource([] { return 96; });
        TMainForm form;
        const std::string logFile = form.LogFNEdit->text().toStdString();
        EXPECT_EQ(form.HzEdit->text().toStdString(), c.Hz) << row;
        EXPECT_EQ(form.BehindMonitorRadios->ItemIndex(), c.Item) << row;
        if (c.LogFile)
            EXPECT_EQ(logFile, *c.LogFile) << row;
        else
            EXPECT_NE(logFile.find("/VESK "), std::string::npos) << row;
        EXPECT_EQ(form.LogMemo->Lines(), c.Status) << row;
        EXPECT_EQ(app.CurrentIdleHook() == &Logging->AutoStartHook, c.StartArmed) << row;
        app.ClearIdleHook();
        SetPixelsPerInchSource(nullptr);
    }
}

// The automatic Start runs once, after every option, when the loop first goes idle.
TEST_F(CommandLineTest, armedStartPressesStartOnceWithEveryOptionApplied) {
    TApplication& app = *TApplication::Instance();
    fake_kelvor::Reset();
    fake_kelvor::SetResolvedIndex(-1);
    app.SetParameters({"START", "HZ=abc", "START"});
    TMainForm form;
    ASSERT_EQ(app.CurrentIdleHook(), &Logging->AutoStartHook);
    form.AutoStartIdle();
    EXPECT_EQ(app.CurrentIdleHook(), nullptr);
    EXPECT_EQ(form.LogMemo->Lines(), (Lines{HzError("abc"), "No device found."}));
    EXPECT_EQ(fake_kelvor::CallsTo("GetDevices").size(), 1u);
    EXPECT_TRUE(form.StartButton->isEnabled());
}

} // namespace
