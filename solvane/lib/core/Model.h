#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/ClassKey.h"

#include <map>
#include <unordered_map>
#include <vector>

namespace solvane::core {

class ClassDefinition;
class CoreModuleDefinition;
class DefinitionWithType;
class EnumDefinition;
class ModuleDefinition;

/// The process's registry of modules, classes and enumerations, by wire name and id.
///
/// The constructor registers the built-in module "core" before anything else. Schema modules are registered after
/// the modules they depend on; nothing is checked for duplicates: a later name or id replaces the earlier map entry
/// and both stay in the lists. Built at start-up, read-only afterwards, read without locks.
class Model : public base::core::Object {
public:
    /// A model holding only the core module.
    Model();
    /// Releases the modules.
    ~Model() override;

    /// Registers a module: sets its model, enters it by name, then its classes and enumerations by qualified name
    /// and by id (when not 0), in module order.
    virtual void addModule(ModuleDefinition* module);
    /// The module with this name, or null.
    virtual ModuleDefinition* findModule(base::core::String name) const;
    /// The built-in module "core".
    virtual CoreModuleDefinition* getCoreModule() const;
    /// The class the key names: by id when the key's id is not 0 (UnknownClassIDException when absent), else by
    /// qualified name (UnknownClassNameException when absent). Never null.
    virtual ClassDefinition* resolveClass(const ClassKey& key) const;
    /// The class with this id, or null.
    virtual ClassDefinition* findClassById(base::core::int32 id) const;
    /// The class with this qualified name, or null.
    virtual ClassDefinition* findClass(base::core::String qualifiedName) const;
    /// The number of distinct qualified class names.
    virtual base::core::int32 getClassCount() const;
    /// Every registered class in registration order.
    virtual const std::vector<ClassDefinition*>& getClasses() const;
    /// The enumeration with this id, or null.
    virtual EnumDefinition* findEnumById(base::core::int32 id) const;
    /// The enumeration with this qualified name, or null.
    virtual EnumDefinition* findEnum(base::core::String qualifiedName) const;
    /// The number of distinct qualified enumeration names.
    virtual base::core::int32 getEnumCount() const;
    /// Every registered enumeration in registration order.
    virtual const std::vector<EnumDefinition*>& getEnums() const;
    /// The class of this qualified name, else the enumeration, else null.
    virtual DefinitionWithType* findDefinition(base::core::String qualifiedName) const;
    /// The number of registered modules.
    virtual base::core::int32 getModuleCount() const;
    /// The modules in registration order.
    virtual const std::vector<base::core::SmartPtr<ModuleDefinition>>& getModules() const;

private:
    base::core::SmartPtr<CoreModuleDefinition> mCoreModule;
    std::vector<base::core::SmartPtr<ModuleDefinition>> mModules;
    std::vector<ClassDefinition*> mClasses;
    std::map<base::core::String, ModuleDefinition*> mModulesByName;
    std::map<base::core::String, ClassDefinition*> mClassesByName;
    // Looked up for every object read from the peer: hashed.
    std::unordered_map<base::core::int32, ClassDefinition*> mClassesById;
    std::vector<EnumDefinition*> mEnums;
    std::map<base::core::String, EnumDefinition*> mEnumsByName;
    std::unordered_map<base::core::int32, EnumDefinition*> mEnumsById;
};

} // namespace solvane::core
