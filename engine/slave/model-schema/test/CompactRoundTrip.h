#pragma once

// The round trip of every concrete class of a schema module, in the compact encoding and in the JSON object form: an
// object with its defaults (and the targets that its non-nullable relationships need) is written, read back, and
// written again to the same bytes, in the document form and in the message form. Shared by the test programs of the
// core and the other modules.

#include "base/core/Types.h"

namespace vnl::core::test {

/// Runs the round trip for every concrete class of the registered module `moduleName`, reporting each fault as a
/// test failure that names the class and the form; answers the number of concrete classes.
base::core::int32 expectConcreteClassesRoundTrip(const char* moduleName);
/// The same round trip in the JSON object form: the second text must equal the first, and the tree read back must
/// give the original's compact bytes.
base::core::int32 expectConcreteClassesRoundTripAsJSON(const char* moduleName);

} // namespace vnl::core::test
