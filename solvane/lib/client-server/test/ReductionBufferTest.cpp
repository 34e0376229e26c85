// The reduction buffer on its own: coalescing per object and member, the order of a flush, operation calls and
// the conversion of their arguments to protocol values and back.

#include "base/core/PrimitiveValue.h"
#include "base/core/Value.h"
#include "base/core/Vector.h"
#include "schema/solvane_protocol/CompositeRequestBase.h"
#include "schema/solvane_protocol/DoubleProtocolValueBase.h"
#include "schema/solvane_protocol/EnumValueProtocolValueBase.h"
#include "schema/solvane_protocol/Int32ProtocolValueBase.h"
#include "schema/solvane_protocol/ListProtocolValueBase.h"
#include "schema/solvane_protocol/NullProtocolValueBase.h"
#include "schema/solvane_protocol/PointerProtocolValueBase.h"
#include "solvane/lib/client-server/ClientOrServer.h"
#include "solvane/lib/client-server/ProtocolModel.h"
#include "solvane/lib/client-server/ProtocolReductionBuffer.h"
#include "solvane/lib/client-server/ProtocolValues.h"
#include "solvane/lib/client-server/ValueChangeRequests.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace solvane::protocol {
namespace {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;
using solvane::test::Circle;
using solvane::test::Colour;
using solvane::test::Group;
using solvane::test::TestModule;

/// An endpoint that is a client, as the engine's always are.
class ClientEndpoint : public ClientOrServer {
public:
    const core::ReadOptions& getReadOptions() override { return core::messageReadOptions(); }
    const core::WriteOptions& getWriteOptions() override { return core::messageWriteOptions(); }
    // The endpoint's model is the test module's, which the circle and the group come from, not the
    // protocol model, whose classes carry the messages.
    core::Model* getModel() override { return &TestModule::get().getTestModel(); }
    bool isClient() override { return true; }
};

// Googletest builds a new fixture object for each test, so every test starts with a new buffer and
// with a circle and a group of its own. Pending changes therefore never pass from one test to the
// next, only from one step to the next inside a test.
class ReductionBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The returned reference is dropped: the call makes sure that the protocol model exists
        // before a test creates its first request or protocol value.
        ProtocolModel::instance();
        // The cast is unchecked, so it must name the class whose definition allocates the
        // instance. bindRelationships then runs before the id and the values are set; the other
        // objects built in these tests keep the same order.
        mCircle = static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance());
        mCircle->bindRelationships();
        // The tests repeat these ids as plain numbers: 2 for the circle in hand-made requests, 1
        // for the group in expected calls and pointers. Changing an id here means changing them
        // there.
        mCircle->setObjectId(2);
        // Level 1.0 and label "lead" are the stored values the buffer compares new ones with. A
        // test that expects a change to leave has to set something else, and one that expects it
        // to be dropped has to set exactly these.
        mCircle->setLevel(1.0);
        mCircle->setLabel("lead");
        mGroup = static_cast<Group*>(TestModule::get().getGroupClass()->allocateInstance());
        mGroup->bindRelationships();
        mGroup->setObjectId(1);
    }

    /// The items a flush leaves, each as "<class> <object id>/<member id>[=<value>]".
    std::vector<std::string> flushed(Request* extra = nullptr) {
        // A flush has three outcomes, all turned into a list here: null when there is nothing to
        // send, the request itself when there is one, and a composite when there are several.
        SmartPtr<Request> result = mBuffer->flush(extra);
        std::vector<std::string> items;
        if (result == nullptr)
            return items;
        // ModelObjectPtr is declared further down in the class; that works because member function
        // bodies are compiled as if the class were already complete.
        std::vector<ModelObjectPtr> list;
        if (auto* composite = dynamic_cast<CompositeRequest*>(result.get())) {
            for (int32 i = 0; i < composite->getRequestsCount(); ++i)
                list.emplace_back(composite->getRequest(i));
        } else {
            // A second SmartPtr is made from the raw pointer while result still holds the object,
            // which works only because the count is shared through the object itself.
            list.emplace_back(result.get());
        }
        for (const ModelObjectPtr& item : list)
            items.push_back(describe(item.get()));
        return items;
    }

    using ModelObjectPtr = SmartPtr<core::ModelObject>;

    // The branches cover the classes whose details the tests compare. Others, such as enum, float
    // and int64 changes, give their bare class name with no space after it. A value change shows
    // its property id but not its object, so changes to the same member of two objects differ in
    // this text only by value. Doubles go through std::to_string and get six decimals: 1.75
    // becomes "1.750000".
    static std::string describe(core::ModelObject* item) {
        std::string text = item->getClassDefinition()->getName().toStdString();
        if (auto* change = dynamic_cast<Int32ValueChangeRequest*>(item))
            text += " " + std::to_string(change->getPropertyId()) + "=" + std::to_string(change->getValue());
        else if (auto* change = dynamic_cast<DoubleValueChangeRequest*>(item))
            text += " " + std::to_string(change->getPropertyId()) + "=" + std::to_string(change->getValue());
        else if (auto* change = dynamic_cast<StringValueChangeRequest*>(item))
            text += " " + std::to_string(change->getPropertyId()) + "=" + change->getValue().toStdString();
        else if (auto* change = dynamic_cast<BoolValueChangeRequest*>(item))
            text += " " + std::to_string(change->getPropertyId()) + "=" + (change->getValue() ? "true" : "false");
        else if (auto* call = dynamic_cast<InvokeOperationRequest*>(item))
            text += " " + std::to_string(call->getObjectId()) + "/" + std::to_string(call->getOperationId()) + "(" +
                    std::to_string(call->getArgumentsCount()) + ")";
        return text;
    }

    // Held by SmartPtr and created with the fixture, before SetUp runs; creating the buffer
    // therefore must not depend on the protocol model call made there.
    SmartPtr<ProtocolReductionBuffer> mBuffer{new ProtocolReductionBuffer()};
    SmartPtr<Circle> mCircle;
    SmartPtr<Group> mGroup;
    ClientEndpoint mEndpoint;
};

