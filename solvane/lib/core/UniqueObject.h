#pragma once

#include "base/core/UUID.h"
#include "solvane/lib/core/ModelObject.h"

namespace solvane::core {

/// A model object of the class "unique_object" or below: it carries a UUID, the value of its "UUID" attribute.
class UniqueObject : public ModelObject {
public:
    /// The object's UUID (all zero until set).
    const base::core::UUID& getUUID() const { return mUUID; }
    /// Replaces the UUID; a plain store.
    void setUUID(const base::core::UUID& uuid) { mUUID = uuid; }

private:
    base::core::UUID mUUID;
};

} // namespace solvane::core
