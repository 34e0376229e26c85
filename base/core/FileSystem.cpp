#include "base/core/FileSystem.h"

namespace base::core {

// Defined here so the interface's virtual table has one home.
FileSystem::~FileSystem() = default;

} // namespace base::core