// A key is an object together with a member. Five values are set under three keys, so three
// requests leave: 1.75 replaces 1.5, "pad" replaces "bass", and the second circle's 0.5 stands
// beside the first circle's level.
TEST_F(ReductionBufferTest, ThePendingValueOfAKeyIsOverwrittenInItsFirstPlace) {
    const auto* level = TestModule::get().getCircleClass()->getLevelDefinition();
    const auto* label = TestModule::get().getCircleClass()->getLabelDefinition();
    mBuffer->setDoubleValue(mCircle.get(), level, 1.5);
    mBuffer->setStringValue(mCircle.get(), label, "bass");
    mBuffer->setDoubleValue(mCircle.get(), level, 1.75);
    mBuffer->setStringValue(mCircle.get(), label, "pad");
    // The same member of another object has a key of its own.
    SmartPtr<Circle> other(static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance()));
    other->bindRelationships();
    other->setObjectId(3);
    // The level of this circle was never set, so 0.5 has to differ from what a new instance holds,
    // or the change would be dropped as unchanged.
    mBuffer->setDoubleValue(other.get(), level, 0.5);
    const std::string levelId = std::to_string(solvane::test::LEVEL_ID);
    const std::string labelId = std::to_string(solvane::test::LABEL_ID);
    // Values leave grouped by type, doubles before strings, so the second circle's level overtakes
    // the label although it was recorded last. Within the doubles the first circle keeps the place
    // its 1.5 took.
    EXPECT_EQ(flushed(), (std::vector<std::string>{"double_value_change_request " + levelId + "=1.750000",
                                                   "double_value_change_request " + levelId + "=0.500000",
                                                   "string_value_change_request " + labelId + "=pad"}));
    // A flush hands the pending changes over and forgets them; a second one must not send them
    // again.
    EXPECT_TRUE(mBuffer->isEmpty());
    EXPECT_TRUE(flushed().empty());
}

