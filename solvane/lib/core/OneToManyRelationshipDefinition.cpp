/*
 * Handles a relationship whose value is an ordered list kept in the owner object; this class
 * itself adds only the count limits. Operations on items ask getItemsField for the owner's list
 * and work on it in place, which is why even the editing methods are const. Reading and cloning
 * add items quietly through appendItem, while edits made by insertAndAnnounce, removeAndAnnounce
 * and clearAndAnnounce notify the owner before the list changes. A strong item also records the
 * handle that contains it, so the list and the containing member have to change together.
 */
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"

#include "base/core/Assert.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/CloneInformation.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectInput.h"
#include "solvane/lib/core/ObjectOutput.h"
#include "solvane/lib/core/Relationship.h"
#include "solvane/lib/core/Type.h"
#include "solvane/lib/core/TypeIdentifier.h"

namespace solvane::core {

using base::core::int32;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint64;

namespace {

// The declaring class may be null; getOwnerClassName then supplies the name, so the message can
// still be built.
String countMessage(const OneToManyRelationshipDefinition* relationship, int32 count) {
    ClassDefinition* declaring = relationship->getDeclaringClass();
    StringBuilder text("Invalid number of objects (");
    text << count << ") found in one to many relationship " << relationship->getName() << " in class "
         << (declaring != nullptr ? declaring->getQualifiedName() : getOwnerClassName(relationship)) << '.';
    return String(text);
}

String wrongItemMessage(const OneToManyRelationshipDefinition* relationship, int32 index) {
    StringBuilder text("The item at index ");
    text << index << " of relationship " << relationship->getName() << " in class " << getOwnerClassName(relationship)
         << " is not the object to remove.";
    return String(text);
}

} // namespace

OneToManyRelationshipDefinition::OneToManyRelationshipDefinition(String name, int32 id, const String& kind,
                                                                 String itemName, bool transient, uint64 minimum)
    : RelationshipDefinition(std::move(name), id, kind, std::move(itemName), transient), mMinimum(minimum) {}

SmartPtr<Type> OneToManyRelationshipDefinition::getType() const {
    return new ValueType(new ListType(getTargetClass()->getType()));
}

const io::TypeIdentifier* OneToManyRelationshipDefinition::getTypeIdentifier() const {
    return io::ObjectListTypeIdentifier::instance();
}

// The result is a snapshot: adding to or removing from the returned vector does not change the
// owner's list.
SmartPtr<Object> OneToManyRelationshipDefinition::getValue(ModelObject* owner) const {
    const OneToManyField field = getItemsField(owner);
    SmartPtr<ModelObjectVector> items(new ModelObjectVector());
    items->mElements.reserve(field.size());
    for (std::size_t index = 0; index < field.size(); ++index)
        items->mElements.emplace_back(field.at(index));
    return items;
}

// The exact opposite of hasDefault: a minimum of 0 gives false here and true there, a minimum of 1
// reverses both.
bool OneToManyRelationshipDefinition::isRequired() const {
    return mMinimum > 0;
}

bool OneToManyRelationshipDefinition::hasDefault() const {
    return mMinimum == 0;
}

bool OneToManyRelationshipDefinition::isDefault(ModelObject* owner) const {
    return getItemsField(owner).size() == 0;
}

// Every source item leads to exactly one append, so the copy's list keeps the length, order and
// nulls of the source. The order of the cases matters: an earlier copy has to be looked for before
// the subtree test, or an item already copied would be appended as the original.
void OneToManyRelationshipDefinition::copyValue(ModelObject* copy, ModelObject* source, CloneInformation* information,
                                                ModelObject* sourceRoot) const {
    const OneToManyField items = getItemsField(source);
    for (std::size_t index = 0; index < items.size(); ++index) {
        ModelObject* item = items.at(index);
        if (item == nullptr) {
            appendItem(copy, nullptr);
        } else if (isStrong()) {
            // The temporary pointer returned by copyTarget lives until the end of this statement,
            // so the new object stays held until appendItem has taken its own reference.
            appendItem(copy, copyTarget(item, information, sourceRoot).get());
        } else if (ModelObject* earlier = information->copyOf(item)) {
            // Two entries for the same item thus end up pointing to one copy instead of two.
            appendItem(copy, earlier);
        } else if (item == sourceRoot || item->isDescendantOf(sourceRoot) || isWeak()) {
            // Inside the cloned subtree the copy is made later; ModelObject::clone then replaces the original. A weak
            // item outside it stays the original: a new copy would have no owner.
            appendItem(copy, item);
        } else {
            appendItem(copy, copyTarget(item, information, sourceRoot).get());
        }
    }
}

// Accepts three encodings: a list, a null that stands for no items, and a single object that
// becomes a list of one. Items are appended to what the owner already holds, but only those read
// here are counted.
void OneToManyRelationshipDefinition::readValue(io::ObjectInput& input, const ReadOptions& options, ReadInfo& info,
                                                const io::TypeIdentifier* encodedType, ModelObject* owner) const {
    int32 count = 0;
    if (encodedType == io::ObjectListTypeIdentifier::instance()) {
        input.beginObjectList();
        while (!input.isObjectListAtEnd()) {
            SmartPtr<ModelObject> item = readTarget(input, options, info, input.readItemTypeCode());
            appendItem(owner, item.get());
            ++count;
        }
        input.endObjectList();
    } else if (encodedType != io::NullObjectTypeIdentifier::instance()) {
        // The type code of a lone object has already been read by the caller, so it is passed on
        // instead of being read again as in the loop.
        SmartPtr<ModelObject> item = readTarget(input, options, info, encodedType);
        appendItem(owner, item.get());
        count = 1;
    }
    // The limits are inclusive and can only be checked once the whole value is read. With a
    // minimum of 2 and a maximum of 4, a lone object gives 1 and throws, 2 to 4 pass, and 5
    // throws. The items are already in the owner's list when this throws.
    const auto found = static_cast<uint64>(count);
    if (found < mMinimum || (mHasMaximum && found > mMaximum))
        throw InvalidNumberOfObjectsInOneToManyRelationshipException(const_cast<OneToManyRelationshipDefinition*>(this),
                                                                     count);
}

void OneToManyRelationshipDefinition::writeValue(ModelObject* owner, const WriteOptions& options,
                                                 io::ObjectOutput& output, WriteInfo& info) const {
    // An empty list still writes its begin and end, and null items go through writeTarget too, so
    // positions survive.
    const OneToManyField items = getItemsField(owner);
    output.beginObjectList();
    for (std::size_t index = 0; index < items.size(); ++index)
        writeTarget(items.at(index), options, output, info);
    output.endObjectList();
}

uint64 OneToManyRelationshipDefinition::getMinimumCount() const {
    return mMinimum;
}

bool OneToManyRelationshipDefinition::hasMaximumCount() const {
    return mHasMaximum;
}

uint64 OneToManyRelationshipDefinition::getMaximumCount() const {
    return mMaximum;
}

int32 OneToManyRelationshipDefinition::getCount(ModelObject* owner) const {
    return static_cast<int32>(getItemsField(owner).size());
}

ModelObject* OneToManyRelationshipDefinition::getItem(ModelObject* owner, int32 index) const {
    const OneToManyField items = getItemsField(owner);
    // OneToManyField::at does no range check, so this test is what keeps a bad index from reading
    // outside the list.
    if (index < 0 || static_cast<std::size_t>(index) >= items.size())
        return nullptr;
    return items.at(static_cast<std::size_t>(index));
}

// Positions in the result can differ from list indexes: a list of A, null, B adds A and B, which
// puts B one place earlier.
void OneToManyRelationshipDefinition::collectTargets(ModelObject* owner, std::vector<ModelObject*>& targets,
                                                     bool) const {
    const OneToManyField items = getItemsField(owner);
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (ModelObject* item = items.at(index))
            targets.push_back(item);
    }
}

