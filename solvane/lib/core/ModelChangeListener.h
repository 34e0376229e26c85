#pragma once

#include "base/core/Object.h"
#include "base/core/Types.h"

namespace solvane::core {

class ModelObject;
class Relationship;

/// Told before a structural change of the object it listens to, or of any of that object's descendants: the
/// relationship still holds the old state. The flags are true when the leaving object leaves the document and false
/// when it is moved within the same action. Every operation is empty here, so a listener overrides what it needs.
class ModelChangeListener : public base::core::Object {
public:
    /// A one-to-one relationship is about to take `newValue`.
    virtual void oneToOneRelationshipChanging(Relationship* relationship, ModelObject* newValue, bool deleteOldValue);
    /// `item` is about to be inserted at `index`.
    virtual void itemInserting(Relationship* relationship, ModelObject* item, base::core::int32 index);
    /// `item` at `index` is about to be removed.
    virtual void itemRemoving(Relationship* relationship, ModelObject* item, base::core::int32 index, bool deleted);
    /// Every item is about to be removed.
    virtual void itemsClearing(Relationship* relationship);
};

} // namespace solvane::core
