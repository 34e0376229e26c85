#pragma once

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/RelationshipDefinition.h"

namespace solvane::core {

class ModelObject;
class OneToOneRelationship;

/// Where an owner stores a one-to-one target: exactly one of the two is set, the plain pointer for "weak", the
/// counted reference for "shared" and "strong".
struct OneToOneField {
    ModelObject** mPlain = nullptr;                        ///< the field of a weak relationship
    base::core::SmartPtr<ModelObject>* mCounted = nullptr; ///< the field of a shared or strong relationship

    /// The target stored in the field, or null.
    ModelObject* get() const { return mPlain != nullptr ? *mPlain : mCounted->get(); }
};

/// A relationship that holds at most one object.
///
/// A generated definition supplies `getDeclaringClass`, `createMember` (the embedded handle), `getTargetClass`,
/// `getValueField`, and where the schema row has them `setValueAndPublish` and `setValue`; its owner's setter calls
/// `changeAndAnnounce`.
///
/// Names for the generator where other texts differ: `getValueField` is the target slot (`getTargetSlot`), `setValue`
/// is the definition's `setFromPeer`, `moveValue` (movable) is `detachForMove`; `isObservable` and `isPublishable`
/// are the two yes/no properties.
class OneToOneRelationshipDefinition : public RelationshipDefinition {
public:
    /// A ValueType over the target class's ClassType.
    base::core::SmartPtr<Type> getType() const override;
    /// True.
    bool holdsSingleObject() const override;
    /// Not supported: reports the failed assertion "Unsupported operation" and returns null.
    const io::TypeIdentifier* getTypeIdentifier() const override;
    /// The stored target, or null.
    base::core::SmartPtr<base::core::Object> getValue(ModelObject* owner) const override;
    /// True when not nullable.
    bool isRequired() const override;
    /// True when nullable (null is the default).
    bool hasDefault() const override;
    /// True when the target is null.
    bool isDefault(ModelObject* owner) const override;
    /// Strong: a deep copy. Weak and shared: an earlier copy; nothing when the target is an ancestor of the clone
    /// root; the original, replaced at the end of the clone, when it lies in the cloned subtree; otherwise a deep
    /// copy (shared) or the original (weak: a copy would have no owner).
    void copyValue(ModelObject* copy, ModelObject* source, CloneInformation* information,
                   ModelObject* sourceRoot) const override;
    /// Null (kept out when nullable, else NullValueNotAllowedException), or one target stored with storeTarget.
    void readValue(io::ObjectInput& input, const ReadOptions& options, ReadInfo& info,
                   const io::TypeIdentifier* encodedType, ModelObject* owner) const override;
    /// writeTarget of the value.
    void writeValue(ModelObject* owner, const WriteOptions& options, io::ObjectOutput& output,
                    WriteInfo& info) const override;

    /// 0 when nullable, else 1.
    base::core::uint64 getMinimumCount() const override;
    /// True.
    bool hasMaximumCount() const override;
    /// 1.
    base::core::uint64 getMaximumCount() const override;
    /// 1 when not nullable; otherwise 1 with a target, 0 without.
    base::core::int32 getCount(ModelObject* owner) const override;
    /// The target (the index is ignored).
    ModelObject* getItem(ModelObject* owner, base::core::int32 index) const override;
    /// Appends the target when not null.
    void collectTargets(ModelObject* owner, std::vector<ModelObject*>& targets, bool flag) const override;
    /// Weak and shared: a target copied meanwhile is replaced by its copy.
    void replaceCopiedTargets(ModelObject* owner, CloneInformation* information) const override;
    void releaseTargets(ModelObject* owner) const override;

    // Operations added by one-to-one relationships, in order.

    /// True here; generated definitions answer false.
    virtual bool isObservable() const;
    /// True here; generated definitions answer whether the member has a publishing setter.
    virtual bool isPublishable() const;
    /// The field in `owner` that stores the target (generated).
    virtual OneToOneField getValueField(ModelObject* owner) const = 0;
    /// Refused: aborts with "<name> is not observable".
    virtual void addObserver(ModelObject* owner, base::core::Object* observer) const;
    /// Refused: aborts with "<name> is not observable".
    virtual void removeObserver(ModelObject* owner, base::core::Object* observer) const;
    /// A change made by the engine: generated code hands it to the document's ChangeRecorder (recordPointerChange);
    /// the local field keeps its value. The base aborts with "<name> is not settable".
    virtual void setValueAndPublish(ModelObject* owner, ModelObject* value) const;
    /// A change from the peer: generated code calls the owner's virtual setter. The base aborts like
    /// setValueAndPublish.
    virtual void setValue(ModelObject* owner, ModelObject* value) const;

    /// Whether the value may be null.
    bool isNullable() const { return mNullable; }

    /// Stores `target` without announcing (reading, cloning): nothing for null; weak: the plain pointer; shared:
    /// the counted reference; strong: the counted reference and the target's containing member (refused by
    /// checkContainment first).
    void storeTarget(ModelObject* owner, ModelObject* target) const;
    /// The announced change that generated setters run: nothing when `target` is the current one; otherwise
    /// checkContainment, oneToOneRelationshipChanging(handle, target, deleteOldValue), store, clear the old strong
    /// target's containing member, set the new one's, then objectAttached(target). The old target is held until
    /// the end.
    void changeAndAnnounce(ModelObject* owner, ModelObject* target, bool deleteOldValue) const;
    /// The publishing step of generated setValueAndPublish overrides: records the change with the recorder of the
    /// owner's document, when there is one. Nothing is stored.
    void publish(ModelObject* owner, ModelObject* target) const;

protected:
    /// A relationship with this wire name, member id, kind, item name (the name itself), transient flag and
    /// nullable flag.
    OneToOneRelationshipDefinition(base::core::String name, base::core::int32 id, const base::core::String& kind,
                                   base::core::String itemName, bool transient, bool nullable);

    /// Aborts: "Illegal state: <name> is not settable".
    [[noreturn]] void refuseSetting(base::core::int32 line) const;

private:
    bool mNullable;
};

/// A strong, nullable one-to-one whose target may move to another place within one action.
class MovableOneToOneRelationshipDefinition : public OneToOneRelationshipDefinition {
public:
    /// Detaches the target for a move (generated: with the owner's moving flag set, calls its setter with null).
    virtual void moveValue(ModelObject* owner) const = 0;

protected:
    /// A strong, nullable relationship with this wire name, member id, item name and transient flag.
    MovableOneToOneRelationshipDefinition(base::core::String name, base::core::int32 id, base::core::String itemName,
                                          bool transient);
};

} // namespace solvane::core
