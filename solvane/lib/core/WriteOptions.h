#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

namespace solvane::core {

class ModelObject;
class PropertyDefinition;

/// Which properties a write puts out, and which objects it leaves outside the tree as external references.
/// Counted like ReadOptions.
class WriteOptions : public base::core::Object {
public:
    /// Whether a property of an object is written.
    using Predicate = bool (*)(ModelObject* object, const PropertyDefinition* property);

    /// Options admitting what `predicate` admits, with a label (empty in every instance the system makes).
    WriteOptions(Predicate predicate, base::core::String label);

    /// mPredicate of the object and property.
    virtual bool shouldWrite(ModelObject* object, const PropertyDefinition* property) const;
    /// The label.
    virtual const base::core::String& getLabel() const;
    /// The predicate.
    virtual Predicate getPredicate() const;
    /// False: every object reached belongs to the tree.
    virtual bool isObjectExternal(ModelObject* target, ModelObject* root) const;
    /// The reference text of an external object. The base ends the process: options that answer true from
    /// isObjectExternal must override it.
    virtual base::core::String getExternalReference(ModelObject* target, ModelObject* root) const;

private:
    Predicate mPredicate;
    base::core::String mLabel;
};

/// Process-wide: the property is not transient. The default of writeObject; messages and protocol values.
const WriteOptions& messageWriteOptions();
/// Process-wide: not transient, and not a property that has a default the object still holds.
const WriteOptions& changedWriteOptions();
/// Process-wide: every property (document data).
const WriteOptions& fullWriteOptions();

} // namespace solvane::core
