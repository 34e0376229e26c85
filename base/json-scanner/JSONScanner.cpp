/*
 * Turns a character stream into JSON tokens, one at a time, and writes strings and reals back as
 * JSON text. The scanner keeps one character ahead in mChar, with 0 marking the end; advance()
 * moves it and updates the position. The scan functions start on a token's first character and
 * stop after its last. nextToken() drives them, but first replays mLookAhead when a reset has gone
 * back. Marks are indices into that list and form a stack, so a mark() is ended by one reset() or
 * release(). Besides strict JSON, NaN, the infinities and bare words are accepted.
 */
#include "base/json-scanner/JSONScanner.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace base::json_scanner {

using core::SmartPtr;
using core::String;
using core::StringBuilder;

namespace {

/// The kind names of the tokens, created once for the process.
struct TypeNames {
    String booleanLiteral{"boolean literal"};
    String byteLiteral{"byte literal"};
    String closeBrace{"'}'"};
    String closeSquareBracket{"']'"};
    String colon{"':'"};
    String comma{"','"};
    String endOfStream{"end of stream"};
    String int16Literal{"int16 literal"};
    String int32Literal{"int32 literal"};
    String int64Literal{"int64 literal"};
    String numericLiteral{"numeric literal"};
    String integerLiteral{"integer literal"};
    String null{"null"};
    String openBrace{"'{'"};
    String openSquareBracket{"'['"};
    String realLiteral{"real literal"};
    String stringLiteral{"string literal"};
};

// Creates the names on the first call, so a static initialiser elsewhere that happens to run
// earlier still finds them. The references handed out by the typeName() functions point into this
// one object.
const TypeNames& typeNames() {
    static const TypeNames names;
    return names;
}

// Built during static initialisation so that the names exist before program code runs.
[[maybe_unused]] const TypeNames& gTypeNamesAtStartUp = typeNames();

constexpr char32 kHighSurrogateFirst = 0xD800;
constexpr char32 kLowSurrogateFirst = 0xDC00;
constexpr char32 kLowSurrogateLast = 0xDFFF;

bool isHighSurrogate(char32 c) {
    return c >= kHighSurrogateFirst && c < kLowSurrogateFirst;
}

bool isLowSurrogate(char32 c) {
    return c >= kLowSurrogateFirst && c <= kLowSurrogateLast;
}

bool isBlank(char32 c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool isDecimalDigit(char32 c) {
    return c >= '0' && c <= '9';
}

bool isAsciiLetter(char32 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isWordCharacter(char32 c) {
    // A '-' is not included, so foo-bar gives the word foo and then a number that fails for want
    // of digits.
    return isAsciiLetter(c) || isDecimalDigit(c) || c == '_' || c == '.';
}

/// Appends "\u" and exactly four lower-case hexadecimal digits of `unit`.
void appendUnicodeEscape(StringBuilder& out, char32 unit) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.append('\\').append('u');
    // The shifts 12, 8, 4 and 0 take the digits from the top, so 0x1F gives 0, 0, 1, f. Bits above
    // the lowest 16 would be dropped, so larger characters have to be split into surrogates by the
    // caller.
    for (int shift = 12; shift >= 0; shift -= 4)
        out.append(kDigits[(unit >> shift) & 0xF]);
}

/// "... on line L offset O", the tail of the number failures.
String numberFailure(const char* what, const String& text, int32 line, int32 offset) {
    StringBuilder message;
    message << what << text << " on line " << line << " offset " << offset;
    return String(message);
}

} // namespace

String Position::toString() const {
    StringBuilder text;
    text << "line " << line << ", column " << column << ", offset " << offset;
    return String(text);
}

String Token::toString() const {
    return getText();
}

const Position& SingleCharToken::getEndPosition() const {
    return getPosition();
}

String OpenBraceToken::getText() const {
    return String("{");
}
String OpenBraceToken::getTypeName() const {
    return typeName();
}
const String& OpenBraceToken::typeName() {
    return typeNames().openBrace;
}

String CloseBraceToken::getText() const {
    return String("}");
}
String CloseBraceToken::getTypeName() const {
    return typeName();
}
const String& CloseBraceToken::typeName() {
    return typeNames().closeBrace;
}

String OpenSquareBracketToken::getText() const {
    return String("[");
}
String OpenSquareBracketToken::getTypeName() const {
    return typeName();
}
const String& OpenSquareBracketToken::typeName() {
    return typeNames().openSquareBracket;
}

String CloseSquareBracketToken::getText() const {
    return String("]");
}
String CloseSquareBracketToken::getTypeName() const {
    return typeName();
}
const String& CloseSquareBracketToken::typeName() {
    return typeNames().closeSquareBracket;
}

String ColonToken::getText() const {
    return String(":");
}
String ColonToken::getTypeName() const {
    return typeName();
}
const String& ColonToken::typeName() {
    return typeNames().colon;
}

String CommaToken::getText() const {
    return String(",");
}
String CommaToken::getTypeName() const {
    return typeName();
}
const String& CommaToken::typeName() {
    return typeNames().comma;
}

String EOSToken::getText() const {
    return String();
}
String EOSToken::getTypeName() const {
    return typeName();
}
const String& EOSToken::typeName() {
    return typeNames().endOfStream;
}

const Position& MultiCharToken::getEndPosition() const {
    return mEndPosition;
}

String NullToken::getText() const {
    return typeNames().null;
}
String NullToken::getTypeName() const {
    return typeName();
}
const String& NullToken::typeName() {
    return typeNames().null;
}

String BooleanLiteralToken::getText() const {
    return mValue ? core::trueString() : core::falseString();
}
String BooleanLiteralToken::getTypeName() const {
    return typeName();
}
const String& BooleanLiteralToken::typeName() {
    return typeNames().booleanLiteral;
}

String StringLiteralToken::getText() const {
    return mText;
}
String StringLiteralToken::getTypeName() const {
    return typeName();
}
String StringLiteralToken::getValue() const {
    return mValue;
}
const String& StringLiteralToken::typeName() {
    return typeNames().stringLiteral;
}

String NumericLiteralToken::getText() const {
    return mText;
}
const String& NumericLiteralToken::typeName() {
    return typeNames().numericLiteral;
}

String RealLiteralToken::getTypeName() const {
    return typeName();
}
float RealLiteralToken::floatValue() const {
    // Rounds to float precision, so for 0.1 the result differs from doubleValue().
    return static_cast<float>(mValue);
}
double RealLiteralToken::doubleValue() const {
    return mValue;
}
const String& RealLiteralToken::typeName() {
    return typeNames().realLiteral;
}

String IntegerLiteralToken::getTypeName() const {
    return typeName();
}
const String& IntegerLiteralToken::typeName() {
    return typeNames().integerLiteral;
}

namespace {
String decimalText(int64 value) {
    StringBuilder text;
    text << value;
    return String(text);
}
} // namespace

// Rebuilds the text from the value instead of keeping the source spelling, so leading zeros, for
// instance, are not preserved.
Int64LiteralToken::Int64LiteralToken(const Position& start, const Position& end, int64 value)
    : IntegerLiteralToken(start, end, decimalText(value)), mValue(value) {}
String Int64LiteralToken::getTypeName() const {
    return typeName();
}
float Int64LiteralToken::floatValue() const {
    // Large integers may round: 16777217 becomes 16777216 as a float, and doubles do the same
    // beyond 2^53.
    return static_cast<float>(mValue);
}
double Int64LiteralToken::doubleValue() const {
    return static_cast<double>(mValue);
}
int64 Int64LiteralToken::int64Value() const {
    return mValue;
}
const String& Int64LiteralToken::typeName() {
    return typeNames().int64Literal;
}

String Int32LiteralToken::getTypeName() const {
    return typeName();
}
int32 Int32LiteralToken::int32Value() const {
    // scanNumber() picks this class only for values within int32, so the cast loses nothing; the
    // int16 and int8 versions below rest on the same choice.
    return static_cast<int32>(int64Value());
}
const String& Int32LiteralToken::typeName() {
    return typeNames().int32Literal;
}

String Int16LiteralToken::getTypeName() const {
    return typeName();
}
int16 Int16LiteralToken::int16Value() const {
    return static_cast<int16>(int64Value());
}
const String& Int16LiteralToken::typeName() {
    return typeNames().int16Literal;
}

String ByteLiteralToken::getTypeName() const {
    return typeName();
}
int8 ByteLiteralToken::int8Value() const {
    return static_cast<int8>(int64Value());
}
const String& ByteLiteralToken::typeName() {
    return typeNames().byteLiteral;
}

namespace {
String unterminatedMessage(int32 offset, int32 line) {
    StringBuilder message;
    message << "Unterminated string on line " << line << " offset " << offset;
    return String(message);
}

String unrecognizedMessage(char32 character, int32 offset, int32 line) {
    StringBuilder message;
    message << "Unrecognized token " << character << " at " << line << " offset " << offset;
    return String(message);
}

String unknownEscapeMessage(int32 offset, int32 line) {
    StringBuilder message;
    message << "Unknown escape character in string literal at " << offset << " line " << line;
    return String(message);
}
} // namespace

UnterminatedStringException::UnterminatedStringException(int32 offset, int32 line)
    : Exception(unterminatedMessage(offset, line), offset, line) {}

UnrecognizedTokenException::UnrecognizedTokenException(char32 character, int32 offset, int32 line)
    : Exception(unrecognizedMessage(character, offset, line), offset, line), mCharacter(character) {}

// The message gives the position but not the character, which is kept in mCharacter.
UnknownEscapeCharacterException::UnknownEscapeCharacterException(char32 character, int32 offset, int32 line)
    : Exception(unknownEscapeMessage(offset, line), offset, line), mCharacter(character) {}

// Reads the first character before scanning, because nextToken() decides by mChar. The first token
// is current as soon as construction ends, so malformed input at the start already throws here.
JSONScanner::JSONScanner(core::InputStream* stream) : mStream(stream) {
    mChar = readCodePoint();
    nextToken();
}

JSONScanner::~JSONScanner() = default;

void JSONScanner::close() {
    mStream->close();
}

SmartPtr<Token> JSONScanner::getCurrentToken() const {
    return mCurrentToken;
}

bool JSONScanner::isMarked() const {
    return !mMarks.empty();
}

void JSONScanner::nextToken() {
    // Replays recorded tokens while the index is short of the last one. The empty check comes
    // first because size() - 1 would wrap around for an empty list.
    if (!mLookAhead.empty() && mLookAheadIndex < mLookAhead.size() - 1) {
        ++mLookAheadIndex;
        mCurrentToken = mLookAhead[mLookAheadIndex];
        return;
    }
    // Cleared before scanning, so a scan that throws leaves no stale token behind.
    mCurrentToken.reset();
    while (isBlank(mChar))
        advance();
    if (mChar == 0) {
        // Made afresh on each call, so reading on past the end keeps yielding end-of-stream
        // tokens.
        mCurrentToken = new EOSToken(position());
        return;
    }
    mCurrentToken = scanToken();
    // While a mark is set, new tokens are recorded and the index follows the last one. Without a
    // mark nothing can go back, so the list is dropped once the replay has run out.
    if (!mMarks.empty()) {
        mLookAhead.push_back(mCurrentToken);
        ++mLookAheadIndex;
    } else {
        mLookAhead.clear();
        mLookAheadIndex = 0;
    }
}

void JSONScanner::mark() {
    // The end-of-stream token is never recorded, so the current token may be missing from the list even while
    // other marks are set; it is appended then, so that a reset returns to it.
    if (mLookAheadIndex < mLookAhead.size() && mLookAhead[mLookAheadIndex] == mCurrentToken) {
        mMarks.push_back(mLookAheadIndex);
        return;
    }
    mLookAhead.push_back(mCurrentToken);
    mLookAheadIndex = static_cast<uint32>(mLookAhead.size() - 1);
    mMarks.push_back(mLookAheadIndex);
}

void JSONScanner::reset() {
    BASE_ASSERT(!mMarks.empty(), "JSONScanner::reset() without a mark");
    // Leaves the state unchanged if no mark is set and the assertion has not stopped the program;
    // back() on an empty list would be undefined.
    if (mMarks.empty())
        return;
    // Goes back without touching the stream: with A marked and B and C read since, the list is A,
    // B, C, and the next two nextToken() calls return B and C from it. The mark is used up, so
    // going back again needs a new one.
    mLookAheadIndex = mMarks.back();
    mMarks.pop_back();
    mCurrentToken = mLookAhead[mLookAheadIndex];
}

void JSONScanner::release() {
    BASE_ASSERT(!mMarks.empty(), "JSONScanner::release() without a mark");
    if (mMarks.empty())
        return;
    mMarks.pop_back();
    // The list is dropped only when the current token is its last entry. Otherwise the entries
    // after it have already been taken from the stream and still have to be replayed.
    if (mMarks.empty() && !mLookAhead.empty() && mLookAhead.back() == mCurrentToken) {
        mLookAhead.clear();
        mLookAheadIndex = 0;
    }
}

char32 JSONScanner::readCodePoint() {
    // One readChar() can deliver two code points, and mDecodedIndex counts those handed out. With
    // `extra` 1 it goes from 1 to 2 and `second` is returned; with `extra` 0 the next call reads
    // the stream again.
    if (mDecodedIndex <= mDecoded.extra)
        return mDecodedIndex++ == 0 ? mDecoded.first : mDecoded.second;
    try {
        mDecoded = mStream->readChar();
    } catch (const core::EOSException&) {
        // The end becomes 0 instead of an exception, so the scan functions can simply test mChar.
        // A NUL character in the stream therefore reads as the end too.
        return 0;
    }
    mDecodedIndex = 1;
    return mDecoded.first;
}

void JSONScanner::advance() {
    if (mChar == 0)
        return;
    const char32 old = mChar;
    mChar = readCodePoint();
    // At the end the position stays on the last character, which is what the end-of-stream token
    // and the unterminated-string errors then report.
    if (mChar == 0)
        return;
    ++mOffset;
    if (old == '\n') {
        ++mLine;
        mColumn = 1;
    } else if (old == '\t') {
        // Moves to the next tab stop: with a width of 8, column 1 is raised to 8 and then to 9,
        // while column 8 goes straight to 9.
        if (mColumn % mTabWidth != 0)
            mColumn += mTabWidth - mColumn % mTabWidth;
        ++mColumn;
    } else {
        ++mColumn;
    }
}

SmartPtr<Token> JSONScanner::scanToken() {
    const Position start = position();
    Token* token = nullptr;
    switch (mChar) {
    case '"':
        return scanString();
    case '{':
        token = new OpenBraceToken(start);
        break;
    case '}':
        token = new CloseBraceToken(start);
        break;
    case '[':
        token = new OpenSquareBracketToken(start);
        break;
    case ']':
        token = new CloseSquareBracketToken(start);
        break;
    case ':':
        token = new ColonToken(start);
        break;
    case ',':
        token = new CommaToken(start);
        break;
    default:
        if (mChar == '-' || isDecimalDigit(mChar))
            return scanNumber();
        if (isAsciiLetter(mChar) || mChar == '_')
            return scanWord();
        throw UnrecognizedTokenException(mChar, mOffset, mLine);
    }
    // Wrapped before advance(), which reads the stream and can throw; the smart pointer then
    // releases the token.
    SmartPtr<Token> result(token);
    advance();
    return result;
}

SmartPtr<Token> JSONScanner::scanString() {
    const Position start = position();
    // `text` gathers the literal as written, quotes and escapes included, while `value` gathers
    // the decoded characters.
    StringBuilder text;
    StringBuilder value;
    text.append(mChar);
    advance();
    // A high surrogate escape waits here for a low one to join; anything else writes it out alone.
    char32 pendingHigh = 0;
    const auto flushPendingHigh = [&]() {
        if (pendingHigh != 0) {
            value.append(pendingHigh);
            pendingHigh = 0;
        }
    };
    for (;;) {
        if (mChar == 0)
            throw UnterminatedStringException(mOffset, mLine);
        if (mChar == '"') {
            flushPendingHigh();
            // Taken on the closing quote, so a string's end position is its last character;
            // numbers and words take theirs after advancing past the last character.
            const Position end = position();
            text.append(mChar);
            advance();
            return SmartPtr<Token>(new StringLiteralToken(start, end, String(value), String(text)));
        }
        if (mChar != '\\') {
            flushPendingHigh();
            text.append(mChar);
            value.append(mChar);
            advance();
            continue;
        }
        text.append(mChar);
        advance();
        if (mChar == 0)
            throw UnterminatedStringException(mOffset, mLine);
        const char32 escape = mChar;
        if (escape == 'u') {
            text.append(escape);
            advance();
            const char32 c = scanUnicodeEscape(text);
            if (pendingHigh != 0 && isLowSurrogate(c)) {
                value.append(0x10000 + ((pendingHigh - kHighSurrogateFirst) << 10) + (c - kLowSurrogateFirst));
                pendingHigh = 0;
                continue;
            }
            // A waiting high surrogate must go out before the new character is stored, or the two
            // would change places.
            flushPendingHigh();
            if (isHighSurrogate(c))
                pendingHigh = c;
            else
                value.append(c);
            continue;
        }
        flushPendingHigh();
        switch (escape) {
        case '"':
        case '/':
        case '\\':
            value.append(escape);
            break;
        case 'b':
            value.append(static_cast<char32>(8));
            break;
        case 'f':
            value.append(static_cast<char32>(12));
            break;
        case 'n':
            value.append(static_cast<char32>(10));
            break;
        case 'r':
            value.append(static_cast<char32>(13));
            break;
        case 't':
            value.append(static_cast<char32>(9));
            break;
        default:
            // advance() has not run yet, so the offset names the escape character itself and not
            // the backslash.
            throw UnknownEscapeCharacterException(escape, mOffset, mLine);
        }
        text.append(escape);
        advance();
    }
}

char32 JSONScanner::scanUnicodeEscape(StringBuilder& text) {
    StringBuilder digits;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        if (mChar == 0)
            throw UnterminatedStringException(mOffset, mLine);
        // Checked one by one: the integer parse would also take blanks around the digits.
        valid = valid && core::isDigit(mChar, 16);
        digits.append(mChar);
        text.append(mChar);
        advance();
    }
    const String hex(digits);
    if (!valid)
        throw core::NumberFormatException(hex);
    return hex.hexToInt32();
}

