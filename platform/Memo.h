// A read-only, unwrapped text of lines with both scroll bars, added to at the end and
// trimmed from the top.
#pragma once

#include <QPlainTextEdit>

#include <string>
#include <string_view>
#include <vector>

class TMemo : public QPlainTextEdit {
public:
    explicit TMemo(QWidget* parent);

    int Count() const { return count_; }
    // Appends `text` as new last lines (CR LF, CR or LF inside it start further lines) and
    // returns the index of the first of them, the number of lines before the call.
    int Add(std::string_view text);
    // Removes line `index`; an index outside the lines is ignored.
    void Delete(int index);
    std::vector<std::string> Lines() const;

private:
    int count_ = 0;
};
