#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "solvane/lib/core/LocalVariable.h"

#include <map>

namespace solvane::core {

class ClassDefinition;
class Model;
class Type;

/// The scope expressions are checked in: a class and the local variables declared for it.
class SemanticContext : public base::core::Object {
public:
    /// The scope of `classDefinition` (counted), with no declarations.
    explicit SemanticContext(ClassDefinition* classDefinition);
    ~SemanticContext() override;

    /// The class in whose scope expressions are checked.
    virtual ClassDefinition* getClassDefinition() const;
    /// The model of the class's module; null while the class is in no module.
    virtual Model* getModel() const;
    /// Declares `name` with `type`, replacing an earlier declaration of the name.
    virtual void declareLocalVariable(base::core::String name, base::core::SmartPtr<Type> type);
    /// Stores `declaration` under its name, replacing an earlier one.
    virtual void addDeclaration(base::core::SmartPtr<LocalVariableDeclaration> declaration);
    /// The declaration of `name`, or null.
    virtual LocalVariableDeclaration* findDeclaration(base::core::String name) const;

private:
    base::core::SmartPtr<ClassDefinition> mClassDefinition;
    std::map<base::core::String, base::core::SmartPtr<LocalVariableDeclaration>> mDeclarations;
};

} // namespace solvane::core
