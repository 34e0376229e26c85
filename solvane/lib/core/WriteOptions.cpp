/*
 * Supplies the rules that decide which properties a write puts out. A WriteOptions object holds a
 * plain function that shouldWrite calls, and three accessors each build one shared instance on
 * their first call and return it from then on. The two hooks for external objects belong together:
 * the base answers no to the first, so the second is reached only if a subclass answers yes.
 */
#include "solvane/lib/core/WriteOptions.h"

#include "base/core/Assert.h"
#include "solvane/lib/core/PropertyDefinition.h"

namespace solvane::core {

using base::core::String;

namespace {

bool isNotTransient(ModelObject*, const PropertyDefinition* property) {
    return !property->isTransient();
}

bool isChanged(ModelObject* object, const PropertyDefinition* property) {
    // A default is compared only when the property has one. A property without a default is
    // therefore written even in a changed-only write, unless it is transient.
    return !property->isTransient() && !(property->hasDefault() && property->isDefault(object));
}

bool always(ModelObject*, const PropertyDefinition*) {
    return true;
}

/// A process-wide instance: one reference is never released, so it lives until exit.
const WriteOptions& immortal(WriteOptions* options) {
    options->incrementRefCount();
    return *options;
}

// Made during static initialisation, in this order; the accessors also serve callers that run earlier.
[[maybe_unused]] const WriteOptions& sMessage = messageWriteOptions();
[[maybe_unused]] const WriteOptions& sChanged = changedWriteOptions();
[[maybe_unused]] const WriteOptions& sFull = fullWriteOptions();

} // namespace

WriteOptions::WriteOptions(Predicate predicate, String label) : mPredicate(predicate), mLabel(std::move(label)) {}

bool WriteOptions::shouldWrite(ModelObject* object, const PropertyDefinition* property) const {
    return mPredicate(object, property);
}

const String& WriteOptions::getLabel() const {
    return mLabel;
}

WriteOptions::Predicate WriteOptions::getPredicate() const {
    return mPredicate;
}

bool WriteOptions::isObjectExternal(ModelObject*, ModelObject*) const {
    return false;
}

String WriteOptions::getExternalReference(ModelObject*, ModelObject*) const {
    BASE_ABORT("Illegal state: getExternalReference needs to be overridden if isObjectExternal returns true");
}

const WriteOptions& messageWriteOptions() {
    // A function-local static is initialised once, on the first call, even with several threads. A
    // static initialiser elsewhere may thus call the accessor before the references above are set.
    static const WriteOptions& instance = immortal(new WriteOptions(isNotTransient, String()));
    return instance;
}

const WriteOptions& changedWriteOptions() {
    static const WriteOptions& instance = immortal(new WriteOptions(isChanged, String()));
    return instance;
}

const WriteOptions& fullWriteOptions() {
    static const WriteOptions& instance = immortal(new WriteOptions(always, String()));
    return instance;
}

} // namespace solvane::core
