/*
 * Adds further schema modules to the core tests' shared model and looks up their classes for the
 * tests. A global gtest environment calls modulesModel() before the first test, and later calls,
 * those from moduleClass included, get the same model back.
 */
#include "engine/slave/schema-modules/test/SchemaModulesFixture.h"

#include "engine/slave/model-schema/test/CoreSchemaFixture.h"
#include "schema/fulgor_test/FulgorTestModule.h"
#include "schema/vantel_common_atoms/VantelCommonAtomsModule.h"
#include "schema/vantel_engine_configuration/VantelEngineConfigurationModule.h"

#include <gtest/gtest.h>

#include <string>

namespace vnl::schema_modules::test {

solvane::core::Model& modulesModel() {
    // The static's initialiser runs the registration once, on the first call.
    static solvane::core::Model* model = [] {
        solvane::core::Model* shared = &vnl::core::test::coreModel();
        vnl::engine_configuration::ensureEngineConfigurationModule(*shared);
        vnl::common_atoms::ensureCommonAtomsModule(*shared);
        fulgor_test::ensureFulgorTestModule(*shared);
        return shared;
    }();
    return *model;
}

namespace {

/// Registers the modules before any test, so that objects made directly find their classes.
class SchemaModulesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { modulesModel(); }
};

// gtest owns and deletes the environment; the variable exists so that the registration runs before
// main.
[[maybe_unused]] ::testing::Environment* const gSchemaModulesEnvironment =
    ::testing::AddGlobalTestEnvironment(new SchemaModulesEnvironment());

} // namespace

solvane::core::ClassDefinition* moduleClass(const char* module, const char* name) {
    solvane::core::ClassDefinition* found =
        modulesModel().findClass(base::core::String((std::string(module) + "." + name).c_str()));
    // A non-fatal check, because ASSERT_NE cannot be used in a function that returns a value.
    EXPECT_NE(found, nullptr) << module << "." << name;
    return found;
}

} // namespace vnl::schema_modules::test
