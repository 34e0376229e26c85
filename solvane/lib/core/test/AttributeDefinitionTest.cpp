/*
 * Tests the typed attributes of the circle class against a recorder that logs what is published.
 * Each test starts with a new circle and its own recorder registered for it. The evidence lies in
 * two logs: mRecorder.mChanges for published changes and mSetterCalls for calls of the virtual
 * setters. One helper drives an attribute through its four ways of being changed, a table feeds
 * encoded values to readValue, and the other tests cover refusals, defaults, required attributes
 * and boxing.
 */
#include "base/core/PrimitiveValue.h"
#include "base/core/Value.h"
#include "base/core/Vector.h"
#include "solvane/lib/core/IDAttributeDefinition.h"
#include "solvane/lib/core/PropertyException.h"
#include "solvane/lib/core/ReadInfo.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/test/RecordingChangeRecorder.h"
#include "solvane/lib/core/test/ScriptedObjectInput.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace solvane::test {
namespace {

using base::core::Object;

/// A fresh circle whose document is served by a recording recorder.
class AttributeDefinitionTest : public ::testing::Test {
protected:
    // The recorder is registered in the body, when both members have been built.
    AttributeDefinitionTest() : mCircle(static_cast<Circle*>(circleClass()->allocateInstance())) {
        core::ChangeRecorder::registerRoot(mCircle.get(), &mRecorder);
    }
    // Unregistering comes while the circle still lives. The members are destroyed after this body,
    // the circle first and the recorder last, so no registration outlives either of them.
    ~AttributeDefinitionTest() override { core::ChangeRecorder::unregisterRoot(mCircle.get()); }

    static CircleClass* circleClass() { return TestModule::get().getCircleClass(); }

    /// Plain store, publish, peer and boxed paths of one attribute, in that order, with four different values.
    template <class Definition, class Value>
    void checkFourWays(const Definition* definition, const char* operation, const char* setter, const Value& plain,
                       const Value& published, const Value& fromPeer, const SmartPtr<Object>& boxed,
                       const Value& unboxed) {
        SCOPED_TRACE(definition->getName().toStdString());
        ModelObject* object = mCircle.get();
        // Some kinds have a set that takes the value, others hand out a reference from get that is
        // assigned to. The choice is made at compile time for each Definition, and the branch not
        // chosen is not instantiated, so it need not compile for that kind.
        if constexpr (requires { definition->set(object, plain); })
            definition->set(object, plain);
        else
            definition->get(object) = plain;
        EXPECT_EQ(definition->get(object), plain);
        EXPECT_TRUE(mRecorder.mChanges.empty()) << "set records nothing";

        definition->setAndPublish(object, published);
        // An assertion, because the next line indexes the list and must not run when it is empty.
        // It leaves only this helper, and the calling test goes on.
        ASSERT_EQ(mRecorder.mChanges.size(), 1U);
        // This reference is good only until the list grows, so its checks stand before the boxed
        // path, which adds a second change.
        const RecordedChange& change = mRecorder.mChanges[0];
        EXPECT_EQ(change.mOperation, operation);
        EXPECT_EQ(change.mObject, object);
        EXPECT_EQ(change.mMemberId, definition->getId());
        EXPECT_EQ(change.mNewValue, textOf(published));
        // For the count attribute the new value is 2 while the object still holds 1 at the moment
        // of recording.
        EXPECT_EQ(change.mHeldValue, textOf(plain)) << "recorded before the value was stored";
        EXPECT_EQ(definition->get(object), published);
        EXPECT_TRUE(mCircle->mSetterCalls.empty()) << "publishing bypasses the virtual setter";

        definition->setFromPeer(object, fromPeer);
        EXPECT_EQ(mCircle->mSetterCalls, std::vector<std::string>{setter});
        EXPECT_EQ(definition->get(object), fromPeer);
        EXPECT_EQ(mRecorder.mChanges.size(), 1U) << "nothing is published back to the peer";

        // The boxed path unboxes the value and then publishes it, so a second change appears with
        // the peer's value as the held one. For the count attribute, an Int16 box of 4 gives the
        // new value 4 and the held value 3.
        definition->setValue(object, boxed.get());
        ASSERT_EQ(mRecorder.mChanges.size(), 2U);
        EXPECT_EQ(mRecorder.mChanges[1].mNewValue, textOf(unboxed));
        EXPECT_EQ(mRecorder.mChanges[1].mHeldValue, textOf(fromPeer));
        EXPECT_EQ(definition->get(object), unboxed);
        // The attributes share one circle and one recorder, and the size checks above count from
        // empty logs.
        mRecorder.mChanges.clear();
        mCircle->mSetterCalls.clear();
    }

