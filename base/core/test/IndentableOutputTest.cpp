/*
 * Checks a writer that passes characters on to a stream while it tracks position, line and column,
 * and that pads lines to an indent just before their first visible character. Position, line,
 * column and indent count from 1, and position and column name the place of the next character.
 * Each test starts with a fresh stream and writer from the fixture, writes through the writer,
 * then compares the stream's text with the tracked state. Padding counts toward position and
 * column but not as text, which is why the last-text getters are checked separately.
 */
#include "base/core/IndentableOutput.h"

#include "base/core/MemoryStreams.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

#include <gtest/gtest.h>

#include <string>

namespace base::core {
namespace {

/// An output over a string stream with the given settings.
class IndentableOutputTest : public ::testing::Test {
protected:
    void use(const IndentationSettings& settings) { mOut = new IndentableOutput(mStream.get(), &settings); }

    /// The text written so far, as UTF-8.
    std::string text() const { return mStream->toString().toStdString(); }

    /// Writes each character of the ASCII text through write(char32).
    void put(const char* chars) {
        // Each char is taken as a whole code point, which holds for ASCII but not for the bytes of
        // a longer UTF-8 sequence.
        for (const char* p = chars; *p != 0; ++p)
            mOut->write(static_cast<char32>(*p));
    }

    // Must stay declared before mOut, whose initializer uses it; members are initialized in
    // declaration order.
    SmartPtr<StringOutputStream> mStream = new StringOutputStream();
    SmartPtr<IndentableOutput> mOut = new IndentableOutput(mStream.get(), IndentationSettings::getDefault());
};

TEST_F(IndentableOutputTest, StartsAtTheBeginningOfALine) {
    EXPECT_EQ(mOut->getPosition(), 1);
    EXPECT_EQ(mOut->getLine(), 1);
    EXPECT_EQ(mOut->getColumn(), 1);
    EXPECT_EQ(mOut->getIndent(), 1);
    // Zero stands for "nothing written yet".
    EXPECT_EQ(mOut->getLastCharacter(), 0u);
    EXPECT_EQ(mOut->getSettings(), IndentationSettings::getDefault());
    const IndentationSettings* defaults = IndentationSettings::getDefault();
    EXPECT_EQ(defaults->mTabWidth, 4);
    EXPECT_EQ(defaults->mIndentStep, 4);
    EXPECT_TRUE(defaults->mUseTabs);
}

TEST_F(IndentableOutputTest, IndentsEveryLineLazilyWithTabs) {
    mOut->increaseIndent();
    mOut->increaseIndent();
    // Two steps of 4 put the indent at column 9. Each line gets two tabs (1 to 5 to 9) and its
    // letter, ending at column 10. That makes 3 + 1 + 3 = 7 characters, so the next position is 8
    // and the last text position is 7.
    put("a\nb");
    EXPECT_EQ(text(), "\t\ta\n\t\tb");
    EXPECT_EQ(mOut->getColumn(), 10);
    EXPECT_EQ(mOut->getLine(), 2);
    EXPECT_EQ(mOut->getPosition(), 8);
    EXPECT_EQ(mOut->getLastTextPosition(), 7);
    EXPECT_EQ(mOut->getLastTextLine(), 2);
    EXPECT_EQ(mOut->getLastTextColumn(), 9);
    EXPECT_EQ(mOut->getLastCharacter(), static_cast<char32>('b'));
}

// A line break does not trigger the padding, so no trailing tabs appear on blank lines, and the
// indent still applies to b.
TEST_F(IndentableOutputTest, EmptyLinesCarryNoIndentation) {
    mOut->increaseIndent();
    put("a\n\n\nb");
    EXPECT_EQ(text(), "\ta\n\n\n\tb");
}

TEST_F(IndentableOutputTest, PadsToTheIndentWithTabsThenSpaces) {
    struct Case {
        int32 tabWidth;
        bool useTabs;
        int32 indent;
        const char* expected;
    };
    const Case cases[] = {
        {4, false, 6, "     x"}, // spaces only
        {4, true, 7, "\t  x"},   // one tab to column 5, two spaces
        {4, true, 9, "\t\tx"},   // exactly two stops
        {8, true, 7, "      x"}, // the first stop after 1 is 9: beyond the target
        {4, true, 1, "x"},       // no indentation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        IndentationSettings settings;
        settings.mTabWidth = c.tabWidth;
        settings.mUseTabs = c.useTabs;
        // text() returns all that its stream received, so each case needs a new stream, set before
        // use() wraps it.
        mStream = new StringOutputStream();
        use(settings);
        mOut->setIndent(c.indent);
        mOut->write(static_cast<char32>('x'));
        EXPECT_EQ(text(), c.expected);
        EXPECT_EQ(mOut->getColumn(), c.indent + 1);
        // With ASCII output bytes equal characters, and a tab counts as one position however many
        // columns it spans.
        EXPECT_EQ(mOut->getPosition(), static_cast<int32>(text().size()) + 1);
        EXPECT_EQ(mOut->getLastTextColumn(), c.indent);
    }
}

// Blanks written by the caller do not trigger the indentation; they count toward it once visible
// text arrives.
TEST_F(IndentableOutputTest, VisibleTextAfterBlanksIsPaddedOnlyUpToTheIndent) {
    mOut->setIndent(9);
    put(" \tx"); // ' ' to column 2, tab to 5, then one more tab to the indent at 9
    EXPECT_EQ(text(), " \t\tx");
    EXPECT_EQ(mOut->getLastTextColumn(), 9);
    put("\ny");
    EXPECT_EQ(text(), " \t\tx\n\t\ty");
}

TEST_F(IndentableOutputTest, IndentStepsUpAndDownNeverLeftOfColumnOne) {
    struct Case {
        int32 indent;
        int32 afterDecrease;
    };
    // Starts at 3 and 4 would fall to -1 and 0 with a step of 4, and both are held at 1.
    for (const Case c : {Case{3, 1}, Case{9, 5}, Case{5, 1}, Case{4, 1}, Case{1, 1}}) {
        mOut->setIndent(c.indent);
        mOut->decreaseIndent();
        EXPECT_EQ(mOut->getIndent(), c.afterDecrease) << "from " << c.indent;
    }
    mOut->setIndent(1);
    mOut->increaseIndent();
    EXPECT_EQ(mOut->getIndent(), 5);
}

TEST_F(IndentableOutputTest, TabsMoveToTheNextStop) {
    struct Case {
        int32 column;
        int32 next;
    };
    // With width 4 the stops are columns 1, 5, 9 and 13. A column that is already a stop moves on
    // to the next one, so a tab always advances.
    for (const Case c : {Case{1, 5}, Case{3, 5}, Case{4, 5}, Case{5, 9}, Case{8, 9}, Case{9, 13}})
        EXPECT_EQ(mOut->nextTabStop(c.column), c.next) << "from " << c.column;

    put("ab\t");
    EXPECT_EQ(mOut->getColumn(), 5);
    put("\t");
    EXPECT_EQ(mOut->getColumn(), 9);
    EXPECT_EQ(mOut->getPosition(), 5);
}

TEST_F(IndentableOutputTest, NonPositiveTabWidthDoesNotDivideByZero) {
    IndentationSettings settings;
    settings.mTabWidth = 0;
    use(settings);
    // Without a usable width a tab stop is simply the next column.
    EXPECT_EQ(mOut->nextTabStop(3), 4);
}

TEST_F(IndentableOutputTest, EnsureNewLinesCountsBreaksSinceTheLastText) {
    mOut->ensureNewLine();
    EXPECT_EQ(text(), ""); // the start counts as the beginning of a line
    put("a");
    mOut->ensureNewLine();
    mOut->ensureNewLine();
    EXPECT_EQ(text(), "a\n");
    // One break already follows the a, so just the missing second one is written. New text resets
    // the count, which is why both breaks are written after b.
    mOut->ensureNewLines(2);
    EXPECT_EQ(text(), "a\n\n");
    put("b");
    mOut->ensureNewLines(2);
    EXPECT_EQ(text(), "a\n\nb\n\n");
    EXPECT_EQ(mOut->getLine(), 5);
}

TEST_F(IndentableOutputTest, NewLinesWritesTheCountGiven) {
    // Zero and negative counts write nothing. Unlike the ensure functions, newLines ignores breaks
    // already there.
    mOut->newLines(0);
    mOut->newLines(-2);
    EXPECT_EQ(text(), "");
    mOut->newLines(3);
    mOut->newLine();
    EXPECT_EQ(text(), "\n\n\n\n");
    EXPECT_EQ(mOut->getLine(), 5);
    EXPECT_EQ(mOut->getColumn(), 1);
}

TEST_F(IndentableOutputTest, SpaceAfterTextOnlyDirectlyAfterAVisibleCharacter) {
    mOut->writeSpaceAfterText();
    EXPECT_EQ(text(), ""); // nothing written yet
    put("a");
    mOut->writeSpaceAfterText();
    EXPECT_EQ(text(), "a ");
    // Does nothing here, as the last character is now a space; the calls after the tab and the
    // line break do nothing either. writeSpace, by contrast, is unconditional.
    mOut->writeSpaceAfterText();
    put("\t");
    mOut->writeSpaceAfterText();
    put("\n");
    mOut->writeSpaceAfterText();
    EXPECT_EQ(text(), "a \t\n");
    mOut->writeSpace();
    EXPECT_EQ(text(), "a \t\n ");
}

TEST_F(IndentableOutputTest, WriteAndWriteLineTrackEveryCodePoint) {
    mOut->increaseIndent();
    mOut->writeLine(String("k\u00e9y"));
    mOut->write(String("v"));
    mOut->write(String());
    EXPECT_EQ(text(), "\tk\u00e9y\n\tv");
    // Seven code points were written, so the next position is 8. The accented letter takes two
    // bytes in UTF-8, so counting bytes would give 9.
    EXPECT_EQ(mOut->getPosition(), 8);
    EXPECT_EQ(mOut->getLine(), 2);
}

TEST_F(IndentableOutputTest, MoveToColumnPadsForward) {
    put("ab");
    // From column 3 a tab reaches 5, another reaches 9, and a space fills the rest, since the next
    // stop at 13 would overshoot.
    mOut->moveToColumn(10);
    EXPECT_EQ(text(), "ab\t\t ");
    EXPECT_EQ(mOut->getColumn(), 10);
    // A target to the left writes nothing and leaves the column at 10, so the repeated move has
    // nothing to pad either.
    mOut->moveToColumn(4);
    mOut->moveToColumn(10);
    EXPECT_EQ(text(), "ab\t\t ");
    EXPECT_EQ(mOut->getLastTextColumn(), 2); // padding is not text
}

TEST_F(IndentableOutputTest, UntrackedCharactersChangeNoState) {
    put("a");
    // The stream receives the break but the tracked line stays 1, so after untracked output the
    // state no longer describes the stream's text.
    mOut->writeUntracked(static_cast<char32>('\n'));
    mOut->writeUntracked(static_cast<char32>('z'));
    EXPECT_EQ(text(), "a\nz");
    EXPECT_EQ(mOut->getPosition(), 2);
    EXPECT_EQ(mOut->getLine(), 1);
    EXPECT_EQ(mOut->getColumn(), 2);
    EXPECT_EQ(mOut->getLastCharacter(), static_cast<char32>('a'));
}

TEST_F(IndentableOutputTest, CharactersAreEncodedByTheStream) {
    std::string bytes;
    SmartPtr<StdStringOutputStream> utf8 = new StdStringOutputStream(&bytes);
    // Null settings select the defaults, as the last check confirms.
    SmartPtr<IndentableOutput> out = new IndentableOutput(utf8.get(), nullptr);
    out->increaseIndent();
    out->write(static_cast<char32>(0x1F600));
    EXPECT_EQ(bytes, "\t\xF0\x9F\x98\x80");
    // The tab leads to column 5, and the character counts as one column although it takes four
    // bytes.
    EXPECT_EQ(out->getColumn(), 6);
    EXPECT_EQ(out->getSettings(), IndentationSettings::getDefault());
}

} // namespace
} // namespace base::core
