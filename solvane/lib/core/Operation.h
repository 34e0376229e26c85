#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/OperationDefinition.h"

namespace solvane::core {

class Type;

/// The member handle of one operation on one object, for generic code. It does not keep its object alive.
class Operation : public Member {
public:
    /// A handle of `object` and `definition`.
    Operation(ModelObject* object, OperationDefinition* definition) : Member(object), mDefinition(definition) {}

    /// The operation definition.
    OperationDefinition* getDefinition() const override { return mDefinition; }
    /// The definition's function type.
    virtual base::core::SmartPtr<Type> getType() const;
    /// Runs the definition's invoke on the handle's object and returns the result, or null.
    virtual base::core::SmartPtr<base::core::Object> invoke(const OperationArguments& arguments);
    /// Runs the definition's invoke on the handle's object, storing the result, or null, in `result`.
    virtual void invoke(base::core::SmartPtr<base::core::Object>& result, const OperationArguments& arguments);

private:
    OperationDefinition* mDefinition;
};

} // namespace solvane::core
