/*
 * Checks enumeration definitions, attributes that hold an enumeration value, and the static value
 * objects behind them, using the shared module and a circle built afresh for each test. The
 * attribute definitions belong to the class, so a test passes its own circle to them as the object
 * to read or change. Values are mostly compared by address, because an ordinal or a name has to
 * lead back to one particular object and not to an equal copy. Decoding takes its ordinal from a
 * scripted input, while publishing is observed through a recorder registered for the circle.
 */
#include "solvane/lib/core/EnumAttributeDefinition.h"
#include "solvane/lib/core/EnumDefinition.h"
#include "solvane/lib/core/EnumValue.h"
#include "solvane/lib/core/test/RecordingChangeRecorder.h"
#include "solvane/lib/core/test/ScriptedObjectInput.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

namespace solvane::test {
namespace {

/// A second enumeration with two values of the same ordinal, made only here.
class Twin final : public core::EnumValue {
public:
    Twin(const char* name, int32 ordinal) : EnumValue(name, ordinal) {}
    String getQualifiedEnumName() const override { return "test_module.twin"; }
    int32 getEnumId() const override { return 301; }
};

// Static objects, since creating a value with new ends the process, as the last test checks. The
// shared ordinal 7 makes a lookup by ordinal ambiguous, so the address it returns tells which one
// was chosen.
Twin gFirstTwin("first", 7);
Twin gSecondTwin("second", 7);

const core::ReadOptions& noReadOptions() {
    static char options = 0;
    return reinterpret_cast<const core::ReadOptions&>(options);
}

core::ReadInfo& noReadInfo() {
    static char info = 0;
    return reinterpret_cast<core::ReadInfo&>(info);
}

class EnumerationTest : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture anew for each test, so a colour set in one test never
    // reaches the next.
    EnumerationTest() : mCircle(static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance())) {}

    static CircleClass* circleClass() { return TestModule::get().getCircleClass(); }

    SmartPtr<Circle> mCircle;
};

TEST_F(EnumerationTest, ValuesKeepTheirOrderNamesAndOrdinals) {
    core::EnumDefinition* colour = TestModule::get().getColourEnum();
    EXPECT_EQ(colour->getQualifiedName(), String("test_module.colour"));
    EXPECT_EQ(colour->getModule(), &TestModule::get());
    EXPECT_EQ(TestModule::get().getTestModel().findEnum("test_module.colour"), colour);
    EXPECT_EQ(TestModule::get().getTestModel().findEnumById(300), colour);
    ASSERT_EQ(colour->getValueCount(), 3);
    const char* names[] = {"red", "green", "blue"};
    // Ordinals are independent of position: getValueAt(0) is red with ordinal 5, while
    // findValueByOrdinal(0) is green, which sits at index 1.
    const int32 ordinals[] = {5, 0, 2};
    for (base::core::uint32 index = 0; index < 3; ++index) {
        core::EnumValueDefinition* value = colour->getValueAt(index);
        EXPECT_EQ(value->getName(), String(names[index]));
        EXPECT_EQ(value->toString(), String(names[index]));
        EXPECT_EQ(value->getOrdinal(), ordinals[index]);
        EXPECT_EQ(value->getEnumDefinition(), colour);
        EXPECT_EQ(value->getModule(), &TestModule::get());
        EXPECT_EQ(colour->findValueByOrdinal(ordinals[index]), value);
        EXPECT_EQ(colour->findValueByName(names[index]), value);
    }
    // Ordinal 1 is a gap between 0 and 2, and "Red" differs from a real name only by case. Both
    // lookups yield null and not a near match.
    EXPECT_EQ(colour->findValueByOrdinal(1), nullptr);
    EXPECT_EQ(colour->findValueByName("Red"), nullptr);
    EXPECT_EQ(Colour::BLUE.getQualifiedEnumName(), String("test_module.colour"));
    EXPECT_EQ(Colour::BLUE.getEnumId(), 300);
    EXPECT_EQ(Colour::BLUE.toString(), String("blue"));
    EXPECT_EQ(colour->getType(), nullptr);
}

TEST_F(EnumerationTest, TheFirstOfTwoEqualOrdinalsWins) {
    SmartPtr<core::EnumDefinition> twins(new core::EnumDefinition("twin", 301));
    twins->addValue(&gFirstTwin);
    twins->addValue(&gSecondTwin);
    // The duplicate is not refused: the count stays at 2, and only the lookup by ordinal prefers
    // the value added first.
    EXPECT_EQ(twins->findValueByOrdinal(7)->getValue(), &gFirstTwin);
    EXPECT_EQ(twins->getValueCount(), 2);
}

TEST_F(EnumerationTest, DefaultIsTheDeclaredValueElseTheFirstAdded) {
    CircleClass* c = circleClass();
    c->getColourDefinition()->resetToDefault(mCircle.get());
    c->getTintDefinition()->resetToDefault(mCircle.get());
    EXPECT_EQ(mCircle->getColour(), &Colour::GREEN);
    EXPECT_EQ(mCircle->getTint(), &Colour::RED) << "the first value added, ordinal 5, not ordinal 0";
    EXPECT_TRUE(c->getColourDefinition()->hasDefault());
    EXPECT_FALSE(c->getTintDefinition()->hasDefault());
    // The answer follows the value the circle holds now: true just after the reset to green, false
    // once blue is set.
    EXPECT_TRUE(c->getColourDefinition()->isDefault(mCircle.get()));
    mCircle->setColour(&Colour::BLUE);
    EXPECT_FALSE(c->getColourDefinition()->isDefault(mCircle.get()));
}