SmartPtr<Token> JSONScanner::scanNumber() {
    const Position start = position();
    StringBuilder text;
    // Digits before or after the point count, those of an exponent do not: -.5 gets past the digit
    // check below, while -e5 is refused as an invalid number.
    bool hasDigits = isDecimalDigit(mChar);
    text.append(mChar);
    advance();
    const auto collectDigits = [&]() {
        while (isDecimalDigit(mChar)) {
            hasDigits = true;
            text.append(mChar);
            advance();
        }
    };
    const auto collectExponent = [&]() {
        text.append(mChar);
        advance();
        if (mChar == '+' || mChar == '-') {
            text.append(mChar);
            advance();
        }
        while (isDecimalDigit(mChar)) {
            text.append(mChar);
            advance();
        }
    };
    collectDigits();
    bool real = false;
    if (mChar == '.') {
        real = true;
        text.append(mChar);
        advance();
        collectDigits();
        if (mChar == 'e' || mChar == 'E')
            collectExponent();
    } else if (mChar == 'e' || mChar == 'E') {
        real = true;
        collectExponent();
    }
    if (!hasDigits) {
        // A '-' with no digit: only -Infinity is a number then.
        if (!real && isAsciiLetter(mChar)) {
            // Appends to the '-' already in `text`, so the comparison sees the whole word. Any
            // other word falls through to the failure and appears in its message.
            collectWord(text);
            const String word(text);
            if (word.equals("-Infinity"))
                return SmartPtr<Token>(
                    new RealLiteralToken(start, position(), word, -std::numeric_limits<double>::infinity()));
        }
        throw JSONScanner::Exception(numberFailure("Invalid number: ", String(text), mLine, mOffset), mOffset, mLine);
    }
    const String number(text);
    const Position end = position();
    if (real)
        return SmartPtr<Token>(new RealLiteralToken(start, end, number, number.toDouble()));
    int64 v = 0;
    try {
        v = number.toInt64();
    } catch (const core::NumberFormatException&) {
        // Out of the 64-bit range: refused rather than wrapped or rounded.
        throw JSONScanner::Exception(numberFailure("Number is too large: ", number, mLine, mOffset), mOffset, mLine);
    }
    // Picks the smallest kind that holds the value: 127 is a byte literal, 128 an int16, 32768 an
    // int32 and 2147483648 an int64. The order of the tests matters, since each range contains the
    // one before.
    if (v >= -128 && v <= 127)
        return SmartPtr<Token>(new ByteLiteralToken(start, end, v));
    if (v >= -32768 && v <= 32767)
        return SmartPtr<Token>(new Int16LiteralToken(start, end, v));
    if (v >= -2147483648LL && v <= 2147483647LL)
        return SmartPtr<Token>(new Int32LiteralToken(start, end, v));
    return SmartPtr<Token>(new Int64LiteralToken(start, end, v));
}

