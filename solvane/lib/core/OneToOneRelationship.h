#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/Relationship.h"

namespace solvane::core {

/// The handle of a one-to-one relationship, embedded in its owner.
class OneToOneRelationship : public Relationship {
public:
    /// A handle bound to nothing yet.
    OneToOneRelationship() = default;

    /// The one-to-one definition.
    OneToOneRelationshipDefinition* getDefinition() const override {
        return static_cast<OneToOneRelationshipDefinition*>(Relationship::getDefinition());
    }
    /// 1 when there is a target, else 0.
    base::core::int32 getCount() const override;
    /// 0.
    base::core::int32 indexOf(ModelObject* item) const override;
    /// The definition's addObserver.
    void addObserver(base::core::Object* observer) override;
    /// The definition's isObservable.
    virtual bool isObservable() const;
    /// The definition's isPublishable.
    virtual bool isPublishable() const;
    /// The definition's removeObserver.
    void removeObserver(base::core::Object* observer) override;
    /// The definition's setValueAndPublish for the owner.
    void setValue(ModelObject* value) override;
    /// OneToOneRelationshipPath(path of the owner, the definition).
    base::core::SmartPtr<ModelPath> getPath() const override;
    /// The same path; `flag` is handed up unchanged.
    base::core::SmartPtr<ModelPath> getPath(bool flag) const override;

    /// The target, or null.
    ModelObject* getTarget() const { return getDefinition()->getValueField(getObject()).get(); }
};

} // namespace solvane::core
