#pragma once

#include "base/core/Exception.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/RelationshipDefinition.h"

#include <vector>

namespace solvane::core {

class ModelObject;

/// Where an owner stores a one-to-many list: exactly one of the two is set, the plain list for "weak", the counted
/// list for "shared" and "strong". Items may be null.
struct OneToManyField {
    std::vector<ModelObject*>* mPlain = nullptr;                        ///< the list of a weak relationship
    std::vector<base::core::SmartPtr<ModelObject>>* mCounted = nullptr; ///< the list of a shared or strong one

    /// The number of items.
    std::size_t size() const { return mPlain != nullptr ? mPlain->size() : mCounted->size(); }
    /// The item at `index` (below size()).
    ModelObject* at(std::size_t index) const { return mPlain != nullptr ? (*mPlain)[index] : (*mCounted)[index].get(); }
};

/// A relationship that holds an ordered list of objects.
///
/// A generated definition supplies `getDeclaringClass`, `createMember` (the embedded handle), `getTargetClass`,
/// `getItemsField`, and unless the list is read-only `insertItem`, `removeItem` and `clearItems`, which call the
/// owner's list accessors; those call insertAndAnnounce, removeAndAnnounce and clearAndAnnounce.
///
/// Names for the generator where other texts differ: `getCount` is `size`, `getItem` is `get`, `getItemsField` is
/// `getItems`, `insertItem` is `insert`, `removeItem` is `remove`, `clearItems` is `clear`; `isObservable` is the
/// yes/no property. `getCount`, `getItem` and `indexOf` are implemented here from the field.
class OneToManyRelationshipDefinition : public RelationshipDefinition {
public:
    /// A ValueType over a new ListType over the target class's ClassType.
    base::core::SmartPtr<Type> getType() const override;
    /// The object-list type identifier.
    const io::TypeIdentifier* getTypeIdentifier() const override;
    /// A new ModelObjectVector holding the items in order (nulls included).
    base::core::SmartPtr<base::core::Object> getValue(ModelObject* owner) const override;
    /// True when the minimum is above 0.
    bool isRequired() const override;
    /// True when the minimum is 0 (the empty list is the default).
    bool hasDefault() const override;
    /// True when the list is empty.
    bool isDefault(ModelObject* owner) const override;
    /// Item by item: nulls stay null; strong items are deep-copied; weak and shared items take an earlier copy
    /// when there is one, else the original (replaced at the end of the clone) when it lies in the cloned subtree,
    /// else a deep copy (shared) or the original (weak: a copy would have no owner).
    void copyValue(ModelObject* copy, ModelObject* source, CloneInformation* information,
                   ModelObject* sourceRoot) const override;
    /// Items appended with appendItem; then the count is checked against minimum and maximum
    /// (InvalidNumberOfObjectsInOneToManyRelationshipException).
    void readValue(io::ObjectInput& input, const ReadOptions& options, ReadInfo& info,
                   const io::TypeIdentifier* encodedType, ModelObject* owner) const override;
    /// beginObjectList, writeTarget of each item, endObjectList.
    void writeValue(ModelObject* owner, const WriteOptions& options, io::ObjectOutput& output,
                    WriteInfo& info) const override;

    /// The minimum given at construction.
    base::core::uint64 getMinimumCount() const override;
    /// Whether a maximum is set.
    bool hasMaximumCount() const override;
    /// The maximum (0 while none is set).
    base::core::uint64 getMaximumCount() const override;
    /// The number of items.
    base::core::int32 getCount(ModelObject* owner) const override;
    /// The item at `index`; null when the index is out of range.
    ModelObject* getItem(ModelObject* owner, base::core::int32 index) const override;
    /// Appends every item that is not null, in order.
    void collectTargets(ModelObject* owner, std::vector<ModelObject*>& targets, bool flag) const override;
    /// Weak and shared: items copied meanwhile are replaced by their copies.
    void replaceCopiedTargets(ModelObject* owner, CloneInformation* information) const override;
    void releaseTargets(ModelObject* owner) const override;

