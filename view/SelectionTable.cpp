/*
 * Fills a read-only table widget from rows of ready-made strings and gives its contents back as
 * tab-separated text. The copy key puts that text on the clipboard, built from the cells as they
 * stand at that moment.
 */
#include "SelectionTable.h"

#include "RecordingFacts.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>

TSelectionTable::TSelectionTable(const QStringList& headers, QWidget* parent)
    : QTableWidget(parent) {
    setColumnCount(static_cast<int>(headers.size()));
    setHorizontalHeaderLabels(headers);
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

// The table owns the items and deletes the one it replaces. Strings beyond the last column are
// dropped.
void TSelectionTable::SetRows(const QList<QStringList>& rows) {
    setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < rowCount(); ++row)
        for (int column = 0; column < columnCount() && column < rows[row].size(); ++column)
            setItem(row, column, new QTableWidgetItem(rows[row][column]));
}

QString TSelectionTable::Text() const {
    QStringList lines;
    QStringList cells;
    for (int column = 0; column < columnCount(); ++column)
        cells << horizontalHeaderItem(column)->text();
    lines << cells.join(QLatin1Char('\t'));
    for (int row = 0; row < rowCount(); ++row) {
        cells.clear();
        // A cell that was never set has no item; an empty string in its place keeps later columns
        // aligned.
        for (int column = 0; column < columnCount(); ++column)
            cells << (item(row, column) ? item(row, column)->text() : QString());
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Copies the whole table whatever cells are selected; other keys keep the base behaviour.
void TSelectionTable::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(Text());
        return;
    }
    QTableWidget::keyPressEvent(event);
}
