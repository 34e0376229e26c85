/*
 * Answers for a relationship with a single target by handing each question to the definition
 * together with the owning object, so the handle keeps no target of its own. Reads go through the
 * definition's value field. Setting and observing reach virtual methods whose base versions abort,
 * so they work only where a derived definition overrides them.
 */
#include "solvane/lib/core/OneToOneRelationship.h"

#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ModelPath.h"

namespace solvane::core {

using base::core::int32;
using base::core::Object;
using base::core::SmartPtr;

int32 OneToOneRelationship::getCount() const {
    return getTarget() != nullptr ? 1 : 0;
}

int32 OneToOneRelationship::indexOf(ModelObject*) const {
    return 0;
}

void OneToOneRelationship::addObserver(Object* observer) {
    getDefinition()->addObserver(getObject(), observer);
}

bool OneToOneRelationship::isObservable() const {
    return getDefinition()->isObservable();
}

bool OneToOneRelationship::isPublishable() const {
    return getDefinition()->isPublishable();
}

void OneToOneRelationship::removeObserver(Object* observer) {
    getDefinition()->removeObserver(getObject(), observer);
}

void OneToOneRelationship::setValue(ModelObject* value) {
    getDefinition()->setValueAndPublish(getObject(), value);
}

SmartPtr<ModelPath> OneToOneRelationship::getPath() const {
    return getPath(false);
}

SmartPtr<ModelPath> OneToOneRelationship::getPath(bool flag) const {
    return new OneToOneRelationshipPath(getObject()->getPath(flag), getDefinition());
}

} // namespace solvane::core
