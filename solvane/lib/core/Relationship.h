#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/RelationshipDefinition.h"

namespace solvane::core {

/// Base of the relationship handles. A model object embeds one per relationship, made without owner or definition;
/// the generated `bindRelationships` binds it. Its count is raised once when bound, so it is never freed through
/// it: it lives and dies with its object.
class Relationship : public Property {
public:
    /// The relationship's definition; null before the handle is bound.
    RelationshipDefinition* getDefinition() const override { return mDefinition; }
    /// The number of targets the owner holds.
    virtual base::core::int32 getCount() const = 0;
    /// The position of `item` among the targets.
    virtual base::core::int32 indexOf(ModelObject* item) const = 0;
    /// The definition's getItem for the owner.
    virtual ModelObject* getItem(base::core::int32 index) const;
    /// The definition's getValue for the owner.
    virtual base::core::SmartPtr<base::core::Object> getValue() const;
    /// One-to-one: the definition's setValueAndPublish; refused by one-to-many handles.
    virtual void setValue(ModelObject* value) = 0;
    /// The definition's addObserver (refused by every definition).
    virtual void addObserver(base::core::Object* observer) = 0;
    /// The definition's removeObserver (refused by every definition).
    virtual void removeObserver(base::core::Object* observer) = 0;

    /// Binds the handle to its owner and to the owner's class's definition of the relationship; the first binding
    /// raises the count once.
    void bind(ModelObject* owner, RelationshipDefinition* definition);

protected:
    /// A handle bound to nothing yet.
    Relationship() : Property(nullptr) {}

private:
    RelationshipDefinition* mDefinition = nullptr;
};

} // namespace solvane::core
