#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

namespace solvane::core {

class ModelObject;
class PropertyDefinition;

/// Which properties a read takes from the input, and how references to objects outside the tree are resolved.
/// Counted: make them with `new` or use the process-wide instances; encoders hold them counted.
class ReadOptions : public base::core::Object {
public:
    /// Whether a property is read.
    using Predicate = bool (*)(const PropertyDefinition* property);

    /// Options admitting the properties `predicate` admits.
    explicit ReadOptions(Predicate predicate);

    /// mPredicate of the property.
    virtual bool shouldRead(const PropertyDefinition* property) const;
    /// The predicate, as the compact reader's member cursors use it.
    virtual Predicate getPredicate() const;
    /// The object the reference text names for `relationship`. The base throws InvalidExternalReferenceException;
    /// a synchronisation client's options look the text up as an object id.
    virtual ModelObject* resolveExternalReference(PropertyDefinition* relationship,
                                                  base::core::String reference) const;

private:
    Predicate mPredicate;
};

/// Process-wide: the property is not transient. The default of every read entry point.
const ReadOptions& messageReadOptions();
/// Process-wide: every property (document data, which is written with every member).
const ReadOptions& documentReadOptions();

} // namespace solvane::core
