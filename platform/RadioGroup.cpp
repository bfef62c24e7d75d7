/*
 * Keeps a column of exclusive radio buttons in step with a selected index. The constructor gives
 * each button its place in the vector as its id in the button group, so reading the selection asks
 * the group for the checked id and setting it goes through the vector. The buttons are placed by
 * hand from the box's size and font, again after each resize and font change.
 */
#include "RadioGroup.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFontMetrics>
#include <QRadioButton>
#include <QStringList>

#include <algorithm>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
    for (const QString& item : items) {
        auto* button = new QRadioButton(item, this);
        // Count() is still the number of buttons before this one, so the ids run 0, 1, 2; pushing
        // into buttons_ first would shift each id by one.
        group_->addButton(button, Count());
        buttons_.push_back(button);
    }
    ArrangeButtons();
}

int TRadioGroup::ItemIndex() const {
    return group_->checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
    // Without items the upper bound is -1 too, so the vector is not touched.
    index = std::clamp(index, -1, Count() - 1);
    if (index >= 0) {
        buttons_[static_cast<std::size_t>(index)]->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its last checked button.
    if (QAbstractButton* checked = group_->checkedButton()) {
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
    }
}

int TRadioGroup::NeededWidth() const {
    int needed = minimumSizeHint().width();
    // ArrangeButtons puts the items 8 pixels in and leaves 2 on the right.
    for (const QRadioButton* button : buttons_)
        needed = std::max(needed, button->sizeHint().width() + 10);
    return needed;
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

void TRadioGroup::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        ArrangeButtons();
}

// Rows share the height below the caption evenly, the remainder split above and below.
void TRadioGroup::ArrangeButtons() {
    if (buttons_.empty())
        return;
    const int textHeight = QFontMetrics(font()).height();
    const int count = Count();
    const int room = height() - textHeight - 5;
    const int rowHeight = std::max(room / count, 0);
    // Example: a room of 107 for 4 items gives rows of 26 and a remainder of 3, of which 1 goes
    // above the first row.
    const int topMargin = textHeight + 1 + (room % count) / 2;
    const int rowWidth = std::max(width() - 10, 0);
    for (int i = 0; i < count; ++i)
        buttons_[static_cast<std::size_t>(i)]->setGeometry(8, topMargin + i * rowHeight, rowWidth,
                                                           rowHeight);
}