    // Operations added by one-to-many relationships, in order.

    /// The list in `owner` (generated).
    virtual OneToManyField getItemsField(ModelObject* owner) const = 0;
    /// The position of the first item that is `item`, or the count when there is none.
    virtual base::core::int32 indexOf(ModelObject* owner, ModelObject* item) const;
    /// Inserts through the owner's accessor (generated). The base aborts with "Cannot edit items".
    virtual void insertItem(ModelObject* owner, ModelObject* item, base::core::int32 index) const;
    /// Removes through the owner's accessor (generated). The base aborts with "Cannot edit items".
    virtual void removeItem(ModelObject* owner, ModelObject* item, base::core::int32 index, bool deleted) const;
    /// Clears through the owner's accessor (generated). The base aborts with "Cannot edit items".
    virtual void clearItems(ModelObject* owner) const;
    /// True here; generated definitions answer false.
    virtual bool isObservable() const;
    /// Refused: aborts with "<name> is not observable".
    virtual void addObserver(ModelObject* owner, base::core::Object* observer) const;
    /// Refused: aborts with "<name> is not observable".
    virtual void removeObserver(ModelObject* owner, base::core::Object* observer) const;

    /// Sets a maximum count, enforced when reading.
    void setMaximumCount(base::core::uint64 maximum);

    /// Appends without announcing (reading, cloning): a plain pointer (weak), a counted reference (shared), or a
    /// counted reference and the containing member (strong, refused by checkContainment first). A null item is
    /// appended as null.
    void appendItem(ModelObject* owner, ModelObject* item) const;
    /// The announced insertion that generated accessors run: checks the index (0 to the count) and containment,
    /// itemInserting(handle, item, index), inserts, sets a strong item's containing member, objectAttached(item).
    void insertAndAnnounce(ModelObject* owner, ModelObject* item, base::core::int32 index) const;
    /// The announced removal: checks the index (below the count; `item` must be the item there, or null to take
    /// whatever is there), itemRemoving(handle, item, index, deleted), takes it out, clears a strong item's
    /// containing member, then releases it. Returns the removed item, still held.
    base::core::SmartPtr<ModelObject> removeAndAnnounce(ModelObject* owner, ModelObject* item, base::core::int32 index,
                                                        bool deleted) const;
    /// The announced clearing: nothing for an empty list; otherwise itemsClearing(handle), clears every strong
    /// item's containing member, then releases all items.
    void clearAndAnnounce(ModelObject* owner) const;

protected:
    /// A relationship with this wire name, member id, kind, item name (the singular), transient flag and minimum.
    OneToManyRelationshipDefinition(base::core::String name, base::core::int32 id, const base::core::String& kind,
                                    base::core::String itemName, bool transient, base::core::uint64 minimum);

    /// Aborts: "Illegal state: Cannot edit items".
    [[noreturn]] void refuseEditing(base::core::int32 line) const;

private:
    base::core::uint64 mMinimum;
    base::core::uint64 mMaximum = 0;
    bool mHasMaximum = false;
};

/// A read list whose number of items is below the minimum or above the maximum.
class InvalidNumberOfObjectsInOneToManyRelationshipException : public base::core::Exception {
public:
    /// "Invalid number of objects (<count>) found in one to many relationship <name> in class <class>."
    InvalidNumberOfObjectsInOneToManyRelationshipException(OneToManyRelationshipDefinition* relationship,
                                                           base::core::int32 count);
    InvalidNumberOfObjectsInOneToManyRelationshipException(
        const InvalidNumberOfObjectsInOneToManyRelationshipException& other) = default;
    InvalidNumberOfObjectsInOneToManyRelationshipException* clone() const override {
        return new InvalidNumberOfObjectsInOneToManyRelationshipException(*this);
    }

    /// The relationship (not counted).
    virtual OneToManyRelationshipDefinition* getRelationshipDefinition() const;
    /// The number of items found.
    virtual base::core::int32 getCount() const;

private:
    OneToManyRelationshipDefinition* mRelationship;
    base::core::int32 mCount;
};

} // namespace solvane::core
