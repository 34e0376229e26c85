/*
 * Supplies the behaviour an attribute definition has unless a subclass overrides it: fixed answers
 * to the yes/no queries, and refusals for observing and for changing a value. Each refusal builds
 * its message from the attribute's name and passes it to abortWithMessage, so control does not
 * return to the caller. The numeric subclass adds three optional boxes, and its hasDefault feeds
 * isRequired through virtual dispatch.
 */
#include "solvane/lib/core/AttributeDefinition.h"

#include "base/core/Assert.h"
#include "base/core/StringBuilder.h"

namespace solvane::core {

using base::core::int32;
using base::core::Number;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

/// Where the refusals of every attribute kind point to.
constexpr const char* ATTRIBUTE_SOURCE = "solvane/lib/core/AttributeDefinition";

// The line is a parameter because __LINE__ written here would be the same for both callers, and
// the report could not tell addObserver from removeObserver.
[[noreturn]] void refuseObserver(const AttributeDefinition* definition, int32 line) {
    StringBuilder message("Illegal state: ");
    message << "attribute " << definition->getName() << " is not observable";
    base::core::abortWithMessage(String(message), ATTRIBUTE_SOURCE, line);
}

} // namespace

AttributeDefinition::AttributeDefinition(String name, int32 id, bool transient)
    : PropertyDefinition(std::move(name), id, transient) {}

bool AttributeDefinition::isRequired() const {
    // A default of zero still counts: with a boxed 0 hasDefault is true and a non-transient
    // numeric attribute is not required.
    return !isTransient() && !hasDefault();
}

void AttributeDefinition::addObserver(ModelObject*, Object*) const {
    refuseObserver(this, __LINE__);
}

void AttributeDefinition::removeObserver(ModelObject*, Object*) const {
    refuseObserver(this, __LINE__);
}

bool AttributeDefinition::isCoreAttribute() const {
    return true;
}

bool AttributeDefinition::isSchemaFlagged() const {
    return true;
}

void AttributeDefinition::setValue(ModelObject*, Object*) const {
    refuseChange(ATTRIBUTE_SOURCE, __LINE__);
}

bool AttributeDefinition::isReducible() const {
    return true;
}

void AttributeDefinition::refuseChange(const char* source, int32 line) const {
    StringBuilder message("Illegal state: ");
    message << "The value of the " << getName() << " attribute cannot be changed";
    base::core::abortWithMessage(String(message), source, line);
}

// Null stands for an absent value, separately for each of the three. They are stored as given,
// without comparing them with each other, and no method replaces them later.
NumericAttributeDefinition::NumericAttributeDefinition(String name, int32 id, bool transient,
                                                       SmartPtr<Number> defaultValue, SmartPtr<Number> minimum,
                                                       SmartPtr<Number> maximum)
    : AttributeDefinition(std::move(name), id, transient), mDefault(std::move(defaultValue)),
      mMinimum(std::move(minimum)), mMaximum(std::move(maximum)) {}

bool NumericAttributeDefinition::hasDefault() const {
    return mDefault != nullptr;
}

SmartPtr<Number> NumericAttributeDefinition::getDefault() const {
    return mDefault;
}

SmartPtr<Number> NumericAttributeDefinition::getMinimum() const {
    return mMinimum;
}

SmartPtr<Number> NumericAttributeDefinition::getMaximum() const {
    return mMaximum;
}

} // namespace solvane::core
