#include "solvane/lib/core/RelationshipDefinition.h"

#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/CloneInformation.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectInput.h"
#include "solvane/lib/core/ObjectOutput.h"
#include "solvane/lib/core/Relationship.h"
#include "solvane/lib/core/RelationshipEncoding.h"
#include "solvane/lib/core/WriteInfo.h"
#include "solvane/lib/core/TypeIdentifier.h"

namespace solvane::core {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

/// The qualified name of the class that declares the relationship (the owner's while none is known).
String declaringClassName(const RelationshipDefinition* relationship) {
    ClassDefinition* declaring = relationship->getDeclaringClass();
    return declaring != nullptr ? declaring->getQualifiedName() : getOwnerClassName(relationship);
}

String containmentMessage(const RelationshipDefinition* relationship, const String& reason) {
    StringBuilder text("Cannot add an object to relationship ");
    text << relationship->getName() << " in class " << declaringClassName(relationship) << ": " << reason << '.';
    return String(text);
}

String indexMessage(const RelationshipDefinition* relationship, int32 index, int32 count) {
    StringBuilder text("Index ");
    text << index << " is out of range for relationship " << relationship->getName() << " in class "
         << declaringClassName(relationship) << " with " << count << " items.";
    return String(text);
}

String badReferenceMessage(const RelationshipDefinition* relationship, int32 reference) {
    StringBuilder text("Bad object reference ");
    text << reference << " for relationship " << relationship->getName() << " in class "
         << declaringClassName(relationship) << '.';
    return String(text);
}

} // namespace

// ---- kinds ----

const String& RelationshipKind::weak() {
    static const String* kind = new String("weak");
    return *kind;
}

const String& RelationshipKind::shared() {
    static const String* kind = new String("shared");
    return *kind;
}

const String& RelationshipKind::strong() {
    static const String* kind = new String("strong");
    return *kind;
}

namespace {

// Made while static objects are initialised, before program code runs.
[[maybe_unused]] const String* const gKinds[] = {&RelationshipKind::weak(), &RelationshipKind::shared(),
                                                 &RelationshipKind::strong()};

} // namespace

// ---- RelationshipDefinition ----

RelationshipDefinition::RelationshipDefinition(String name, int32 id, const String& kind, String itemName,
                                               bool transient)
    : PropertyDefinition(std::move(name), id, transient), mKind(&kind), mItemName(std::move(itemName)) {}

void RelationshipDefinition::resetToDefault(ModelObject*) const {}

void RelationshipDefinition::validate(ModelObject* owner) const {
    PropertyDefinition::validate(owner);
    std::vector<ModelObject*> targets;
    collectTargets(owner, targets, false);
}

const String& RelationshipDefinition::getKind() const {
    return *mKind;
}

const String& RelationshipDefinition::getItemName() const {
    return mItemName;
}

bool RelationshipDefinition::isStrongRelationship() const {
    return isStrong();
}

void RelationshipDefinition::writeTarget(ModelObject* target, const WriteOptions& options, io::ObjectOutput& output,
                                         WriteInfo& info) {
    if (target == nullptr)
        output.writeNull();
    else if (isExternalObject(options, target, info))
        output.writeExternalReference(getExternalReference(options, target, info));
    else if (const int32 index = info.writeIndexOf(target); index != -1)
        output.writeObjectReference(index);
    else
        writeInlineObject(target, options, output, info);
}

void RelationshipDefinition::checkContainment(ModelObject* owner, ModelObject* target) const {
    if (!isStrong() || target == nullptr)
        return;
    auto* self = const_cast<RelationshipDefinition*>(this);
    if (target == owner || owner->isDescendantOf(target))
        throw InvalidContainmentException(self, "it would become its own ancestor");
    if (target->getContainingMember() != nullptr)
        throw InvalidContainmentException(self, "it already has a parent");
}

void RelationshipDefinition::releaseChild(ModelObject* owner, ModelObject* target) const {
    if (!isStrong() || target == nullptr)
        return;
    const Member* parent = target->getContainingMember();
    if (parent != nullptr && parent->getObject() == owner)
        target->setContainingMember(nullptr);
}

SmartPtr<Relationship> RelationshipDefinition::handleOf(ModelObject* owner) const {
    SmartPtr<Member> member = createMember(owner);
    return static_cast<Relationship*>(member.get());
}

SmartPtr<ModelObject> RelationshipDefinition::readTarget(io::ObjectInput& input, const ReadOptions& options,
                                                         ReadInfo& info, const io::TypeIdentifier* encodedType) const {
    auto* self = const_cast<RelationshipDefinition*>(this);
    if (encodedType == io::NullObjectTypeIdentifier::instance())
        return nullptr;
    if (encodedType == io::ObjectTypeIdentifier::instance())
        return readInlineObject(getTargetClass(), input, options, info);
    ModelObject* target = nullptr;
    if (encodedType == io::ExternalObjectReferenceTypeIdentifier::instance()) {
        target = resolveExternalReference(options, self, input.readExternalReference());
    } else {
        const int32 reference = input.readObjectReference();
        target = findObjectRead(info, reference);
        if (target == nullptr)
            throw BadObjectReferenceException(self, reference);
    }
    if (!target->isInstanceOf(getTargetClass()))
        throwUnexpectedObjectType(getTargetClass(), target->getClassDefinition());
    return target;
}

SmartPtr<ModelObject> RelationshipDefinition::copyTarget(ModelObject* target, CloneInformation* information,
                                                         ModelObject* sourceRoot) const {
    if (!isStrong()) {
        if (ModelObject* earlier = information->copyOf(target))
            return earlier;
    }
    SmartPtr<ModelObject> copy;
    target->getClassDefinition()->cloneObject(target, copy, information, sourceRoot);
    return copy;
}

// ---- exceptions ----

InvalidContainmentException::InvalidContainmentException(RelationshipDefinition* relationship, const String& reason)
    : PropertyException(containmentMessage(relationship, reason), relationship) {}

ItemIndexOutOfRangeException::ItemIndexOutOfRangeException(RelationshipDefinition* relationship, int32 index,
                                                           int32 count)
    : PropertyException(indexMessage(relationship, index, count), relationship), mIndex(index) {}

BadObjectReferenceException::BadObjectReferenceException(RelationshipDefinition* relationship, int32 reference)
    : PropertyException(badReferenceMessage(relationship, reference), relationship), mRelationship(relationship),
      mReference(reference) {}

RelationshipDefinition* BadObjectReferenceException::getRelationshipDefinition() const {
    return mRelationship;
}

int32 BadObjectReferenceException::getReference() const {
    return mReference;
}

} // namespace solvane::core
