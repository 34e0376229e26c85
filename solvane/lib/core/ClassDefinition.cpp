#include "solvane/lib/core/ClassDefinition.h"

#include "base/core/Assert.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/MemberDefinition.h"
#include "solvane/lib/core/CloneInformation.h"
#include "solvane/lib/core/EvaluationContext.h"
#include "solvane/lib/core/Expression.h"
#include "solvane/lib/core/ExpressionException.h"
#include "solvane/lib/core/Invariant.h"
#include "solvane/lib/core/InvariantFailedException.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ModuleDefinition.h"
#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/Type.h"

namespace solvane::core {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

template <class Map> typename Map::mapped_type findIn(const Map& map, const typename Map::key_type& key) {
    auto found = map.find(key);
    return found != map.end() ? found->second : nullptr;
}

/// The number of members a class has room for before its member list grows.
constexpr std::size_t RESERVED_MEMBER_COUNT = 64;

} // namespace

ClassDefinition::ClassDefinition(String name, int32 id)
    : DefinitionWithType(name), mId(id), mType(new ClassType(this)), mKey(id, name) {
    mMembers.reserve(RESERVED_MEMBER_COUNT);
}

ClassDefinition::~ClassDefinition() = default;

const String& ClassDefinition::getName() const {
    return Definition::getName();
}

ModuleDefinition* ClassDefinition::getModule() const {
    return mModule;
}

Model* ClassDefinition::getModel() const {
    return Definition::getModel();
}

SmartPtr<Type> ClassDefinition::getType() const {
    return mType;
}

bool ClassDefinition::isAbstract() const {
    return false;
}

bool ClassDefinition::hasDefaultConstructor() const {
    return false;
}

SmartPtr<ModelObject> ClassDefinition::createInstance() const {
    StringBuilder message("Illegal state: ");
    message << mQualifiedName << " does not have a default constructor";
    BASE_ABORT(String(message));
}

ModelObject* ClassDefinition::allocateInstance() const {
    BASE_ABORT("Illegal state: Cannot allocate an instance of a class that is abstract");
}

void ClassDefinition::addInvariant(String invariant) {
    static_cast<void>(invariant);
    BASE_ASSERT(false, "Not implemented");
}

void ClassDefinition::attachInvariant(SmartPtr<Invariant> invariant) {
    mInvariants.push_back(std::move(invariant));
}

void ClassDefinition::setSuperclass(ClassDefinition* superclass) {
    mSuperclass = superclass;
    if (superclass != nullptr)
        superclass->mSubclasses.push_back(this);
}

void ClassDefinition::setModule(ModuleDefinition* module) {
    mModule = module;
    StringBuilder qualifiedName(module->getName());
    qualifiedName << '.' << getName();
    mQualifiedName = String(qualifiedName);
}

void ClassDefinition::addMember(MemberDefinition* member) {
    member->setOwner(this);
    mMembers.emplace_back(member);
    mMembersByName[member->getName()] = member;
    if (member->getId() != 0)
        mMembersById[member->getId()] = member;
    if (PropertyDefinition* property = member->asProperty())
        mProperties.push_back(property);
    if (AttributeDefinition* attribute = member->asAttribute()) {
        mAttributes.push_back(attribute);
    } else if (RelationshipDefinition* relationship = member->asRelationship()) {
        mRelationships.push_back(relationship);
        if (member->isStrongRelationship())
            mOwnedRelationships.push_back(relationship);
    } else if (OperationDefinition* operation = member->asOperation()) {
        mOperations.push_back(operation);
    }
}

MemberDefinition* ClassDefinition::getMember(const String& name) const {
    return findIn(mMembersByName, name);
}

MemberDefinition* ClassDefinition::getMember(int32 id) const {
    return findIn(mMembersById, id);
}

PropertyDefinition* ClassDefinition::getProperty(const String& name) const {
    MemberDefinition* member = getMember(name);
    return member != nullptr ? member->asProperty() : nullptr;
}

PropertyDefinition* ClassDefinition::getProperty(int32 id) const {
    MemberDefinition* member = getMember(id);
    return member != nullptr ? member->asProperty() : nullptr;
}

PropertyDefinition* ClassDefinition::getProperty(const MemberKey& key) const {
    return key.mId != 0 ? getProperty(key.mId) : getProperty(key.mName);
}

AttributeDefinition* ClassDefinition::getAttribute(const String& name) const {
    MemberDefinition* member = getMember(name);
    return member != nullptr ? member->asAttribute() : nullptr;
}

AttributeDefinition* ClassDefinition::getAttribute(int32 id) const {
    MemberDefinition* member = getMember(id);
    return member != nullptr ? member->asAttribute() : nullptr;
}

RelationshipDefinition* ClassDefinition::getRelationship(const String& name) const {
    MemberDefinition* member = getMember(name);
    return member != nullptr ? member->asRelationship() : nullptr;
}

RelationshipDefinition* ClassDefinition::getRelationship(int32 id) const {
    MemberDefinition* member = getMember(id);
    return member != nullptr ? member->asRelationship() : nullptr;
}

bool ClassDefinition::isSubclassOf(const ClassDefinition* other) const {
    for (const ClassDefinition* current = this; current != nullptr; current = current->mSuperclass) {
        if (current == other)
            return true;
    }
    return false;
}

void ClassDefinition::checkInvariants(ModelObject* object) const {
    for (PropertyDefinition* property : mProperties)
        property->validate(object);
    SmartPtr<EvaluationContext> context(new EvaluationContext(object));
    for (const SmartPtr<Invariant>& invariant : mInvariants) {
        SmartPtr<base::core::Object> result;
        try {
            result = context->evaluate(*invariant->getExpression());
        } catch (const ExpressionEvaluationException&) {
            throw InvariantCouldNotBeEvaluatedException(object, invariant.get());
        }
        // A result that is no bool cannot tell whether the invariant holds.
        auto* holds = dynamic_cast<base::core::BoolObject*>(result.get());
        if (holds == nullptr)
            throw InvariantCouldNotBeEvaluatedException(object, invariant.get());
        if (!holds->getValue())
            throw InvariantFailedException(object, invariant.get());
    }
}

void ClassDefinition::cloneObject(ModelObject* source, SmartPtr<ModelObject>& result, CloneInformation* information,
                                  ModelObject* sourceRoot) const {
    result = allocateInstance();
    result->bindRelationships();
    information->registerCopy(result.get(), source);
    for (PropertyDefinition* property : mProperties) {
        if (property->isTransient())
            property->resetToDefault(result.get());
        else
            property->copyValue(result.get(), source, information, sourceRoot);
    }
}

} // namespace solvane::core
