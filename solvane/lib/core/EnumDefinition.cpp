#include "solvane/lib/core/EnumDefinition.h"

#include "base/core/StringBuilder.h"
#include "solvane/lib/core/EnumValue.h"
#include "solvane/lib/core/ModuleDefinition.h"
#include "solvane/lib/core/Type.h"

namespace solvane::core {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint32;

EnumValueDefinition::EnumValueDefinition(EnumValue* value) : DefinitionWithType(value->getName()), mValue(value) {}

String EnumValueDefinition::toString() const {
    return getName();
}

const String& EnumValueDefinition::getName() const {
    return Definition::getName();
}

ModuleDefinition* EnumValueDefinition::getModule() const {
    return mEnum != nullptr ? mEnum->getModule() : nullptr;
}

Model* EnumValueDefinition::getModel() const {
    return Definition::getModel();
}

SmartPtr<Type> EnumValueDefinition::getType() const {
    return mEnum != nullptr ? mEnum->getType() : nullptr;
}

int32 EnumValueDefinition::getOrdinal() const {
    return mValue->getOrdinal();
}

EnumDefinition* EnumValueDefinition::getEnumDefinition() const {
    return mEnum;
}

EnumDefinition::EnumDefinition(String name, int32 id) : DefinitionWithType(std::move(name)), mId(id) {}

EnumDefinition::~EnumDefinition() = default;

const String& EnumDefinition::getName() const {
    return Definition::getName();
}

ModuleDefinition* EnumDefinition::getModule() const {
    return mModule;
}

Model* EnumDefinition::getModel() const {
    return Definition::getModel();
}

SmartPtr<Type> EnumDefinition::getType() const {
    return mType;
}

String EnumDefinition::getQualifiedName() const {
    StringBuilder name;
    if (mModule != nullptr)
        name << mModule->getName();
    name << '.' << getName();
    return String(name);
}

int32 EnumDefinition::getId() const {
    return mId;
}

void EnumDefinition::setModule(ModuleDefinition* module) {
    mModule = module;
}

SmartPtr<Type> EnumDefinition::getValueType() const {
    return mValueType;
}

const std::vector<SmartPtr<EnumValueDefinition>>& EnumDefinition::getValues() const {
    return mValues;
}

int32 EnumDefinition::getValueCount() const {
    return static_cast<int32>(mValues.size());
}

EnumValueDefinition* EnumDefinition::getValueAt(uint32 index) const {
    return mValues[index].get();
}

EnumValueDefinition* EnumDefinition::findValueByOrdinal(int32 ordinal) const {
    for (const SmartPtr<EnumValueDefinition>& value : mValues) {
        if (value->getOrdinal() == ordinal)
            return value.get();
    }
    return nullptr;
}

EnumValueDefinition* EnumDefinition::findValueByName(String name) const {
    for (const SmartPtr<EnumValueDefinition>& value : mValues) {
        if (value->getName().equals(name))
            return value.get();
    }
    return nullptr;
}

void EnumDefinition::addValue(EnumValue* value) {
    SmartPtr<EnumValueDefinition> entry(new EnumValueDefinition(value));
    mValues.push_back(entry);
    entry->setEnumDefinition(this);
}

} // namespace solvane::core
