/*
 * Answers for one owner's list by passing each query to the definition together with the owner, as
 * this class stores no items itself. The handle must therefore be bound before use.
 */
#include "solvane/lib/core/OneToManyRelationship.h"

#include "base/core/Assert.h"

namespace solvane::core {

using base::core::int32;
using base::core::Object;

int32 OneToManyRelationship::getCount() const {
    return getDefinition()->getCount(getObject());
}

// An absent item yields the count, not -1, so compare the result with getCount.
int32 OneToManyRelationship::indexOf(ModelObject* item) const {
    return getDefinition()->indexOf(getObject(), item);
}

void OneToManyRelationship::addValueListener(Object*) {
    BASE_ABORT("Illegal state: Cannot add value listener to 1-many relationship");
}

void OneToManyRelationship::removeValueListener(Object*) {
    BASE_ABORT("Illegal state: Cannot add or remove value lister from 1-many relationship");
}

// A list has no single value to replace, so the operation inherited for one target is refused.
void OneToManyRelationship::setValue(ModelObject*) {
    BASE_ABORT("Illegal state: Cannot set value of a 1-many relationship");
}

bool OneToManyRelationship::isObservable() const {
    return getDefinition()->isObservable();
}

void OneToManyRelationship::addObserver(Object* observer) {
    getDefinition()->addObserver(getObject(), observer);
}

void OneToManyRelationship::removeObserver(Object* observer) {
    getDefinition()->removeObserver(getObject(), observer);
}

} // namespace solvane::core