void JSONScanner::collectWord(StringBuilder& text) {
    while (isWordCharacter(mChar)) {
        text.append(mChar);
        advance();
    }
}

SmartPtr<Token> JSONScanner::scanWord() {
    const Position start = position();
    StringBuilder text;
    text.append(mChar);
    advance();
    collectWord(text);
    const Position end = position();
    const String word(text);
    // The whole word is collected before it is compared, so nullable is one string literal and not
    // null followed by more.
    if (word.equals("null"))
        return SmartPtr<Token>(new NullToken(start, end));
    if (word.equals("true"))
        return SmartPtr<Token>(new BooleanLiteralToken(start, end, true));
    if (word.equals("false"))
        return SmartPtr<Token>(new BooleanLiteralToken(start, end, false));
    if (word.equals("NaN"))
        return SmartPtr<Token>(new RealLiteralToken(start, end, word, std::numeric_limits<double>::quiet_NaN()));
    if (word.equals("Infinity"))
        return SmartPtr<Token>(new RealLiteralToken(start, end, word, std::numeric_limits<double>::infinity()));
    // Any other word counts as a string written without quotes, so its text and value are the
    // same.
    return SmartPtr<Token>(new StringLiteralToken(start, end, word, word));
}

String quoteJSONString(const String& text, bool escapeAboveLatin1) {
    StringBuilder out;
    out.append('"');
    const char32* data = text.data();
    const int32 length = text.length();
    for (int32 i = 0; i < length; ++i) {
        const char32 c = data[i];
        switch (c) {
        case '"':
            out.append('\\').append('"');
            continue;
        case '\\':
            out.append('\\').append('\\');
            continue;
        case 8:
            out.append('\\').append('b');
            continue;
        case 12:
            out.append('\\').append('f');
            continue;
        case 10:
            out.append('\\').append('n');
            continue;
        case 13:
            out.append('\\').append('r');
            continue;
        case 9:
            out.append('\\').append('t');
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            // JSON allows no raw control characters inside a string.
            appendUnicodeEscape(out, c);
        } else if (escapeAboveLatin1 && c > 0xFF && c <= 0xFFFF) {
            appendUnicodeEscape(out, c);
        } else if (escapeAboveLatin1 && c > 0xFFFF && c <= 0x10FFFF) {
            // Reverses the joining in scanString(): 0x1F600 leaves 0xF600, whose upper bits 0x3D
            // give d83d and whose lower ten bits 0x200 give de00.
            const char32 offset = c - 0x10000;
            appendUnicodeEscape(out, kHighSurrogateFirst + (offset >> 10));
            appendUnicodeEscape(out, kLowSurrogateFirst + (offset & 0x3FF));
        } else {
            out.append(c);
        }
    }
    out.append('"');
    return String(out);
}

