/*
 * Passes characters to a stream while counting position, line and column, and derives indentation
 * and spacing from those counts. Text and line breaks go through write(char32), which pads a line
 * when its first visible character arrives; padTo() writes the padding straight to the stream and
 * advances the counts itself. Helpers such as ensureNewLines() and writeSpaceAfterText() only
 * compare counts, so they can be called repeatedly without piling up output.
 */
#include "base/core/IndentableOutput.h"

#include <algorithm>

namespace base::core {

const IndentationSettings* IndentationSettings::getDefault() {
    static const IndentationSettings settings;
    return &settings;
}

IndentableOutput::IndentableOutput(OutputStream* output, const IndentationSettings* settings)
    : mOutput(output), mSettings(settings != nullptr ? settings : IndentationSettings::getDefault()) {}

IndentableOutput::~IndentableOutput() = default;

void IndentableOutput::close() {
    mOutput->close();
}

void IndentableOutput::flush() {
    mOutput->flush();
}

void IndentableOutput::setSettings(const IndentationSettings* settings) {
    // Null never reaches mSettings, which the other methods use unchecked. The current indent is a
    // column and is not rescaled to the new step.
    mSettings = settings != nullptr ? settings : IndentationSettings::getDefault();
}

int32 IndentableOutput::getPosition() const {
    return mPosition;
}

int32 IndentableOutput::getLine() const {
    return mLine;
}

int32 IndentableOutput::getColumn() const {
    return mColumn;
}

int32 IndentableOutput::getIndent() const {
    return mIndent;
}

void IndentableOutput::setIndent(int32 indent) {
    mIndent = indent;
}

void IndentableOutput::increaseIndent() {
    mIndent += mSettings->mIndentStep;
}

void IndentableOutput::decreaseIndent() {
    // With step 4, indent 7 becomes 3, while 4 or 5 becomes 1.
    if (mIndent > mSettings->mIndentStep)
        mIndent -= mSettings->mIndentStep;
    else
        mIndent = 1;
}

int32 IndentableOutput::nextTabStop(int32 column) const {
    // A width below 1 would divide by zero; such settings get a stop at every column.
    const int32 width = std::max(mSettings->mTabWidth, 1);
    // With width 4, columns 1 to 4 lead to 5, and column 5 leads to 9.
    return column + width - (column - 1) % width;
}

int32 IndentableOutput::getLastTextPosition() const {
    return mLastTextPosition;
}

int32 IndentableOutput::getLastTextLine() const {
    return mLastTextLine;
}

int32 IndentableOutput::getLastTextColumn() const {
    return mLastTextColumn;
}

char32 IndentableOutput::getLastCharacter() const {
    return mLastCharacter;
}

void IndentableOutput::write(char32 c) {
    switch (c) {
    case '\n':
        mOutput->write(c);
        ++mLine;
        ++mNewLinesSinceText;
        ++mPosition;
        mColumn = 1;
        return;
    case '\t':
        mOutput->write(c);
        mColumn = nextTabStop(mColumn);
        ++mPosition;
        return;
    case ' ':
        mOutput->write(c);
        // Spaces and tabs count towards the indentation but leave mNewLinesSinceText alone, so a
        // line holding only blanks still counts as empty.
        ++mColumn;
        ++mPosition;
        return;
    default:
        if (mIndent > mColumn)
            padTo(mIndent);
        mOutput->write(c);
        // Recorded after padding and before the counts advance, so these name the character's own
        // place.
        mLastTextPosition = mPosition;
        mLastTextLine = mLine;
        mLastTextColumn = mColumn;
        mLastCharacter = c;
        ++mPosition;
        ++mColumn;
        mNewLinesSinceText = 0;
        return;
    }
}

void IndentableOutput::writeUntracked(char32 c) {
    // Later calls do not notice this character: after an untracked line break, ensureNewLine() may
    // still write another.
    mOutput->write(c);
}

void IndentableOutput::write(const String& text) {
    const char32* data = text.data();
    const int32 length = text.length();
    // Going character by character lets each line inside the text get its own indentation.
    for (int32 i = 0; i < length; ++i)
        write(data[i]);
}

void IndentableOutput::writeLine(const String& text) {
    write(text);
    write(static_cast<char32>('\n'));
}

void IndentableOutput::writeSpace() {
    write(static_cast<char32>(' '));
}

void IndentableOutput::writeSpaceAfterText() {
    // At the start mLastTextPosition is 0 and mPosition is 1, which would look like text just
    // written; the first test excludes that.
    if (mPosition != 1 && mLastTextPosition == mPosition - 1)
        writeSpace();
}

void IndentableOutput::newLine() {
    write(static_cast<char32>('\n'));
}

void IndentableOutput::newLines(int32 count) {
    for (int32 i = 0; i < count; ++i)
        newLine();
}

void IndentableOutput::ensureNewLines(int32 count) {
    // The count starts at 1, so at the top of the output a request for one line break writes
    // nothing and a request for two writes one.
    while (mNewLinesSinceText < count)
        newLine();
}

void IndentableOutput::ensureNewLine() {
    ensureNewLines(1);
}

void IndentableOutput::moveToColumn(int32 column) {
    if (column > mColumn)
        padTo(column);
}

void IndentableOutput::padTo(int32 target) {
    if (mSettings->mUseTabs) {
        // A tab is used only if it does not overshoot: from column 1 to 7 with width 4, one tab
        // reaches 5, the next stop 9 is too far, and two spaces follow.
        for (int32 stop = nextTabStop(mColumn); stop <= target; stop = nextTabStop(mColumn)) {
            mOutput->write(static_cast<char32>('\t'));
            ++mPosition;
            mColumn = stop;
        }
    }
    while (mColumn < target) {
        mOutput->write(static_cast<char32>(' '));
        ++mPosition;
        ++mColumn;
    }
}

} // namespace base::core
