// "Trigger": what the next runs wait for and how much of it they log: the condition, the
// pre-trigger time, the condition that ends a segment and the time after it, the segments in
// all and the hysteresis, each typed as on the command line; the two conditions can also be put
// together from a channel list, a kind and values, which writes their text.
#pragma once

#include "CalcDefinition.h"
#include "ChannelColumns.h"
#include "CommandLine.h"
#include "NextStartDialog.h"
#include "TriggerOptions.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

class QFormLayout;
class QLineEdit;
class TConditionPicker;

class TTriggerDialog : public TNextStartDialog {
public:
    // Whether a run is going on: the fields then show but do not change.
    using RunningSource = std::function<bool()>;
    // Takes the options, which apply from the next Start; the line that says why they cannot
    // be used, or "" when taken.
    using ApplyHandler = std::function<std::string(const TriggerOptions&)>;
    // The channels a condition can be on, as the next run will have them.
    using ChannelsSource = std::function<std::vector<ChannelColumn>()>;
    // The calculated channels in force, offered after the measured ones.
    using CalculatedSource = std::function<std::vector<CalcDefinition>()>;

    TTriggerDialog(QWidget* parent, RunningSource running, ApplyHandler apply,
                   ChannelsSource channels, CalculatedSource calculated = {});
    ~TTriggerDialog() override;

    // Fills the fields from `trigger`, defaults left empty, and the channel lists anew.
    void Load(const TriggerOptions& trigger);
    // The channel lists anew, the fields as they are: the channels or calculated channels
    // changed while the dialog is open.
    void TakeChannels();
    // Hands the fields' options over; refuses, and says why below them, when they cannot be
    // used or a run is going on.
    bool Apply() override;
    // Whether the fields may change, about five times a second while shown.
    void Tick() override;
    bool ReadOnly() const { return readOnly_; }

    enum Field { Condition, Pre, Until, Post, Rearm, Hyst, Fields };
    QLineEdit* Edit(Field field) const { return edits_[field]; }
    // The choice that writes the Condition field's text, and the Until field's.
    TConditionPicker* TriggerPicker() const { return pickers_[0]; }
    TConditionPicker* UntilPicker() const { return pickers_[1]; }

private:
    // The choice below `edit` that writes its text.
    void AddPicker(QFormLayout* form, QLineEdit* edit, TConditionPicker*& picker);
    TriggerFields Typed() const;
    void SetReadOnly(bool readOnly);

    RunningSource running_;
    ApplyHandler apply_;
    ChannelsSource channels_;
    CalculatedSource calculated_;
    std::array<QLineEdit*, Fields> edits_{};
    std::array<TConditionPicker*, 2> pickers_{};
    bool readOnly_ = false;
};