namespace {

/// The shortest text that reads back as exactly `value` (".0" added where it would read as an integer), or the
/// words for the values that have no digits.
template <typename Real> String formatJSONReal(Real value) {
    // These words are the ones scanWord() and scanNumber() read back as real literals.
    if (std::isnan(value))
        return String("NaN");
    if (std::isinf(value))
        return String(value > 0 ? "Infinity" : "-Infinity");
    char text[64];
    // Two bytes are held back for the ".0" that may follow. to_chars writes no terminating zero,
    // so `end` alone marks the length.
    const auto result = std::to_chars(text, text + sizeof(text) - 2, value);
    char* end = result.ptr;
    // 3.0 comes out as 3 and becomes 3.0, so that the scanner yields a real literal and not a byte
    // literal. 100000.0 comes out as 1e+05, where the 'e' already ensures that.
    if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'n'; }) == end) {
        *end++ = '.';
        *end++ = '0';
    }
    return String(std::string(text, end));
}

} // namespace

String formatJSONDouble(double value) {
    return formatJSONReal(value);
}

String formatJSONFloat(float value) {
    // Formatted as a float and not widened first: 0.1f gives 0.1, whereas the same value as a
    // double would give 0.10000000149011612.
    return formatJSONReal(value);
}

} // namespace base::json_scanner
