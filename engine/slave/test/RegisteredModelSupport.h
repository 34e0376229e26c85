#pragma once

// Model objects made as the engine makes them: through the class definitions of the registered core and
// common-atoms modules, so that they are the engine classes with their relationships bound.

#include "base/core/SmartPtr.h"
#include "schema/vantel_common_atoms/VantelCommonAtomsModule.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ModelObject.h"

#include <gtest/gtest.h>

#include <string>

namespace vnl::core::test {

/// The model with the core and common-atoms modules registered (the process's first one when a test made it).
inline solvane::core::Model& registeredModel() {
    static solvane::core::Model* model = [] {
        solvane::core::Model* found = nullptr;
        if (VantelCoreModule::hasInstance()) {
            found = VantelCoreModule::getInstance()->getModel();
        } else {
            found = new solvane::core::Model();
            found->incrementRefCount();
            ensureCoreModules(*found);
        }
        common_atoms::ensureCommonAtomsModule(*found);
        return found;
    }();
    return *model;
}

/// A new object of `module`.`name`, made through its class definition; null (and a test failure) when unknown.
inline base::core::SmartPtr<solvane::core::ModelObject> allocate(const char* module, const char* name) {
    solvane::core::ClassDefinition* definition =
        registeredModel().findClass(base::core::String((std::string(module) + "." + name).c_str()));
    EXPECT_NE(definition, nullptr) << name;
    if (definition == nullptr) {
        return nullptr;
    }
    base::core::SmartPtr<solvane::core::ModelObject> object(definition->allocateInstance());
    object->bindRelationships();
    return object;
}

} // namespace vnl::core::test
