/*
 * Evaluates expressions for one model object by handing the context's evaluator to the
 * expression's accept, which picks the matching visitor operation. Variables live in a map by
 * name, next to a semantic context made from the object's class. Declaring a variable updates
 * both, while adding a ready-made one touches the map alone.
 */
#include "solvane/lib/core/EvaluationContext.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/Expression.h"
#include "solvane/lib/core/ExpressionEvaluator.h"
#include "solvane/lib/core/ExpressionException.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/Type.h"

namespace solvane::core {

using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

// `object` must not be null, since its class definition is read here.
EvaluationContext::EvaluationContext(ModelObject* object)
    : mObject(object), mEvaluator(new ExpressionEvaluator()),
      mSemanticContext(new SemanticContext(object->getClassDefinition())) {}

EvaluationContext::~EvaluationContext() = default;

SemanticContext* EvaluationContext::getSemanticContext() const {
    return mSemanticContext.get();
}

void EvaluationContext::declareLocalVariable(String name, SmartPtr<Type> type, SmartPtr<Object> value) {
    // `name` and `type` are copied here because the semantic context still needs them on the next
    // line.
    mVariables[name] = new LocalVariable(name, type, std::move(value));
    mSemanticContext->declareLocalVariable(std::move(name), std::move(type));
}

void EvaluationContext::addVariable(SmartPtr<LocalVariable> variable) {
    // Read before the move below, which gives `variable` away.
    const String name = variable->getName();
    mVariables[name] = std::move(variable);
}

LocalVariable* EvaluationContext::findVariable(String name) const {
    auto found = mVariables.find(name);
    return found != mVariables.end() ? found->second.get() : nullptr;
}

SmartPtr<Object> EvaluationContext::getGlobal(String name) {
    static_cast<void>(name);
    BASE_ASSERT(false, "Not implemented");
    return nullptr;
}

SmartPtr<Object> EvaluationContext::evaluate(const Expression& expression) {
    try {
        return expression.accept(*mEvaluator);
    } catch (const ExpressionEvaluationException&) {
        // This handler must stay ahead of the one for Exception, its base class, which would end
        // the process for an ordinary evaluation failure.
        throw;
    } catch (const base::core::Exception& exception) {
        StringBuilder message("Illegal state: ");
        message << exception.getMessage();
        BASE_ABORT(String(message));
    }
}

} // namespace solvane::core
