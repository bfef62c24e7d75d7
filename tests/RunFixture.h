// A main window on the scripted device library with a log file in a temporary directory:
// starts runs, makes buffers whose scans name themselves, reads the rows back, counts beeps.
#pragma once

#include "Beep.h"
#include "FormFixture.h"
#include "LoggingState.h"
#include "Memo.h"
#include "RadioGroup.h"
#include "RunRows.h"
#include "TempDir.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>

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
