#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "solvane/lib/core/MemberDefinition.h"
#include "solvane/lib/core/MemberKey.h"

namespace solvane::io {
class ObjectInput;
class ObjectOutput;
class TypeIdentifier;
} // namespace solvane::io

namespace solvane::core {

class CloneInformation;
class ReadInfo;
class ReadOptions;
class WriteInfo;
class WriteOptions;

/// A member that holds a value the encodings carry: an attribute or a relationship.
class PropertyDefinition : public MemberDefinition {
public:
    /// False; the one-to-one relationship kinds answer true (their value is one object preceded by a code).
    virtual bool holdsSingleObject() const;
    /// The io type identifier of the value.
    virtual const io::TypeIdentifier* getTypeIdentifier() const = 0;
    /// The object's value, boxed.
    virtual base::core::SmartPtr<base::core::Object> getValue(ModelObject* object) const = 0;
    /// True for the object-id attribute and the properties the schema marks transient: left out of messages,
    /// reset rather than copied in copies, never required when reading.
    virtual bool isTransient() const;
    /// Whether a read must find a value for the property.
    virtual bool isRequired() const = 0;
    /// Whether the definition has a default value.
    virtual bool hasDefault() const = 0;
    /// Whether the object's value equals the default.
    virtual bool isDefault(ModelObject* object) const = 0;
    /// Gives the object the default value.
    virtual void resetToDefault(ModelObject* object) const = 0;
    /// Copies the value of `source` into `copy` within one clone.
    virtual void copyValue(ModelObject* copy, ModelObject* source, CloneInformation* information,
                           ModelObject* sourceRoot) const = 0;
    /// Reads the value as encoded under `encodedType` and stores it into the object.
    virtual void readValue(io::ObjectInput& input, const ReadOptions& options, ReadInfo& info,
                           const io::TypeIdentifier* encodedType, ModelObject* object) const = 0;
    /// The output's beginMember with name and id, then writeValue, then endMember.
    virtual void write(ModelObject* object, const WriteOptions& options, io::ObjectOutput& output,
                       WriteInfo& info) const;
    /// Writes the object's value.
    virtual void writeValue(ModelObject* object, const WriteOptions& options, io::ObjectOutput& output,
                            WriteInfo& info) const = 0;
    /// Makes the member handle and runs its validation hook.
    virtual void validate(ModelObject* object) const;

    PropertyDefinition* asProperty() override { return this; }

    /// Name and member id as the compact reader hands them out.
    const MemberKey& getKey() const { return mKey; }

protected:
    /// A property with this wire name, member id and transient flag.
    PropertyDefinition(base::core::String name, base::core::int32 id, bool transient);

private:
    base::core::uint8 mTransient;
    MemberKey mKey;
};

} // namespace solvane::core
