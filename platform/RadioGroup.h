// A group box of radio buttons in one column whose selected index may also be "none".
#pragma once

#include <QGroupBox>
#include <QStringList>

#include <vector>

class QButtonGroup;
class QRadioButton;

class TRadioGroup : public QGroupBox {
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);

    int Count() const { return static_cast<int>(buttons_.size()); }
    QRadioButton* Button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }

    // The width at which neither the caption nor an item is clipped.
    int NeededWidth() const;

    // -1 when no item is selected.
    int ItemIndex() const;
    // Below -1 selects none; at or past Count() selects the last item.
    void SetItemIndex(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ArrangeButtons();

    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
};
