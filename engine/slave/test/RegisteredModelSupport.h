#pragma once

// Model objects made as the engine makes them, for tests: allocateSchemaObject with a test failure when the class is
// unknown.

#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

namespace vnl::core::test {

/// A new object of `module`.`name`, made through its class definition; null (and a test failure) when unknown.
inline base::core::SmartPtr<solvane::core::ModelObject> allocate(const char* module, const char* name) {
    base::core::SmartPtr<solvane::core::ModelObject> object = allocateSchemaObject(module, name);
    EXPECT_NE(object.get(), nullptr) << name;
    return object;
}

} // namespace vnl::core::test
