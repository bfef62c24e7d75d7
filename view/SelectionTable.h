// The statistics of a selection, a row per shown channel; Ctrl+C copies it as tab-separated text
// for a spreadsheet.
#pragma once

#include <QTableWidget>

class TSelectionTable : public QTableWidget {
public:
    explicit TSelectionTable(QWidget* parent);
    // The whole table as text: the header row, then a row per channel, tab-separated.
    QString Text() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
