// A measurement's table, a row per shown channel (a selection's statistics, the cursors'
// values); Ctrl+C copies it as tab-separated text for a spreadsheet.
#pragma once

#include <QTableWidget>

#include <string>

class TSelectionTable : public QTableWidget {
public:
    TSelectionTable(const QStringList& headers, QWidget* parent);
    // Replaces the rows.
    void SetRows(const QList<QStringList>& rows);
    // The whole table as text: the header row, then a row per channel, tab-separated.
    QString Text() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