// The comparison with the stored value is a shortcut for a key without a pending entry. Once an
// entry is there, the new value has to overwrite it, whatever the object holds.
TEST_F(ReductionBufferTest, AValueEqualToTheStoredOneIsDroppedOnlyWhenNothingIsPending) {
    const auto* level = TestModule::get().getCircleClass()->getLevelDefinition();
    const auto* label = TestModule::get().getCircleClass()->getLabelDefinition();
    mBuffer->setDoubleValue(mCircle.get(), level, 1.0);
    mBuffer->setStringValue(mCircle.get(), label, "lead");
    EXPECT_TRUE(mBuffer->isEmpty());
    EXPECT_EQ(mBuffer->flush(nullptr), nullptr);
    // Set away and back before the flush: the value set back leaves, since the peer may hold the one between.
    mBuffer->setDoubleValue(mCircle.get(), level, 2.0);
    // This equals the stored 1.0, but 2.0 is pending under the key. Dropping it as unchanged would
    // leave 2.0 to be sent; instead it replaces the entry and a single request with 1.0 leaves.
    mBuffer->setDoubleValue(mCircle.get(), level, 1.0);
    EXPECT_EQ(flushed(), (std::vector<std::string>{"double_value_change_request " +
                                                   std::to_string(solvane::test::LEVEL_ID) + "=1.000000"}));
}

// Comparing with == would fail both ways: 0.0 and -0.0 are equal to it, so a change of sign would
// be lost, and NaN differs from itself, so an unchanged NaN would be sent again and again.
TEST_F(ReductionBufferTest, FloatingPointValuesAreUnchangedOnlyWhenTheirBitsAreTheSame) {
    const auto& circleClass = *TestModule::get().getCircleClass();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double stored;
        double set;
        bool leaves;
    } cases[] = {
        {0.0, -0.0, true}, {-0.0, 0.0, true}, {-0.0, -0.0, false}, {nan, nan, false},
        {0.0, nan, true},  {nan, 0.0, true},  {1.5, 1.5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " -> " + std::to_string(c.set));
        // Stored through the definitions, past the setters' own rule for unchanged values.
        circleClass.getLevelDefinition()->set(mCircle.get(), c.stored);
        // The same cases run for float. Zero, negative zero and 1.5 convert exactly, and the
        // stored and the set NaN go through the same conversion, so the expected result is the
        // same as for double.
        circleClass.getGainDefinition()->set(mCircle.get(), static_cast<float>(c.stored));
        mBuffer->setDoubleValue(mCircle.get(), circleClass.getLevelDefinition(), c.set);
        mBuffer->setFloatValue(mCircle.get(), circleClass.getGainDefinition(), static_cast<float>(c.set));
        // Flushing in each round, before the early continue, also empties the buffer for the next
        // case. A leftover entry would turn off the comparison with the stored value that is under
        // test.
        SmartPtr<Request> result = mBuffer->flush(nullptr);
        if (!c.leaves) {
            EXPECT_EQ(result, nullptr);
            continue;
        }
        auto* composite = dynamic_cast<CompositeRequest*>(result.get());
        ASSERT_NE(composite, nullptr);
        ASSERT_EQ(composite->getRequestsCount(), 2);
        // The level was set first but stands second, since float changes leave before double
        // changes.
        auto* level = dynamic_cast<DoubleValueChangeRequest*>(composite->getRequest(1));
        auto* gain = dynamic_cast<FloatValueChangeRequest*>(composite->getRequest(0));
        ASSERT_TRUE(level != nullptr && gain != nullptr);
        // NaN never compares equal, so the check is whether both are NaN. For the zero cases this
        // adds little: what counts there is that the two requests left at all.
        EXPECT_EQ(std::isnan(level->getValue()), std::isnan(c.set));
        EXPECT_EQ(std::isnan(gain->getValue()), std::isnan(c.set));
    }
}

