#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

namespace solvane::core {

class Model;
class ModuleDefinition;
class Type;

/// Root of the meta-model: anything with a wire name that belongs to a module.
class Definition : public base::core::Object {
public:
    /// The wire name.
    virtual const base::core::String& getName() const;
    /// The module the definition belongs to.
    virtual ModuleDefinition* getModule() const = 0;
    /// The model of that module; null before the module is registered.
    virtual Model* getModel() const;

protected:
    /// Fixes the wire name.
    explicit Definition(base::core::String name) : mName(std::move(name)) {}

private:
    base::core::String mName;
};

/// A definition whose values have a meta-model type: classes, members, enumerations.
class DefinitionWithType : public Definition {
public:
    /// The type of the definition's values.
    virtual base::core::SmartPtr<Type> getType() const = 0;

protected:
    /// Fixes the wire name.
    explicit DefinitionWithType(base::core::String name) : Definition(std::move(name)) {}
};

} // namespace solvane::core
