#pragma once

// Tokenizer of the JSON object form, and the JSON texts of strings and real numbers that its writer produces.
//
// The scanner is not a parser: it classifies numbers by the narrowest integer width that holds them, decodes
// string escapes, accepts bare words (so keys may be written without quotes) and tracks line, column and offset
// for messages. A look-ahead list with nested marks lets a reader read ahead and roll back.
//
// Beyond plain JSON, the words NaN and Infinity and the text -Infinity are real literals, so that every double the
// writer produces (formatJSONDouble) reads back. A "\u" escape of a high surrogate followed by one of a low
// surrogate gives one code point; a lone surrogate escape is kept as that code point.

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncoding.h"
#include "base/core/Types.h"

#include <vector>

namespace base::json_scanner {

using core::char32;
using core::int16;
using core::int32;
using core::int64;
using core::int8;
using core::uint32;

/// Where a token starts or ends.
struct Position {
    /// Line, from 1.
    int32 line = 1;
    /// Column, from 1 (tabs move to the next stop of width 4).
    int32 column = 1;
    /// Characters consumed, from 0.
    int32 offset = 0;

    /// "line L, column C, offset O".
    core::String toString() const;
};

/// A token of the input; created by the scanner and shared through SmartPtr.
class Token : public core::Object {
public:
    /// A token starting at `position`.
    explicit Token(const Position& position) : mPosition(position) {}

    /// The token's text.
    core::String toString() const override;
    /// Where the token ends: its start for single-character tokens.
    virtual const Position& getEndPosition() const = 0;
    /// The token's text.
    virtual core::String getText() const = 0;
    /// The name of the token's kind, for messages ("string literal", "'{'", ...).
    virtual core::String getTypeName() const = 0;

    /// Where the token starts.
    const Position& getPosition() const { return mPosition; }

private:
    Position mPosition;
};

/// A token of one character.
class SingleCharToken : public Token {
public:
    /// A token at `position`.
    explicit SingleCharToken(const Position& position) : Token(position) {}
    /// The start position.
    const Position& getEndPosition() const override;
};

/// '{'.
class OpenBraceToken : public SingleCharToken {
public:
    /// A token at `position`.
    explicit OpenBraceToken(const Position& position) : SingleCharToken(position) {}
    /// "{".
    core::String getText() const override;
    /// typeName().
    core::String getTypeName() const override;
    /// "'{'".
    static const core::String& typeName();
};

/// '}'.
class CloseBraceToken : public SingleCharToken {
public:
    /// A token at `position`.
    explicit CloseBraceToken(const Position& position) : SingleCharToken(position) {}
    /// "}".
    core::String getText() const override;
    /// typeName().
    core::String getTypeName() const override;
    /// "'}'".
    static const core::String& typeName();
};

/// '['.
class OpenSquareBracketToken : public SingleCharToken {
public:
    /// A token at `position`.
    explicit OpenSquareBracketToken(const Position& position) : SingleCharToken(position) {}
    /// "[".
    core::String getText() const override;
    /// typeName().
    core::String getTypeName() const override;
    /// "'['".
    static const core::String& typeName();
};

/// ']'.
class CloseSquareBracketToken : public SingleCharToken {
public:
    /// A token at `position`.
    explicit CloseSquareBracketToken(const Position& position) : SingleCharToken(position) {}
    /// "]".
    core::String getText() const override;
    /// typeName().
    core::String getTypeName() const override;
    /// "']'".
    static const core::String& typeName();
};

/// ':'.
class ColonToken : public SingleCharToken {
public:
    /// A token at `position`.
    explicit ColonToken(const Position& position) : SingleCharToken(position) {}
    /// ":".
    core::String getText() const override;
    /// typeName().
    core::String getTypeName() const override;
    /// "':'".
    static const core::String& typeName();
};

/// ','.
class CommaToken : public SingleCharToken {
public:
    /// A token at `position`.
    explicit CommaToken(const Position& position) : SingleCharToken(position) {}
    /// ",".
    core::String getText() const override;
    /// typeName().
    core::String getTypeName() const override;
    /// "','".
    static const core::String& typeName();
};

/// The end of the input; every read past the end yields a new one.
class EOSToken : public SingleCharToken {
public:
    /// A token at `position`.
    explicit EOSToken(const Position& position) : SingleCharToken(position) {}
    /// The null String.
    core::String getText() const override;
    /// typeName().
    core::String getTypeName() const override;
    /// "end of stream".
    static const core::String& typeName();
};

/// A token of several characters, with its own end position.
class MultiCharToken : public Token {
public:
    /// A token from `start` to `end` (the position after it).
    MultiCharToken(const Position& start, const Position& end) : Token(start), mEndPosition(end) {}
    /// The position after the token.
    const Position& getEndPosition() const override;

private:
    Position mEndPosition;
};

/// A literal value: null, boolean, string or number.
class LiteralToken : public MultiCharToken {
public:
    /// A literal from `start` to `end`.
    LiteralToken(const Position& start, const Position& end) : MultiCharToken(start, end) {}
};

/// null.
class NullToken : public LiteralToken {
public:
    /// A literal from `start` to `end`.
    NullToken(const Position& start, const Position& end) : LiteralToken(start, end) {}
    /// "null".
    core::String getText() const override;
    /// typeName().
    core::String getTypeName() const override;
    /// "null".
    static const core::String& typeName();
};

/// true or false.
class BooleanLiteralToken : public LiteralToken {
public:
    /// A literal of `value` from `start` to `end`.
    BooleanLiteralToken(const Position& start, const Position& end, bool value)
        : LiteralToken(start, end), mValue(value) {}
    /// "true" or "false".
    core::String getText() const override;
    /// typeName().
    core::String getTypeName() const override;
    /// "boolean literal".
    static const core::String& typeName();