void OneToManyRelationshipDefinition::replaceCopiedTargets(ModelObject* owner, CloneInformation* information) const {
    // Strong lists need no second pass, because copyValue gave them fresh copies from the start.
    if (isStrong())
        return;
    const OneToManyField items = getItemsField(owner);
    for (std::size_t index = 0; index < items.size(); ++index) {
        ModelObject* item = items.at(index);
        ModelObject* copy = item != nullptr ? information->copyOf(item) : nullptr;
        if (copy == nullptr)
            continue;
        // Slots are overwritten in place, so count and order stay the same. In a counted list the
        // assignment also takes a reference to the copy and drops the one to the original.
        if (items.mPlain != nullptr)
            (*items.mPlain)[index] = copy;
        else
            (*items.mCounted)[index] = copy;
    }
}

// Compares pointers, so a null item finds the first null entry. In a list of A, B, A, looking for
// A gives 0 and an absent object gives 3, an index that removeAndAnnounce rejects but
// insertAndAnnounce accepts as an append.
int32 OneToManyRelationshipDefinition::indexOf(ModelObject* owner, ModelObject* item) const {
    const OneToManyField items = getItemsField(owner);
    std::size_t index = 0;
    while (index < items.size() && items.at(index) != item)
        ++index;
    return static_cast<int32>(index);
}

