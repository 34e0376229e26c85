#include "solvane/lib/core/ModuleDefinition.h"

#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/EnumDefinition.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ObjectClassDefinition.h"

namespace solvane::core {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;

namespace {

template <class Map> typename Map::mapped_type findIn(const Map& map, const typename Map::key_type& key) {
    auto found = map.find(key);
    return found != map.end() ? found->second : nullptr;
}

} // namespace

ModuleDefinition::ModuleDefinition(String name) : Definition(std::move(name)) {}

ModuleDefinition::~ModuleDefinition() = default;

const String& ModuleDefinition::getName() const {
    return Definition::getName();
}

ModuleDefinition* ModuleDefinition::getModule() const {
    return const_cast<ModuleDefinition*>(this);
}

Model* ModuleDefinition::getModel() const {
    return mModel;
}

const std::vector<SmartPtr<ModuleDefinition>>& ModuleDefinition::getDependencies() const {
    return mDependencies;
}

void ModuleDefinition::addDependency(ModuleDefinition* module) {
    mDependencies.emplace_back(module);
}

ClassDefinition* ModuleDefinition::findClassById(int32 id) const {
    return findIn(mClassesById, id);
}

ClassDefinition* ModuleDefinition::findClass(String name) const {
    return findIn(mClassesByName, name);
}

int32 ModuleDefinition::getClassCount() const {
    return static_cast<int32>(mClassesByName.size());
}

const std::vector<SmartPtr<ClassDefinition>>& ModuleDefinition::getClasses() const {
    return mClasses;
}

const std::vector<SmartPtr<EnumDefinition>>& ModuleDefinition::getEnums() const {
    return mEnums;
}

EnumDefinition* ModuleDefinition::findEnumById(int32 id) const {
    return findIn(mEnumsById, id);
}

EnumDefinition* ModuleDefinition::findEnum(String name) const {
    return findIn(mEnumsByName, name);
}

int32 ModuleDefinition::getEnumCount() const {
    return static_cast<int32>(mEnumsByName.size());
}

DefinitionWithType* ModuleDefinition::findDefinition(String name) const {
    if (ClassDefinition* classDefinition = findClass(name))
        return classDefinition;
    return findEnum(name);
}

DefinitionWithType* ModuleDefinition::resolveDefinition(String name) const {
    if (name.indexOf(U'.') != String::NOT_FOUND)
        return mModel != nullptr ? mModel->findDefinition(name) : nullptr;
    if (DefinitionWithType* own = findDefinition(name))
        return own;
    std::vector<DefinitionWithType*> matches;
    collectDependencyMatches(name, matches);
    return matches.size() == 1 ? matches.front() : nullptr;
}

void ModuleDefinition::collectDependencyMatches(const String& name, std::vector<DefinitionWithType*>& matches) const {
    // A module reached on two paths is searched on each, so its name is recorded twice and the result is ambiguous.
    for (const SmartPtr<ModuleDefinition>& dependency : mDependencies) {
        if (DefinitionWithType* found = dependency->findDefinition(name))
            matches.push_back(found);
        else
            dependency->collectDependencyMatches(name, matches);
    }
}

void ModuleDefinition::addClass(ClassDefinition* classDefinition) {
    mClassesByName[classDefinition->getName()] = classDefinition;
    if (classDefinition->getId() != 0)
        mClassesById[classDefinition->getId()] = classDefinition;
    mClasses.emplace_back(classDefinition);
    classDefinition->setModule(this);
}

void ModuleDefinition::addEnum(EnumDefinition* enumDefinition) {
    mEnumsByName[enumDefinition->getName()] = enumDefinition;
    if (enumDefinition->getId() != 0)
        mEnumsById[enumDefinition->getId()] = enumDefinition;
    mEnums.emplace_back(enumDefinition);
    enumDefinition->setModule(this);
}

void ModuleDefinition::linkClasses() {
    // Only classes of model objects take part in linking.
    std::vector<ObjectClassDefinition*> classes;
    for (const SmartPtr<ClassDefinition>& classDefinition : mClasses) {
        if (auto* objectClass = dynamic_cast<ObjectClassDefinition*>(classDefinition.get()))
            classes.push_back(objectClass);
    }
    for (ObjectClassDefinition* objectClass : classes)
        objectClass->linkSuperclass();
    for (ObjectClassDefinition* objectClass : classes)
        objectClass->defineMembers();
    for (ObjectClassDefinition* objectClass : classes)
        objectClass->completeDefinition();
}

} // namespace solvane::core

