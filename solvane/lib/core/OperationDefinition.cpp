/*
 * Describes operations and their parameters, and checks the boxed arguments of a call.
 * addParameter builds the ordered list from which getType derives the function type. On a call,
 * the argument template fetches each box through argumentAt and unboxes it, and a missing or
 * mistyped one ends in InvalidOperationArgumentException. publish takes the other direction and
 * hands the call to the document's recorder instead of running it.
 */
#include "solvane/lib/core/OperationDefinition.h"

#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ChangeRecorder.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/ModuleDefinition.h"
#include "solvane/lib/core/Operation.h"
#include "solvane/lib/core/PropertyException.h"
#include "solvane/lib/core/Type.h"

namespace solvane::core {

using base::core::int32;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

String argumentMessage(const OperationDefinition* operation, int32 index, const String& problem) {
    ClassDefinition* declaring = operation->getDeclaringClass();
    StringBuilder text("Invalid argument ");
    // An operation without a declaring class still gets a class name in the message, through
    // getOwnerClassName.
    text << index << " for operation " << operation->getName() << " in class "
         << (declaring != nullptr ? declaring->getQualifiedName() : getOwnerClassName(operation)) << ": " << problem;
    return String(text);
}

} // namespace

// ---- ParameterDefinition ----

const String& ParameterDefinition::getName() const {
    return Definition::getName();
}

ModuleDefinition* ParameterDefinition::getModule() const {
    // Null until addParameter has set the operation; getModel passes that null on.
    return mOperation != nullptr ? mOperation->getModule() : nullptr;
}

Model* ParameterDefinition::getModel() const {
    ModuleDefinition* module = getModule();
    return module != nullptr ? module->getModel() : nullptr;
}

OperationDefinition* ParameterDefinition::getOperation() const {
    return mOperation;
}

// ---- OperationDefinition ----

OperationDefinition::OperationDefinition(String name, int32 id) : MemberDefinition(std::move(name), id) {}

SmartPtr<Type> OperationDefinition::getType() const {
    std::vector<SmartPtr<Type>> parameterTypes;
    parameterTypes.reserve(mParameters.size());
    for (const SmartPtr<ParameterDefinition>& parameter : mParameters)
        parameterTypes.push_back(parameter->getType());
    return new FunctionType(std::move(parameterTypes), getResultType());
}

SmartPtr<Member> OperationDefinition::createMember(ModelObject* object) const {
    // The handle stores a non-const definition pointer, hence the cast.
    return new Operation(object, const_cast<OperationDefinition*>(this));
}

const std::vector<SmartPtr<ParameterDefinition>>& OperationDefinition::getParameters() const {
    return mParameters;
}

int32 OperationDefinition::getParameterCount() const {
    return static_cast<int32>(mParameters.size());
}

ParameterDefinition* OperationDefinition::getParameter(int32 index) const {
    // The index is not checked here, so the caller must keep it from 0 to getParameterCount() - 1.
    return mParameters[static_cast<std::size_t>(index)].get();
}

bool OperationDefinition::isSchemaFlagged() const {
    return false;
}

SmartPtr<Type> OperationDefinition::getResultType() const {
    return VoidType::instance();
}

bool OperationDefinition::isReducible() const {
    return false;
}

void OperationDefinition::addParameter(ParameterDefinition* parameter) {
    mParameters.emplace_back(parameter);
    // The link back is a plain pointer, so operation and parameter do not keep each other alive in
    // a cycle. Adding the parameter to a second operation would redirect it there.
    parameter->mOperation = this;
}

void OperationDefinition::publish(ModelObject* object, const OperationArguments& arguments) const {
    // Without a recorder for the object the call is dropped silently.
    if (ChangeRecorder* recorder = ChangeRecorder::forObject(object))
        recorder->invokeOperation(object, this, arguments);
}

Object* OperationDefinition::argumentAt(const OperationArguments& arguments, int32 index) const {
    // Negative values are tested first, because the cast would turn them into huge positions. With
    // two arguments, index 1 passes and index 2 is refused with "missing (2 given)".
    if (index < 0 || static_cast<std::size_t>(index) >= arguments.size()) {
        StringBuilder problem("missing (");
        problem << static_cast<int32>(arguments.size()) << " given)";
        throw InvalidOperationArgumentException(this, index, String(problem));
    }
    // The box stays owned by the argument list and may be null; the argument template decides
    // whether null is acceptable for the type.
    return arguments[static_cast<std::size_t>(index)].get();
}

void OperationDefinition::refuseArgument(int32 index, const char* expected) const {
    StringBuilder problem("expected ");
    problem << expected;
    throw InvalidOperationArgumentException(this, index, String(problem));
}

// The message is composed at once, so the exception keeps the text and the index but no pointer to
// the operation.
InvalidOperationArgumentException::InvalidOperationArgumentException(const OperationDefinition* operation, int32 index,
                                                                     const String& problem)
    : Exception(argumentMessage(operation, index, problem)), mIndex(index) {}

} // namespace solvane::core
