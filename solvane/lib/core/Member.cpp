/*
 * Lets generic code work with a member of a model object through a small handle. The handle stores
 * just the object pointer; the concrete handle supplies getDefinition, and the remaining answers
 * come from there. Calls that depend on the object's state pass the object along, while those
 * about the member itself, such as its type or bounds, do not.
 */
#include "solvane/lib/core/Member.h"

#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ModelPath.h"
#include "solvane/lib/core/Type.h"

namespace solvane::core {

using base::core::Number;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

Member::~Member() {
    mObject = nullptr;
}

bool Member::equals(const ModelElement* other) const {
    if (other == this)
        return true;
    const auto* member = dynamic_cast<const Member*>(other);
    // Objects are compared by address, so handles of two distinct objects differ even when their
    // contents agree.
    if (member == nullptr || member->mObject != mObject)
        return false;
    return getDefinition()->membersMatch(member->getDefinition());
}

void Member::validate() {}

const String& Member::getName() const {
    return getDefinition()->getName();
}

SmartPtr<ModelPath> Member::getPath() const {
    // Goes through the virtual overload, so a handle that overrides getPath(bool) changes this
    // form as well.
    return getPath(false);
}

SmartPtr<ModelPath> Member::getPath(bool flag) const {
    // Needs a bound object: a handle made without one must get it through setObject before its
    // path is requested.
    return new MemberPath(mObject->getPath(flag), getDefinition());
}

bool Property::isTransient() const {
    return getDefinition()->isTransient();
}

bool Property::hasDefault() const {
    return getDefinition()->hasDefault();
}

bool Property::isDefault() const {
    return getDefinition()->isDefault(getObject());
}

SmartPtr<Type> Property::getType() const {
    return getDefinition()->getType();
}

String Attribute::toString() const {
    StringBuilder text(getTypeName());
    // The boxed value is a temporary that lives until the end of this statement, long enough for
    // its text to be appended.
    text << "[value=" << getValue().get() << "]";
    return String(text);
}

// Stricter than equals: the definitions must be the same instance, so two matching definitions
// from related classes are not enough.
bool Attribute::isSameAttribute(const Object* other) const {
    const auto* attribute = dynamic_cast<const Attribute*>(other);
    return attribute != nullptr && attribute->getDefinition() == getDefinition() &&
           attribute->getObject() == getObject();
}

void Attribute::addObserver(Object* observer) {
    getDefinition()->addObserver(getObject(), observer);
}

SmartPtr<Object> Attribute::getValue() const {
    return getDefinition()->getValue(getObject());
}

bool Attribute::isCoreAttribute() const {
    return getDefinition()->isCoreAttribute();
}

bool Attribute::isSchemaFlagged() const {
    return getDefinition()->isSchemaFlagged();
}

void Attribute::removeObserver(Object* observer) {
    getDefinition()->removeObserver(getObject(), observer);
}

void Attribute::setValue(Object* value) {
    getDefinition()->setValue(getObject(), value);
}

SmartPtr<Number> NumericAttribute::getMaximum() const {
    return getDefinition()->getMaximum();
}

SmartPtr<Number> NumericAttribute::getMinimum() const {
    return getDefinition()->getMinimum();
}

} // namespace solvane::core
