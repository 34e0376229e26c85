#pragma once

#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

namespace base::core {

/// How an IndentableOutput lays out indentation; a plain record borrowed by the output.
struct IndentationSettings {
    /// Columns between tab stops.
    int32 mTabWidth = 4;
    /// Columns added by one indentation level.
    int32 mIndentStep = 4;
    /// Pad with tabs as far as tab stops allow, then spaces; false pads with spaces only.
    bool mUseTabs = true;

    /// The process-wide default settings (tab width 4, step 4, tabs on).
    static const IndentationSettings* getDefault();
};

/// Text output that tracks character position, line and column and indents every line lazily.
///
/// Indentation is written just before the first visible character of a line (anything but '\n', '\t' and ' '),
/// so lines that stay empty carry no trailing whitespace. Writers of structured text state what they want (a new
/// line, an empty line, a space between tokens) and the layout follows from the tracked state. Every character
/// goes through the stream's write(char32), so it is encoded with the stream's own encoding.
class IndentableOutput : public Object {
public:
    /// Takes a reference on `output`; `settings` is borrowed (null: the default settings).
    IndentableOutput(OutputStream* output, const IndentationSettings* settings);
    /// Releases the stream without closing it.
    ~IndentableOutput() override;

    /// Closes the stream.
    virtual void close();
    /// Flushes the stream.
    virtual void flush();
    /// Replaces the settings (borrowed; null: the default settings).
    virtual void setSettings(const IndentationSettings* settings);
    /// The number of the next character to be written, from 1.
    virtual int32 getPosition() const;
    /// The line of the next character, from 1.
    virtual int32 getLine() const;
    /// The column of the next character, from 1.
    virtual int32 getColumn() const;
    /// The column at which the first visible character of a line stands.
    virtual int32 getIndent() const;
    /// Sets the indentation column.
    virtual void setIndent(int32 indent);
    /// Indents one step further.
    virtual void increaseIndent();
    /// Indents one step less, never left of column 1.
    virtual void decreaseIndent();
    /// The first tab stop after `column`; stops are at 1, 1 + width, 1 + 2 * width, ...
    virtual int32 nextTabStop(int32 column) const;
    /// The position of the last visible character.
    virtual int32 getLastTextPosition() const;
    /// The line of the last visible character.
    virtual int32 getLastTextLine() const;
    /// The column of the last visible character.
    virtual int32 getLastTextColumn() const;
    /// The last visible character; 0 before any.
    virtual char32 getLastCharacter() const;
    /// Writes one character, indenting first when it is visible and left of the indentation column.
    virtual void write(char32 c);
    /// Hands the character to the stream without changing any tracked state.
    virtual void writeUntracked(char32 c);
    /// Writes every code point through write(char32).
    virtual void write(const String& text);
    /// Writes the text, then '\n'.
    virtual void writeLine(const String& text);
    /// Writes ' '.
    virtual void writeSpace();
    /// Writes ' ' only directly after a visible character.
    virtual void writeSpaceAfterText();
    /// Writes '\n'.
    virtual void newLine();
    /// Writes '\n' `count` times (nothing for count <= 0).
    virtual void newLines(int32 count);
    /// Writes '\n' until `count` line breaks stand since the last visible character.
    virtual void ensureNewLines(int32 count);
    /// Ends the current line unless it is empty.
    virtual void ensureNewLine();
    /// Pads up to `column` as indentation does; nothing when already there or beyond.
    virtual void moveToColumn(int32 column);

    /// The settings in use.
    const IndentationSettings* getSettings() const { return mSettings; }

private:
    /// Writes tabs (when on) and spaces until mColumn reaches `target`.
    void padTo(int32 target);

    SmartPtr<OutputStream> mOutput;
    const IndentationSettings* mSettings;
    int32 mPosition = 1;
    int32 mColumn = 1;
    int32 mLine = 1;
    int32 mIndent = 1;
    int32 mNewLinesSinceText = 1;
    int32 mLastTextPosition = 0;
    int32 mLastTextLine = 0;
    int32 mLastTextColumn = 0;
    char32 mLastCharacter = 0;
};

} // namespace base::core
