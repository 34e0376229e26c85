#pragma once

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/Definition.h"

#include <map>
#include <unordered_map>
#include <vector>

namespace solvane::core {

class ClassDefinition;
class EnumDefinition;

/// One module of the schema: its class definitions and enumerations under wire names and ids shared with the peer.
///
/// A generated module subclasses this. Its constructor passes the wire name and adds each class (`addClass`) and each
/// enumeration (`addEnum`) in schema order. Its link step, run once right after `Model::addModule`, calls
/// `addDependency` for every module it depends on and then `linkClasses()`. Its registration function registers the
/// module at most once per process, after running the registration functions of its dependencies.
/// Names used by the generated pattern for the same steps: the link step is the module's `linkClasses()` (which ends
/// by calling the base's `linkClasses()`), the registration function is `ensure<Module>(Model&)`.
///
/// Built once at start-up and read-only afterwards: lookups take no lock.
class ModuleDefinition : public Definition {
public:
    /// An empty module with this wire name, not yet registered with a model.
    explicit ModuleDefinition(base::core::String name);
    /// Releases classes, enumerations and dependencies.
    ~ModuleDefinition() override;

    /// The wire name.
    const base::core::String& getName() const override;
    /// The module itself.
    ModuleDefinition* getModule() const override;
    /// The model the module is registered with; null before.
    Model* getModel() const override;
    /// The modules this one depends on, in the order they were added.
    virtual const std::vector<base::core::SmartPtr<ModuleDefinition>>& getDependencies() const;
    /// Appends a dependency (no duplicate check).
    virtual void addDependency(ModuleDefinition* module);
    /// The class with this id, or null.
    virtual ClassDefinition* findClassById(base::core::int32 id) const;
    /// The class with this simple name, or null.
    virtual ClassDefinition* findClass(base::core::String name) const;
    /// The number of distinct class names.
    virtual base::core::int32 getClassCount() const;
    /// The classes in the order they were added (a replaced name keeps both).
    virtual const std::vector<base::core::SmartPtr<ClassDefinition>>& getClasses() const;
    /// The enumerations in the order they were added.
    virtual const std::vector<base::core::SmartPtr<EnumDefinition>>& getEnums() const;
    /// The enumeration with this id, or null.
    virtual EnumDefinition* findEnumById(base::core::int32 id) const;
    /// The enumeration with this simple name, or null.
    virtual EnumDefinition* findEnum(base::core::String name) const;
    /// The number of distinct enumeration names.
    virtual base::core::int32 getEnumCount() const;
    /// The class of this simple name, else the enumeration of this name, else null.
    virtual DefinitionWithType* findDefinition(base::core::String name) const;
    /// A qualified name through the model; a simple name here, else the single match among the dependencies
    /// (several matches or none give null).
    virtual DefinitionWithType* resolveDefinition(base::core::String name) const;
    /// Adds a class under its simple name (replacing) and its id (when not 0), and sets its module.
    virtual void addClass(ClassDefinition* classDefinition);
    /// Adds an enumeration under its simple name (replacing) and its id (when not 0), and sets its module.
    virtual void addEnum(EnumDefinition* enumDefinition);

    /// Set by Model::addModule.
    void setModel(Model* model) { mModel = model; }

    /// The class phases of the link step, each over the classes in module order: every class's `linkSuperclass`,
    /// then every class's `defineMembers`, then every class's `completeDefinition`. So every superclass is linked
    /// before any class defines its members, and every class has its members before any completion runs.
    void linkClasses();

private:
    void collectDependencyMatches(const base::core::String& name, std::vector<DefinitionWithType*>& matches) const;

    Model* mModel = nullptr;
    std::vector<base::core::SmartPtr<ClassDefinition>> mClasses;
    std::map<base::core::String, ClassDefinition*> mClassesByName;
    std::unordered_map<base::core::int32, ClassDefinition*> mClassesById;
    std::vector<base::core::SmartPtr<EnumDefinition>> mEnums;
    std::map<base::core::String, EnumDefinition*> mEnumsByName;
    std::unordered_map<base::core::int32, EnumDefinition*> mEnumsById;
    std::vector<base::core::SmartPtr<ModuleDefinition>> mDependencies;
};

} // namespace solvane::core
