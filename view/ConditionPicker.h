// A condition put together from a channel list, a kind and values: it writes the condition's
// text as the command line takes it, and shows a text typed elsewhere when that text reads.
#pragma once

#include "CalcDefinition.h"
#include "ChannelColumns.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <span>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

class TConditionPicker : public QWidget {
public:
    explicit TConditionPicker(QWidget* parent);

    // The channels to choose from, in their names and units, the calculated ones after the
    // measured; one that no text can name is left out.
    void SetChannels(std::span<const ChannelColumn> channels,
                     std::span<const CalcDefinition> calculated = {});
    // Shows `text` when it reads as a condition on the channels; empty clears the choice.
    // Does not call the handler.
    void Show(const QString& text);
    // Told the condition's text whenever the user changes the channel, the kind or a value.
    void SetChangeHandler(std::function<void(const QString& text)> handler) {
        changed_ = std::move(handler);
    }
    // "" until a channel is chosen.
    QString Entry() const;
    void SetReadOnly(bool readOnly);

    QComboBox* ChannelBox() const { return channelBox_; }
    QComboBox* KindBox() const { return kindBox_; }
    QLineEdit* LowEdit() const { return lowEdit_; }
    QLineEdit* HighEdit() const { return highEdit_; }

private:
    void Changed();
    // The high value only counts for a window.
    void ShowKind();

    // What the box offers, in its order: a measured channel's column, or a calculated channel's
    // name and unit with its index.
    struct Choice {
        ChannelColumn Column;
        std::optional<std::size_t> Calculated;
    };
    std::vector<ChannelColumn> measured_;
    std::vector<CalcDefinition> calculated_;
    std::vector<Choice> choices_;
    QComboBox* channelBox_;
    QComboBox* kindBox_;
    QLineEdit* lowEdit_;
    QLabel* dots_;
    QLineEdit* highEdit_;
    QLabel* unit_;
    std::function<void(const QString&)> changed_;
    // Set while Show fills the controls, so that filling them is no change of the user's.
    bool showing_ = false;
};
