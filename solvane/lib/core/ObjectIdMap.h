#pragma once

#include "base/core/Types.h"

namespace solvane::core {

class ModelObject;

/// Resolves the object ids of one document to its live objects.
class ObjectIdMap {
public:
    /// The live object registered under `id`, or null.
    virtual ModelObject* getObjectById(base::core::int32 id) = 0;

protected:
    /// Never destroyed through this interface.
    ~ObjectIdMap() = default;
};

} // namespace solvane::core