void OneToManyRelationshipDefinition::insertItem(ModelObject*, ModelObject*, int32) const {
    refuseEditing(__LINE__);
}

void OneToManyRelationshipDefinition::removeItem(ModelObject*, ModelObject*, int32, bool) const {
    refuseEditing(__LINE__);
}

void OneToManyRelationshipDefinition::clearItems(ModelObject*) const {
    refuseEditing(__LINE__);
}

bool OneToManyRelationshipDefinition::isObservable() const {
    return true;
}

void OneToManyRelationshipDefinition::addObserver(ModelObject*, Object*) const {
    StringBuilder message("Illegal state: ");
    message << getName() << " is not observable";
    BASE_ABORT(String(message));
}

void OneToManyRelationshipDefinition::removeObserver(ModelObject*, Object*) const {
    StringBuilder message("Illegal state: ");
    message << getName() << " is not observable";
    BASE_ABORT(String(message));
}

// Empties the list without announcing it. A weak list only forgets its pointers, as it holds no
// references to give up.
void OneToManyRelationshipDefinition::releaseTargets(ModelObject* owner) const {
    const OneToManyField items = getItemsField(owner);
    if (items.mPlain != nullptr) {
        items.mPlain->clear();
        return;
    }
    // The list is emptied before the first releaseChild, so code reached from there finds no items
    // in the owner. The local vector keeps its references until the method returns.
    const std::vector<SmartPtr<ModelObject>> old = std::move(*items.mCounted);
    items.mCounted->clear();
    for (const SmartPtr<ModelObject>& item : old)
        releaseChild(owner, item.get());
}

// The separate flag tells a maximum of 0, which admits only an empty list, from no maximum at all.
void OneToManyRelationshipDefinition::setMaximumCount(uint64 maximum) {
    mMaximum = maximum;
    mHasMaximum = true;
}

void OneToManyRelationshipDefinition::appendItem(ModelObject* owner, ModelObject* item) const {
    const OneToManyField items = getItemsField(owner);
    if (items.mPlain != nullptr) {
        items.mPlain->push_back(item);
        return;
    }
    // Runs before the list is touched, so a refused item is not left in it. Weak items have
    // returned above and are not checked.
    checkContainment(owner, item);
    items.mCounted->emplace_back(item);
    if (isStrong() && item != nullptr)
        item->setContainingMember(handleOf(owner).get());
}

