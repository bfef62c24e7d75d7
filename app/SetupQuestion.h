// The window's question before a setup is taken that asks more of VESK than measuring: it names
// each program, password file and broker.
#pragma once

#include "SetupCommandLine.h"

#include <span>

class QWidget;

// True when the user says yes; no is the default answer.
bool AskToTrustSetup(QWidget* parent, std::span<const SetupRisk> risks);
// The question as ReadSetupAndCommandLine asks it, over `parent`.
SetupQuestion QuestionFor(QWidget* parent);
