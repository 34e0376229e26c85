/*
 * Forwards type queries and calls from an operation handle to its definition, adding the handle's
 * object; the returning form of invoke goes through the storing form, so both share one path.
 */
#include "solvane/lib/core/Operation.h"

#include "solvane/lib/core/Type.h"

namespace solvane::core {

using base::core::Object;
using base::core::SmartPtr;

SmartPtr<Type> Operation::getType() const {
    return mDefinition->getType();
}

SmartPtr<Object> Operation::invoke(const OperationArguments& arguments) {
    SmartPtr<Object> result;
    invoke(result, arguments);
    return result;
}

void Operation::invoke(SmartPtr<Object>& result, const OperationArguments& arguments) {
    mDefinition->invoke(result, getObject(), arguments);
}

} // namespace solvane::core
