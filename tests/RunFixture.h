// A main window on the scripted device library with a log file in a temporary directory:
// starts runs, makes buffers whose scans name themselves, reads the rows back, counts beeps.
#pragma once

#include "Beep.h"
#include "FormFixture.h"
#include "LoggingState.h"
#include "Memo.h"
#include "RadioGroup.h"
#include "TempDir.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

inline const std::string kEllipsis = "\xE2\x80\xA6";
inline const std::string kHeader =
    "\"Time\",\"V0\",\"V1\",\"V2\",\"V3\",\"V4\",\"V5\",\"V6\",\"V7\","
    "\"V8\",\"V9\",\"V10\",\"V11\",\"V12\",\"V13\",\"V14\",\"V15\"";

// Samples 8 counts apart differ by more than one thousandth of a volt, so their texts differ.
constexpr int kCodeStep = 8;
constexpr int kCodesPerChannel = 8192;

// `count` scans numbered from `first`: channel 0 carries the number modulo 8192, channel 1 the
// rest; the unused samples and the other channels hold 0x8000.
inline Bytes Scans(int first, int count) {
    Bytes bytes;
    for (int scan = first; scan < first + count; ++scan) {
        for (int word = 0; word < 32; ++word) {
            std::uint16_t w = 0x8000;
            if (word == 1)
                w = static_cast<std::uint16_t>((scan % kCodesPerChannel) * kCodeStep);
            else if (word == 3)
                w = static_cast<std::uint16_t>((scan / kCodesPerChannel) * kCodeStep);
            bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(w >> 8));
        }
    }
    return bytes;
}

inline std::vector<std::string> Fields(const std::string& row) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma; (comma = row.find(',', start)) != std::string::npos; start = comma + 1)
        fields.push_back(row.substr(start, comma - start));
    fields.push_back(row.substr(start));
    return fields;
}

// The number a row of Scans() carries, or -1 when the row is not one of them.
inline int ScanNumberOf(const std::string& row) {
    const std::vector<std::string> fields = Fields(row);
    if (fields.size() != 17)
        return -1;
    const auto code = [](const std::string& text) {
        double volts = 0;
        std::from_chars(text.data(), text.data() + text.size(), volts);
        return std::lround((volts + 5.0) * 6553.6 / kCodeStep);
    };
    return static_cast<int>(code(fields[1]) + code(fields[2]) * kCodesPerChannel);
}

// The lines of a file, each of which must end in CR LF.
inline Texts FileLines(const std::string& path) {
    const std::string text = FileContents(path);
    Texts lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start != text.size())
        lines.push_back("unterminated: " + text.substr(start));
    return lines;
}

// A time of day as the status lines and the first row show it, replaced by "T".
inline std::string WithoutTimes(const std::string& line) {
    static const std::regex time(R"(\b\d{1,2}:\d\d:\d\d\.\d{3}\b)");
    return std::regex_replace(line, time, "T");
}

inline std::string Describe(const fake_kelvor::Call& call) {
    std::string text = call.Function + "(";
    for (std::size_t i = 0; i < call.Args.size(); ++i)
        text += (i ? "," : "") + std::to_string(call.Args[i]);
    return text + ")";
}

inline Texts Described() {
    Texts texts;
    for (const auto& call : fake_kelvor::Calls())
        texts.push_back(Describe(call));
    return texts;
}

// The calls after the device was configured.
inline Texts CallsAfterConfig() {
    Texts calls = Described();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind("ADC_SetConfig", 0) == 0)
            return Texts(calls.begin() + static_cast<std::ptrdiff_t>(i) + 1, calls.end());
    return calls;
}

// Runs the message loop, so the idle hook fires whenever the queue runs empty, until `done`
// holds; a short timer wakes the sleeping loop to look again. False when `done` never came
// within many wake-ups, so a hook that never fires fails the test instead of hanging it.
inline bool RunLoopUntil(const std::function<bool()>& done) {
    constexpr int kMaxWakeUps = 100000;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    int wakeUps = 0;
    bool reached = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        reached = done();
        if (reached || ++wakeUps == kMaxWakeUps)
            loop.quit();
    });
    poll.start();
    loop.exec();
    return reached;
}

class RunTest : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        UseDotSeparator();
        NoteRunsEnded();
        SetBeepSink([this] {
            const Texts lines = form->LogMemo->Lines();
            beeps.push_back(lines.empty() ? "" : WithoutTimes(lines.back()));
        });
    }

    void TearDown() override {
        FormTest::TearDown();
        SetBeepSink(nullptr);
    }

    // Rows decode the same whatever the regional separator of the machine.
    void UseDotSeparator() { Logging->Volts = VoltsText("."); }

    void NoteRunsEnded() {
        runsEnded.clear();
        form->SetRunEndedHandler([this](bool complete) { runsEnded.push_back(complete); });
    }

    void NewForm() {
        form.reset();
        fake_kelvor::Reset();
        form = std::make_unique<TMainForm>();
        UseDotSeparator();
        NoteRunsEnded();
    }

    void StartRun(const std::string& hz = "200", int behindMode = 0, const std::string& file = "") {
        form->LogFNEdit->setText(QString::fromStdString(file.empty() ? logFile : file));
        form->HzEdit->setText(QString::fromStdString(hz));
        form->BehindMonitorRadios->SetItemIndex(behindMode);
        form->StartButton->click();
    }

    void Stop() { form->StopButton->click(); }

    Texts Lines() const {
        Texts lines;
        for (const std::string& line : form->LogMemo->Lines())
            lines.push_back(WithoutTimes(line));
        return lines;
    }

    // The data rows of the log file, without header rows.
    Texts Rows(const std::string& file = "") const {
        Texts rows;
        for (const std::string& line : FileLines(file.empty() ? logFile : file))
            if (line != kHeader)
                rows.push_back(line);
        return rows;
    }

    bool Running() const {
        return !form->LogFNEdit->isEnabled() && !form->HzEdit->isEnabled() &&
               !form->StartButton->isEnabled() && form->StopButton->isEnabled();
    }

    bool Idle() const {
        return form->LogFNEdit->isEnabled() && form->HzEdit->isEnabled() &&
               form->StartButton->isEnabled() && !form->StopButton->isEnabled();
    }

    TempDir dir;
    const std::string logFile = dir.File("run.csv");
    // The status line shown when each beep sounded.
    Texts beeps;
    // How each run ended, complete or not, as the program's entry is told.
    std::vector<bool> runsEnded;
};

// Scan numbers of the rows, in file order.
inline std::vector<int> ScanNumbers(const Texts& rows) {
    std::vector<int> numbers;
    for (const std::string& row : rows)
        numbers.push_back(ScanNumberOf(row));
    return numbers;
}

inline std::vector<int> Counting(int first, int count) {
    std::vector<int> numbers;
    for (int i = first; i < first + count; ++i)
        numbers.push_back(i);
    return numbers;
}
