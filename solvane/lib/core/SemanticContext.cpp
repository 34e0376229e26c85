/*
 * Holds the class that expressions are checked against and a map of local variables by name, which
 * both ways of declaring fill.
 */
#include "solvane/lib/core/SemanticContext.h"

#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/Type.h"

namespace solvane::core {

using base::core::SmartPtr;
using base::core::String;

SemanticContext::SemanticContext(ClassDefinition* classDefinition) : mClassDefinition(classDefinition) {}

SemanticContext::~SemanticContext() = default;

ClassDefinition* SemanticContext::getClassDefinition() const {
    return mClassDefinition.get();
}

Model* SemanticContext::getModel() const {
    return mClassDefinition->getModel();
}

void SemanticContext::declareLocalVariable(String name, SmartPtr<Type> type) {
    addDeclaration(new LocalVariableDeclaration(std::move(name), std::move(type)));
}

void SemanticContext::addDeclaration(SmartPtr<LocalVariableDeclaration> declaration) {
    // Copied out before the move: the right side of an assignment is evaluated first, so a name
    // read from the declaration inside the brackets could come from a pointer already emptied.
    const String name = declaration->getName();
    mDeclarations[name] = std::move(declaration);
}

LocalVariableDeclaration* SemanticContext::findDeclaration(String name) const {
    auto found = mDeclarations.find(name);
    return found != mDeclarations.end() ? found->second.get() : nullptr;
}

} // namespace solvane::core
