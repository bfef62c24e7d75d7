// A main window on the scripted device library, at 96 pixels per inch with the design's
// message font, with the error box recorded.
#pragma once

#include "Application.h"
#include "DiskSpaceWatch.h"
#include "FakeKelvor.h"
#include "MainForm.h"
#include "SystemFont.h"

#include <gtest/gtest.h>

#include <QRect>
#include <QSize>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// GoogleTest finds PrintTo through the argument's namespace, so it must be global, as QRect is.
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

inline void PrintTo(const QSize& s, std::ostream* os) {
    *os << "QSize(" << s.width() << ", " << s.height() << ")";
}

class FormTest : public testing::Test {
protected:
    void SetUp() override {
        fake_kelvor::Reset();
        SetPixelsPerInchSource([] { return 96; });
        SetMessageFontSource([] { return MessageFont{-11, "MS Sans Serif"}; });
        // Whatever this machine's disk holds, the runs' lines stay the same.
        SetFreeSpaceSource(
            [](const std::string&) { return std::optional<std::uint64_t>(1ULL << 50); });
        TApplication::Instance()->SetErrorBox(
            [this](const std::string& title, const std::string& text) {
                errorBoxes.emplace_back(title, text);
            });
        form = std::make_unique<TMainForm>();
    }

    void TearDown() override {
        form.reset();
        TApplication::Instance()->SetErrorBox(nullptr);
        SetMessageFontSource(nullptr);
        SetPixelsPerInchSource(nullptr);
        SetFreeSpaceSource(nullptr);
    }

    std::unique_ptr<TMainForm> form;
    std::vector<std::pair<std::string, std::string>> errorBoxes;
};