    /// The value.
    bool getValue() const { return mValue; }

private:
    bool mValue;
};

/// A quoted string or a bare word.
class StringLiteralToken : public LiteralToken {
public:
    /// A literal with the decoded `value` and the source `text` (quotes and escapes kept, or the bare word).
    StringLiteralToken(const Position& start, const Position& end, const core::String& value, const core::String& text)
        : LiteralToken(start, end), mValue(value), mText(text) {}
    /// The source text.
    core::String getText() const override;
    /// typeName().
    core::String getTypeName() const override;
    /// The decoded value.
    virtual core::String getValue() const;
    /// "string literal".
    static const core::String& typeName();

private:
    core::String mValue;
    core::String mText;
};

/// A number; readers accept any subclass where they want "numeric literal".
class NumericLiteralToken : public LiteralToken {
public:
    /// A number written as `text`.
    NumericLiteralToken(const Position& start, const Position& end, const core::String& text)
        : LiteralToken(start, end), mText(text) {}
    /// The text.
    core::String getText() const override;
    /// The value as a float.
    virtual float floatValue() const = 0;
    /// The value as a double.
    virtual double doubleValue() const = 0;
    /// "numeric literal".
    static const core::String& typeName();

private:
    core::String mText;
};

/// A number with a fraction or an exponent (or NaN, Infinity, -Infinity).
class RealLiteralToken : public NumericLiteralToken {
public:
    /// A number of `value` written as `text`.
    RealLiteralToken(const Position& start, const Position& end, const core::String& text, double value)
        : NumericLiteralToken(start, end, text), mValue(value) {}
    /// typeName().
    core::String getTypeName() const override;
    /// The value rounded to float.
    float floatValue() const override;
    /// The value.
    double doubleValue() const override;
    /// "real literal".
    static const core::String& typeName();

private:
    double mValue;
};

/// An integer; the concrete classes name the narrowest width that holds it.
class IntegerLiteralToken : public NumericLiteralToken {
public:
    /// An integer written as `text`.
    IntegerLiteralToken(const Position& start, const Position& end, const core::String& text)
        : NumericLiteralToken(start, end, text) {}
    /// typeName().
    core::String getTypeName() const override;
    /// "integer literal".
    static const core::String& typeName();
};

/// An integer that needs 64 bits; the base of the narrower ones. Its text is the value in decimal.
class Int64LiteralToken : public IntegerLiteralToken {
public:
    /// An integer of `value`.
    Int64LiteralToken(const Position& start, const Position& end, int64 value);
    /// typeName().
    core::String getTypeName() const override;
    /// The value converted to float.
    float floatValue() const override;
    /// The value converted to double.
    double doubleValue() const override;
    /// The value.
    virtual int64 int64Value() const;
    /// "int64 literal".
    static const core::String& typeName();

private:
    int64 mValue;
};

/// An integer that fits in 32 bits.
class Int32LiteralToken : public Int64LiteralToken {
public:
    /// An integer of `value`.
    Int32LiteralToken(const Position& start, const Position& end, int64 value) : Int64LiteralToken(start, end, value) {}
    /// typeName().
    core::String getTypeName() const override;
    /// The value truncated to 32 bits.
    virtual int32 int32Value() const;
    /// "int32 literal".
    static const core::String& typeName();
};

/// An integer that fits in 16 bits.
class Int16LiteralToken : public Int32LiteralToken {
public:
    /// An integer of `value`.
    Int16LiteralToken(const Position& start, const Position& end, int64 value) : Int32LiteralToken(start, end, value) {}
    /// typeName().
    core::String getTypeName() const override;
    /// The value truncated to 16 bits.
    virtual int16 int16Value() const;
    /// "int16 literal".
    static const core::String& typeName();
};

/// An integer that fits in 8 bits (signed).
class ByteLiteralToken : public Int16LiteralToken {
public:
    /// An integer of `value`.
    ByteLiteralToken(const Position& start, const Position& end, int64 value) : Int16LiteralToken(start, end, value) {}
    /// typeName().
    core::String getTypeName() const override;
    /// The value truncated to 8 bits.
    virtual int8 int8Value() const;
    /// "byte literal".
    static const core::String& typeName();
};

/// Turns the characters of an input stream into tokens, with look-ahead marks for reading ahead and rolling back.
///
/// The first token is current as soon as the scanner is constructed. After a scanning failure (an exception) the
/// scanner has no current token and is not used further.
class JSONScanner : public core::Object {
public:
    /// A scanning failure with the scanner's offset and line at that moment.
    class Exception : public core::JSONException {
    public:
        /// Stores the message, offset and line.
        Exception(const core::String& message, int32 offset, int32 line)
            : JSONException(message), mOffset(offset), mLine(line) {}
        Exception* clone() const override { return new Exception(*this); }
        /// The offset (characters consumed) at the failure.
        virtual int32 getOffset() const { return mOffset; }
        /// The line at the failure.
        virtual int32 getLine() const { return mLine; }

