/*
 * Reads, copies, stores and changes a relationship of at most one target, working on the slot that
 * getValueField yields for an owner. Writing has two paths: storeTarget serves reading and cloning
 * without announcing, while changeAndAnnounce tells the owner before the slot changes. Cloning
 * takes two steps, since copyValue may leave an original in the copy that replaceCopiedTargets
 * later swaps for its own copy. publish only records a change and leaves the slot alone. The base
 * versions of the setting and observing methods abort.
 */
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"

#include "base/core/Assert.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ChangeRecorder.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/CloneInformation.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/OneToOneRelationship.h"
#include "solvane/lib/core/PropertyException.h"
#include "solvane/lib/core/Type.h"
#include "solvane/lib/core/TypeIdentifier.h"

namespace solvane::core {

using base::core::int32;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint64;

OneToOneRelationshipDefinition::OneToOneRelationshipDefinition(String name, int32 id, const String& kind,
                                                               String itemName, bool transient, bool nullable)
    : RelationshipDefinition(std::move(name), id, kind, std::move(itemName), transient), mNullable(nullable) {}

SmartPtr<Type> OneToOneRelationshipDefinition::getType() const {
    return new ValueType(getTargetClass()->getType());
}

bool OneToOneRelationshipDefinition::holdsSingleObject() const {
    return true;
}

const io::TypeIdentifier* OneToOneRelationshipDefinition::getTypeIdentifier() const {
    BASE_ASSERT(false, "Unsupported operation");
    return nullptr;
}

SmartPtr<Object> OneToOneRelationshipDefinition::getValue(ModelObject* owner) const {
    return getValueField(owner).get();
}

bool OneToOneRelationshipDefinition::isRequired() const {
    return !mNullable;
}

bool OneToOneRelationshipDefinition::hasDefault() const {
    return mNullable;
}

bool OneToOneRelationshipDefinition::isDefault(ModelObject* owner) const {
    return getValueField(owner).get() == nullptr;
}

void OneToOneRelationshipDefinition::copyValue(ModelObject* copy, ModelObject* source, CloneInformation* information,
                                               ModelObject* sourceRoot) const {
    ModelObject* value = getValueField(source).get();
    if (value == nullptr)
        return;
    // The order of the cases matters. A strong target is copied at once, because two owners cannot
    // contain the same object. For the other kinds an earlier copy is looked up first, so that
    // several references to one target end at one copy.
    if (isStrong()) {
        storeTarget(copy, copyTarget(value, information, sourceRoot).get());
    } else if (ModelObject* earlier = information->copyOf(value)) {
        storeTarget(copy, earlier);
    } else if (sourceRoot->isDescendantOf(value)) {
        // A reference up to an ancestor of the clone root stays empty in the copy.
    } else if (value == sourceRoot || value->isDescendantOf(sourceRoot) || isWeak()) {
        // Inside the cloned subtree the copy is made later; ModelObject::clone then replaces the original. A weak
        // target outside it stays the original: a new copy would have no owner.
        storeTarget(copy, value);
    } else {
        // What remains is a shared target outside the cloned subtree that has no copy yet.
        storeTarget(copy, copyTarget(value, information, sourceRoot).get());
    }
}

void OneToOneRelationshipDefinition::readValue(io::ObjectInput& input, const ReadOptions& options, ReadInfo& info,
                                               const io::TypeIdentifier* encodedType, ModelObject* owner) const {
    // Null is recognised by the address of the one shared identifier, not by comparing contents.
    // For a nullable relationship the slot is left as it is rather than cleared.
    if (encodedType == io::NullObjectTypeIdentifier::instance()) {
        if (!mNullable)
            throw NullValueNotAllowedException(const_cast<OneToOneRelationshipDefinition*>(this));
        return;
    }
    SmartPtr<ModelObject> target = readTarget(input, options, info, encodedType);
    storeTarget(owner, target.get());
}

void OneToOneRelationshipDefinition::writeValue(ModelObject* owner, const WriteOptions& options,
                                                io::ObjectOutput& output, WriteInfo& info) const {
    writeTarget(getValueField(owner).get(), options, output, info);
}

// Together with getMaximumCount this gives the range 0 to 1 for a nullable relationship and 1 to 1
// otherwise.
uint64 OneToOneRelationshipDefinition::getMinimumCount() const {
    return mNullable ? 0 : 1;
}

bool OneToOneRelationshipDefinition::hasMaximumCount() const {
    return true;
}

uint64 OneToOneRelationshipDefinition::getMaximumCount() const {
    return 1;
}

int32 OneToOneRelationshipDefinition::getCount(ModelObject* owner) const {
    // Answered from the definition alone, without looking at the slot.
    if (!mNullable)
        return 1;
    return getValueField(owner).get() != nullptr ? 1 : 0;
}

ModelObject* OneToOneRelationshipDefinition::getItem(ModelObject* owner, int32) const {
    return getValueField(owner).get();
}

void OneToOneRelationshipDefinition::collectTargets(ModelObject* owner, std::vector<ModelObject*>& targets,
                                                    bool) const {
    if (ModelObject* target = getValueField(owner).get())
        targets.push_back(target);
}

void OneToOneRelationshipDefinition::replaceCopiedTargets(ModelObject* owner, CloneInformation* information) const {
    // copyValue has already given the copy its own strong target, so no original is left to
    // replace.
    if (isStrong())
        return;
    ModelObject* target = getValueField(owner).get();
    if (target == nullptr)
        return;
    // Without a copy the original stays, as with a weak target outside the cloned subtree.
    if (ModelObject* copy = information->copyOf(target))
        storeTarget(owner, copy);
}

void OneToOneRelationshipDefinition::releaseTargets(ModelObject* owner) const {
    const OneToOneField field = getValueField(owner);
    // A weak slot owns nothing, so clearing the pointer is enough.
    if (field.mPlain != nullptr) {
        *field.mPlain = nullptr;
        return;
    }
    // The reference is moved out and the slot emptied before releaseChild runs, so code reached
    // from there finds no target in this owner. The local reference keeps the target alive during
    // that call.
    const SmartPtr<ModelObject> old = std::move(*field.mCounted);
    *field.mCounted = nullptr;
    releaseChild(owner, old.get());
}

bool OneToOneRelationshipDefinition::isObservable() const {
    return true;
}

bool OneToOneRelationshipDefinition::isPublishable() const {
    return true;
}

void OneToOneRelationshipDefinition::addObserver(ModelObject*, Object*) const {
    StringBuilder message("Illegal state: ");
    message << getName() << " is not observable";
    BASE_ABORT(String(message));
}

void OneToOneRelationshipDefinition::removeObserver(ModelObject*, Object*) const {
    StringBuilder message("Illegal state: ");
    message << getName() << " is not observable";
    BASE_ABORT(String(message));
}

void OneToOneRelationshipDefinition::setValueAndPublish(ModelObject*, ModelObject*) const {
    // The position is taken here and not inside refuseSetting, so that the abort report tells this
    // method apart from setValue.
    refuseSetting(__LINE__);
}

void OneToOneRelationshipDefinition::setValue(ModelObject*, ModelObject*) const {
    refuseSetting(__LINE__);
}

void OneToOneRelationshipDefinition::storeTarget(ModelObject* owner, ModelObject* target) const {
    // Null is ignored, so this method cannot empty a slot; changeAndAnnounce with null or
    // releaseTargets does that.
    if (target == nullptr)
        return;
    const OneToOneField field = getValueField(owner);
    if (field.mPlain != nullptr) {
        *field.mPlain = target;
        return;
    }
    if (isStrong()) {
        // Storing the current target again ends here, before the containment check is run on an
        // object this slot already holds.
        if (field.mCounted->get() == target)
            return;
        // The check comes before the first write, so a refused target leaves the slot and both
        // containing members unchanged.
        checkContainment(owner, target);
    }
    // Overwriting the slot drops its reference, which may be the last one; this copy keeps the old
    // target valid until its containing member has been cleared.
    SmartPtr<ModelObject> old = *field.mCounted;
    *field.mCounted = target;
    if (isStrong()) {
        if (old != nullptr)
            old->setContainingMember(nullptr);
        target->setContainingMember(handleOf(owner).get());
    }
}

void OneToOneRelationshipDefinition::changeAndAnnounce(ModelObject* owner, ModelObject* target,
                                                       bool deleteOldValue) const {
    const OneToOneField field = getValueField(owner);
    // Held until the end, so that the old target cannot vanish during the exchange.
    SmartPtr<ModelObject> old = field.get();
    // Setting the same target, or null over null, causes no announcement.
    if (old.get() == target)
        return;
    // Checked before the announcement, so the owner does not hear of a change that is then
    // refused.
    checkContainment(owner, target);
    SmartPtr<Relationship> handle = handleOf(owner);
    // The owner is told while the slot still holds the old target, so it can read both the old
    // value and the new one at this point.
    owner->oneToOneRelationshipChanging(handle.get(), target, deleteOldValue);
    if (field.mPlain != nullptr)
        *field.mPlain = target;
    else
        *field.mCounted = target;
    // Only strong relationships contain their target; a weak or shared change is complete once it
    // is stored.
    if (!isStrong())
        return;
    if (old != nullptr)
        old->setContainingMember(nullptr);
    if (target != nullptr) {
        target->setContainingMember(handle.get());
        // Called last, when the slot and the target's containing member already agree. Setting
        // null does not reach it.
        owner->objectAttached(target);
    }
}

void OneToOneRelationshipDefinition::publish(ModelObject* owner, ModelObject* target) const {
    if (ChangeRecorder* recorder = ChangeRecorder::forObject(owner)) {
        SmartPtr<Relationship> handle = handleOf(owner);
        // The cast is unchecked: createMember of a one-to-one definition has to supply a
        // OneToOneRelationship.
        recorder->recordPointerChange(static_cast<OneToOneRelationship*>(handle.get()), target);
    }
}

void OneToOneRelationshipDefinition::refuseSetting(int32 line) const {
    StringBuilder message("Illegal state: ");
    message << getName() << " is not settable";
    base::core::abortWithMessage(String(message), "solvane/lib/core/OneToOneRelationshipDefinition", line);
}

// Nullable is fixed to true because moveValue detaches the target by setting null, which leaves
// the slot empty during the move.
MovableOneToOneRelationshipDefinition::MovableOneToOneRelationshipDefinition(String name, int32 id, String itemName,
                                                                             bool transient)
    : OneToOneRelationshipDefinition(std::move(name), id, RelationshipKind::strong(), std::move(itemName), transient,
                                     true) {}

} // namespace solvane::core
