#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "solvane/lib/core/ExpressionVisitor.h"
#include "solvane/lib/core/LocalVariable.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/SemanticContext.h"

#include <map>

namespace solvane::core {

class Expression;
class Type;

/// The scope expressions are evaluated in: one model object, its variables and the evaluator. It lives for one
/// evaluation (an invariant check) and belongs to the thread that made it.
class EvaluationContext : public base::core::Object {
public:
    /// A context for `object` (counted) with its own semantic context over the object's class, no variables and
    /// the default ExpressionEvaluator.
    explicit EvaluationContext(ModelObject* object);
    ~EvaluationContext() override;

    /// The semantic context made for the object's class.
    virtual SemanticContext* getSemanticContext() const;
    /// The object expressions are evaluated for; for a context "the object" is that model object, so this replaces
    /// Object::getObject (the context itself).
    ModelObject* getObject() override { return mObject.get(); }
    /// The object expressions are evaluated for.
    ModelObject* getObject() const { return mObject.get(); }
    /// Stores a new variable under `name` (replacing an earlier one) and declares the name with `type` in the
    /// semantic context.
    virtual void declareLocalVariable(base::core::String name, base::core::SmartPtr<Type> type,
                                      base::core::SmartPtr<base::core::Object> value);
    /// Stores `variable` under its name, replacing an earlier one.
    virtual void addVariable(base::core::SmartPtr<LocalVariable> variable);
    /// The variable `name`, or null.
    virtual LocalVariable* findVariable(base::core::String name) const;
    /// Not implemented: a soft assertion failure ("Not implemented"), then null.
    virtual base::core::SmartPtr<base::core::Object> getGlobal(base::core::String name);
    /// The value of `expression` through the evaluator. ExpressionEvaluationException passes to the caller; any
    /// other Exception is a fault of the evaluator and ends the process.
    virtual base::core::SmartPtr<base::core::Object> evaluate(const Expression& expression);

private:
    base::core::SmartPtr<ModelObject> mObject;
    std::map<base::core::String, base::core::SmartPtr<LocalVariable>> mVariables;
    base::core::SmartPtr<ExpressionVisitor> mEvaluator;
    base::core::SmartPtr<SemanticContext> mSemanticContext;
};

} // namespace solvane::core