    private:
        int32 mOffset;
        int32 mLine;
    };

    /// Takes a reference on `stream`, reads its first character and scans the first token.
    explicit JSONScanner(core::InputStream* stream);
    /// Releases the stream without closing it.
    ~JSONScanner() override;

    /// Closes the stream.
    virtual void close();
    /// The current token; empty only after a scanning failure.
    virtual core::SmartPtr<Token> getCurrentToken() const;
    /// Advances to the next token (replaying recorded tokens after a reset).
    virtual void nextToken();
    /// True while at least one mark is set.
    virtual bool isMarked() const;
    /// Marks the current token; marks nest.
    virtual void mark();
    /// Returns to the token of the newest mark and removes that mark.
    virtual void reset();
    /// Removes the newest mark; what was read stays consumed.
    virtual void release();

private:
    /// The next code point of the stream, 0 at its end.
    char32 readCodePoint();
    /// Moves past the current character.
    void advance();
    /// The position of the current character.
    Position position() const { return Position{mLine, mColumn, mOffset}; }
    /// Scans the token that starts at the current character.
    core::SmartPtr<Token> scanToken();
    /// Scans a quoted string.
    core::SmartPtr<Token> scanString();
    /// Scans four hexadecimal digits of a "\u" escape into `text` and returns their value.
    char32 scanUnicodeEscape(core::StringBuilder& text);
    /// Scans a number, or the text -Infinity.
    core::SmartPtr<Token> scanNumber();
    /// Scans a bare word.
    core::SmartPtr<Token> scanWord();
    /// Collects word characters (letters, digits, '_', '.') into `text`.
    void collectWord(core::StringBuilder& text);

    core::SmartPtr<core::InputStream> mStream;
    core::DecodedCharacter mDecoded;
    int32 mDecodedIndex = 1;
    char32 mChar = 0;
    core::SmartPtr<Token> mCurrentToken;
    int32 mOffset = 0;
    int32 mLine = 1;
    int32 mColumn = 1;
    std::vector<core::SmartPtr<Token>> mLookAhead;
    std::vector<uint32> mMarks;
    uint32 mLookAheadIndex = 0;
    int32 mTabWidth = 4;
};

/// A string ended before its closing quote (or inside an escape).
class UnterminatedStringException : public JSONScanner::Exception {
public:
    /// "Unterminated string on line L offset O".
    UnterminatedStringException(int32 offset, int32 line);
    UnterminatedStringException* clone() const override { return new UnterminatedStringException(*this); }
};

/// A character that starts no token.
class UnrecognizedTokenException : public JSONScanner::Exception {
public:
    /// "Unrecognized token C at L offset O".
    UnrecognizedTokenException(char32 character, int32 offset, int32 line);
    UnrecognizedTokenException* clone() const override { return new UnrecognizedTokenException(*this); }
    /// The character.
    virtual char32 getCharacter() const { return mCharacter; }

private:
    char32 mCharacter;
};

/// A backslash in a string followed by a character that is no escape.
class UnknownEscapeCharacterException : public JSONScanner::Exception {
public:
    /// "Unknown escape character in string literal at O line L".
    UnknownEscapeCharacterException(char32 character, int32 offset, int32 line);
    UnknownEscapeCharacterException* clone() const override { return new UnknownEscapeCharacterException(*this); }
    /// The character after the backslash.
    virtual char32 getCharacter() const { return mCharacter; }

private:
    char32 mCharacter;
};

/// The JSON string literal of `text`: quotes, backslashes, the named control characters (\b \f \n \r \t) and other
/// characters below U+0020 (\u00XX) escaped; with `escapeAboveLatin1`, code points above U+00FF as "\u" and four
/// lower-case hexadecimal digits, those above U+FFFF as a surrogate pair. The null String gives "".
core::String quoteJSONString(const core::String& text, bool escapeAboveLatin1);

/// The text of a double that the scanner reads back as a real literal and as exactly the same value: the shortest
/// such decimal form for finite values (".0" added where it would read as an integer), NaN, Infinity and -Infinity
/// otherwise. (The base library's "%g" keeps six digits, which would lose precision in every stored document.)
core::String formatJSONDouble(double value);
/// The same for a float: the shortest text that reads back as exactly that float.
core::String formatJSONFloat(float value);

} // namespace base::json_scanner