void OneToManyRelationshipDefinition::insertAndAnnounce(ModelObject* owner, ModelObject* item, int32 index) const {
    const OneToManyField items = getItemsField(owner);
    const auto count = static_cast<int32>(items.size());
    auto* self = const_cast<OneToManyRelationshipDefinition*>(this);
    // An index equal to the count is valid and appends: with 3 items, 0 to 3 pass and 4 throws.
    // Both this and the containment check come before itemInserting, so a refused insertion is not
    // announced.
    if (index < 0 || index > count)
        throw ItemIndexOutOfRangeException(self, index, count);
    checkContainment(owner, item);
    SmartPtr<Relationship> handle = handleOf(owner);
    owner->itemInserting(handle.get(), item, index);
    if (items.mPlain != nullptr)
        items.mPlain->insert(items.mPlain->begin() + index, item);
    else
        items.mCounted->emplace(items.mCounted->begin() + index, item);
    // The containing member is set before objectAttached, so the owner is told about an item that
    // is already in the list and linked to its handle.
    if (isStrong() && item != nullptr) {
        item->setContainingMember(handle.get());
        owner->objectAttached(item);
    }
}

SmartPtr<ModelObject> OneToManyRelationshipDefinition::removeAndAnnounce(ModelObject* owner, ModelObject* item,
                                                                         int32 index, bool deleted) const {
    const OneToManyField items = getItemsField(owner);
    const auto count = static_cast<int32>(items.size());
    auto* self = const_cast<OneToManyRelationshipDefinition*>(this);
    // Unlike insertion, the count itself is refused here: with 3 items only 0 to 2 pass.
    if (index < 0 || index >= count)
        throw ItemIndexOutOfRangeException(self, index, count);
    // Holds the item across the erase below, which may drop the list's last reference; the item is
    // still used afterwards and returned.
    SmartPtr<ModelObject> removed = items.at(static_cast<std::size_t>(index));
    // Guards against a stale index: a caller that names the item gets an exception before anything
    // is announced or removed.
    if (item != nullptr && item != removed.get())
        throw PropertyException(wrongItemMessage(this, index), self);
    SmartPtr<Relationship> handle = handleOf(owner);
    owner->itemRemoving(handle.get(), removed.get(), index, deleted);
    if (items.mPlain != nullptr)
        items.mPlain->erase(items.mPlain->begin() + index);
    else
        items.mCounted->erase(items.mCounted->begin() + index);
    if (isStrong() && removed != nullptr)
        removed->setContainingMember(nullptr);
    return removed;
}

void OneToManyRelationshipDefinition::clearAndAnnounce(ModelObject* owner) const {
    const OneToManyField items = getItemsField(owner);
    // An empty list returns before the announcement, so clearing twice announces once.
    if (items.size() == 0)
        return;
    SmartPtr<Relationship> handle = handleOf(owner);
    owner->itemsClearing(handle.get());
    if (items.mPlain != nullptr) {
        items.mPlain->clear();
        return;
    }
    // The items leave the list before the last references to them go.
    std::vector<SmartPtr<ModelObject>> leaving;
    // After the swap the owner's list is empty while this vector keeps the items alive, so each
    // containing member can be reset on a live object. The references go when the vector leaves
    // scope.
    leaving.swap(*items.mCounted);
    if (isStrong()) {
        for (const SmartPtr<ModelObject>& item : leaving) {
            if (item != nullptr)
                item->setContainingMember(nullptr);
        }
    }
}

// The three base editing operations end here, each passing its own source position so that the
// abort points to the operation that was refused.
void OneToManyRelationshipDefinition::refuseEditing(int32 line) const {
    base::core::abortWithMessage("Illegal state: Cannot edit items", "solvane/lib/core/OneToManyRelationshipDefinition",
                                 line);
}

// The text is composed at construction, while relationship and count are also kept apart so that a
// handler can use them without parsing the message.
InvalidNumberOfObjectsInOneToManyRelationshipException::InvalidNumberOfObjectsInOneToManyRelationshipException(
    OneToManyRelationshipDefinition* relationship, int32 count)
    : Exception(countMessage(relationship, count)), mRelationship(relationship), mCount(count) {}

OneToManyRelationshipDefinition*
InvalidNumberOfObjectsInOneToManyRelationshipException::getRelationshipDefinition() const {
    return mRelationship;
}

int32 InvalidNumberOfObjectsInOneToManyRelationshipException::getCount() const {
    return mCount;
}

} // namespace solvane::core
