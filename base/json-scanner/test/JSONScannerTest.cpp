/*
 * Feeds text to the scanner and compares the tokens' kinds, texts, values and positions, or the
 * failure's message, with expected ones; output of the string and number writers is also scanned
 * back. tokensOf drains a scanner made by scannerOf, and onlyToken and failureOf build on it, so a
 * scanning exception travels up through them to the test. The look-ahead tests drive one scanner
 * by hand instead, with take() reading runs of tokens between mark, reset and release. Tokens are
 * shared handles and outlive their scanner, but a raw pointer from dynamic_cast is good only while
 * some handle still holds the token.
 */
#include "base/json-scanner/JSONScanner.h"

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace base::json_scanner {
namespace {

using core::SmartPtr;
using core::String;
using core::StringBuilder;

/// A String of the given code points.
String codePoints(const std::vector<char32>& points) {
    StringBuilder builder;
    // The length is passed explicitly, so a code point 0 counts as content and does not end the
    // text; the quoting tests depend on this for their {0} cases.
    builder.append(points.data(), static_cast<int32>(points.size()));
    return String(builder);
}

/// The code points of a String.
std::vector<char32> pointsOf(const String& text) {
    // Comparing code points rather than encoded text lets a test expect U+0000 or a lone surrogate
    // exactly.
    return std::vector<char32>(text.data(), text.data() + text.length());
}

/// A scanner over the code points of UTF-8 text.
SmartPtr<JSONScanner> scannerOf(const String& text) {
    return new JSONScanner(new core::StringInputStream(text));
}

/// Every token up to and including the end-of-stream token.
std::vector<SmartPtr<Token>> tokensOf(const String& text) {
    SmartPtr<JSONScanner> scanner = scannerOf(text);
    std::vector<SmartPtr<Token>> tokens;
    // The loop ends at the first end-of-stream token, which is kept as the last element, so the
    // result is never empty. A scanning failure leaves through the exception and the tokens
    // gathered so far are dropped.
    for (;;) {
        tokens.push_back(scanner->getCurrentToken());
        if (dynamic_cast<EOSToken*>(tokens.back().get()) != nullptr)
            return tokens;
        scanner->nextToken();
    }
}

/// The single token of `text`, checking that the end of the stream follows it.
SmartPtr<Token> onlyToken(const String& text) {
    std::vector<SmartPtr<Token>> tokens = tokensOf(text);
    // Two tokens are expected: the wanted one and the end of the stream. This is EXPECT rather
    // than ASSERT because a fatal gtest assertion needs a function returning void; front() is
    // valid even when the count is wrong.
    EXPECT_EQ(tokens.size(), 2u) << text.toStdString();
    return tokens.front();
}

/// The token as a `T`, or the empty handle; the handle keeps the token alive.
template <class T> SmartPtr<T> as(const SmartPtr<Token>& token) {
    // A failed cast gives a null pointer and so an empty handle. Returning a handle matters when
    // the argument is a temporary, as in as<T>(onlyToken(...)), where a raw pointer would outlive
    // the last reference to the token.
    return SmartPtr<T>(dynamic_cast<T*>(token.get()));
}

/// The message of the scanner failure that `text` raises; fails when it raises none.
template <class E> std::string failureOf(const String& text) {
    try {
        // The first token is scanned in the scanner's constructor, so the exception may come from
        // there or from a later nextToken(); both happen inside tokensOf.
        tokensOf(text);
    } catch (const E& e) {
        // E also matches its subclasses, so asking for JSONScanner::Exception accepts a more
        // special failure. An exception of another class is not caught here, and gtest reports it
        // as a failure of the test.
        return e.getMessage().toStdString();
    }
    ADD_FAILURE() << "no failure for " << text.toStdString();
    return {};
}

TEST(JSONScannerTest, EveryTokenKind) {
    struct Case {
        const char* input;
        const char* typeName;
        const char* text;
    };
    // Each input is a single token whose text equals the input. That holds for "12" because it is
    // already in plain decimal form; integers written otherwise are covered by the narrowest-kind
    // test.
    const Case cases[] = {
        {"{", "'{'", "{"},
        {"}", "'}'", "}"},
        {"[", "'['", "["},
        {"]", "']'", "]"},
        {":", "':'", ":"},
        {",", "','", ","},
        {"null", "null", "null"},
        {"true", "boolean literal", "true"},
        {"false", "boolean literal", "false"},
        {"\"s\"", "string literal", "\"s\""},
        {"word", "string literal", "word"},
        {"12", "byte literal", "12"},
        {"1.5", "real literal", "1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        SmartPtr<Token> token = onlyToken(String(c.input));
        ASSERT_TRUE(token);
        EXPECT_EQ(token->getTypeName(), c.typeName);
        EXPECT_EQ(token->getText(), c.text);
        EXPECT_EQ(token->toString(), c.text);
        EXPECT_EQ(token->getPosition().offset, 0);
    }
    // With empty input the very first token is already the end of the stream, and its text is the
    // null String.
    SmartPtr<Token> end = tokensOf(String("")).front();
    EXPECT_EQ(end->getTypeName(), "end of stream");
    EXPECT_TRUE(end->getText().isEmpty());
}

TEST(JSONScannerTest, TokenClassesMatchTheirKinds) {
    std::vector<SmartPtr<Token>> tokens = tokensOf(String("{ } [ ] : , null true \"s\" w 1.5 1 300 70000 5000000000"));
    // Fifteen tokens are written in the input and the end of the stream makes sixteen. The indexes
    // below follow the input's order, so inserting a token shifts all later checks.
    ASSERT_EQ(tokens.size(), 16u);
    EXPECT_NE(dynamic_cast<OpenBraceToken*>(tokens[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<CloseBraceToken*>(tokens[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<OpenSquareBracketToken*>(tokens[2].get()), nullptr);
    EXPECT_NE(dynamic_cast<CloseSquareBracketToken*>(tokens[3].get()), nullptr);
    EXPECT_NE(dynamic_cast<ColonToken*>(tokens[4].get()), nullptr);
    EXPECT_NE(dynamic_cast<CommaToken*>(tokens[5].get()), nullptr);
    EXPECT_NE(dynamic_cast<NullToken*>(tokens[6].get()), nullptr);
    auto* boolean = dynamic_cast<BooleanLiteralToken*>(tokens[7].get());
    ASSERT_NE(boolean, nullptr);
    EXPECT_TRUE(boolean->getValue());
    EXPECT_NE(dynamic_cast<StringLiteralToken*>(tokens[8].get()), nullptr);
    EXPECT_NE(dynamic_cast<StringLiteralToken*>(tokens[9].get()), nullptr);
    EXPECT_NE(dynamic_cast<RealLiteralToken*>(tokens[10].get()), nullptr);
    // Reals and integers are separate branches below NumericLiteralToken, so a reader testing for
    // an integer does not get 1.5.
    EXPECT_EQ(dynamic_cast<IntegerLiteralToken*>(tokens[10].get()), nullptr);
    // A narrower integer is also every wider kind.
    EXPECT_NE(dynamic_cast<ByteLiteralToken*>(tokens[11].get()), nullptr);
    EXPECT_NE(dynamic_cast<Int64LiteralToken*>(tokens[11].get()), nullptr);
    EXPECT_NE(dynamic_cast<NumericLiteralToken*>(tokens[11].get()), nullptr);
    // 300 is above 127, so it is no byte, but it fits in 16 bits. In the same way 70000 is above
    // 32767 and 5000000000 is above 2147483647, which moves each to the next wider class.
    EXPECT_EQ(dynamic_cast<ByteLiteralToken*>(tokens[12].get()), nullptr);
    EXPECT_NE(dynamic_cast<Int16LiteralToken*>(tokens[12].get()), nullptr);
    EXPECT_EQ(dynamic_cast<Int16LiteralToken*>(tokens[13].get()), nullptr);
    EXPECT_NE(dynamic_cast<Int32LiteralToken*>(tokens[13].get()), nullptr);
    EXPECT_EQ(dynamic_cast<Int32LiteralToken*>(tokens[14].get()), nullptr);
    EXPECT_NE(dynamic_cast<IntegerLiteralToken*>(tokens[14].get()), nullptr);
    EXPECT_NE(dynamic_cast<EOSToken*>(tokens[15].get()), nullptr);
    // The end of the stream counts as a single-character token, so its end position is its start
    // position.
    EXPECT_NE(dynamic_cast<SingleCharToken*>(tokens[15].get()), nullptr);
}

TEST(JSONScannerTest, SharedKindNames) {
    EXPECT_EQ(NumericLiteralToken::typeName(), "numeric literal");
    EXPECT_EQ(IntegerLiteralToken::typeName(), "integer literal");
    EXPECT_EQ(StringLiteralToken::typeName(), "string literal");
    // One process-wide String per kind.
    EXPECT_EQ(&ByteLiteralToken::typeName(), &ByteLiteralToken::typeName());
}

TEST(JSONScannerTest, IntegersTakeTheNarrowestKind) {
    struct Case {
        const char* input;
        const char* typeName;
        int64 value;
        const char* text;
    };
    // The cases sit on both sides of each width's limits: 127 is a byte and 128 an int16, -32768
    // is an int16 and 2147483648 an int64. The text is rebuilt from the value, so "-0" gives "0"
    // and "007" gives "7".
    const Case cases[] = {
        {"0", "byte literal", 0, "0"},
        {"-0", "byte literal", 0, "0"},
        {"007", "byte literal", 7, "7"},
        {"127", "byte literal", 127, "127"},
        {"-128", "byte literal", -128, "-128"},
        {"128", "int16 literal", 128, "128"},
        {"-129", "int16 literal", -129, "-129"},
        {"32767", "int16 literal", 32767, "32767"},
        {"-32768", "int16 literal", -32768, "-32768"},
        {"32768", "int32 literal", 32768, "32768"},
        {"2147483647", "int32 literal", 2147483647, "2147483647"},
        {"-2147483648", "int32 literal", -2147483648LL, "-2147483648"},
        {"2147483648", "int64 literal", 2147483648LL, "2147483648"},
        {"-2147483649", "int64 literal", -2147483649LL, "-2147483649"},
        {"9223372036854775807", "int64 literal", std::numeric_limits<int64>::max(), "9223372036854775807"},
        {"-9223372036854775808", "int64 literal", std::numeric_limits<int64>::min(), "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        SmartPtr<Token> token = onlyToken(String(c.input));
        // Int64LiteralToken is the base of the narrower classes, so this one cast accepts all the
        // widths in the table.
        auto* integer = dynamic_cast<Int64LiteralToken*>(token.get());
        ASSERT_NE(integer, nullptr);
        EXPECT_EQ(integer->getTypeName(), c.typeName);
        EXPECT_EQ(integer->int64Value(), c.value);
        EXPECT_EQ(integer->getText(), c.text);
        EXPECT_EQ(integer->doubleValue(), static_cast<double>(c.value));
        EXPECT_EQ(integer->floatValue(), static_cast<float>(c.value));
        // The end offset follows the source, not the rebuilt text: "007" ends at offset 2 although
        // its text is "7". It is the length minus one because at the end of the stream the
        // position stays on the last character; with more input after it, a number ends one past
        // its last digit.
        EXPECT_EQ(integer->getEndPosition().offset, static_cast<int32>(std::string(c.input).size()) - 1);
    }
}

TEST(JSONScannerTest, NarrowValuesAreTruncations) {
    std::vector<SmartPtr<Token>> tokens = tokensOf(String("4294967297 70000 -1"));
    // 4294967297 is 2^32 + 1, and cutting it to 32 bits would give 1. The class is chosen from the
    // full value, so the token offers no int32Value() that could return such a remainder.
    EXPECT_EQ(dynamic_cast<Int32LiteralToken*>(tokens[0].get()), nullptr);
    auto* int32Token = dynamic_cast<Int32LiteralToken*>(tokens[1].get());
    ASSERT_NE(int32Token, nullptr);
    EXPECT_EQ(int32Token->int32Value(), 70000);
    auto* byte = dynamic_cast<ByteLiteralToken*>(tokens[2].get());
    ASSERT_NE(byte, nullptr);
    // A negative value keeps its sign at every width, so -1 reads as -1 through all three
    // accessors of the byte token.
    EXPECT_EQ(byte->int8Value(), -1);
    EXPECT_EQ(byte->int16Value(), -1);
    EXPECT_EQ(byte->int32Value(), -1);
}

TEST(JSONScannerTest, OutOfRangeIntegersAreRefusedNotWrapped) {
    // The first two inputs lie one above the largest and one below the smallest 64-bit integer;
    // the third is far outside the range.
    const char* inputs[] = {"9223372036854775808", "-9223372036854775809", "99999999999999999999"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        // The message repeats the digits as written and ends with the offset of the last
        // character, since the input stops there. For the 19 characters of 9223372036854775808
        // that is offset 18.
        const std::string expected = std::string("Number is too large: ") + input + " on line 1 offset " +
                                     std::to_string(std::string(input).size() - 1);
        EXPECT_EQ(failureOf<JSONScanner::Exception>(String(input)), expected);
    }
}

TEST(JSONScannerTest, ANumberWithoutDigitsIsRefused) {
    struct Case {
        const char* input;
        const char* message;
    };
    // The offset is where the scanner stands when it gives up, not where the number starts. "[-]"
    // fails at offset 2, on the bracket after the minus, while "-" alone stays at 0 because
    // nothing follows it. The message takes in the word characters after the minus, as in "-x",
    // but not a bracket or comma.
    const Case cases[] = {
        {"-", "Invalid number: - on line 1 offset 0"},
        {"[-]", "Invalid number: - on line 1 offset 2"},
        {"[-, 1]", "Invalid number: - on line 1 offset 2"},
        {"-x", "Invalid number: -x on line 1 offset 1"},
        {"-Infinit", "Invalid number: -Infinit on line 1 offset 7"},
        {"-.", "Invalid number: -. on line 1 offset 1"},
        {"-e5", "Invalid number: -e5 on line 1 offset 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(failureOf<JSONScanner::Exception>(String(c.input)), c.message);
    }
    try {
        tokensOf(String("\n -"));
        FAIL();
    } catch (const core::JSONException& e) {
        // The failure is caught as the general JSONException and then narrowed, which shows that a
        // caller catching only the base class receives it and can still get at the line and
        // offset.
        auto* scannerFailure = dynamic_cast<const JSONScanner::Exception*>(&e);
        ASSERT_NE(scannerFailure, nullptr);
        EXPECT_EQ(scannerFailure->getLine(), 2);
        EXPECT_EQ(scannerFailure->getOffset(), 2);
    }
}

TEST(JSONScannerTest, RealsKeepTheirText) {
    struct Case {
        const char* input;
        double value;
    };
    // A point or an exponent letter is enough to make a real, so "1." is 1.0 and "1.5e", with no
    // exponent digits, is 1.5. Values beyond the range of double are accepted rather than refused,
    // unlike integers: "1e999" becomes infinity and "-1E-400" becomes zero.
    const Case cases[] = {
        {"1e5", 1e5},    {"2.5E-3", 2.5e-3},     {"1.", 1.0},   {"-0.5", -0.5},      {"1e+20", 1e20},
        {"3.25e2", 325}, {"0.333333", 0.333333}, {"1.5e", 1.5}, {"1e999", INFINITY}, {"-1E-400", -0.0},
        {"007.5", 7.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        SmartPtr<Token> token = onlyToken(String(c.input));
        auto* real = dynamic_cast<RealLiteralToken*>(token.get());
        ASSERT_NE(real, nullptr);
        EXPECT_EQ(real->getTypeName(), "real literal");
        // A real keeps its source text, so "007.5" stays as written, where the integer "007" would
        // read "7".
        EXPECT_EQ(real->getText(), c.input);
        EXPECT_EQ(real->doubleValue(), c.value);
        EXPECT_EQ(real->floatValue(), static_cast<float>(c.value));
    }
}

TEST(JSONScannerTest, NonFiniteRealsReadBackFromTheirWords) {
    struct Case {
        double value;
        const char* text;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    for (const Case c : {Case{infinity, "Infinity"}, Case{-infinity, "-Infinity"},
                         Case{std::numeric_limits<double>::quiet_NaN(), "NaN"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatJSONDouble(c.value), c.text);
        SmartPtr<Token> token = onlyToken(formatJSONDouble(c.value));
        auto* real = dynamic_cast<RealLiteralToken*>(token.get());
        ASSERT_NE(real, nullptr);
        EXPECT_EQ(real->getText(), c.text);
        // NaN compares unequal to itself, so it needs isnan() instead of an equality check.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(real->doubleValue()));
        } else {
            EXPECT_EQ(real->doubleValue(), c.value);
        }
    }
    // Inside quotes these stay strings.
    EXPECT_EQ(onlyToken(String("\"NaN\""))->getTypeName(), "string literal");
}

TEST(JSONScannerTest, FiniteDoublesAreWrittenAsReals) {
    struct Case {
        double value;
        const char* text;
    };
    // Without the added ".0", 2.0 would be written "2" and read back as a byte literal, and -0.0
    // would become "-0", which scans as the integer 0 and loses its sign. A text with an exponent
    // already reads as a real and gets no suffix. 100000 becomes "1e+05" because that is shorter
    // than writing out its digits.
    const Case cases[] = {
        {2.0, "2.0"},
        {0.5, "0.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e20, "1e+20"},
        {-0.0, "-0.0"},
        {1e-5, "1e-05"},
        {100000, "1e+05"},
        {5e-324, "5e-324"},
        {-1e300, "-1e+300"},
        {123456789.0, "123456789.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatJSONDouble(c.value), c.text);
        SmartPtr<Token> token = onlyToken(formatJSONDouble(c.value));
        auto* real = dynamic_cast<RealLiteralToken*>(token.get());
        ASSERT_NE(real, nullptr);
        // Every digit is kept: the value reads back exactly.
        EXPECT_EQ(real->doubleValue(), c.value);
    }
}

TEST(JSONScannerTest, FloatsAreWrittenWithTheirOwnShortestDigits) {
    struct Case {
        float value;
        const char* text;
    };
    // Digits are chosen for the float itself. Widened to double, 0.1f is about 0.10000000149, and
    // a shortest text for that double would carry all those extra digits; for the float, "0.1" is
    // enough.
    const Case cases[] = {{0.1f, "0.1"}, {3.0f, "3.0"}, {1.0f / 3.0f, "0.33333334"}, {16777216.0f, "16777216.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatJSONFloat(c.value), c.text);
        SmartPtr<Token> token = onlyToken(formatJSONFloat(c.value));
        auto* real = dynamic_cast<RealLiteralToken*>(token.get());
        ASSERT_NE(real, nullptr);
        // The comparison goes through floatValue() because the token stores the double nearest to
        // the text. For "0.1" that double differs from 0.1f until it is rounded to float.
        EXPECT_EQ(real->floatValue(), c.value);
    }
}

TEST(JSONScannerTest, BareWords) {
    struct Case {
        const char* input;
        const char* typeName;
    };
    // The special words match only as a whole and in their exact case: "nullx", "True" and "nan"
    // are ordinary bare words and so string literals.
    const Case cases[] = {
        {"class_name.x", "string literal"},
        {"nullx", "string literal"},
        {"_a1", "string literal"},
        {"True", "string literal"},
        {"true", "boolean literal"},
        {"false", "boolean literal"},
        {"null", "null"},
        {"NaN", "real literal"},
        {"Infinity", "real literal"},
        {"nan", "string literal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        SmartPtr<Token> token = onlyToken(String(c.input));
        EXPECT_EQ(token->getTypeName(), c.typeName);
        EXPECT_EQ(token->getText(), c.input);
        if (auto* word = dynamic_cast<StringLiteralToken*>(token.get())) {
            // A bare word has no quotes and no escapes, so its value and its source text are the
            // same.
            EXPECT_EQ(word->getValue(), c.input);
        }
    }
    SmartPtr<BooleanLiteralToken> falseToken = as<BooleanLiteralToken>(onlyToken(String("false")));
    ASSERT_NE(falseToken, nullptr);
    EXPECT_FALSE(falseToken->getValue());
    // A word ends at the first character that cannot continue it.
    std::vector<SmartPtr<Token>> tokens = tokensOf(String("a-1"));
    // The minus cannot continue a word but does start a number, so "a-1" splits without a blank
    // into "a", "-1" and the end of the stream.
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0]->getText(), "a");
    EXPECT_EQ(tokens[1]->getText(), "-1");
}

TEST(JSONScannerTest, StringEscapes) {
    struct Case {
        const char* input;
        std::vector<char32> value;
    };
    // Raw literals hand the backslashes to the scanner untouched. The last case is an ordinary
    // literal holding a real tab and a real U+0001: unescaped control characters inside a string
    // are accepted as they are.
    const Case cases[] = {
        {R"("plain")", {'p', 'l', 'a', 'i', 'n'}},
        {R"("\"\/\\")", {'"', '/', '\\'}},
        {R"("\b\f\n\r\t")", {8, 12, 10, 13, 9}},
        {R"("\u00e9\u00E9\u0100\uffff")", {0xE9, 0xE9, 0x100, 0xFFFF}},
        {"\"raw\ttab\x01\"", {'r', 'a', 'w', 9, 't', 'a', 'b', 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        SmartPtr<StringLiteralToken> token = as<StringLiteralToken>(onlyToken(String(c.input)));
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(pointsOf(token->getValue()), c.value);
        EXPECT_EQ(token->getText(), c.input);
    }
}

TEST(JSONScannerTest, SurrogateEscapesJoinInPairsOnly) {
    struct Case {
        const char* input;
        std::vector<char32> value;
    };
    const Case cases[] = {
        {R"("\uD83D\uDE00")", {0x1F600}},
        {R"("\ud800\udc00\udbff\udfff")", {0x10000, 0x10FFFF}},
        {R"("\uD83Dx")", {0xD83D, 'x'}},                 // lone high surrogate kept
        {R"("\uDE00")", {0xDE00}},                       // lone low surrogate kept
        {R"("\uDE00\uD83D")", {0xDE00, 0xD83D}},         // wrong order: both kept
        {R"("\uD83D\uD83D\uDE00")", {0xD83D, 0x1F600}},  // the second high one pairs
        {R"("\uD83D\n\uDE00")", {0xD83D, '\n', 0xDE00}}, // another escape in between
        {R"("\uD83D\u0041")", {0xD83D, 'A'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        SmartPtr<StringLiteralToken> token = as<StringLiteralToken>(onlyToken(String(c.input)));
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(pointsOf(token->getValue()), c.value);
        EXPECT_EQ(token->getText(), c.input);
    }
}

TEST(JSONScannerTest, KeysMayBeZeroOrEmpty) {
    std::vector<SmartPtr<Token>> tokens = tokensOf(String(R"({"0":1,"":2})"));
    // Nine tokens from brace to brace, plus the end of the stream. The keys are at indexes 1 and
    // 5.
    ASSERT_EQ(tokens.size(), 10u);
    auto* zero = dynamic_cast<StringLiteralToken*>(tokens[1].get());
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->getValue(), "0");
    auto* empty = dynamic_cast<StringLiteralToken*>(tokens[5].get());
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->getValue().isEmpty());
    EXPECT_EQ(empty->getText(), "\"\"");
    // A string's end position is its closing quote, not the character after it: the empty key
    // opens at offset 7 and closes at offset 8.
    EXPECT_EQ(empty->getEndPosition().offset, 8);
}

TEST(JSONScannerTest, InvalidStringsAreRefusedWithTheirMessages) {
    EXPECT_EQ(failureOf<UnterminatedStringException>(String("\"abc")), "Unterminated string on line 1 offset 3");
    EXPECT_EQ(failureOf<UnterminatedStringException>(String("\"")), "Unterminated string on line 1 offset 0");
    EXPECT_EQ(failureOf<UnterminatedStringException>(String("\"a\\")), "Unterminated string on line 1 offset 2");
    EXPECT_EQ(failureOf<UnterminatedStringException>(String("\"\\u00")), "Unterminated string on line 1 offset 4");
    EXPECT_EQ(failureOf<UnterminatedStringException>(String("\"\\uD83D")), "Unterminated string on line 1 offset 6");
    EXPECT_EQ(failureOf<UnterminatedStringException>(String("\n\"a\nb")), "Unterminated string on line 3 offset 4");
    EXPECT_EQ(failureOf<UnknownEscapeCharacterException>(String("\"\\x\"")),
              "Unknown escape character in string literal at 2 line 1");
    EXPECT_EQ(failureOf<core::NumberFormatException>(String("\"\\u00g1\"")), "Invalid number: 00g1");
    // Blanks are no hexadecimal digits, although the integer parse skips them.
    EXPECT_EQ(failureOf<core::NumberFormatException>(String("\"\\u 12 \"")), "Invalid number:  12 ");
    try {
        tokensOf(String("\"\\q\""));
        FAIL();
    } catch (const UnknownEscapeCharacterException& e) {
        EXPECT_EQ(e.getCharacter(), static_cast<char32>('q'));
        // The offset points at the character after the backslash: the quote is 0, the backslash 1
        // and the q 2.
        EXPECT_EQ(e.getOffset(), 2);
        EXPECT_EQ(e.getLine(), 1);
    }
}

TEST(JSONScannerTest, UnrecognizedCharactersNameThemselves) {
    try {
        tokensOf(String("[\n  @"));
        FAIL();
    } catch (const UnrecognizedTokenException& e) {
        EXPECT_EQ(e.getMessage(), "Unrecognized token @ at 2 offset 4");
        EXPECT_EQ(e.getCharacter(), static_cast<char32>('@'));
        EXPECT_EQ(e.getLine(), 2);
        EXPECT_EQ(e.getOffset(), 4);
        // A copy keeps its class, as held causes need.
        SmartPtr<core::Exception> copy = e.clone();
        EXPECT_NE(dynamic_cast<UnrecognizedTokenException*>(copy.get()), nullptr);
    }
    // A number takes no leading plus, strings take no single quotes, and a letter outside ASCII
    // such as U+00E9 (the two bytes here) does not start a bare word.
    for (const char* input : {"+1", "#", "'a'", "\xC3\xA9"}) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(failureOf<UnrecognizedTokenException>(String(input)).empty());
    }
}

TEST(JSONScannerTest, AFailureLeavesNoCurrentToken) {
    // Construction scans only "1", so it succeeds; the bad character is met when the next token is
    // asked for.
    SmartPtr<JSONScanner> scanner = scannerOf(String("1 @"));
    EXPECT_THROW(scanner->nextToken(), UnrecognizedTokenException);
    EXPECT_FALSE(scanner->getCurrentToken());
}

TEST(JSONScannerTest, PositionsFollowLinesTabsAndOffsets) {
    std::vector<SmartPtr<Token>> tokens = tokensOf(String("\tx\n  \"y\"\r\n\t\t12,"));
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_EQ(tokens[0]->getPosition().toString(), "line 1, column 5, offset 1");
    EXPECT_EQ(tokens[0]->getEndPosition().toString(), "line 1, column 6, offset 2");
    EXPECT_EQ(tokens[1]->getPosition().toString(), "line 2, column 3, offset 5");
    EXPECT_EQ(tokens[1]->getEndPosition().toString(), "line 2, column 5, offset 7"); // the closing quote
    EXPECT_EQ(tokens[2]->getPosition().toString(), "line 3, column 9, offset 12");
    EXPECT_EQ(tokens[2]->getEndPosition().toString(), "line 3, column 11, offset 14");
    EXPECT_EQ(tokens[3]->getPosition().toString(), "line 3, column 11, offset 14");
    EXPECT_EQ(tokens[3]->getEndPosition().toString(), "line 3, column 11, offset 14");
    // At the end of the stream the position stays on the last character.
    EXPECT_EQ(tokens[4]->getPosition().toString(), "line 3, column 11, offset 14");

    // A tab moves to the next stop of width 4 wherever it stands.
    std::vector<SmartPtr<Token>> stops = tokensOf(String("a\tb  \tc\t\td"));
    // The stops are columns 1, 5, 9, 13 and 17. The tab after a stands at column 2 and moves to 5;
    // the one after b and two blanks stands at 8 and moves just one column, to 9; the two tabs
    // after c pass 13 and reach 17.
    EXPECT_EQ(stops[1]->getPosition().column, 5);
    EXPECT_EQ(stops[2]->getPosition().column, 9);
    EXPECT_EQ(stops[3]->getPosition().column, 17);
}

TEST(JSONScannerTest, TheEndOfStreamRepeats) {
    for (const char* input : {"", " \n\t\r "}) {
        SCOPED_TRACE(input);
        SmartPtr<JSONScanner> scanner = scannerOf(String(input));
        SmartPtr<Token> first = scanner->getCurrentToken();
        ASSERT_NE(dynamic_cast<EOSToken*>(first.get()), nullptr);
        scanner->nextToken();
        SmartPtr<Token> second = scanner->getCurrentToken();
        ASSERT_NE(dynamic_cast<EOSToken*>(second.get()), nullptr);
        // Both handles are still held, so the second token cannot reuse the address of the first,
        // and the comparison really tells two objects apart.
        EXPECT_FALSE(first == second);
    }
}

TEST(JSONScannerTest, DeepNestingIsJustTokens) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    SmartPtr<JSONScanner> scanner = scannerOf(String(deep));
    int32 count = 0;
    // The tokens are counted without being collected, so each one can be freed as the scanner
    // moves on. Brackets are not matched against each other; the depth of 100000 needs no
    // recursion here.
    while (dynamic_cast<EOSToken*>(scanner->getCurrentToken().get()) == nullptr) {
        ++count;
        scanner->nextToken();
    }
    EXPECT_EQ(count, 200000);
}

/// The texts of the next `count` tokens, the current one first.
std::vector<std::string> take(JSONScanner& scanner, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        // The scanner advances between tokens but not after the last one, which therefore stays
        // current. Two calls in a row overlap by one token: after "a", "b" the next call starts
        // with "b" again.
        if (i > 0)
            scanner.nextToken();
        texts.push_back(scanner.getCurrentToken()->getText().toStdString());
    }
    return texts;
}

using Texts = std::vector<std::string>;

TEST(JSONScannerTest, ResetReplaysFromTheMark) {
    SmartPtr<JSONScanner> scanner = scannerOf(String("a b c d e"));
    EXPECT_FALSE(scanner->isMarked());
    scanner->mark();
    EXPECT_TRUE(scanner->isMarked());
    EXPECT_EQ(take(*scanner, 3), (Texts{"a", "b", "c"}));
    scanner->reset();
    EXPECT_FALSE(scanner->isMarked());
    // The first three tokens are replayed from the look-ahead list and the last two are scanned
    // from the stream, so this also covers the change from one source to the other.
    EXPECT_EQ(take(*scanner, 5), (Texts{"a", "b", "c", "d", "e"}));
}

TEST(JSONScannerTest, ReplayDeliversTheSameTokens) {
    SmartPtr<JSONScanner> scanner = scannerOf(String("a b c"));
    scanner->mark();
    scanner->nextToken();
    SmartPtr<Token> b = scanner->getCurrentToken();
    scanner->reset();
    scanner->nextToken();
    // Replay hands out the recorded object itself and does not scan the text again, so a reader
    // may compare tokens by identity across a reset.
    EXPECT_TRUE(scanner->getCurrentToken() == b);
}

TEST(JSONScannerTest, ReleaseKeepsWhatWasRead) {
    SmartPtr<JSONScanner> scanner = scannerOf(String("a b c d"));
    scanner->mark();
    EXPECT_EQ(take(*scanner, 2), (Texts{"a", "b"}));
    scanner->release();
    EXPECT_FALSE(scanner->isMarked());
    // Releasing does not move the scanner: b was current before and is the first token read
    // afterwards.
    EXPECT_EQ(take(*scanner, 3), (Texts{"b", "c", "d"}));
}

TEST(JSONScannerTest, MarksNest) {
    SmartPtr<JSONScanner> scanner = scannerOf(String("a b c d e f"));
    scanner->mark(); // at a
    EXPECT_EQ(take(*scanner, 2), (Texts{"a", "b"}));
    scanner->mark(); // at b
    EXPECT_EQ(take(*scanner, 3), (Texts{"b", "c", "d"}));
    // Only the inner mark goes away. The tokens already read stay recorded, because the outer mark
    // at a can still roll back over them.
    scanner->reset(); // back to b
    EXPECT_EQ(scanner->getCurrentToken()->getText(), "b");
    EXPECT_TRUE(scanner->isMarked());
    EXPECT_EQ(take(*scanner, 2), (Texts{"b", "c"}));
    scanner->reset(); // back to a
    EXPECT_FALSE(scanner->isMarked());
    // By now a to d have been read, and they come back from the record; e and f are new from the
    // stream.
    EXPECT_EQ(take(*scanner, 6), (Texts{"a", "b", "c", "d", "e", "f"}));

    // An inner release during replay, then an outer reset.
    scanner = scannerOf(String("a b c d"));
    scanner->mark();
    EXPECT_EQ(take(*scanner, 3), (Texts{"a", "b", "c"}));
    scanner->reset();
    // This mark is set at a while b and c are still waiting to be replayed.
    scanner->mark();
    scanner->nextToken();
    scanner->release();
    // The release must drop only the mark. If it also emptied the list, c would be lost, since the
    // stream has already moved past it and would deliver d next.
    EXPECT_EQ(take(*scanner, 3), (Texts{"b", "c", "d"}));
}

TEST(JSONScannerTest, AMarkAtTheEndOfTheStreamResetsToIt) {
    SmartPtr<JSONScanner> scanner = scannerOf(String("a"));
    scanner->mark();
    scanner->nextToken();
    SmartPtr<Token> end = scanner->getCurrentToken();
    ASSERT_NE(dynamic_cast<EOSToken*>(end.get()), nullptr);
    scanner->mark();
    scanner->reset();
    // Reading on at the end of the stream makes a new token each time, but a reset returns to the
    // very one that was marked.
    EXPECT_TRUE(scanner->getCurrentToken() == end);
    scanner->reset();
    EXPECT_EQ(scanner->getCurrentToken()->getText(), "a");
    scanner->nextToken();
    EXPECT_NE(dynamic_cast<EOSToken*>(scanner->getCurrentToken().get()), nullptr);
}

TEST(JSONScannerTest, CharactersAreDecodedWithTheStreamsEncoding) {
    const std::vector<core::uint8> utf8 = {'"', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, '"'};
    SmartPtr<JSONScanner> scanner = new JSONScanner(new core::VectorInputStream(&utf8));
    // The raw pointer stays valid because the scanner itself holds the current token until it
    // advances or is destroyed.
    auto* token = dynamic_cast<StringLiteralToken*>(scanner->getCurrentToken().get());
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(pointsOf(token->getValue()), (std::vector<char32>{0xE9, 0x1F600}));
    // Offsets count decoded characters, not bytes: the quote, the two-byte U+00E9, the four-byte
    // U+1F600 and the closing quote are offsets 0 to 3.
    EXPECT_EQ(token->getEndPosition().offset, 3);

    // An unpaired UTF-16 high surrogate decodes together with the unit after it: both are characters.
    const core::uint8 utf16[] = {0, '"', 0xD8, 0x00, 0, 'A', 0, '"'};
    // Replacing the scanner can free the old one along with its token, so the pointer is fetched
    // again before its next use.
    scanner = new JSONScanner(new core::MemoryInputStream(utf16, sizeof(utf16), &core::TextEncoding::utf16BigEndian()));
    token = dynamic_cast<StringLiteralToken*>(scanner->getCurrentToken().get());
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(pointsOf(token->getValue()), (std::vector<char32>{0xD800, 'A'}));
    EXPECT_EQ(token->getEndPosition().offset, 3);

    const std::vector<core::uint8> badUtf8 = {'"', 0xC3, '"'};
    // 0xC3 announces a two-byte sequence, but the quote after it is no continuation byte. The
    // constructor already throws, because it scans the whole first token.
    EXPECT_THROW(JSONScanner(new core::VectorInputStream(&badUtf8)), core::TextDecodingException);
}

TEST(JSONScannerTest, QuotingEscapesWhatJSONNeeds) {
    struct Case {
        std::vector<char32> text;
        bool escapeAboveLatin1;
        const char* expected;
    };
    // With the flag set, 0xFF is the last code point written as it is and 0x100 the first one
    // escaped. Control characters below 0x20 are escaped either way, while 0x7F and the slash are
    // not. A lone surrogate is escaped as its own four digits, without a partner.
    const Case cases[] = {
        {{'"', '\\', 0x100}, true, R"("\"\\\u0100")"},
        {{8, 12, 10, 13, 9}, true, R"("\b\f\n\r\t")"},
        {{1, 0x1F, 0x7F}, false, "\"\\u0001\\u001f\x7F\""},
        {{0}, true, R"("\u0000")"},
        {{'/', 0xE9, 0xFF}, true, "\"/\u00e9\u00ff\""},
        {{0x100, 0xFFFF}, false, "\"\u0100\uffff\""},
        {{0xABCD, 0xFFFF}, true, R"("\uabcd\uffff")"},
        {{0x1F600}, true, R"("\ud83d\ude00")"},
        {{0x10FFFF}, true, R"("\udbff\udfff")"},
        {{0x1F600}, false, "\"\U0001F600\""},
        {{0xD83D}, true, R"("\ud83d")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(quoteJSONString(codePoints(c.text), c.escapeAboveLatin1), c.expected);
    }
    EXPECT_EQ(quoteJSONString(String(), true), "\"\"");
}

TEST(JSONScannerTest, QuotedTextReadsBackUnchanged) {
    std::vector<char32> everything;
    // The range covers the control characters, the quote, the backslash, all of Latin-1 and some
    // code points above it, so both settings of the flag take different paths on the same text.
    // Zero is left to a text of its own.
    for (char32 c = 1; c < 0x300; ++c)
        everything.push_back(c);
    const std::vector<char32> texts[] = {
        everything,
        {0x1F600, 'a', 0x10000, 0x10FFFF, 0xFFFF},
        {'k', 'e', 'y', '(', '1', ')'},
        {0},
    };
    for (const auto& text : texts) {
        for (bool escape : {true, false}) {
            const String quoted = quoteJSONString(codePoints(text), escape);
            SmartPtr<StringLiteralToken> token = as<StringLiteralToken>(onlyToken(quoted));
            ASSERT_NE(token, nullptr);
            EXPECT_EQ(pointsOf(token->getValue()), text);
            // The scanner keeps a string's source, so the token's text must equal the writer's
            // output character for character, quotes and escapes included.
            EXPECT_EQ(token->getText(), quoted);
        }
    }
}

} // namespace
} // namespace base::json_scanner
