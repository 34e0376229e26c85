#pragma once

// A stand-in expression for tests: it prints a given text and, when evaluated, runs a given action without going
// through the evaluator (so it can yield any value, e.g. an attribute handle, or throw), counting its evaluations.

#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "solvane/lib/core/Expression.h"
#include "solvane/lib/core/Type.h"

#include <functional>
#include <utility>

namespace solvane::test {

/// An expression whose value is whatever its action returns.
class ActionExpression final : public core::Expression {
public:
    /// What evaluating the expression does.
    using Action = std::function<base::core::SmartPtr<base::core::Object>()>;

    /// An expression printing `text`, of `type`, evaluated by `action`.
    ActionExpression(base::core::String text, base::core::SmartPtr<core::Type> type, Action action)
        : mText(std::move(text)), mType(std::move(type)), mAction(std::move(action)) {}

    /// An expression printing `text` whose value is `value`.
    static base::core::SmartPtr<ActionExpression>
    constant(const char* text, base::core::SmartPtr<base::core::Object> value, base::core::SmartPtr<core::Type> type) {
        return new ActionExpression(text, std::move(type), [value] { return value; });
    }

    base::core::int32 getPrecedence() const override { return PRIMARY_PRECEDENCE; }
    base::core::SmartPtr<core::Expression> check(core::SemanticContext&) const override {
        return const_cast<ActionExpression*>(this);
    }
    base::core::SmartPtr<core::Type> getType() const override { return mType; }
    void writeText(base::core::OutputStream& output) const override { output.write(mText); }
    base::core::SmartPtr<base::core::Object> accept(core::ExpressionVisitor&) const override {
        ++mEvaluations;
        return mAction();
    }

    /// How often the expression was evaluated.
    int getEvaluations() const { return mEvaluations; }

private:
    base::core::String mText;
    base::core::SmartPtr<core::Type> mType;
    Action mAction;
    mutable int mEvaluations = 0;
};

} // namespace solvane::test
