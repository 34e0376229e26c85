#pragma once

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/Definition.h"

#include <vector>

namespace solvane::core {

class EnumDefinition;
class EnumValue;

/// One entry of an enumeration's value list: the static value it describes, under the value's name.
class EnumValueDefinition : public DefinitionWithType {
public:
    /// An entry for `value`, named after it; no enumeration yet.
    explicit EnumValueDefinition(EnumValue* value);

    /// The name.
    base::core::String toString() const override;
    /// The name.
    const base::core::String& getName() const override;
    /// The owning enumeration's module.
    ModuleDefinition* getModule() const override;
    /// The owning enumeration's model.
    Model* getModel() const override;
    /// The owning enumeration's type (null in this system).
    base::core::SmartPtr<Type> getType() const override;
    /// The value's ordinal.
    virtual base::core::int32 getOrdinal() const;
    /// The owning enumeration.
    virtual EnumDefinition* getEnumDefinition() const;

    /// The static value (never freed, so not counted).
    EnumValue* getValue() const { return mValue; }
    /// Set by EnumDefinition::addValue.
    void setEnumDefinition(EnumDefinition* enumDefinition) { mEnum = enumDefinition; }

private:
    EnumDefinition* mEnum = nullptr;
    EnumValue* mValue;
};

/// An enumeration of the schema: values with explicit ordinals, shared by wire name, id and ordinal with the peer.
/// A generated enumeration's constructor passes its wire name and id and adds its values in declaration order;
/// its module adds it with addEnum. Immutable afterwards; lookups are linear and return the first match.
class EnumDefinition : public DefinitionWithType {
public:
    /// An enumeration with this wire name and id (0: none), no module and no values.
    EnumDefinition(base::core::String name, base::core::int32 id);
    /// Releases the value entries (the static values stay).
    ~EnumDefinition() override;

    /// The wire name.
    const base::core::String& getName() const override;
    /// The module it was added to; null before.
    ModuleDefinition* getModule() const override;
    /// The module's model.
    Model* getModel() const override;
    /// Null: nothing in this system gives enumerations a type.
    base::core::SmartPtr<Type> getType() const override;
    /// The module's name, '.', the enumeration's name; meaningful once the module is set.
    virtual base::core::String getQualifiedName() const;
    /// The enumeration id; 0 for none.
    virtual base::core::int32 getId() const;
    /// Called by ModuleDefinition::addEnum.
    virtual void setModule(ModuleDefinition* module);
    /// Null, like getType.
    virtual base::core::SmartPtr<Type> getValueType() const;
    /// The entries in the order they were added.
    virtual const std::vector<base::core::SmartPtr<EnumValueDefinition>>& getValues() const;
    /// The number of entries.
    virtual base::core::int32 getValueCount() const;
    /// The entry at `index`, which the caller keeps below getValueCount (not checked).
    virtual EnumValueDefinition* getValueAt(base::core::uint32 index) const;
    /// The first entry with this ordinal, or null.
    virtual EnumValueDefinition* findValueByOrdinal(base::core::int32 ordinal) const;
    /// The first entry with this name, or null.
    virtual EnumValueDefinition* findValueByName(base::core::String name) const;
    /// Appends an entry for `value` (no duplicate check) and makes this enumeration its owner.
    virtual void addValue(EnumValue* value);

private:
    base::core::int32 mId;
    ModuleDefinition* mModule = nullptr;
    base::core::SmartPtr<Type> mType;
    base::core::SmartPtr<Type> mValueType;
    std::vector<base::core::SmartPtr<EnumValueDefinition>> mValues;
};

} // namespace solvane::core
