// "Channels": the sixteen channels of the next run as a table (on, name, unit, scaling,
// decimals, alarm limits) with each one's present value in volts and in its unit, and Zero to
// tare one.
#pragma once

#include "ChannelSetup.h"
#include "NextStartDialog.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;
class QSpinBox;
class QTableWidget;
class VoltsText;

// The line that says why channels set in the dialog cannot be used, in the setup file's words.
std::string ChannelsErrorLine(const SetupProblem& problem);

class TChannelsDialog : public TNextStartDialog {
public:
    using Codes = std::array<std::uint16_t, SetupChannels>;
    // The latest scan's codes while values are live, or none.
    using PresentSource = std::function<std::optional<Codes>()>;
    // Whether a run is going on: the table then shows but does not change.
    using RunningSource = std::function<bool()>;
    // Takes the channels set, which apply from the next Start.
    using ApplyHandler = std::function<void(const ChannelSetup&)>;

    // A calculated channel of the run shown, with its present value while values are live.
    struct PresentCalc {
        CalcDefinition Calc;
        std::optional<double> Value;
    };
    using CalcSource = std::function<std::vector<PresentCalc>()>;
    // A device after the first of a run of several: its index, its channels as its setup
    // describes them, and its latest scan's codes while values are live.
    struct PresentDevice {
        std::int32_t Index = -1;
        ChannelSetup Channels;
        std::optional<Codes> Present;
    };
    using DeviceSource = std::function<std::vector<PresentDevice>()>;

    // Reads `volts` for the decimal separator; it outlives the dialog.
    TChannelsDialog(QWidget* parent, const VoltsText& volts, PresentSource present,
                    RunningSource running, ApplyHandler apply);
    ~TChannelsDialog() override;

    // Fills the table from the setup's channels; its options are handed back as they are.
    void Load(const ChannelSetup& setup);
    // The table as a setup, or the problem that keeps it from being one.
    struct Reading {
        std::optional<ChannelSetup> Setup;
        std::optional<SetupProblem> Problem;
    };
    Reading Read() const;
    // Hands the table's channels over; refuses, and says why below the table, when they cannot
    // be used or a run is going on.
    bool Apply() override;
    // The calculated channels shown below the measured ones, read at every tick.
    void SetCalcSource(CalcSource source);
    // Rows below the sixteen, one for each calculated channel: name, unit, expression, value.
    int CalcRows() const;
    // The other devices of a run of several, read at every tick: below the calculated channels
    // a heading row for each ("Device 2") and its sixteen channels with their present values,
    // which only show; the sixteen rows above are the first device's.
    void SetDeviceSource(DeviceSource source);
    // The row of the other device at `position` (1: the second device) and channel `channel`;
    // -1 for the heading.
    int DeviceRow(std::size_t position, int channel) const;
    // Moves the channel's scaling so that its present value reads 0.
    void Zero(int channel);
    // The present values and whether the table may change, about ten times a second.
    void Tick() override;
    bool ReadOnly() const { return readOnly_; }

    // Columns of the table.
    enum Column {
        Number,
        On,
        Name,
        Unit,
        Form,
        First,
        Second,
        Third,
        Fourth,
        Decimals,
        AlarmHigh,
        AlarmLow,
        AlarmDelay,
        AlarmHysteresis,
        Volts,
        Value,
        ZeroColumn,
        Columns
    };
    QTableWidget* Table() const { return table_; }
    QComboBox* FormBox(int channel) const;
    QSpinBox* DecimalsBox(int channel) const;
    QPushButton* ZeroButton(int channel) const;

private:
    struct RowReading {
        ChannelDescription Channel;
        std::optional<SetupProblem> Problem;
    };
    RowReading ReadRow(int channel) const;
    // The row's scaling cells as `form` reads them.
    std::optional<SetupProblem> ReadScaling(int channel, ScalingForm form,
                                            ChannelDescription& read) const;
    void WriteRow(int channel, const ChannelDescription& description);
    void WriteScaling(int channel, const ChannelDescription& description);
    void WriteAlarm(int channel, const ChannelAlarm& alarm);
    // The row's alarm cells; a blank one is a key left out of the file.
    std::optional<SetupProblem> ReadAlarm(int channel, ChannelAlarm& read) const;
    void FormChosen(int channel);
    void SetReadOnly(bool readOnly);
    void SizeColumns();
    void ShowPresent(const std::optional<Codes>& codes);
    void ShowCalculated();
    void ShowDevices();

    const VoltsText& volts_;
    PresentSource present_;
    RunningSource running_;
    ApplyHandler apply_;
    CalcSource calcs_;
    DeviceSource devices_;
    // Rows of the calculated channels, after the sixteen; the devices' follow them.
    int calcRows_ = 0;
    // The setup loaded; its options go back with the channels.
    ChannelSetup loaded_;
    // Each row's channel as last written: what its cells do not show (a loop's figures).
    std::array<ChannelDescription, SetupChannels> held_{};
    // The scaling form each row's cells show now.
    std::array<ScalingForm, SetupChannels> shownForm_{};
    QTableWidget* table_;
    bool readOnly_ = false;
    // Rows are being written: the form boxes' signals are the dialog's own doing.
    bool writing_ = false;
};
