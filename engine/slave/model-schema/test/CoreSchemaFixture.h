#pragma once

// The two core modules registered once with a process-wide model for the tests, and a text dump of a module's
// run-time definitions (classes with their members in member order, then enumerations with their values), which
// the tests compare with the reviewed copies in golden/.

#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/Model.h"

#include <string>

namespace vnl::core::test {

/// The model the tests read and create objects against; built with ensureCoreModules on first use, kept until exit.
solvane::core::Model& coreModel();

/// The class of "vantel_core" with this wire name; fails the test (and returns null) when absent.
solvane::core::ClassDefinition* coreClass(const char* name);

/// One line per class and one per member, then one line per enumeration, in the module's own orders.
std::string dumpModule(const char* moduleName);

} // namespace vnl::core::test
