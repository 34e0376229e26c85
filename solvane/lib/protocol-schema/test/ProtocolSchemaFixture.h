#pragma once

// The protocol module registered once with a process-wide model for the tests, and a text dump of its run-time
// definitions (class names, ids, superclasses, members in member order with their kinds, types and bounds).

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/Model.h"

#include <string>

namespace solvane::protocol::test {

/// The model the tests read and create messages against; built and registered on first use, kept until exit.
core::Model& protocolModel();

/// The class of the protocol module with this wire name; fails the test (and returns null) when absent.
core::ClassDefinition* protocolClass(const char* name);

/// One line per class and one per member, in the module's class order and each class's member order.
std::string dumpDefinitions();

} // namespace solvane::protocol::test
