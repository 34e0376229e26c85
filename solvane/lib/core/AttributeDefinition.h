#pragma once

#include "base/core/Object.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/PropertyDefinition.h"

namespace solvane::core {

/// A property whose value is a plain value held in a field of the model object. One definition per attribute and
/// class, shared by all objects of the class. The typed kinds (AttributeKinds.h) add the unboxed operations.
class AttributeDefinition : public PropertyDefinition {
public:
    /// Not transient and no default.
    bool isRequired() const override;
    /// Refuses: no attribute is observable ("attribute <name> is not observable").
    virtual void addObserver(ModelObject* object, base::core::Object* observer) const;
    /// Refuses like addObserver.
    virtual void removeObserver(ModelObject* object, base::core::Object* observer) const;
    /// True; generated attribute definitions answer false.
    virtual bool isCoreAttribute() const;
    /// True; the schema answers false for some attributes.
    virtual bool isSchemaFlagged() const;
    /// Unboxes `value` and publishes it. The base refuses ("The value of the <name> attribute cannot be changed").
    virtual void setValue(ModelObject* object, base::core::Object* value) const;
    /// True: pending changes of the attribute may be folded, and a change to the value held may be dropped.
    virtual bool isReducible() const;

    AttributeDefinition* asAttribute() override { return this; }

protected:
    /// An attribute with this wire name, member id and transient flag.
    AttributeDefinition(base::core::String name, base::core::int32 id, bool transient);

    /// Ends the process: "Illegal state: The value of the <name> attribute cannot be changed", naming `source`.
    [[noreturn]] void refuseChange(const char* source, base::core::int32 line) const;
};

/// An attribute of a numeric kind: an optional default, minimum and maximum, each a boxed number of the kind.
/// The bounds are checked only when a value is decoded.
class NumericAttributeDefinition : public AttributeDefinition {
public:
    /// True when a default is present.
    bool hasDefault() const override;
    /// The default, or null.
    virtual base::core::SmartPtr<base::core::Number> getDefault() const;
    /// The minimum, or null.
    virtual base::core::SmartPtr<base::core::Number> getMinimum() const;
    /// The maximum, or null.
    virtual base::core::SmartPtr<base::core::Number> getMaximum() const;

protected:
    /// An attribute with this wire name, member id, transient flag and optional default and bounds.
    NumericAttributeDefinition(base::core::String name, base::core::int32 id, bool transient,
                               base::core::SmartPtr<base::core::Number> defaultValue,
                               base::core::SmartPtr<base::core::Number> minimum,
                               base::core::SmartPtr<base::core::Number> maximum);

private:
    base::core::SmartPtr<base::core::Number> mDefault;
    base::core::SmartPtr<base::core::Number> mMinimum;
    base::core::SmartPtr<base::core::Number> mMaximum;
};

/// The integer kinds (Int32, Int64); adds nothing.
class IntegerAttributeDefinition : public NumericAttributeDefinition {
protected:
    using NumericAttributeDefinition::NumericAttributeDefinition;
};

/// The real kinds (Float, Double); adds nothing.
class RealAttributeDefinition : public NumericAttributeDefinition {
protected:
    using NumericAttributeDefinition::NumericAttributeDefinition;
};

} // namespace solvane::core
