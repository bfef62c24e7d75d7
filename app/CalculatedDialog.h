// "Calculated Channels": the channels the next runs compute from the measured ones, a row each
// (name, unit, decimals, expression), added, edited in place and removed. Each expression is
// checked against the channels and the rate as Start would check it before any is taken.
#pragma once

#include "CalcDefinition.h"
#include "ChannelColumns.h"
#include "NextStartDialog.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QPushButton;
class QTableWidget;

class TCalculatedDialog : public TNextStartDialog {
public:
    // Whether a run is going on: the rows then show but do not change.
    using RunningSource = std::function<bool()>;
    // The channels an expression can use and the rate of the next run.
    using ChannelsSource = std::function<std::vector<ChannelColumn>()>;
    using RateSource = std::function<std::int32_t()>;
    // Takes channels that compile, for the next Start.
    using ApplyHandler = std::function<void(std::vector<CalcDefinition>)>;

    TCalculatedDialog(QWidget* parent, RunningSource running, ChannelsSource channels,
                      RateSource rate, ApplyHandler apply);
    ~TCalculatedDialog() override;

    void Load(const std::vector<CalcDefinition>& calcs);
    // Checks every row; hands them over, or says why not below them with the row chosen.
    bool Apply() override;
    void Tick() override;
    bool ReadOnly() const { return readOnly_; }

    enum Column { Name, Unit, Decimals, Expression, Columns };
    QTableWidget* Table() const { return table_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    // A new row at the end, its name cell chosen for typing.
    void AddRow();
    // The row of the cell chosen.
    void RemoveRow();

private:
    // The rows as definitions, or the line that says which cell cannot be read.
    struct Reading {
        std::vector<CalcDefinition> Calcs;
        std::string Error;
        int Row = -1;
        Column Cell = Name;
    };
    Reading Typed() const;
    void Refuse(const std::string& line, int row, Column cell);
    void SetReadOnly(bool readOnly);

    RunningSource running_;
    ChannelsSource channels_;
    // The definitions loaded, which their rows stand for.
    std::vector<CalcDefinition> loaded_;
    RateSource rate_;
    ApplyHandler apply_;
    QTableWidget* table_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    bool readOnly_ = false;
    int editTriggers_ = 0;
};
