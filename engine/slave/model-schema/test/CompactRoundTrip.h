#pragma once

// The compact-encoding round trip of every concrete class of a schema module: an object with its defaults (and the
// targets that its non-nullable relationships need) is written, read back, and written again to the same bytes, in
// the document form and in the message form. Shared by the test programs of the core and the other modules.

#include "base/core/Types.h"

namespace vnl::core::test {

/// Runs the round trip for every concrete class of the registered module `moduleName`, reporting each fault as a
/// test failure that names the class and the form; answers the number of concrete classes.
base::core::int32 expectConcreteClassesRoundTrip(const char* moduleName);

} // namespace vnl::core::test
