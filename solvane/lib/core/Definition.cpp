#include "solvane/lib/core/Definition.h"

#include "solvane/lib/core/ModuleDefinition.h"

namespace solvane::core {

const base::core::String& Definition::getName() const {
    return mName;
}

Model* Definition::getModel() const {
    ModuleDefinition* module = getModule();
    return module != nullptr ? module->getModel() : nullptr;
}

} // namespace solvane::core
