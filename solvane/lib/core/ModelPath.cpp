#include "solvane/lib/core/ModelPath.h"

#include "base/core/Assert.h"
#include "base/core/MemoryStreams.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/MemberDefinition.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/OneToOneRelationship.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"

namespace solvane::core {

using base::core::int32;
using base::core::Object;
using base::core::OutputStream;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint64;

namespace {

/// The model object the parent path names; refused when it names something else.
ModelObject* objectAt(const ModelPath& parent, ModelObject* root) {
    SmartPtr<Object> resolved = parent.resolve(root);
    auto* object = dynamic_cast<ModelObject*>(resolved.get());
    if (object == nullptr)
        throw PathLookupException("Path step does not lead to a model object");
    return object;
}

/// The object's own definition of `member` (found by id, else by name, and matching it), as the class D.
template <class D> D* memberOf(ModelObject* object, MemberDefinition* member) {
    ClassDefinition* classDefinition = object->getClassDefinition();
    MemberDefinition* own = member->getId() != 0 ? classDefinition->getMember(member->getId())
                                                 : classDefinition->getMember(member->getName());
    D* typed = own != nullptr && own->membersMatch(member) ? dynamic_cast<D*>(own) : nullptr;
    if (typed == nullptr) {
        StringBuilder message("Path member ");
        message << member->getName() << " not found in class " << classDefinition->getQualifiedName();
        throw PathLookupException(String(message));
    }
    return typed;
}

/// The member part of a step: the id when asked for and not 0, else the name.
void appendMember(OutputStream& output, const MemberDefinition* member, bool useIds) {
    if (useIds && member->getId() != 0)
        output.write(String::valueOf(member->getId()));
    else
        output.write(member->getName());
}

/// The parent's text and '/', unless the parent is the root path.
void appendParent(OutputStream& output, const ModelPath* parent, bool useIds) {
    if (parent == RootPath::instance())
        return;
    parent->appendText(output, useIds);
    output.write(static_cast<base::core::char32>('/'));
}

} // namespace

PathIndexOutOfRangeException::PathIndexOutOfRangeException(uint64 index)
    : PathLookupException("Path index out of range"), mIndex(index) {}

// ---- ModelPath ----

String ModelPath::toString() const {
    return toText(false);
}

bool ModelPath::equals(const ModelPath* other) const {
    return other != nullptr && toText(true).equals(other->toText(true));
}

bool ModelPath::notEquals(const ModelPath* other) const {
    return !equals(other);
}

String ModelPath::toText(bool useIds) const {
    base::core::StringOutputStream output;
    try {
        appendText(output, useIds);
    } catch (const base::core::IOException& exception) {
        StringBuilder message("Illegal state: ");
        message << exception.getMessage();
        BASE_ABORT(String(message));
    }
    return output.toString();
}

// ---- RootPath ----

RootPath* RootPath::instance() {
    static RootPath* root = [] {
        auto* path = new RootPath();
        path->incrementRefCount();
        return path;
    }();
    return root;
}

SmartPtr<Object> RootPath::resolve(ModelObject* root) const {
    return root;
}

void RootPath::appendText(OutputStream&, bool) const {}

namespace {

// Made while static objects are initialised, before program code runs.
[[maybe_unused]] const RootPath* const gRootPath = RootPath::instance();

} // namespace

// ---- MemberPath ----

MemberPath::MemberPath(SmartPtr<ModelPath> parent, SmartPtr<MemberDefinition> member)
    : mParent(std::move(parent)), mMember(std::move(member)) {}

MemberPath::~MemberPath() = default;

SmartPtr<Object> MemberPath::resolve(ModelObject* root) const {
    ModelObject* object = objectAt(*mParent, root);
    SmartPtr<Member> handle = memberOf<MemberDefinition>(object, mMember.get())->createMember(object);
    if (auto* relationship = dynamic_cast<OneToOneRelationship*>(handle.get()))
        return relationship->getTarget();
    return handle;
}

void MemberPath::appendText(OutputStream& output, bool useIds) const {
    appendParent(output, mParent.get(), useIds);
    appendMember(output, mMember.get(), useIds);
}

const SmartPtr<ModelPath>& MemberPath::getParent() const {
    return mParent;
}

MemberDefinition* MemberPath::getMember() const {
    return mMember.get();
}

// ---- IndexedMemberPath ----

IndexedMemberPath::IndexedMemberPath(SmartPtr<ModelPath> parent, OneToManyRelationshipDefinition* member, uint64 index)
    : mParent(std::move(parent)), mMember(member), mIndex(index) {}

IndexedMemberPath::~IndexedMemberPath() = default;

SmartPtr<Object> IndexedMemberPath::resolve(ModelObject* root) const {
    ModelObject* object = objectAt(*mParent, root);
    auto* relationship = memberOf<OneToManyRelationshipDefinition>(object, mMember);
    if (mIndex >= static_cast<uint64>(relationship->getCount(object)))
        throw PathIndexOutOfRangeException(mIndex);
    return relationship->getItem(object, static_cast<int32>(mIndex));
}

void IndexedMemberPath::appendText(OutputStream& output, bool useIds) const {
    appendParent(output, mParent.get(), useIds);
    appendMember(output, mMember, useIds);
    StringBuilder index;
    index << '#' << mIndex;
    output.write(index);
}

const SmartPtr<ModelPath>& IndexedMemberPath::getParent() const {
    return mParent;
}

OneToManyRelationshipDefinition* IndexedMemberPath::getMember() const {
    return mMember;
}

uint64 IndexedMemberPath::getIndex() const {
    return mIndex;
}

// ---- OneToOneRelationshipPath ----

OneToOneRelationshipPath::OneToOneRelationshipPath(SmartPtr<ModelPath> parent, OneToOneRelationshipDefinition* member)
    : mParent(std::move(parent)), mMember(member) {}

OneToOneRelationshipPath::~OneToOneRelationshipPath() = default;

SmartPtr<Object> OneToOneRelationshipPath::resolve(ModelObject* root) const {
    ModelObject* object = objectAt(*mParent, root);
    return memberOf<OneToOneRelationshipDefinition>(object, mMember)->createMember(object);
}

void OneToOneRelationshipPath::appendText(OutputStream& output, bool useIds) const {
    mParent->appendText(output, useIds);
    output.write(static_cast<base::core::char32>('$'));
    output.write(mMember->getName());
}

const SmartPtr<ModelPath>& OneToOneRelationshipPath::getParent() const {
    return mParent;
}

OneToOneRelationshipDefinition* OneToOneRelationshipPath::getMember() const {
    return mMember;
}

} // namespace solvane::core
