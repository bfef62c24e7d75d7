/*
 * Exercises two widgets directly, without a form around them: a group of radio buttons addressed
 * by index, and a read-only memo addressed by line number. Both tests of changing state work on
 * one object through a sequence of steps, so the order of the steps is part of what is checked.
 */
#include "Memo.h"
#include "RadioGroup.h"

#include <QRadioButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(RadioGroup, clampsTheItemIndexWithMinusOneSelectingNone) {
    TRadioGroup group(" Mode ", {"a", "b", "c"}, nullptr);
    EXPECT_EQ(group.ItemIndex(), -1);
    // The cases run on the same group, one after another. Each -1 follows a selection and must
    // uncheck that button again; 3 and 5 are pulled back to the last index, 2.
    const struct {
        int Set;
        int Expected;
    } cases[] = {{0, 0},          {2, 2},   {1, 1},
                 {3, 2},          {5, 2},   {-1, -1},
                 {0, 0},          {-3, -1}, {-2147483647 - 1, -1},
                 {2147483647, 2}, {-1, -1}};
    for (const auto& c : cases) {
        group.SetItemIndex(c.Set);
        EXPECT_EQ(group.ItemIndex(), c.Expected) << c.Set;
        for (int i = 0; i < group.Count(); ++i)
            EXPECT_EQ(group.Button(i)->isChecked(), i == c.Expected) << c.Set << " item " << i;
    }
}

TEST(RadioGroup, clickingAnItemSelectsOnlyThatOneAfterNone) {
    TRadioGroup group(" Mode ", {"a", "b", "c"}, nullptr);
    group.SetItemIndex(-1);
    group.Button(1)->click();
    EXPECT_EQ(group.ItemIndex(), 1);
    group.Button(2)->click();
    EXPECT_EQ(group.ItemIndex(), 2);
    EXPECT_FALSE(group.Button(1)->isChecked());
}

// The value returned is the index of the first line added. "two\r\nlines" becomes two lines, 2 and
// 3, so "last" gets 4.
TEST(Memo, addReturnsTheLineCountBeforeAndDeleteRemovesOneLine) {
    TMemo memo(nullptr);
    EXPECT_EQ(memo.Add("first"), 0);
    EXPECT_EQ(memo.Add(""), 1);
    EXPECT_EQ(memo.Add("two\r\nlines"), 2);
    EXPECT_EQ(memo.Add("last"), 4);
    EXPECT_EQ(memo.Lines(), (Lines{"first", "", "two", "lines", "last"}));

    memo.Delete(0);
    EXPECT_EQ(memo.Lines(), (Lines{"", "two", "lines", "last"}));
    memo.Delete(3);
    EXPECT_EQ(memo.Lines(), (Lines{"", "two", "lines"}));
    memo.Delete(1);
    // Two lines are left, so index 7 does not exist and must change nothing.
    memo.Delete(7);
    EXPECT_EQ(memo.Lines(), (Lines{"", "lines"}));
    memo.Delete(0);
    memo.Delete(0);
    // A text document in Qt keeps one empty block even when cleared, yet the memo has to count 0
    // here and give the next line index 0.
    EXPECT_EQ(memo.Count(), 0);
    EXPECT_TRUE(memo.Lines().empty());
    EXPECT_EQ(memo.Add("again"), 0);
    EXPECT_EQ(memo.Lines(), Lines{"again"});
}

TEST(Memo, isReadOnlyUnwrappedWithBothScrollBars) {
    TMemo memo(nullptr);
    EXPECT_TRUE(memo.isReadOnly());
    EXPECT_EQ(memo.lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

} // namespace