TEST_F(ReductionBufferTest, UncoalescedChangesComeFirstInOrderThenValuesByTypeThenCallsThenTheExtraRequest) {
    const auto& circleClass = *TestModule::get().getCircleClass();
    // "count" is not reducible: every change leaves, even one equal to the stored value.
    mCircle->setCount(5);
    // Recorded first, yet it leaves fifth: being coalesced, it waits behind the uncoalesced
    // changes and the bool.
    mBuffer->setStringValue(mCircle.get(), circleClass.getLabelDefinition(), "pad");
    mBuffer->setInt32Value(mCircle.get(), circleClass.getCountDefinition(), 6);
    // Recording does not write to the circle. The expected text below relies on this: it calls
    // getVisible again after the flush and negates the result once more.
    mBuffer->setBoolValue(mCircle.get(), circleClass.getVisibleDefinition(), !mCircle->getVisible());
    // A ready-made request joins the same ordered sequence as the count changes, so it comes out
    // between 6 and 5. The temporary pointer ends with this statement, so append has to keep a
    // reference of its own.
    mBuffer->append(makeEnumValueChangeRequest(2, solvane::test::COLOUR_ID, 2).get());
    mBuffer->setInt32Value(mCircle.get(), circleClass.getCountDefinition(), 5);
    mBuffer->addInvokeOperation(mGroup.get(), TestModule::get().getGroupClass()->getReportDefinition(),
                                {SmartPtr<base::core::Object>(new base::core::Double(0.5)), mGroup}, mEndpoint);
    // The extra request is handed to flush and not recorded; it goes behind everything pending,
    // even the calls.
    SmartPtr<Request> extra = makeValueChangeRequest<Int32ValueChangeRequest>(9, 9, 9);
    const std::string countId = std::to_string(solvane::test::COUNT_ID);
    EXPECT_EQ(
        flushed(extra.get()),
        (std::vector<std::string>{"int32_value_change_request " + countId + "=6", "enum_value_change_request",
                                  "int32_value_change_request " + countId + "=5",
                                  "bool_value_change_request " + std::to_string(solvane::test::VISIBLE_ID) + "=" +
                                      (mCircle->getVisible() ? "false" : "true"),
                                  "string_value_change_request " + std::to_string(solvane::test::LABEL_ID) + "=pad",
                                  "invoke_operation_request 1/" + std::to_string(solvane::test::REPORT_ID) + "(2)",
                                  "int32_value_change_request 9=9"}));
}

TEST_F(ReductionBufferTest, AFlushOfOneItemIsThatItemItself) {
    SmartPtr<Request> only = makeValueChangeRequest<Int32ValueChangeRequest>(2, 2, 4);
    mBuffer->append(only.get());
    // The pointers are compared, not the contents: a lone request is neither copied nor wrapped in
    // a composite.
    EXPECT_EQ(mBuffer->flush(nullptr).get(), only.get());
}

