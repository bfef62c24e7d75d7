#include "ConditionPicker.h"

#include "Condition.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

// In the order of ConditionKind: what the trigger waits for the channel to do.
const char* const KindTexts[] = {"rises above", "falls below", "enters", "leaves"};

// Whether some text names the column: not when another column is called by its V name.
bool Nameable(const ChannelColumn& column, std::span<const ChannelColumn> channels) {
    const Condition condition{column, ConditionKind::Above, 0.0, 0.0, std::string(1, '0'), {}};
    const ConditionReading reading = ParseCondition(ConditionEntry(condition), channels);
    return reading.Read && reading.Read->Column.Channel == column.Channel;
}

bool IsWindow(int kind) {
    return kind == int(ConditionKind::Inside) || kind == int(ConditionKind::Outside);
}

} // namespace

TConditionPicker::TConditionPicker(QWidget* parent)
    : QWidget(parent), channelBox_(new QComboBox(this)), kindBox_(new QComboBox(this)),
      lowEdit_(new QLineEdit(this)), dots_(new QLabel(QStringLiteral(".."), this)),
      highEdit_(new QLineEdit(this)), unit_(new QLabel(this)) {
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
    connect(lowEdit_, &QLineEdit::textEdited, this, [this] { Changed(); });
    connect(highEdit_, &QLineEdit::textEdited, this, [this] { Changed(); });
    ShowKind();
}

void TConditionPicker::SetChannels(std::span<const ChannelColumn> channels) {
    showing_ = true;
    channels_.clear();
    for (const ChannelColumn& column : channels)
        if (Nameable(column, channels))
            channels_.push_back(column);
    channelBox_->clear();
    for (const ChannelColumn& column : channels_)
        channelBox_->addItem(QString::fromStdString(ColumnTitle(column)));
    channelBox_->setCurrentIndex(-1);
    showing_ = false;
    Changed();
}

void TConditionPicker::Show(const QString& text) {
    showing_ = true;
    const ConditionReading reading = ParseCondition(text.toStdString(), channels_);
    if (text.trimmed().isEmpty()) {
        channelBox_->setCurrentIndex(-1);
        lowEdit_->clear();
        highEdit_->clear();
    } else if (reading.Read) {
        const Condition& condition = *reading.Read;
        for (std::size_t i = 0; i < channels_.size(); ++i)
            if (channels_[i].Channel == condition.Column.Channel)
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
    if (index < 0 || static_cast<std::size_t>(index) >= channels_.size())
        return {};
    Condition condition;
    condition.Column = channels_[static_cast<std::size_t>(index)];
    condition.Kind = static_cast<ConditionKind>(kindBox_->currentIndex());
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
    if (showing_ || channelBox_->currentIndex() < 0 || !changed_)
        return;
    changed_(Entry());
}

void TConditionPicker::ShowKind() {
    const bool window = IsWindow(kindBox_->currentIndex());
    dots_->setVisible(window);
    highEdit_->setVisible(window);
    const int index = channelBox_->currentIndex();
    const bool chosen = index >= 0 && static_cast<std::size_t>(index) < channels_.size();
    const ChannelColumn* column = chosen ? &channels_[static_cast<std::size_t>(index)] : nullptr;
    unit_->setText(!column                ? QString()
                   : column->Name.empty() ? QStringLiteral("V")
                                          : QString::fromStdString(column->Unit));
}
