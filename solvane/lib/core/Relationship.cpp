#include "solvane/lib/core/Relationship.h"

#include "solvane/lib/core/ModelObject.h"

namespace solvane::core {

using base::core::int32;
using base::core::Object;
using base::core::SmartPtr;

ModelObject* Relationship::getItem(int32 index) const {
    return mDefinition->getItem(getObject(), index);
}

SmartPtr<Object> Relationship::getValue() const {
    return mDefinition->getValue(getObject());
}

void Relationship::bind(ModelObject* owner, RelationshipDefinition* definition) {
    // The handle lives inside its owner: one reference it never gives back keeps counted handles from freeing it.
    if (mDefinition == nullptr)
        incrementRefCount();
    setObject(owner);
    mDefinition = definition;
}

} // namespace solvane::core
