#pragma once

// The six schema modules beside the core ones, registered once with the core tests' process-wide model in the
// engine's start-up order: the engine configuration (which brings the preferences), the common atoms (which bring
// "fulgor"), then the Fulgor test module (which brings the Fulgor cache).

#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/Model.h"

namespace vnl::schema_modules::test {

/// The core tests' model with the six modules added; registered before the first test, kept until exit.
solvane::core::Model& modulesModel();

/// The class of the module `module` with the wire name `name`; fails the test (and returns null) when absent.
solvane::core::ClassDefinition* moduleClass(const char* module, const char* name);

} // namespace vnl::schema_modules::test
