/*
 * A read-only view of text lines that are added at the end and deleted by index. Each line is one
 * block of the document, and count_ must change along with the blocks, because it supplies the
 * index for Add and the bounds for Delete.
 */
#include "Memo.h"

#include <QTextBlock>
#include <QTextCursor>

namespace {

QString NormalisedLineBreaks(std::string_view text) {
    QString lines = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Pairs go first; otherwise "a\r\nb" would become three lines instead of two.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return lines;
}

} // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);
}

int TMemo::Add(std::string_view text) {
    const int index = count_;
    const QString lines = NormalisedLineBreaks(text);
    // An empty document already shows one empty block, which the first line takes over.
    if (count_ == 0)
        setPlainText(lines);
    else
        appendPlainText(lines);
    // Text with n line breaks adds n + 1 lines, so empty text still adds one.
    count_ += static_cast<int>(lines.count(QLatin1Char('\n'))) + 1;
    moveCursor(QTextCursor::End);
    // Returns to the left edge, so a long last line does not leave the view scrolled sideways.
    moveCursor(QTextCursor::StartOfLine);
    ensureCursorVisible();
    return index;
}

void TMemo::Delete(int index) {
    if (index < 0 || index >= count_)
        return;
    // A document keeps at least one block, so the last remaining line is cleared and only count_
    // records that none is left.
    if (count_ == 1) {
        clear();
        count_ = 0;
        return;
    }
    const QTextBlock block = document()->findBlockByNumber(index);
    QTextCursor cursor(block);
    if (index + 1 < count_) {
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    } else {
        // The last line takes the line break before it along.
        cursor.movePosition(QTextCursor::PreviousBlock);
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    --count_;
}

std::vector<std::string> TMemo::Lines() const {
    std::vector<std::string> lines;
    if (count_ == 0)
        return lines;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines.push_back(block.text().toStdString());
    return lines;
}