    RecordingChangeRecorder mRecorder;
    SmartPtr<Circle> mCircle;
};

// Each call names the expected recorder operation and virtual setter before the values. Simple
// kinds are recorded under names such as "setInt32Value", while the UUID and the lists use names
// such as "recordUUIDValueChange".
TEST_F(AttributeDefinitionTest, EveryPublishedKindRecordsBeforeStoringAndPeerChangesUseTheSetter) {
    CircleClass* c = circleClass();
    using base::core::BoolObject;
    using base::core::Vector;
    const UUID first(1, 2), second(3, 4), third(5, 6), fourth(7, 8);

    // A bool has only two values, so the steps alternate true, false, true, false. Each step still
    // differs from the one before, and a path that stored nothing would be noticed.
    checkFourWays(c->getVisibleDefinition(), "setBoolValue", "setVisible", true, false, true,
                  BoolObject::valueOf(false), false);
    // The box need not have the attribute's own width: an Int16 is taken for an int32 here, and
    // further down an Int32 for an int64, a Double for a float and an Int64 for a double.
    checkFourWays(c->getCountDefinition(), "setInt32Value", "setCount", 1, 2, 3, new base::core::Int16(4), 4);
    // The published value, 1 shifted left by 40, does not fit into 32 bits, so a narrowing on the
    // way to the field would show.
    checkFourWays(c->getOffsetDefinition(), "setInt64Value", "setOffset", int64{-5}, int64{1} << 40, int64{7},
                  new base::core::Int32(-9), int64{-9});
    checkFourWays(c->getGainDefinition(), "setFloatValue", "setGain", 0.25F, 0.5F, 0.75F, new base::core::Double(2.0),
                  2.0F);
    checkFourWays(c->getLevelDefinition(), "setDoubleValue", "setLevel", 0.1, 0.2, 0.3, new base::core::Int64(1), 1.0);
    checkFourWays(c->getLabelDefinition(), "setStringValue", "setLabel", String("a"), String("b"), String("c"),
                  new base::core::Value<String>("d"), String("d"));
    checkFourWays(c->getIdentityDefinition(), "recordUUIDValueChange", "setIdentity", first, second, third,
                  new base::core::Value<UUID>(fourth), fourth);
    checkFourWays(c->getBytesDefinition(), "recordByteArrayValueChange", "setBytes", std::vector<uint8>{1},
                  std::vector<uint8>{2, 200}, std::vector<uint8>{3}, new Vector<uint8>({4, 5}),
                  std::vector<uint8>{4, 5});
    // The peer value is an empty list here, and the published value is empty in the next call.
    // Both paths must therefore replace the old elements and not add to them.
    checkFourWays(c->getIntsDefinition(), "recordInt32ArrayValueChange", "setInts", std::vector<int32>{-1},
                  std::vector<int32>{2, 3}, std::vector<int32>{}, new Vector<int32>({7}), std::vector<int32>{7});
    checkFourWays(c->getFloatsDefinition(), "recordFloatArrayValueChange", "setFloats", std::vector<float>{1.5F},
                  std::vector<float>{}, std::vector<float>{2.5F, 3.5F}, new Vector<float>({4.5F}),
                  std::vector<float>{4.5F});
}

// The setter log must show the five calls in the order they were made, and the getters then prove
// that each setter stored what it was given. The recorder stays empty, because a peer's change is
// not sent back.
TEST_F(AttributeDefinitionTest, PeerChangesOfUnpublishedKindsReachTheSetter) {
    CircleClass* c = circleClass();
    ModelObject* object = mCircle.get();
    c->getShortsDefinition()->setFromPeer(object, {1, -2});
    c->getLongsDefinition()->setFromPeer(object, {int64{1} << 50});
    c->getDoublesDefinition()->setFromPeer(object, {0.5});
    c->getStringsDefinition()->setFromPeer(object, {String("x"), String("y")});
    c->getFlagsDefinition()->setFromPeer(object, {true, false});
    EXPECT_EQ(mCircle->mSetterCalls,
              (std::vector<std::string>{"setShorts", "setLongs", "setDoubles", "setStrings", "setFlags"}));
    EXPECT_EQ(mCircle->getShorts(), (std::vector<int16>{1, -2}));
    EXPECT_EQ(mCircle->getLongs(), std::vector<int64>{int64{1} << 50});
    EXPECT_EQ(mCircle->getDoubles(), std::vector<double>{0.5});
    EXPECT_EQ(mCircle->getStrings(), (std::vector<String>{String("x"), String("y")}));
    EXPECT_EQ(mCircle->getFlags(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(mRecorder.mChanges.empty());
}

// EXPECT_DEATH runs its statement in a child process and matches the error output against the
// pattern, so the circle in this process stays as it was and the next case can use it.
TEST_F(AttributeDefinitionTest, PathsTheSchemaLeavesOutEndTheProcess) {
    CircleClass* c = circleClass();
    ModelObject* object = mCircle.get();
    EXPECT_DEATH(c->getShortsDefinition()->setAndPublish(object, {1}),
                 "The value of the shorts attribute cannot be changed");
    EXPECT_DEATH(c->getNoteDefinition()->setFromPeer(object, String("x")),
                 "The value of the note attribute cannot be changed");
    // A Double is a fitting box for this attribute, so it is the attribute that refuses the change
    // and not the type of the box.
    EXPECT_DEATH(c->getRadiusDefinition()->setValue(object, new base::core::Double(1)),
                 "The value of the radius attribute cannot be changed");
    EXPECT_DEATH(c->getVisibleDefinition()->addObserver(object, nullptr), "attribute visible is not observable");
}

// A wrong box is an exception the caller can catch, unlike the closed paths of the previous test,
// which end the process.
TEST_F(AttributeDefinitionTest, SetValueRefusesABoxOfTheWrongClass) {
    CircleClass* c = circleClass();
    ModelObject* object = mCircle.get();
    // Conversion between boxes has limits. The count attribute accepts an Int16 but not a Double,
    // and the level attribute does not parse text, even when it reads "1". Null is refused too.
    SmartPtr<Object> real(new base::core::Double(1.5));
    EXPECT_THROW(c->getCountDefinition()->setValue(object, real.get()), core::PropertyException);
    SmartPtr<Object> text(new base::core::Value<String>("1"));
    EXPECT_THROW(c->getLevelDefinition()->setValue(object, text.get()), core::PropertyException);
    EXPECT_THROW(c->getVisibleDefinition()->setValue(object, nullptr), core::PropertyException);
    // The refusal must come before anything reaches the recorder, or a peer would learn of a
    // change that never happened.
    EXPECT_TRUE(mRecorder.mChanges.empty());
}

/// One decoding case: the attribute, how the encoded value is prepared, and the refusal text (empty: accepted).
struct RangeCase {
    // Shown with any failure of the case, through SCOPED_TRACE.
    const char* mName;
    // A function and not a pointer to the attribute: the table is filled during static
    // initialisation, and the class is looked up only when the test runs.
    const core::AttributeDefinition* (*mDefinition)(CircleClass*);
    // The type under which the value was encoded. It may be narrower than the attribute's own, as
    // in the byte case.
    const io::TypeIdentifier* mEncodedType;
    // Sets the field of the scripted input that belongs to the encoded type.
    void (*mPrepare)(ScriptedObjectInput&);
    // Compared as a prefix, so a case may give only the beginning of the text.
    const char* mMessage;
};

// Both bounds are inclusive: the count attribute takes 0 and 10 and refuses -1 and 11. A byte of
// 12 meets the same limits and gives the same text as an int32 would. The level attribute has a
// minimum and refuses a NaN, while the gain attribute has none and accepts it. A side without a
// limit is printed in words, as in "-100...no maximum".
const RangeCase RANGE_CASES[] = {
    {"int32 above maximum", [](CircleClass* c) -> const core::AttributeDefinition* { return c->getCountDefinition(); },
     io::Int32TypeIdentifier::instance(), [](ScriptedObjectInput& in) { in.mInt32 = 11; },
     "Invalid value 11 for attribute count in class circle:\nExpected a value in the range 0...10."},
    {"int32 below minimum", [](CircleClass* c) -> const core::AttributeDefinition* { return c->getCountDefinition(); },
     io::Int32TypeIdentifier::instance(), [](ScriptedObjectInput& in) { in.mInt32 = -1; },
     "Invalid value -1 for attribute count in class circle:\nExpected a value in the range 0...10."},
    {"int32 at minimum", [](CircleClass* c) -> const core::AttributeDefinition* { return c->getCountDefinition(); },
     io::Int32TypeIdentifier::instance(), [](ScriptedObjectInput& in) { in.mInt32 = 0; }, ""},
    {"int32 at maximum", [](CircleClass* c) -> const core::AttributeDefinition* { return c->getCountDefinition(); },
     io::Int32TypeIdentifier::instance(), [](ScriptedObjectInput& in) { in.mInt32 = 10; }, ""},
    {"int32 from a byte", [](CircleClass* c) -> const core::AttributeDefinition* { return c->getCountDefinition(); },
     io::ByteTypeIdentifier::instance(), [](ScriptedObjectInput& in) { in.mByte = 12; },
     "Invalid value 12 for attribute count in class circle:\nExpected a value in the range 0...10."},
    {"int64 without maximum",
     [](CircleClass* c) -> const core::AttributeDefinition* { return c->getOffsetDefinition(); },
     io::Int64TypeIdentifier::instance(), [](ScriptedObjectInput& in) { in.mInt64 = -101; },
     "Invalid value -101 for attribute offset in class circle:\nExpected a value in the range -100...no maximum."},
    {"int64 far above", [](CircleClass* c) -> const core::AttributeDefinition* { return c->getOffsetDefinition(); },
     io::Int64TypeIdentifier::instance(), [](ScriptedObjectInput& in) { in.mInt64 = int64{1} << 62; }, ""},
    {"double above maximum", [](CircleClass* c) -> const core::AttributeDefinition* { return c->getLevelDefinition(); },
     io::DoubleTypeIdentifier::instance(), [](ScriptedObjectInput& in) { in.mDouble = 2.5; },
     "Invalid value 2.5 for attribute level in class circle:\nExpected a value in the range 0.0...2.0."},
    {"double NaN with a minimum",
     [](CircleClass* c) -> const core::AttributeDefinition* { return c->getLevelDefinition(); },
     io::DoubleTypeIdentifier::instance(),
     [](ScriptedObjectInput& in) { in.mDouble = std::numeric_limits<double>::quiet_NaN(); }, "Invalid value"},
    {"float NaN without a minimum",
     [](CircleClass* c) -> const core::AttributeDefinition* { return c->getGainDefinition(); },
     io::FloatTypeIdentifier::instance(),
     [](ScriptedObjectInput& in) { in.mFloat = std::numeric_limits<float>::quiet_NaN(); }, ""},
    {"empty string", [](CircleClass* c) -> const core::AttributeDefinition* { return c->getLabelDefinition(); },
     io::StringTypeIdentifier::instance(), [](ScriptedObjectInput& in) { in.mString = String(); }, ""},
    {"non-ASCII string", [](CircleClass* c) -> const core::AttributeDefinition* { return c->getLabelDefinition(); },
     io::StringTypeIdentifier::instance(),
     [](ScriptedObjectInput& in) { in.mString = String(u"\u00c4\u00d6\u00dc\u00df"); }, ""},
};

TEST_F(AttributeDefinitionTest, BoundsAreCheckedWhenDecodingAndARefusalLeavesTheField) {
    for (const RangeCase& rangeCase : RANGE_CASES) {
        SCOPED_TRACE(rangeCase.mName);
        const core::AttributeDefinition* definition = rangeCase.mDefinition(circleClass());
        ScriptedObjectInput input;
        rangeCase.mPrepare(input);
        // Puts a known value into the field before the attempt, for instance 3 for the count
        // attribute, so that the text taken next can be compared after a refusal.
        definition->resetToDefault(mCircle.get());
        const std::string before = definition->getValue(mCircle.get())->toString().toStdString();
        core::ReadInfo readInfo;
        try {
            definition->readValue(input, core::messageReadOptions(), readInfo, rangeCase.mEncodedType, mCircle.get());
            // Reached only when readValue did not throw. A case that expects a refusal has a
            // non-empty text and fails here.
            EXPECT_STREQ(rangeCase.mMessage, "") << "accepted";
        } catch (const core::ValueOutOfRangeException& refusal) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. The NaN case relies on it and leaves the printed form of the number
            // open.
            EXPECT_EQ(refusal.getMessage().toStdString().rfind(rangeCase.mMessage, 0), 0U)
                << refusal.getMessage().toStdString();
            EXPECT_EQ(refusal.getProperty(), definition);
            // The check must come before the store: after a refused 11 the count attribute still
            // holds 3.
            EXPECT_EQ(definition->getValue(mCircle.get())->toString().toStdString(), before);
        }
    }
}

// The limits apply to decoding and not to these two paths. The count attribute takes 11 although
// its maximum is 10, and the level attribute takes -3.0 although its minimum is 0.0, so code that
// reads a field cannot rely on the bounds.
TEST_F(AttributeDefinitionTest, PublishingAndPeerPathsStoreValuesOutsideTheBounds) {
    CircleClass* c = circleClass();
    c->getCountDefinition()->setAndPublish(mCircle.get(), 11);
    EXPECT_EQ(mCircle->getCount(), 11);
    c->getLevelDefinition()->setFromPeer(mCircle.get(), -3.0);
    EXPECT_EQ(mCircle->getLevel(), -3.0);
}

TEST_F(AttributeDefinitionTest, DefaultsApplyThroughResetToDefault) {
    CircleClass* c = circleClass();
    // Calls resetToDefault without asking hasDefault first, so the call has to be allowed on an
    // attribute that has no default.
    for (core::AttributeDefinition* attribute : c->getAttributes())
        attribute->resetToDefault(mCircle.get());
    EXPECT_TRUE(mCircle->getVisible());
    EXPECT_EQ(mCircle->getCount(), 3);
    EXPECT_EQ(mCircle->getOffset(), -1);
    EXPECT_EQ(mCircle->getGain(), 0.5F);
    EXPECT_EQ(mCircle->getLevel(), 1.0);
    EXPECT_EQ(mCircle->getLabel(), String("Untitled"));
    EXPECT_EQ(mCircle->getColour(), &Colour::GREEN);
    EXPECT_EQ(mCircle->getRadius(), 1.0);
    for (core::AttributeDefinition* attribute : c->getAttributes()) {
        // Here the question does matter: isDefault is asked only where there is a default to
        // compare with, as the changed-only write rule does too.
        if (attribute->hasDefault()) {
            EXPECT_TRUE(attribute->isDefault(mCircle.get())) << attribute->getName().toStdString();
        }
    }
    // The default is 1.0, yet a NaN counts as equal to it. A write with changedWriteOptions
    // therefore leaves the attribute out, and the NaN is not passed on.
    c->getLevelDefinition()->set(mCircle.get(), std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(c->getLevelDefinition()->isDefault(mCircle.get())) << "a NaN is never unequal";
    c->getLevelDefinition()->set(mCircle.get(), 1.5);
    EXPECT_FALSE(c->getLevelDefinition()->isDefault(mCircle.get()));
}

// The first four attributes are each transient or have a default, so a value can be missing
// without harm. The last three are neither, which is what makes them required.
TEST_F(AttributeDefinitionTest, RequiredMeansNeitherTransientNorDefaulted) {
    CircleClass* c = circleClass();
    EXPECT_FALSE(c->getIdAttribute()->isRequired());
    EXPECT_FALSE(c->getVisibleDefinition()->isRequired());
    EXPECT_FALSE(c->getLabelDefinition()->isRequired());
    EXPECT_FALSE(c->getNoteDefinition()->isRequired());
    EXPECT_TRUE(c->getIdentityDefinition()->isRequired());
    EXPECT_TRUE(c->getTintDefinition()->isRequired());
    EXPECT_TRUE(c->getBytesDefinition()->isRequired());
}

TEST_F(AttributeDefinitionTest, BoxedValuesAreSharedBoolsOrFreshCopies) {
    CircleClass* c = circleClass();
    c->getVisibleDefinition()->set(mCircle.get(), true);
    // Compares addresses and not values: both sides must be the one shared object for true, so
    // boxing a bool creates nothing new.
    EXPECT_EQ(c->getVisibleDefinition()->getValue(mCircle.get()).get(), base::core::BoolObject::valueOf(true));
    mCircle->getInts() = {1, 2};
    SmartPtr<Object> boxed = c->getIntsDefinition()->getValue(mCircle.get());
    auto* vector = dynamic_cast<base::core::Vector<int32>*>(boxed.get());
    // The cast gives null for any other box class, and the test must stop before it uses the
    // pointer.
    ASSERT_NE(vector, nullptr);
    // Changes the box to prove that it has elements of its own: it now holds 1, 2 and 3, while the
    // circle keeps 1 and 2.
    vector->mElements.push_back(3);
    EXPECT_EQ(mCircle->getInts(), (std::vector<int32>{1, 2}));
    mCircle->getStrings() = {String("kept")};
    // Source and target are the same object. A copy that emptied the target before reading the
    // source would lose the list.
    c->getStringsDefinition()->copyValue(mCircle.get(), mCircle.get(), nullptr, nullptr);
    EXPECT_EQ(mCircle->getStrings(), std::vector<String>{String("kept")});
}

TEST_F(AttributeDefinitionTest, KindsReportTheirTypeIdentifierAndValueType) {
    CircleClass* c = circleClass();
    // Identifiers are compared by address, which works because instance() returns the same object
    // that the attribute reports.
    EXPECT_EQ(c->getVisibleDefinition()->getTypeIdentifier(), io::BoolTypeIdentifier::instance());
    EXPECT_EQ(c->getOffsetDefinition()->getTypeIdentifier(), io::Int64TypeIdentifier::instance());
    EXPECT_EQ(c->getFlagsDefinition()->getTypeIdentifier(), io::BoolArrayTypeIdentifier::instance());
    // A colour is encoded as an int32, although the circle hands it out as a pointer to a Colour.
    EXPECT_EQ(c->getColourDefinition()->getTypeIdentifier(), io::Int32TypeIdentifier::instance());
    EXPECT_EQ(c->getLabelDefinition()->getType().get(), core::ValueType::ofString());
    // Two attributes of the same kind must report one shared value type object, so that types can
    // be compared by pointer.
    EXPECT_EQ(c->getRadiusDefinition()->getType().get(), c->getLevelDefinition()->getType().get());
}

} // namespace
} // namespace solvane::test
