#pragma once

// Aims: a named, numbered member of a model class that one side of the connection calls on the other side's copy
// of an object, with positional typed parameters and boxed arguments.
//
// Notes:
// - The library gives the abstract definitions. A generated `<Name>OperationDefinition` (nested in its `XClass`)
//   adds its `<Param>Param`s in its constructor, in declaration order, and supplies `getDeclaringClass`, `invoke`
//   and, where the schema says so, `isReducible`. Its `invoke` unboxes each argument into a local, in parameter
//   order, with `argument<T>(arguments, i)`, which refuses a missing or mistyped argument with
//   InvalidOperationArgumentException, and then calls the owner's operation virtual. An operation the engine calls on
//   the application has a generated virtual that boxes its arguments again and hands them to `publish`, which queues
//   the call with the document's ChangeRecorder
//   (`invokeOperation`) and returns at once.
// - Arguments are boxed values in parameter order: boxed numbers (an integer parameter needs an integer box, whose
//   low bits it keeps; a real parameter takes any number), the shared BoolObjects, Value<String>, Value<UUID>, a
//   Vector, an enumeration value or a model object.

#include "base/core/Exception.h"
#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "base/core/UUID.h"
#include "base/core/Value.h"
#include "solvane/lib/core/AttributeKinds.h"
#include "solvane/lib/core/Definition.h"
#include "solvane/lib/core/MemberDefinition.h"

#include <type_traits>

#include <vector>

namespace solvane::core {

class ModelObject;
class OperationDefinition;

/// The arguments of one call, one boxed value per parameter, in parameter order.
using OperationArguments = std::vector<base::core::SmartPtr<base::core::Object>>;

/// One positional parameter of an operation. Generated `<Param>Param`s supply only the type.
class ParameterDefinition : public DefinitionWithType {
public:
    /// The wire name.
    const base::core::String& getName() const override;
    /// The owning operation's module.
    ModuleDefinition* getModule() const override;
    /// That module's model.
    Model* getModel() const override;
    /// The parameter's type (generated).
    base::core::SmartPtr<Type> getType() const override = 0;
    /// The operation the parameter belongs to; null before it is added.
    virtual OperationDefinition* getOperation() const;

protected:
    /// A parameter with this wire name, in no operation yet.
    explicit ParameterDefinition(base::core::String name) : DefinitionWithType(std::move(name)) {}

private:
    friend class OperationDefinition;

    OperationDefinition* mOperation = nullptr;
};

/// An operation of a model class.
class OperationDefinition : public MemberDefinition {
public:
    /// A new FunctionType over the parameters' types and getResultType(); made anew on every call.
    base::core::SmartPtr<Type> getType() const override;
    /// A new Operation handle of the object and this definition.
    base::core::SmartPtr<Member> createMember(ModelObject* object) const override;
    /// The parameters in declaration order.
    virtual const std::vector<base::core::SmartPtr<ParameterDefinition>>& getParameters() const;
    /// The number of parameters.
    virtual base::core::int32 getParameterCount() const;
    /// The parameter at `index` (below getParameterCount()).
    virtual ParameterDefinition* getParameter(base::core::int32 index) const;
    /// False; every operation of the schema answers false.
    virtual bool isSchemaFlagged() const;
    /// The result's type: VoidType (no operation of the schema returns a value).
    virtual base::core::SmartPtr<Type> getResultType() const;
    /// Runs the operation on `object` with `arguments` and stores the result, or null, in `result` (generated).
    virtual void invoke(base::core::SmartPtr<base::core::Object>& result, ModelObject* object,
                        const OperationArguments& arguments) const = 0;
    /// False: every call is sent; generated definitions of reducible operations answer true, and a pending call of
    /// the same operation on the same object then takes the new arguments.
    virtual bool isReducible() const;
    /// Appends `parameter` (counted) and makes this operation its owner.
    virtual void addParameter(ParameterDefinition* parameter);

    OperationDefinition* asOperation() override { return this; }

    /// Argument `index` unboxed as T (bool, int32, int64, float, double, String, UUID, or a pointer to a
    /// ModelObject class or to an EnumValue class); refuses a missing argument or a box of the wrong kind with
    /// InvalidOperationArgumentException.
    template <class T> T argument(const OperationArguments& arguments, base::core::int32 index) const;
    /// The publishing step of an engine-to-application operation: queues the call with the recorder of the
    /// object's document (when there is one) and returns at once.
    void publish(ModelObject* object, const OperationArguments& arguments) const;

protected:
    /// An operation with this wire name and member id and no parameters yet.
    OperationDefinition(base::core::String name, base::core::int32 id);

private:
    /// The argument at `index`; refuses one past the arguments given.
    base::core::Object* argumentAt(const OperationArguments& arguments, base::core::int32 index) const;
    /// Throws InvalidOperationArgumentException for argument `index`, which is not of the kind `expected`.
    [[noreturn]] void refuseArgument(base::core::int32 index, const char* expected) const;

    std::vector<base::core::SmartPtr<ParameterDefinition>> mParameters;
};

/// A call of an operation with a missing argument or an argument of the wrong kind.
class InvalidOperationArgumentException : public base::core::Exception {
public:
    /// "Invalid argument <index> for operation <name> in class <class>: " + problem.
    InvalidOperationArgumentException(const OperationDefinition* operation, base::core::int32 index,
                                      const base::core::String& problem);
    InvalidOperationArgumentException(const InvalidOperationArgumentException& other) = default;
    InvalidOperationArgumentException* clone() const override { return new InvalidOperationArgumentException(*this); }

    /// The zero-based position of the refused argument.
    base::core::int32 getIndex() const { return mIndex; }

private:
    base::core::int32 mIndex;
};

template <class T> T OperationDefinition::argument(const OperationArguments& arguments, base::core::int32 index) const {
    base::core::Object* boxed = argumentAt(arguments, index);
    T value{};
    if constexpr (std::is_pointer_v<T>) {
        // A model object or an enumeration value travels as itself; null stays null.
        if (boxed == nullptr)
            return nullptr;
        value = dynamic_cast<T>(boxed);
        if (value == nullptr)
            refuseArgument(index, "an object of the parameter's class");
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!kinds::unboxBool(boxed, value))
            refuseArgument(index, "a boolean");
    } else if constexpr (std::is_integral_v<T>) {
        if (!kinds::unboxInteger(boxed, value))
            refuseArgument(index, "an integer number");
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!kinds::unboxReal(boxed, value))
            refuseArgument(index, "a number");
    } else {
        if (!kinds::unboxHeld<base::core::Value<T>>(boxed, value))
            refuseArgument(index, std::is_same_v<T, base::core::UUID> ? "a UUID" : "a String");
    }
    return value;
}

} // namespace solvane::core
