#include "solvane/lib/core/CoreModuleDefinition.h"

#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/UniqueObjectClassDefinition.h"

namespace solvane::core {

CoreModuleDefinition::CoreModuleDefinition() : ModuleDefinition("core") {
    mObjectClass = new ObjectClassDefinition();
    mUniqueObjectClass = new UniqueObjectClassDefinition();
    addClass(mObjectClass.get());
    addClass(mUniqueObjectClass.get());
    // The core module links itself: no model is needed, "unique_object" finds "object" through this module.
    linkClasses();
}

CoreModuleDefinition::~CoreModuleDefinition() = default;

ObjectClassDefinition* CoreModuleDefinition::getObjectClass() const {
    return mObjectClass.get();
}

UniqueObjectClassDefinition* CoreModuleDefinition::getUniqueObjectClass() const {
    return mUniqueObjectClass.get();
}

} // namespace solvane::core
