// The tonal space the transport holds: a twelve-tone space with its own definitions of the root pitch and
// frequency, owning one equal-tempered tuning that a new tuning replaces.

#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_core/EqualTemperedTuningBase.h"
#include "schema/vantel_core/TwelveToneSpaceBase.h"

#include <gtest/gtest.h>

namespace vnl::core {
namespace {

using base::core::SmartPtr;

TEST(NoteTonalSpaceTest, TwelveToneSpaceOwnsItsTuningAndItsOwnDefinitions) {
    SmartPtr<TwelveToneSpace> space = test::makeCoreObject<TwelveToneSpace>("twelve_tone_space");
    ASSERT_NE(space.get(), nullptr);
    SmartPtr<EqualTemperedTuning> tuning = test::makeCoreObject<EqualTemperedTuning>("equal_tempered_tuning");
    SmartPtr<EqualTemperedTuning> other = test::makeCoreObject<EqualTemperedTuning>("equal_tempered_tuning");
    ASSERT_NE(tuning.get(), nullptr);
    space->setRootPitch(57.0);
    space->setRootFrequency(220.0);
    EXPECT_EQ(space->getRootPitch(), 57.0);
    EXPECT_EQ(space->getRootFrequency(), 220.0);
    // The twelve-tone class has definition objects of its own for the two doubles, with the same ids.
    auto* own = space->getClassDefinition();
    auto* inherited = TonalSpaceBase::getStaticClassDefinition();
    EXPECT_NE(static_cast<void*>(own->getRootPitchDefinition()), static_cast<void*>(inherited->getRootPitchDefinition()));
    EXPECT_EQ(own->getRootPitchDefinition()->getId(), 593);
    EXPECT_EQ(own->getRootFrequencyDefinition()->getId(), 594);
    // One tuning at a time: the same again changes nothing, a new one takes its place.
    space->setCurrentTuning(tuning.get());
    EXPECT_EQ(space->getCurrentTuning(), tuning.get());
    space->setCurrentTuning(tuning.get());
    EXPECT_EQ(space->getCurrentTuning(), tuning.get());
    space->setCurrentTuning(other.get());
    EXPECT_EQ(space->getCurrentTuning(), other.get());
}

} // namespace
} // namespace vnl::core
