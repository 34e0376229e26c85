#pragma once

#include "base/core/SmartPtr.h"
#include "solvane/lib/core/ModuleDefinition.h"

namespace solvane::core {

class ObjectClassDefinition;
class UniqueObjectClassDefinition;

/// The built-in module "core" with the two root classes "object" (id 10) and "unique_object" (id 11), both
/// abstract. The Model makes and registers it before any schema module.
class CoreModuleDefinition : public ModuleDefinition {
public:
    /// Builds the module and links and completes its two classes.
    CoreModuleDefinition();
    /// Releases the two classes.
    ~CoreModuleDefinition() override;

    /// The class "object".
    virtual ObjectClassDefinition* getObjectClass() const;
    /// The class "unique_object".
    virtual UniqueObjectClassDefinition* getUniqueObjectClass() const;

private:
    base::core::SmartPtr<ObjectClassDefinition> mObjectClass;
    base::core::SmartPtr<UniqueObjectClassDefinition> mUniqueObjectClass;
};

} // namespace solvane::core