TEST_F(EnumerationTest, DecodingLooksTheOrdinalUp) {
    core::EnumAttributeDefinition* colour = circleClass()->getColourDefinition();
    ScriptedObjectInput input;
    // Ordinal 2 belongs to blue, though blue is also at index 2; the ordinal 42 further down has
    // no value at all.
    input.mInt32 = 2;
    colour->readValue(input, noReadOptions(), noReadInfo(), io::Int32TypeIdentifier::instance(), mCircle.get());
    EXPECT_EQ(mCircle->getColour(), &Colour::BLUE);

    input.mInt32 = 42;
    try {
        colour->readValue(input, noReadOptions(), noReadInfo(), io::Int32TypeIdentifier::instance(), mCircle.get());
        FAIL() << "ordinal 42 was accepted";
    } catch (const core::UnknownEnumValueException& unknown) {
        EXPECT_EQ(unknown.getValue(), 42);
        EXPECT_EQ(unknown.getMessage(), String("Unknown enum value"));
        EXPECT_EQ(unknown.getProperty(), colour);
        // A clone has to keep the offending ordinal as well as the exception's own type, on which
        // the cast in the next statement relies.
        SmartPtr<base::core::Exception> copy(unknown.clone());
        EXPECT_EQ(static_cast<core::UnknownEnumValueException*>(copy.get())->getValue(), 42);
    }
    // The failed read must leave the attribute alone, so the blue from the first read is still
    // there.
    EXPECT_EQ(mCircle->getColour(), &Colour::BLUE);
}

TEST_F(EnumerationTest, PublishingRecordsTheValueBeforeStoringIt) {
    RecordingChangeRecorder recorder;
    core::ChangeRecorder::registerRoot(mCircle.get(), &recorder);
    // Gives the circle a known old value without adding a record: after this call and the
    // publishing one, the recorder holds a single change.
    circleClass()->getColourDefinition()->set(mCircle.get(), &Colour::RED);
    mCircle->setColourAndPublish(&Colour::BLUE);
    ASSERT_EQ(recorder.mChanges.size(), 1U);
    EXPECT_EQ(recorder.mChanges[0].mOperation, "recordEnumValueChange");
    EXPECT_EQ(recorder.mChanges[0].mNewValue, "blue");
    // The held value is what the circle contained at the moment of recording. Red shows that blue
    // was not stored yet; storing first would make this blue.
    EXPECT_EQ(recorder.mChanges[0].mHeldValue, "red");
    EXPECT_EQ(mCircle->getColour(), &Colour::BLUE);

    SmartPtr<core::Member> handle = circleClass()->getColourDefinition()->createMember(mCircle.get());
    static_cast<core::EnumAttribute*>(handle.get())->setFromPeer(&Colour::GREEN);
    // A value from the peer goes through the circle's own setter. The single entry also shows that
    // neither of the two earlier changes was noted as a setter call, and the change count below
    // stays at 1, so nothing is published back.
    EXPECT_EQ(mCircle->mSetterCalls, std::vector<std::string>{"setColour"});
    EXPECT_EQ(mCircle->getColour(), &Colour::GREEN);
    EXPECT_EQ(recorder.mChanges.size(), 1U);
    // The recorder is a local of this test, while the circle belongs to the fixture and lives
    // longer, so the link is removed while both exist.
    core::ChangeRecorder::unregisterRoot(mCircle.get());
}

TEST_F(EnumerationTest, ValuesOutliveEveryReleasedReference) {
    // The starting count is measured because other holders may already have references; only the
    // balance of the two added below matters.
    const int32 before = Colour::RED.getRefCount();
    {
        SmartPtr<core::EnumValue> first(&Colour::RED);
        SmartPtr<core::EnumValue> second(&Colour::RED);
    }
    EXPECT_EQ(Colour::RED.getRefCount(), before);
    EXPECT_GE(before, 1);
    EXPECT_EQ(Colour::RED.getName(), String("red"));
}

TEST_F(EnumerationTest, HeapValuesAndRefusedPathsEndTheProcess) {
    // EXPECT_DEATH runs its statement in a child process, so this process carries on with the next
    // check. The expected text is a regular expression, hence the escaped dots and brackets.
    EXPECT_DEATH(static_cast<void>(new Twin("heap", 1)), "Never call new on solvane::core::EnumValue\\.");
    // The array form has its own message. The parentheses of the cast keep the commas inside the
    // braces from splitting the macro's arguments.
    EXPECT_DEATH(static_cast<void>(new Twin[2]{{"a", 1}, {"b", 2}}),
                 "Never call new\\[\\] on solvane::core::EnumValue");
    EXPECT_DEATH(gFirstTwin.deleteObject(), "Never call delete on solvane::core::EnumValue\\.");
    // The refusal belongs to the attribute, not to the call: the colour attribute accepts a value
    // from the peer in the publishing test.
    EXPECT_DEATH(circleClass()->getTintDefinition()->setFromPeer(mCircle.get(), &Colour::RED),
                 "The value of the tint attribute cannot be changed");
    // Passes the value as a plain Object. Colour can be changed through set, yet it refuses this
    // general path.
    SmartPtr<base::core::Object> boxed(&Colour::RED);
    EXPECT_DEATH(circleClass()->getColourDefinition()->setValue(mCircle.get(), boxed.get()),
                 "The value of the colour attribute cannot be changed");
}

} // namespace
} // namespace solvane::test
