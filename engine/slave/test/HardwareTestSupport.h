#pragma once

// Engine-configuration objects for the hardware-control and direct-mapping tests: made through the registered
// class definitions, attributes stored as the reader stores them, and a current engine configuration whose
// application ring the test reads back.

#include "engine/slave/model/EngineConfiguration.h"
#include "engine/slave/model/hardware/HardwareControllerEvent.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_engine_configuration/VantelEngineConfigurationModule.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/ReadOptions.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace vnl::engine_configuration::test {

/// The engine-configuration class `name` as engine class `T`, made and bound as the reader makes it.
template <typename T> base::core::SmartPtr<T> make(const char* name) {
    solvane::core::Model& model = core::test::registeredModel();
    ensureEngineConfigurationModule(model);
    solvane::core::ClassDefinition* definition =
        model.findClass(base::core::String((std::string("vantel_engine_configuration.") + name).c_str()));
    EXPECT_NE(definition, nullptr) << name;
    if (definition == nullptr)
        return nullptr;
    base::core::SmartPtr<solvane::core::ModelObject> object(definition->allocateInstance());
    object->bindRelationships();
    base::core::SmartPtr<T> typed(dynamic_cast<T*>(object.get()));
    EXPECT_NE(typed.get(), nullptr) << name;
    return typed;
}

/// Stores `target` in the one-to-one `member` of `owner` without announcing it (as the reader does).
inline void storeTarget(solvane::core::ModelObject* owner, const char* member, solvane::core::ModelObject* target) {
    auto* definition = dynamic_cast<solvane::core::OneToOneRelationshipDefinition*>(
        owner->getClassDefinition()->getMember(base::core::String(member)));
    ASSERT_NE(definition, nullptr) << member;
    definition->storeTarget(owner, target);
}

/// Appends `item` to the one-to-many `member` of `owner` without announcing it (as the reader does).
inline void appendItem(solvane::core::ModelObject* owner, const char* member, solvane::core::ModelObject* item) {
    auto* definition = dynamic_cast<solvane::core::OneToManyRelationshipDefinition*>(
        owner->getClassDefinition()->getMember(base::core::String(member)));
    ASSERT_NE(definition, nullptr) << member;
    definition->getItemsField(owner).mCounted->push_back(base::core::SmartPtr<solvane::core::ModelObject>(item));
}

/// An expression in the little-endian wire form.
inline std::vector<base::core::uint8> expressionBytes(std::initializer_list<base::core::int32> codes) {
    std::vector<base::core::uint8> bytes;
    for (base::core::int32 code : codes) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<base::core::uint8>(static_cast<base::core::uint32>(code) >> shift));
    }
    return bytes;
}

/// Expression codes.
enum Code : base::core::int32 { kAnd = 0, kEquals = 3, kLiteral = 21, kStatus = 23, kData1 = 24, kData2 = 25 };

/// "status == `status` and data 1 == `data1`".
inline std::vector<base::core::uint8> statusAndData1(base::core::int32 status, base::core::int32 data1) {
    return expressionBytes({kAnd, kEquals, kStatus, kLiteral, status, kEquals, kData1, kLiteral, data1});
}

/// The read hook as the reader runs it once an object is complete.
inline void completeRead(solvane::core::ModelObject* object) {
    object->onRead(solvane::core::messageReadOptions());
}

/// The current engine configuration; what reaches its application ring is collected by take().
class RecordingConfiguration : public EngineConfiguration {
public:
    /// Every event the application ring held since the last call, oldest first.
    std::vector<HardwareControllerEvent> take() {
        while (dispatchHardwareEvents() > 0) {
        }
        std::vector<HardwareControllerEvent> out;
        out.swap(mTaken);
        return out;
    }

protected:
    void dispatchHardwareEvent(const HardwareEvent& event) override { mTaken.push_back(fromRingRecord(event)); }

private:
    std::vector<HardwareControllerEvent> mTaken;
};

/// A RecordingConfiguration that is current for the life of the fixture.
class CurrentConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureEngineConfigurationModule(core::test::registeredModel());
        mConfiguration = new RecordingConfiguration();
        mConfiguration->bindRelationships();
        mConfiguration->applyConfiguration();
        ASSERT_EQ(currentEngineConfiguration(), mConfiguration.get());
    }

    base::core::SmartPtr<RecordingConfiguration> mConfiguration;
};

} // namespace vnl::engine_configuration::test
