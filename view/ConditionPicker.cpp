/*
 * Builds a trigger condition from a channel box, a kind box and one or two value fields, and
 * converts between those controls and the condition's text. SetChannels has to come before Show,
 * which parses against the lists kept there and leaves the controls as they are when the text does
 * not read. A change the user makes goes through Changed, which refreshes what depends on the
 * choice and hands Entry's text to the handler. A flag held while code fills the controls keeps
 * that filling from being reported.
 */
#include "ConditionPicker.h"

#include "Condition.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

// In the order of ConditionKind: what the trigger waits for the channel to do.
const char* const KindTexts[] = {"rises above", "falls below", "enters", "leaves"};

// Whether some text names the choice: not when another channel is called by its name.
bool Nameable(const ChannelColumn& column, std::optional<std::size_t> calculated,
              std::span<const ChannelColumn> channels, std::span<const CalcDefinition> calcs) {
    // The kind and the value 0 only make the probe a complete condition. It is written out and
    // parsed back against the full lists, and the channel passes only if the same one comes back:
    // by index for a calculated channel, by number for a measured one.
    const Condition condition{column,    ConditionKind::Above, 0.0, 0.0, std::string(1, '0'), {},
                              calculated};
    const ConditionReading reading = ParseCondition(ConditionEntry(condition), channels, calcs);
    return reading.Read && reading.Read->Calculated == calculated &&
           (calculated || reading.Read->Column.Channel == column.Channel);
}

// Takes the kind box's index, so -1 for no kind chosen is simply not a window.
bool IsWindow(int kind) {
    return kind == int(ConditionKind::Inside) || kind == int(ConditionKind::Outside);
}

} // namespace