TEST_F(ReductionBufferTest, WhateverAloneIsPendingLeavesAtTheNextFlushAndAnEmptyBufferLeavesOnlyTheExtraRequest) {
    // Every action's end flushes, most of them with nothing pending: each kind of pending change must still leave.
    const auto& circleClass = *TestModule::get().getCircleClass();
    const struct {
        const char* pending;
        std::function<void(ProtocolReductionBuffer&, Circle&, Group&, ClientOrServer&)> record;
    } cases[] = {
        {"bool_value_change_request",
         [&](ProtocolReductionBuffer& b, Circle& c, Group&, ClientOrServer&) {
             // Negating the current value guarantees a difference from the stored one. The cases
             // with fixed values instead need the circle to hold something else, as level 2.5 does
             // against the stored 1.0.
             b.setBoolValue(&c, circleClass.getVisibleDefinition(), !c.getVisible());
         }},
        {"int32_value_change_request",
         [&](ProtocolReductionBuffer& b, Circle& c, Group&, ClientOrServer&) {
             b.setInt32Value(&c, circleClass.getCountDefinition(), c.getCount() + 1);
         }},
        {"int64_value_change_request",
         [&](ProtocolReductionBuffer& b, Circle& c, Group&, ClientOrServer&) {
             b.setInt64Value(&c, circleClass.getOffsetDefinition(), 7);
         }},
        {"float_value_change_request",
         [&](ProtocolReductionBuffer& b, Circle& c, Group&, ClientOrServer&) {
             b.setFloatValue(&c, circleClass.getGainDefinition(), 0.25F);
         }},
        {"double_value_change_request",
         [&](ProtocolReductionBuffer& b, Circle& c, Group&, ClientOrServer&) {
             b.setDoubleValue(&c, circleClass.getLevelDefinition(), 2.5);
         }},
        {"string_value_change_request",
         [&](ProtocolReductionBuffer& b, Circle& c, Group&, ClientOrServer&) {
             b.setStringValue(&c, circleClass.getLabelDefinition(), "pad");
         }},
        {"enum_value_change_request",
         [](ProtocolReductionBuffer& b, Circle&, Group&, ClientOrServer&) {
             b.append(makeEnumValueChangeRequest(2, solvane::test::COLOUR_ID, 2).get());
         }},
        {"invoke_operation_request",
         [](ProtocolReductionBuffer& b, Circle&, Group& g, ClientOrServer& e) {
             b.addInvokeOperation(&g, TestModule::get().getGroupClass()->getReportDefinition(),
                                  {SmartPtr<base::core::Object>(new base::core::Double(0.5)), nullptr}, e);
         }},
    };
    // All cases share one buffer, so each also relies on the flush before it having left nothing
    // behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pending);
        c.record(*mBuffer, *mCircle, *mGroup, mEndpoint);
        // Were isEmpty to overlook one kind of pending change, a caller that asks it first would
        // never send that kind.
        EXPECT_FALSE(mBuffer->isEmpty());
        const std::vector<std::string> items = flushed();
        ASSERT_EQ(items.size(), 1U);
        // The class name ends at the first space. Where describe adds no details, find returns
        // npos and substr takes the whole text.
        EXPECT_EQ(items[0].substr(0, items[0].find(' ')), c.pending);
        EXPECT_TRUE(mBuffer->isEmpty());
        EXPECT_EQ(mBuffer->flush(nullptr), nullptr);
    }
    SmartPtr<Request> extra = makeValueChangeRequest<Int32ValueChangeRequest>(9, 9, 9);
    // With nothing pending, the extra request comes back itself, and the next flush shows that the
    // buffer did not keep it.
    EXPECT_EQ(mBuffer->flush(extra.get()).get(), extra.get());
    EXPECT_EQ(mBuffer->flush(nullptr), nullptr);
}

// Four calls become three requests. The second report replaces the arguments of the first, while
// both nudges stay, 4 before 5. The report stands behind the nudges although its first call was
// recorded before them.
TEST_F(ReductionBufferTest, AReducibleCallTakesTheNewArgumentsInItsPlaceAndOthersAreAppended) {
    const auto* report = TestModule::get().getGroupClass()->getReportDefinition();
    const auto* nudge = TestModule::get().getGroupClass()->getNudgeDefinition();
    mBuffer->addInvokeOperation(mGroup.get(), report,
                                {SmartPtr<base::core::Object>(new base::core::Double(1.0)), nullptr}, mEndpoint);
    mBuffer->addInvokeOperation(mGroup.get(), nudge,
                                {SmartPtr<base::core::Object>(new base::core::Int32(4)),
                                 SmartPtr<base::core::Object>(new base::core::Value<String>("a"))},
                                mEndpoint);
    mBuffer->addInvokeOperation(mGroup.get(), nudge,
                                {SmartPtr<base::core::Object>(new base::core::Int32(5)),
                                 SmartPtr<base::core::Object>(new base::core::Value<String>("b"))},
                                mEndpoint);
    mBuffer->addInvokeOperation(mGroup.get(), report,
                                {SmartPtr<base::core::Object>(new base::core::Double(2.0)), mGroup}, mEndpoint);
    SmartPtr<Request> result = mBuffer->flush(nullptr);
    auto* composite = dynamic_cast<CompositeRequest*>(result.get());
    ASSERT_NE(composite, nullptr);
    ASSERT_EQ(composite->getRequestsCount(), 3);
    auto* first = dynamic_cast<InvokeOperationRequest*>(composite->getRequest(0));
    auto* second = dynamic_cast<InvokeOperationRequest*>(composite->getRequest(1));
    auto* reported = dynamic_cast<InvokeOperationRequest*>(composite->getRequest(2));
    ASSERT_TRUE(first != nullptr && second != nullptr && reported != nullptr);
    EXPECT_EQ(first->getOperationId(), solvane::test::NUDGE_ID);
    EXPECT_EQ(dynamic_cast<Int32ProtocolValue*>(first->getArgument(0))->getValue(), 4);
    EXPECT_EQ(dynamic_cast<Int32ProtocolValue*>(second->getArgument(0))->getValue(), 5);
    EXPECT_EQ(reported->getOperationId(), solvane::test::REPORT_ID);
    EXPECT_EQ(reported->getObjectId(), 1);
    ASSERT_EQ(reported->getArgumentsCount(), 2);
    EXPECT_EQ(dynamic_cast<DoubleProtocolValue*>(reported->getArgument(0))->getValue(), 2.0);
    // Both arguments were replaced, not just the number: the null of the first report has given
    // way to the group, which travels as a pointer holding its object id, 1, and not as a copy of
    // its contents.
    auto* target = dynamic_cast<PointerProtocolValue*>(reported->getArgument(1));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getPointerId(), 1);
}

