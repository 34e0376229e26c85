#pragma once

// Tokens, lexer and parser of boolean expression texts such as "!b&(a|c)".
//
// Grammar, loosest binding first (both binary operators associate to the left):
//
//     or     := and { "|" and }
//     and    := unary { "&" unary }
//     unary  := "(" or ")" | identifier | "!" unary
//
// Identifiers are the letters 'a' to 'z'; 'a' names value 0. Blanks (the character 32 only) are skipped. A text
// whose end comes where a closing parenthesis is still due is accepted as if it were closed.
//
// A text that does not parse to a complete tree is refused with a BoolExpressionException: a missing operand
// ("a&", "!", ""), an operand with no operator before it ("a!b", "a b"), a token out of place, or an identifier
// beyond the values the parser was given, or operators nested deeper than kMaxDepth (parentheses, negations and
// operator chains all count). The parser never builds a partial tree.

#include "base/core/Exception.h"
#include "base/core/Types.h"
#include "engine/core/processor/BoolExpression.h"

#include <memory>

namespace engine {

using base::core::int32;
using base::core::uint8;

/// A boolean expression text that was refused; the message says why and where.
class BoolExpressionException : public base::core::Exception {
public:
    /// Stores the message.
    explicit BoolExpressionException(const base::core::String& message) : base::core::Exception(message) {}
    BoolExpressionException* clone() const override { return new BoolExpressionException(*this); }
};

/// Token kinds, as Token::kind() answers them.
enum BoolTokenKind : int32 {
    kAndToken = 0,              ///< "&"
    kOrToken = 1,               ///< "|"
    kOpenParenthesisToken = 2,  ///< "("
    kCloseParenthesisToken = 3, ///< ")"
    kExclamationMarkToken = 4,  ///< "!"
    kEndOfStreamToken = 5,      ///< the end of the text
    kIdentifierToken = 6,       ///< a letter 'a' to 'z'
    kUndefinedToken = 7,        ///< any other character
};

/// A lexical token of an expression text.
class Token {
public:
    /// Nothing owned.
    virtual ~Token();
    /// The token's text, or null for the end of the text and undefined characters.
    virtual const char* text() const noexcept = 0;
    /// The token's BoolTokenKind.
    virtual int32 kind() const noexcept = 0;
};

/// "&".
class BooleanAndToken final : public Token {
public:
    const char* text() const noexcept override { return "&"; }
    int32 kind() const noexcept override { return kAndToken; }
};

/// "|".
class BooleanOrToken final : public Token {
public:
    const char* text() const noexcept override { return "|"; }
    int32 kind() const noexcept override { return kOrToken; }
};

/// "(".
class OpenParanthesisToken final : public Token {
public:
    const char* text() const noexcept override { return "("; }
    int32 kind() const noexcept override { return kOpenParenthesisToken; }
};

/// ")".
class CloseParanthesisToken final : public Token {
public:
    const char* text() const noexcept override { return ")"; }
    int32 kind() const noexcept override { return kCloseParenthesisToken; }
};

/// "!".
class ExclamationMarkToken final : public Token {
public:
    const char* text() const noexcept override { return "!"; }
    int32 kind() const noexcept override { return kExclamationMarkToken; }
};

/// The end of the text.
class EndOfStreamToken final : public Token {
public:
    const char* text() const noexcept override { return nullptr; }
    int32 kind() const noexcept override { return kEndOfStreamToken; }
};

/// A letter 'a' to 'z'.
class IdentifierToken final : public Token {
public:
    /// The token of `letter`.
    explicit IdentifierToken(char letter) noexcept : mText{letter, '\0'} {}
    /// The letter as a one-character string.
    const char* text() const noexcept override { return mText; }
    int32 kind() const noexcept override { return kIdentifierToken; }
    /// The letter.
    char letter() const noexcept { return mText[0]; }

private:
    char mText[2];
};

/// A character that is no token.
class UndefinedToken final : public Token {
public:
    const char* text() const noexcept override { return nullptr; }
    int32 kind() const noexcept override { return kUndefinedToken; }
};

/// Splits a zero-terminated text into tokens; the current token starts as an UndefinedToken.
class BoolExpressionLexer {
public:
    /// A lexer over `text` (borrowed; not null) before its first token.
    explicit BoolExpressionLexer(const char* text);

    /// Reads the next token: it becomes current, the current one previous.
    void advance();
    /// The current token.
    const Token& current() const noexcept { return *mCurrent; }
    /// The token before the current one, or null.
    const Token* previous() const noexcept { return mPrevious.get(); }
    /// True once the end of the text was read.
    bool atEnd() const noexcept { return mAtEnd; }
    /// The read position: the index just past the current token.
    int32 position() const noexcept { return mPosition; }

private:
    const char* mText;
    std::unique_ptr<Token> mCurrent;
    std::unique_ptr<Token> mPrevious;
    int32 mPosition = 0;
    bool mAtEnd = false;
};

/// Parses a text into a tree over a table of values.
class BoolExpressionParser {
public:
    /// The most operators and parentheses accepted on the way from the root to an identifier; deeper text is
    /// refused, so neither parsing nor the tree's recursive walks can exhaust the stack.
    static constexpr int32 kMaxDepth = 256;

    /// A parser of `text` (borrowed) whose identifiers name the first `valueCount` entries of `values` (borrowed;
    /// they must outlive the tree).
    BoolExpressionParser(const char* text, const uint8* values, int32 valueCount);

    /// The complete tree of the text; throws BoolExpressionException for a text that does not parse to one.
    std::unique_ptr<BoolExpression> parse();

private:
    // Each returns its subtree and sets `height` to the most operators on a path down from it (an identifier has
    // 0); `depth` is the number of operators and parentheses the subtree lies under. depth + height stays within
    // kMaxDepth.
    std::unique_ptr<BoolExpression> parseOr(int32 depth, int32& height);
    std::unique_ptr<BoolExpression> parseAnd(int32 depth, int32& height);
    std::unique_ptr<BoolExpression> parseUnary(int32 depth, int32& height);
    /// Refuses a tree whose operators nest deeper than kMaxDepth.
    void checkDepth(int32 depth) const;
    /// Advances past a token of `kind`; once the end was read nothing is compared.
    void expect(int32 kind);
    /// Throws a BoolExpressionException with `what` and the read position.
    [[noreturn]] void fail(const char* what) const;

    BoolExpressionLexer mLexer;
    const uint8* mValues;
    int32 mValueCount;
};

} // namespace engine
