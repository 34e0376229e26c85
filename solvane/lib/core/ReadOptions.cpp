#include "solvane/lib/core/ReadOptions.h"

#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/PropertyException.h"

namespace solvane::core {

using base::core::String;

namespace {

bool isNotTransient(const PropertyDefinition* property) {
    return !property->isTransient();
}

bool always(const PropertyDefinition*) {
    return true;
}

/// A process-wide instance: one reference is never released, so it lives until exit.
const ReadOptions& immortal(ReadOptions* options) {
    options->incrementRefCount();
    return *options;
}

// Made during static initialisation, in this order; the accessors also serve callers that run earlier.
[[maybe_unused]] const ReadOptions& sMessage = messageReadOptions();
[[maybe_unused]] const ReadOptions& sDocument = documentReadOptions();

} // namespace

ReadOptions::ReadOptions(Predicate predicate) : mPredicate(predicate) {}

bool ReadOptions::shouldRead(const PropertyDefinition* property) const {
    return mPredicate(property);
}

ReadOptions::Predicate ReadOptions::getPredicate() const {
    return mPredicate;
}

ModelObject* ReadOptions::resolveExternalReference(PropertyDefinition* relationship, String reference) const {
    throw InvalidExternalReferenceException(relationship, reference);
}

const ReadOptions& messageReadOptions() {
    static const ReadOptions& instance = immortal(new ReadOptions(isNotTransient));
    return instance;
}

const ReadOptions& documentReadOptions() {
    static const ReadOptions& instance = immortal(new ReadOptions(always));
    return instance;
}

} // namespace solvane::core
