/*
 * Emits the code of the two boxes that Value.h declares extern.
 */
#include "base/core/Value.h"

namespace base::core {

template class Value<String>;
template class Value<UUID>;

} // namespace base::core
