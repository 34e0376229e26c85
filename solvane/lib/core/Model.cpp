/*
 * Keeps the lookup tables that turn a class, enumeration or module name, or a numeric id, into its
 * definition. addModule fills them from what the module holds at that moment, and the find methods
 * then only read them, giving null for a miss, while resolveClass throws instead. The modules are
 * held by smart pointer, whereas the class and enumeration tables hold plain pointers that rely on
 * those modules staying alive.
 */
#include "solvane/lib/core/Model.h"

#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/EnumDefinition.h"
#include "solvane/lib/core/ModuleDefinition.h"
#include "solvane/lib/core/UnknownClassException.h"

namespace solvane::core {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// Uses find rather than the index operator, so a miss gives null and adds no entry to the map.
template <class Map> typename Map::mapped_type findIn(const Map& map, const typename Map::key_type& key) {
    auto found = map.find(key);
    return found != map.end() ? found->second : nullptr;
}

// Builds the key of the name maps: module "shop" and class "Order" give "shop.Order", so equal
// class names in different modules stay apart.
String qualifiedName(const ModuleDefinition* module, const String& name) {
    StringBuilder text(module->getName());
    text << '.' << name;
    return String(text);
}

} // namespace

Model::Model() {
    mCoreModule = new CoreModuleDefinition();
    addModule(mCoreModule.get());
}

Model::~Model() = default;

// The module must already contain its classes and enumerations, because they are copied into the
// tables once, here; one added to the module later would not be found through the model.
void Model::addModule(ModuleDefinition* module) {
    module->setModel(this);
    mModulesByName[module->getName()] = module;
    mModules.emplace_back(module);
    for (const SmartPtr<ClassDefinition>& classDefinition : module->getClasses()) {
        mClassesByName[qualifiedName(module, classDefinition->getName())] = classDefinition.get();
        mClasses.push_back(classDefinition.get());
        if (classDefinition->getId() != 0)
            mClassesById[classDefinition->getId()] = classDefinition.get();
    }
    for (const SmartPtr<EnumDefinition>& enumDefinition : module->getEnums()) {
        mEnumsByName[qualifiedName(module, enumDefinition->getName())] = enumDefinition.get();
        mEnums.push_back(enumDefinition.get());
        if (enumDefinition->getId() != 0)
            mEnumsById[enumDefinition->getId()] = enumDefinition.get();
    }
}

ModuleDefinition* Model::findModule(String name) const {
    return findIn(mModulesByName, name);
}

CoreModuleDefinition* Model::getCoreModule() const {
    return mCoreModule.get();
}

ClassDefinition* Model::resolveClass(const ClassKey& key) const {
    // A non-zero id decides alone: when it is unknown the method throws, even if the key also
    // carries a name that is registered.
    if (key.mId != 0) {
        ClassDefinition* found = findClassById(key.mId);
        if (found == nullptr)
            throw UnknownClassIDException(key.mId);
        return found;
    }
    ClassDefinition* found = findClass(key.mName);
    if (found == nullptr)
        throw UnknownClassNameException(key.mName);
    return found;
}

ClassDefinition* Model::findClassById(int32 id) const {
    return findIn(mClassesById, id);
}

ClassDefinition* Model::findClass(String qualifiedName) const {
    return findIn(mClassesByName, qualifiedName);
}

int32 Model::getClassCount() const {
    // Counts map entries, not list entries: two classes registered under one qualified name count
    // as 1 here but appear twice in getClasses.
    return static_cast<int32>(mClassesByName.size());
}

const std::vector<ClassDefinition*>& Model::getClasses() const {
    return mClasses;
}

EnumDefinition* Model::findEnumById(int32 id) const {
    return findIn(mEnumsById, id);
}

EnumDefinition* Model::findEnum(String qualifiedName) const {
    return findIn(mEnumsByName, qualifiedName);
}

int32 Model::getEnumCount() const {
    return static_cast<int32>(mEnumsByName.size());
}

const std::vector<EnumDefinition*>& Model::getEnums() const {
    return mEnums;
}

DefinitionWithType* Model::findDefinition(String qualifiedName) const {
    if (ClassDefinition* classDefinition = findClass(qualifiedName))
        return classDefinition;
    return findEnum(qualifiedName);
}

int32 Model::getModuleCount() const {
    return static_cast<int32>(mModules.size());
}

const std::vector<SmartPtr<ModuleDefinition>>& Model::getModules() const {
    return mModules;
}

} // namespace solvane::core

