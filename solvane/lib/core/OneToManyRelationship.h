#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/Relationship.h"

namespace solvane::core {

/// The handle of a one-to-many relationship, embedded in its owner.
class OneToManyRelationship : public Relationship {
public:
    /// A handle bound to nothing yet.
    OneToManyRelationship() = default;

    /// The one-to-many definition.
    OneToManyRelationshipDefinition* getDefinition() const override {
        return static_cast<OneToManyRelationshipDefinition*>(Relationship::getDefinition());
    }
    /// The definition's getCount.
    base::core::int32 getCount() const override;
    /// The definition's indexOf.
    base::core::int32 indexOf(ModelObject* item) const override;
    /// Refused: aborts with "Cannot add value listener to 1-many relationship".
    virtual void addValueListener(base::core::Object* listener);
    /// Refused: aborts with "Cannot add or remove value lister from 1-many relationship".
    virtual void removeValueListener(base::core::Object* listener);
    /// Refused: aborts with "Cannot set value of a 1-many relationship".
    void setValue(ModelObject* value) override;
    /// The definition's isObservable.
    virtual bool isObservable() const;
    /// The definition's addObserver.
    void addObserver(base::core::Object* observer) override;
    /// The definition's removeObserver.
    void removeObserver(base::core::Object* observer) override;
};

} // namespace solvane::core
