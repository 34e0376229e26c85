/*
 * Turns text such as a|b&!c into a tree of expression nodes by recursive descent. The lexer holds
 * one current token; parse() loads the first, and each parse method leaves the token after its
 * operand as the current one. parseOr() calls parseAnd(), which calls parseUnary(), so ! binds
 * tighter than & and & tighter than |. The depth counts the levels above an operand and the height
 * the tree levels below it, and their sum is held to kMaxDepth. Syntax errors end in fail(), which
 * throws.
 */
#include "engine/core/processor/BoolExpressionParser.h"

#include <algorithm>
#include <string>

namespace engine {

Token::~Token() = default;

// The placeholder keeps mCurrent non-null until the first advance().
BoolExpressionLexer::BoolExpressionLexer(const char* text)
    : mText(text), mCurrent(std::make_unique<UndefinedToken>()) {}

void BoolExpressionLexer::advance() {
    std::unique_ptr<Token> next;
    if (mAtEnd) {
        next = std::make_unique<EndOfStreamToken>();
    } else {
        while (mText[mPosition] == ' ') {
            ++mPosition;
        }
        const char c = mText[mPosition];
        if (c == '\0') {
            // The position stays on the terminator, and mAtEnd stops later calls from reading past
            // it.
            mAtEnd = true;
            next = std::make_unique<EndOfStreamToken>();
        } else {
            ++mPosition;
            switch (c) {
            case '!':
                next = std::make_unique<ExclamationMarkToken>();
                break;
            case '&':
                next = std::make_unique<BooleanAndToken>();
                break;
            case '(':
                next = std::make_unique<OpenParanthesisToken>();
                break;
            case ')':
                next = std::make_unique<CloseParanthesisToken>();
                break;
            case '|':
                next = std::make_unique<BooleanOrToken>();
                break;
            default:
                if (c >= 'a' && c <= 'z') {
                    next = std::make_unique<IdentifierToken>(c);
                } else {
                    next = std::make_unique<UndefinedToken>();
                }
                break;
            }
        }
    }
    mPrevious = std::move(mCurrent);
    mCurrent = std::move(next);
}

BoolExpressionParser::BoolExpressionParser(const char* text, const uint8* values, int32 valueCount)
    : mLexer(text != nullptr ? text : ""), mValues(values), mValueCount(valueCount) {
    // The lexer is built before this check can run, so it gets an empty string in place of null.
    if (text == nullptr) {
        fail("no text");
    }
}

std::unique_ptr<BoolExpression> BoolExpressionParser::parse() {
    mLexer.advance();
    int32 height = 0;
    std::unique_ptr<BoolExpression> tree = parseOr(0, height);
    // Rejects leftover text: in "a b" the b is still current here.
    expect(kEndOfStreamToken);
    return tree;
}

// Limits the recursion of parsing, evaluating and destroying a tree, all of which go deeper with
// each level.
void BoolExpressionParser::checkDepth(int32 depth) const {
    if (depth > kMaxDepth) {
        fail("nesting too deep");
    }
}

std::unique_ptr<BoolExpression> BoolExpressionParser::parseOr(int32 depth, int32& height) {
    std::unique_ptr<BoolExpression> left = parseAnd(depth, height);
    while (mLexer.current().kind() == kOrToken) {
        // A chain builds its tree to the left: every further operand lies one level deeper.
        checkDepth(depth + height + 1);
        mLexer.advance();
        int32 rightHeight = 0;
        std::unique_ptr<BoolExpression> right = parseAnd(depth + 1, rightHeight);
        height = std::max(height, rightHeight) + 1;
        // Repeated now that the right operand's height is known. For a|b|c the height goes 0, 1,
        // 2, as the tree is ((a|b)|c).
        checkDepth(depth + height);
        left = std::make_unique<BoolOrExpression>(std::move(left), std::move(right));
    }
    return left;
}

std::unique_ptr<BoolExpression> BoolExpressionParser::parseAnd(int32 depth, int32& height) {
    std::unique_ptr<BoolExpression> left = parseUnary(depth, height);
    while (mLexer.current().kind() == kAndToken) {
        checkDepth(depth + height + 1);
        mLexer.advance();
        int32 rightHeight = 0;
        std::unique_ptr<BoolExpression> right = parseUnary(depth + 1, rightHeight);
        height = std::max(height, rightHeight) + 1;
        checkDepth(depth + height);
        left = std::make_unique<BoolAndExpression>(std::move(left), std::move(right));
    }
    return left;
}

std::unique_ptr<BoolExpression> BoolExpressionParser::parseUnary(int32 depth, int32& height) {
    std::unique_ptr<BoolExpression> node;
    height = 0;
    const Token& token = mLexer.current();
    if (token.kind() == kOpenParenthesisToken) {
        // Parentheses add no node, but they count towards the depth because each pair recurses.
        checkDepth(depth + 1);
        mLexer.advance();
        node = parseOr(depth + 1, height);
        expect(kCloseParenthesisToken);
    } else if (token.kind() == kIdentifierToken) {
        // The letter is the index into the values: with three inputs, a to c are 0 to 2 and d
        // fails.
        const int32 index = static_cast<const IdentifierToken&>(token).letter() - 'a';
        if (index >= mValueCount) {
            fail("identifier names no input");
        }
        mLexer.advance();
        node = std::make_unique<ValueBoolExpression>(mValues + index);
    }
    if (mLexer.current().kind() == kExclamationMarkToken) {
        // "!" only starts an operand; after one it would silently replace it.
        if (node != nullptr) {
            fail("operator missing before '!'");
        }
        checkDepth(depth + 1);
        mLexer.advance();
        // Recursing into parseUnary() and not parseOr() ties ! to the next operand alone: !a&b is
        // (!a)&b, and !!a nests two nodes.
        node = std::make_unique<BoolNotExpression>(parseUnary(depth + 1, height));
        ++height;
    }
    // Reached without an operand for an empty text, or for a token such as & or ) that cannot
    // start one.
    if (node == nullptr) {
        fail(mLexer.current().kind() == kUndefinedToken ? "unexpected character" : "operand missing");
    }
    return node;
}

void BoolExpressionParser::expect(int32 kind) {
    if (mLexer.atEnd()) {
        return;
    }
    if (mLexer.current().kind() != kind) {
        fail("expected token not found");
    }
    mLexer.advance();
}

void BoolExpressionParser::fail(const char* what) const {
    throw BoolExpressionException(base::core::String("Parsing error: " + std::string(what) + " at position " +
                                                     std::to_string(mLexer.position())));
}

} // namespace engine
