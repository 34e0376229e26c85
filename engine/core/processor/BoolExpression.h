#pragma once

// The tree of a boolean expression over a processor's input values. Nodes own their children; destroying a node
// destroys the tree below it. Evaluation reads the values in place and allocates nothing, so it runs on the audio
// thread; trees are built on the model thread.

#include "base/core/Types.h"

#include <memory>

namespace engine {

using base::core::uint8;

/// A node of an expression tree.
class BoolExpression {
public:
    /// Destroys the children.
    virtual ~BoolExpression();
    /// The node's value for the current input values.
    virtual bool evaluate() const noexcept = 0;

protected:
    BoolExpression() = default;
};

/// An input value: true when its entry is not 0.
class ValueBoolExpression final : public BoolExpression {
public:
    /// Reads `value` (borrowed; it outlives the tree).
    explicit ValueBoolExpression(const uint8* value) noexcept : mValue(value) {}
    /// The entry is not 0.
    bool evaluate() const noexcept override { return *mValue != 0; }

private:
    const uint8* mValue;
};

/// A node with two operands.
class TwoOpBoolExpression : public BoolExpression {
public:
    /// Takes both operands (neither null).
    TwoOpBoolExpression(std::unique_ptr<BoolExpression> left, std::unique_ptr<BoolExpression> right) noexcept
        : mLeft(std::move(left)), mRight(std::move(right)) {}

protected:
    /// The left operand, evaluated first.
    std::unique_ptr<BoolExpression> mLeft;
    /// The right operand, evaluated only when the left one does not decide.
    std::unique_ptr<BoolExpression> mRight;
};

/// left & right, the right evaluated only when the left is true.
class BoolAndExpression final : public TwoOpBoolExpression {
public:
    using TwoOpBoolExpression::TwoOpBoolExpression;
    /// left && right.
    bool evaluate() const noexcept override { return mLeft->evaluate() && mRight->evaluate(); }
};

/// left | right, the right evaluated only when the left is false.
class BoolOrExpression final : public TwoOpBoolExpression {
public:
    using TwoOpBoolExpression::TwoOpBoolExpression;
    /// left || right.
    bool evaluate() const noexcept override { return mLeft->evaluate() || mRight->evaluate(); }
};

/// !child.
class BoolNotExpression final : public BoolExpression {
public:
    /// Takes the operand (not null).
    explicit BoolNotExpression(std::unique_ptr<BoolExpression> child) noexcept : mChild(std::move(child)) {}
    /// Not the child.
    bool evaluate() const noexcept override { return !mChild->evaluate(); }

private:
    std::unique_ptr<BoolExpression> mChild;
};

} // namespace engine
