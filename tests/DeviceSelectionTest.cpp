/*
 * Drives device selection through the main window's Start button on a scripted device library and
 * compares the recorded library calls, turned into text, with an expected list. A form test
 * scripts the fake, presses Start, then checks the calls, the memo's lines, the logging state and
 * the controls. The fake keeps its script and its record of calls until Reset, so looping tests
 * reset it before they script the next case. The last two tests call the configuration functions
 * directly, with no form.
 */
#include "DeviceSelection.h"
#include "FormFixture.h"
#include "LoggingState.h"
#include "Memo.h"
#include "RadioGroup.h"
#include "TempDir.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <optional>

namespace {

using Lines = std::vector<std::string>;
using Texts = std::vector<std::string>;

// Both kinds of failure line end in this text. What comes before it differs in wording and
// punctuation, so the cases spell that out.
const std::string kHotplug = "please hotplug the device and then click Start again.";

// Gives texts such as "ADC_SetConfig(3,1,20)". The frequency and the configuration block are
// separate fields of a call and do not show here, so tests compare Hz and Config on their own.
std::string Describe(const fake_kelvor::Call& call) {
    std::string text = call.Function + "(";
    for (std::size_t i = 0; i < call.Args.size(); ++i)
        text += (i ? "," : "") + std::to_string(call.Args[i]);
    return text + ")";
}

Texts Described() {
    Texts texts;
    for (const auto& call : fake_kelvor::Calls())
        texts.push_back(Describe(call));
    return texts;
}

// GetDevices, the resolve, and the closes of every index but `kept`.
Texts Selection(std::int32_t kept) {
    // No index equals -1, so Selection(-1) lists all 32 closes; Selection(3) leaves one out and
    // has 2 + 31 = 33 entries.
    Texts texts{"GetDevices()", "ResolveDeviceIndex(-2)"};
    for (int i = 0; i <= 31; ++i)
        if (i != kept)
            texts.push_back("KELVOR_CloseDevice(" + std::to_string(i) + ")");
    return texts;
}

// `head` is taken by value, so the caller's list stays as it was.
Texts Then(Texts head, const Texts& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Sixteen equal bytes and four others, twenty in all. Vectors are compared whole, so a block of
// the wrong length fails too.
const std::vector<std::uint8_t> kAdcConfig{3, 3, 3, 3, 3, 3, 3, 3,    3,    3,
                                           3, 3, 3, 3, 3, 3, 0, 0x15, 0xF0, 1};

class DeviceSelectionTest : public FormTest {
protected:
    // Presses Start with inputs that differ from the defaults, so a change shows.
    void PressStart() {
        form->LogFNEdit->setText(QString::fromStdString(logFile));
        form->HzEdit->setText("$64");
        form->BehindMonitorRadios->SetItemIndex(1);
        // Qt ignores a click on a disabled button, so Start has to be enabled here or the press
        // does nothing.
        form->StartButton->click();
    }

    // Holds only after PressStart, whose values it compares with. The empty errorBoxes shows that
    // the outcome was reported in the memo and not in a message box.
    void ExpectIdleWithInputsUntouched() {
        EXPECT_TRUE(form->StartButton->isEnabled());
        EXPECT_FALSE(form->StopButton->isEnabled());
        EXPECT_TRUE(form->LogFNEdit->isEnabled());
        EXPECT_TRUE(form->HzEdit->isEnabled());
        EXPECT_EQ(form->LogFNEdit->text().toStdString(), logFile);
        EXPECT_EQ(form->HzEdit->text(), "$64");
        EXPECT_EQ(form->BehindMonitorRadios->ItemIndex(), 1);
        EXPECT_EQ(form->ScanCtLabel->text(), "");
        EXPECT_TRUE(errorBoxes.empty());
    }

    // A selected device goes on into a run; Stop ends it before the next case.
    void StopIfRunning() {
        if (form->StopButton->isEnabled())
            form->StopButton->click();
    }

    // Declared before logFile, whose initializer uses it. TearDown destroys the form before this
    // member goes, so the directory outlives the window that was given a path in it.
    TempDir dir;
    const std::string logFile = dir.File("run.csv");
};

TEST_F(DeviceSelectionTest, noDeviceClosesAllThirtyTwoIndicesAndQueriesNothing) {
    fake_kelvor::SetResolvedIndex(-1);
    PressStart();
    EXPECT_EQ(Described(), Selection(-1));
    EXPECT_EQ(form->LogMemo->Lines(), Lines{"No device found."});
    EXPECT_EQ(Logging->DeviceIndex, -1);
    // The radio choice reaches the logging state even when no device is found.
    EXPECT_EQ(Logging->BehindMode, 1);
    ExpectIdleWithInputsUntouched();
}

TEST_F(DeviceSelectionTest, anUnusableLibraryIsReportedInOneLineBeforeAnyDeviceCall) {
    const std::string problem = "No device library could be loaded. Tried libkelvor.so (gone).";
    fake_kelvor::SetProblem(problem);
    PressStart();
    // Not even GetDevices is recorded: the library's problem ends the start before selection
    // begins.
    EXPECT_EQ(Described(), Texts{});
    EXPECT_EQ(form->LogMemo->Lines(), Lines{problem});
    EXPECT_EQ(Logging->DeviceIndex, -1);
    ExpectIdleWithInputsUntouched();
}

TEST_F(DeviceSelectionTest, aGoodDeviceIsKeptOpenAndConfiguredAfterTheCounterStops) {
    fake_kelvor::SetResolvedIndex(3);
    PressStart();
    const Texts expected =
        Then(Selection(3), {"QueryDeviceInfo(3,1,0,0,0,0)", "CTR_StartOutputFreq(3,0,1)",
                            "ADC_SetConfig(3,1,20)"});
    const Texts calls = Described();
    // The run adds calls of its own after the configuration, so only the first 33 + 3 = 36 are
    // compared. The size is asserted first because the range below would otherwise reach past the
    // end.
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(Texts(calls.begin(), calls.begin() + expected.size()), expected);
    EXPECT_EQ(fake_kelvor::CallsTo("CTR_StartOutputFreq").at(0).Hz, 0.0);
    EXPECT_EQ(fake_kelvor::CallsTo("ADC_SetConfig").at(0).Config, kAdcConfig);
    EXPECT_EQ(Logging->AdcConfig, kAdcConfig);
    EXPECT_EQ(Logging->DeviceIndex, 3);
    // The run goes on from the configured device.
    EXPECT_TRUE(form->StopButton->isEnabled());
}

// 0x803F and 0x8045 lie just outside the accepted 0x8040 to 0x8044. Bit 0x0100 may be set, as in
// 0x8140, but bit 0x0200 may not, as in 0x8240. 0x18042 passes, so a bit above the low sixteen
// does not by itself reject a device.
TEST_F(DeviceSelectionTest, onlySixteenChannelProductIdsPass) {
    const struct {
        std::uint32_t Id;
        bool Accepted;
    } cases[] = {{0x8040, true},  {0x8044, true},  {0x8140, true},     {0x8144, true},
                 {0x18042, true}, {0x803F, false}, {0x8045, false},    {0x8240, false},
                 {0x8340, false}, {0, false},      {0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsSixteenChannelProductId(c.Id), c.Accepted) << std::hex << c.Id;
        // The form is kept from case to case because its memo is not compared here; the calls are
        // counted, so the fake starts anew.
        fake_kelvor::Reset();
        fake_kelvor::SetProductId(c.Id);
        PressStart();
        EXPECT_EQ(fake_kelvor::CallsTo("ADC_SetConfig").size(), c.Accepted ? 1u : 0u)
            << std::hex << c.Id;
        // No resolved index is scripted in this test, so an accepted device is at the fake's
        // default, index 0.
        EXPECT_EQ(Logging->DeviceIndex, c.Accepted ? 0 : -1) << std::hex << c.Id;
        StopIfRunning();
    }
}

// The id is shown in upper-case hex, padded to four digits but never cut to them: 0x12 gives
// "0012" and 0x12345 gives "12345". A query that yields no id shows "0000".
TEST_F(DeviceSelectionTest, aRejectedDeviceIsNamedByItsWholeProductIdAndClosed) {
    const struct {
        std::optional<std::uint32_t> Id;
        const char* Shown;
    } cases[] = {{0x1234, "1234"}, {0x12, "0012"},         {0x12345, "12345"},
                 {0xABCD, "ABCD"}, {std::nullopt, "0000"}, {0xFFFFFFFF, "FFFFFFFF"}};
    for (const auto& c : cases) {
        // The old form goes before the fake is reset, so calls made while it closes cannot enter
        // the new record. The new form starts with an empty memo, which the one-line comparison
        // needs.
        form.reset();
        fake_kelvor::Reset();
        form = std::make_unique<TMainForm>();
        fake_kelvor::SetResolvedIndex(5);
        fake_kelvor::SetProductId(c.Id);
        PressStart();
        EXPECT_EQ(form->LogMemo->Lines(), Lines{"A device was found(PID " + std::string(c.Shown) +
                                                "), but it was not a 16-channel TEVRAN* device."});
        // Selection(5) leaves index 5 open for the query; the rejection then closes it, so by the
        // end all 32 have been closed.
        EXPECT_EQ(Described(),
                  Then(Selection(5), {"QueryDeviceInfo(5,1,0,0,0,0)", "KELVOR_CloseDevice(5)"}));
        EXPECT_EQ(Logging->DeviceIndex, -1);
        ExpectIdleWithInputsUntouched();
    }
}

// Code is unsigned because the line must show it so: 0xFFFFFFFF reads 4294967295, not -1. Tail
// holds the calls that follow the selection.
struct FailureCase {
    const char* Function;
    std::uint32_t Code;
    std::string Line;
    Texts Tail;
};

TEST_F(DeviceSelectionTest, libraryFailuresWriteOneLineWithTheUnsignedCodeAndCloseTheDevice) {
    // A failed query is followed directly by the close, with no counter or configuration call. A
    // failed configuration comes after both, so its tail is longer.
    const FailureCase cases[] = {
        {"QueryDeviceInfo",
         7,
         "Error 7querying device. " + kHotplug,
         {"QueryDeviceInfo(2,1,0,0,0,0)", "KELVOR_CloseDevice(2)"}},
        {"QueryDeviceInfo",
         0xFFFFFFFF,
         "Error 4294967295querying device. " + kHotplug,
         {"QueryDeviceInfo(2,1,0,0,0,0)", "KELVOR_CloseDevice(2)"}},
        {"ADC_SetConfig",
         7,
         "Error 7 configuring device; " + kHotplug,
         {"QueryDeviceInfo(2,1,0,0,0,0)", "CTR_StartOutputFreq(2,0,1)", "ADC_SetConfig(2,1,20)",
          "KELVOR_CloseDevice(2)"}},
        {"ADC_SetConfig",
         0xFFFFFFFF,
         "Error 4294967295 configuring device; " + kHotplug,
         {"QueryDeviceInfo(2,1,0,0,0,0)", "CTR_StartOutputFreq(2,0,1)", "ADC_SetConfig(2,1,20)",
          "KELVOR_CloseDevice(2)"}},
    };
    for (const auto& c : cases) {
        form.reset();
        fake_kelvor::Reset();
        form = std::make_unique<TMainForm>();
        fake_kelvor::SetResolvedIndex(2);
        fake_kelvor::ScriptResults(c.Function, {c.Code});
        // Results the system never tests, failing all the same.
        fake_kelvor::ScriptResults("GetDevices", {9});
        fake_kelvor::ScriptResults("CTR_StartOutputFreq", {9});
        PressStart();
        EXPECT_EQ(form->LogMemo->Lines(), Lines{c.Line});
        EXPECT_EQ(Described(), Then(Selection(2), c.Tail)) << c.Line;
        EXPECT_EQ(Logging->DeviceIndex, -1);
        ExpectIdleWithInputsUntouched();
    }
}

TEST_F(DeviceSelectionTest, everyStartSelectsAfresh) {
    fake_kelvor::SetResolvedIndex(-1);
    PressStart();
    fake_kelvor::Reset();
    fake_kelvor::SetResolvedIndex(4);
    PressStart();
    EXPECT_EQ(Logging->DeviceIndex, 4);
    // The record was reset between the presses, so this GetDevices belongs to the second one.
    EXPECT_EQ(fake_kelvor::CallNames().front(), "GetDevices");
    // The memo still begins with the first press's line: a new start adds to the log and does not
    // clear it.
    EXPECT_EQ(form->LogMemo->Lines().front(), "No device found.");
}

TEST(BuildAdcConfig, makesTheTwentyByteBlockWhateverItHeldBefore) {
    // Longer than the result and filled with another value, so the test shows both that the block
    // is cut from 33 bytes to 20 and that old bytes are overwritten.
    std::vector<std::uint8_t> block(33, 0xAA);
    BuildAdcConfig(block);
    EXPECT_EQ(block, kAdcConfig);
}

TEST(ConfigureDevice, leavesAConfiguredIndexAndTheKeptBlockAlone) {
    // No fixture resets the fake for this test, so calls left by earlier tests must be dropped
    // here.
    fake_kelvor::Reset();
    std::int32_t index = 9;
    std::vector<std::string> lines;
    ConfigureDevice(index, kAdcConfig, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(index, 9);
    EXPECT_TRUE(lines.empty());
    // The exact list shows that configuring does not query the device again and, on success, does
    // not close it.
    EXPECT_EQ(fake_kelvor::CallNames(), (Texts{"CTR_StartOutputFreq", "ADC_SetConfig"}));
}

} // namespace