// This test uses no fixture, so it makes the protocol model call and the endpoint itself.
TEST(ProtocolValues, ValuesMadeForAClientKeepTheirClassAndEncoding) {
    ProtocolModel::instance();
    ClientEndpoint endpoint;
    struct Case {
        SmartPtr<base::core::Object> value;
        std::vector<base::core::uint8> bytes;
    };
    const Case cases[] = {
        {nullptr, {0, 0, 0, 0x13}},
        {SmartPtr<base::core::Object>(new base::core::Int8(-1)), {0, 0, 0, 0x29, 0xFF, 0xFF, 0xFF, 0xFF}},
        {SmartPtr<base::core::Object>(new base::core::Int16(-32768)), {0, 0, 0, 0x60, 0xFF, 0xFF, 0x80, 0x00}},
    };
    for (const Case& c : cases) {
        std::vector<base::core::uint8> bytes;
        // The converted value is a temporary that lives until the end of this full expression,
        // long enough for the writer to use the raw pointer. The complete output is compared, so
        // another protocol class or other write options would show here.
        core::writeObjectToBuffer(createProtocolValue(c.value.get(), endpoint).get(), bytes,
                                  core::messageWriteOptions());
        EXPECT_EQ(bytes, c.bytes);
    }
    SmartPtr<base::core::Vector<SmartPtr<core::ModelObject>>> list(
        new base::core::Vector<SmartPtr<core::ModelObject>>());
    SmartPtr<Group> group(static_cast<Group*>(TestModule::get().getGroupClass()->allocateInstance()));
    group->bindRelationships();
    group->setObjectId(7);
    // A null element keeps its place in the list: two elements go in and two values come out, the
    // second a null value, so later positions do not shift.
    list->mElements = {group, nullptr};
    SmartPtr<ProtocolValue> made = createProtocolValue(list.get(), endpoint);
    auto* items = dynamic_cast<ListProtocolValue*>(made.get());
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->getValuesCount(), 2);
    EXPECT_EQ(dynamic_cast<PointerProtocolValue*>(items->getValue(0))->getPointerId(), 7);
    EXPECT_NE(dynamic_cast<NullProtocolValue*>(items->getValue(1)), nullptr);
    SmartPtr<ProtocolValue> colour = createProtocolValue(&Colour::BLUE, endpoint);
    auto* named = dynamic_cast<EnumValueProtocolValue*>(colour.get());
    ASSERT_NE(named, nullptr);
    // An enum value is sent as its ordinal together with the qualified name of its enum, because
    // an ordinal alone does not say which enum it belongs to.
    EXPECT_EQ(named->getEnumValueId(), Colour::BLUE.getOrdinal());
    EXPECT_EQ(named->getEnumName(), Colour::BLUE.getQualifiedEnumName());
}

} // namespace
} // namespace solvane::protocol