TConditionPicker::TConditionPicker(QWidget* parent)
    : QWidget(parent), channelBox_(new QComboBox(this)), kindBox_(new QComboBox(this)),
      lowEdit_(new QLineEdit(this)), dots_(new QLabel(QStringLiteral(".."), this)),
      highEdit_(new QLineEdit(this)), unit_(new QLabel(this)) {
    // An item's position is cast to ConditionKind in Entry and back in Show, so the items must not
    // be sorted or have others put among them.
    for (const char* kind : KindTexts)
        kindBox_->addItem(QString::fromUtf8(kind));
    lowEdit_->setPlaceholderText(QStringLiteral("value"));
    highEdit_->setPlaceholderText(QStringLiteral("high"));
    const int valueWidth = lowEdit_->fontMetrics().horizontalAdvance(QStringLiteral("-00000.000"));
    lowEdit_->setMaximumWidth(valueWidth);
    highEdit_->setMaximumWidth(valueWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{channelBox_, kindBox_, lowEdit_, dots_, highEdit_, unit_})
        row->addWidget(widget);
    row->addStretch();
    connect(channelBox_, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    connect(kindBox_, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    // textEdited comes from typing only, not from setText, so the texts Show fills in are not
    // reported. The boxes' index signals do come from code as well, which is why showing_ is
    // needed.
    connect(lowEdit_, &QLineEdit::textEdited, this, [this] { Changed(); });
    connect(highEdit_, &QLineEdit::textEdited, this, [this] { Changed(); });
    ShowKind();
}

void TConditionPicker::SetChannels(std::span<const ChannelColumn> channels,
                                   std::span<const CalcDefinition> calculated) {
    // Adding the first item to an empty box selects it, which would otherwise be reported as the
    // user's choice.
    showing_ = true;
    // Kept whole, with the channels the box leaves out, since a text must be parsed against every
    // name there is.
    measured_.assign(channels.begin(), channels.end());
    calculated_.assign(calculated.begin(), calculated.end());
    choices_.clear();
    channelBox_->clear();
    for (const ChannelColumn& column : channels)
        if (Nameable(column, std::nullopt, channels, calculated)) {
            choices_.push_back({column, std::nullopt});
            channelBox_->addItem(QString::fromStdString(ColumnTitle(column)));
        }
    for (std::size_t k = 0; k < calculated.size(); ++k) {
        const CalcDefinition& calc = calculated[k];
        ChannelColumn column;
        // A calculated channel has no measured number; it is told apart by its index k. That index
        // counts in the full list, so if calculated 0 is left out, calculated 1 still keeps index
        // 1 though it comes first among them in the box.
        column.Channel = -1;
        column.Name = calc.Name;
        column.Unit = calc.Unit;
        if (Nameable(column, k, channels, calculated)) {
            choices_.push_back({column, k});
            channelBox_->addItem(QString::fromStdString(CalcTitle(calc)));
        }
    }
    // A new list starts with no channel chosen, so the Changed below refreshes the unit and the
    // high field without calling the handler.
    channelBox_->setCurrentIndex(-1);
    showing_ = false;
    Changed();
}

void TConditionPicker::Show(const QString& text) {
    showing_ = true;
    const ConditionReading reading = ParseCondition(text.toStdString(), measured_, calculated_);
    // Only the channel and the values are emptied; the kind stays as it was.
    if (text.trimmed().isEmpty()) {
        channelBox_->setCurrentIndex(-1);
        lowEdit_->clear();
        highEdit_->clear();
    } else if (reading.Read) {
        const Condition& condition = *reading.Read;
        // Box positions differ from channel numbers once a channel is left out, so the choice is
        // looked up: by calculated index if there is one, else by measured number.
        for (std::size_t i = 0; i < choices_.size(); ++i)
            if (choices_[i].Calculated == condition.Calculated &&
                (condition.Calculated || choices_[i].Column.Channel == condition.Column.Channel))
                channelBox_->setCurrentIndex(static_cast<int>(i));
        kindBox_->setCurrentIndex(int(condition.Kind));
        lowEdit_->setText(QString::fromStdString(condition.LowText));
        highEdit_->setText(QString::fromStdString(condition.HighText));
    }
    showing_ = false;
    ShowKind();
}

QString TConditionPicker::Entry() const {
    const int index = channelBox_->currentIndex();
    // Also guards the cast: an index of -1 must not become a huge position in choices_.
    if (index < 0 || static_cast<std::size_t>(index) >= choices_.size())
        return {};
    const Choice& choice = choices_[static_cast<std::size_t>(index)];
    Condition condition;
    condition.Column = choice.Column;
    condition.Calculated = choice.Calculated;
    condition.Kind = static_cast<ConditionKind>(kindBox_->currentIndex());
    // The values travel as typed, apart from outer spaces; nothing here checks that they are
    // numbers, so a half-typed value reaches the handler too.
    condition.LowText = lowEdit_->text().trimmed().toStdString();
    condition.HighText = highEdit_->text().trimmed().toStdString();
    return QString::fromStdString(ConditionEntry(condition));
}

void TConditionPicker::SetReadOnly(bool readOnly) {
    for (QWidget* widget :
         std::initializer_list<QWidget*>{channelBox_, kindBox_, lowEdit_, highEdit_})
        widget->setEnabled(!readOnly);
}

void TConditionPicker::Changed() {
    ShowKind();
    // ShowKind has run already, so the controls are right even when nothing is reported.
    if (showing_ || channelBox_->currentIndex() < 0 || !changed_)
        return;
    changed_(Entry());
}

void TConditionPicker::ShowKind() {
    const bool window = IsWindow(kindBox_->currentIndex());
    dots_->setVisible(window);
    highEdit_->setVisible(window);
    const int index = channelBox_->currentIndex();
    const bool chosen = index >= 0 && static_cast<std::size_t>(index) < choices_.size();
    const ChannelColumn* column =
        chosen ? &choices_[static_cast<std::size_t>(index)].Column : nullptr;
    // A column without a name is shown in volts; a named one shows its own unit, which may be
    // empty.
    unit_->setText(!column                ? QString()
                   : column->Name.empty() ? QStringLiteral("V")
                                          : QString::fromStdString(column->Unit));
}
