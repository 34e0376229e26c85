/*
 * Drives operations in both directions: boxed arguments go in through a definition or a member
 * handle and reach a Group method, and a Group method call comes out at a change recorder with its
 * arguments boxed. Incoming calls leave their trace in the group's mCalls. Outgoing ones are
 * collected by a RecordingChangeRecorder, which has to be registered on the root object while the
 * call is made.
 */
#include "solvane/lib/core/Operation.h"
#include "solvane/lib/core/OperationDefinition.h"
#include "solvane/lib/core/Type.h"
#include "solvane/lib/core/test/RecordingChangeRecorder.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

#include <string>

namespace solvane::test {
namespace {

using base::core::Object;
using core::OperationArguments;

// Relationships are bound before the group is handed out. The returned SmartPtr takes its own
// reference while the local one still holds the object, so the cast pointer stays valid.
SmartPtr<Group> makeGroup() {
    SmartPtr<ModelObject> object = TestModule::get().getGroupClass()->allocateInstance();
    object->bindRelationships();
    return static_cast<Group*>(object.get());
}

SmartPtr<Object> text(const char* value) {
    return new base::core::Value<String>(value);
}

TEST(OperationTest, DefinitionsListTheirParametersAndFunctionType) {
    GroupClass* groupClass = TestModule::get().getGroupClass();
    core::OperationDefinition* nudge = groupClass->getNudgeDefinition();
    EXPECT_EQ(nudge->getParameterCount(), 2);
    EXPECT_EQ(nudge->getParameter(0)->getName(), String("amount"));
    EXPECT_EQ(nudge->getParameter(1)->getOperation(), nudge);
    EXPECT_EQ(nudge->getParameter(1)->getModule(), &TestModule::get());
    SmartPtr<core::Type> type = nudge->getType();
    auto* function = dynamic_cast<core::FunctionType*>(type.get());
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->getParameterType(0).get(), core::Int32Type::instance());
    EXPECT_EQ(function->getParameterType(1).get(), core::StringType::instance());
    EXPECT_EQ(function->getResultType().get(), core::VoidType::instance());
    // The first type is still held here, so the second cannot reuse its address and unequal
    // pointers do mean two objects.
    EXPECT_NE(nudge->getType().get(), type.get()); // made anew on every call
    EXPECT_FALSE(nudge->isReducible());
    EXPECT_TRUE(groupClass->getReportDefinition()->isReducible());
    EXPECT_FALSE(nudge->isSchemaFlagged());
    EXPECT_EQ(groupClass->getOperations().size(), 2u);
    EXPECT_EQ(groupClass->getMember("nudge")->asOperation(), nudge);
}

TEST(OperationTest, InvokingUnboxesTheArgumentsForTheEngineClass) {
    SmartPtr<Group> group = makeGroup();
    // A member handle is tied to its group, so its invoke takes no object, whereas the
    // definition's invoke is given one.
    SmartPtr<core::Member> member = group->getMember(NUDGE_ID);
    auto* operation = dynamic_cast<core::Operation*>(member.get());
    ASSERT_NE(operation, nullptr);
    EXPECT_EQ(operation->getName(), String("nudge"));
    SmartPtr<Object> result = operation->invoke({new base::core::Int32(5), text("first")});
    EXPECT_EQ(result, nullptr);
    // An int32 parameter keeps the low 32 bits of a boxed int64.
    result = new base::core::Int32(1);
    // The result starts out non-null, so the null check below shows that a void operation
    // overwrites it. 0x100000007 is 2^32 + 7, which arrives as 7.
    operation->invoke(result, {new base::core::Int64(0x100000007LL), text("second")});
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(group->mCalls, (std::vector<std::string>{"nudge(5,first)", "nudge(7,second)"}));
}

TEST(OperationTest, MissingOrMistypedArgumentsAreRefused) {
    SmartPtr<Group> group = makeGroup();
    core::OperationDefinition* nudge = TestModule::get().getGroupClass()->getNudgeDefinition();
    struct Case {
        const char* name;
        OperationArguments arguments;
        int32 index;
    };
    // The index is that of the first parameter that cannot be filled: with one Int32 given,
    // parameter 0 passes and parameter 1 is reported.
    const Case cases[] = {
        {"none", {}, 0},
        {"one missing", {new base::core::Int32(1)}, 1},
        {"a real for an integer", {new base::core::Double(1.5), text("x")}, 0},
        {"null for an integer", {nullptr, text("x")}, 0},
        {"a number for a String", {new base::core::Int32(1), new base::core::Int32(2)}, 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SmartPtr<Object> result;
        try {
            nudge->invoke(result, group.get(), row.arguments);
            // Reached only when invoke returns normally. It marks the test as failed but lets the
            // remaining rows run.
            ADD_FAILURE() << "no exception";
        } catch (const core::InvalidOperationArgumentException& exception) {
            EXPECT_EQ(exception.getIndex(), row.index);
            EXPECT_NE(exception.getMessage().toStdString().find("operation nudge in class test_module.group"),
                      std::string::npos);
        }
    }
    // Some rows have a good first argument, so the empty log also shows that the method is not
    // entered until every argument has been accepted.
    EXPECT_TRUE(group->mCalls.empty());
}

TEST(OperationTest, AnEngineCallToTheApplicationReachesTheRecorderWithBoxedArguments) {
    RecordingChangeRecorder recorder;
    SmartPtr<Group> root = makeGroup();
    SmartPtr<Group> child = makeGroup();
    root->insertChild(child.get(), 0);
    // The recorder is registered for the root only; calls on the child find it because the child
    // was inserted below that root.
    core::ChangeRecorder::registerRoot(root.get(), &recorder);
    child->report(0.5, root.get());
    SmartPtr<Object> result;
    TestModule::get().getGroupClass()->getReportDefinition()->invoke(result, child.get(),
                                                                     {new base::core::Float(2.0f), nullptr});
    core::ChangeRecorder::unregisterRoot(root.get());
    child->report(1.0, nullptr); // no recorder: nothing to queue with
    // Two entries, one for the direct call and one for the call through the definition; the call
    // made after unregistering adds none. The assertion stops the test before the indexing below
    // could run past the end.
    ASSERT_EQ(recorder.mChanges.size(), 2u);
    const RecordedChange& first = recorder.mChanges[0];
    EXPECT_EQ(first.mOperation, "invokeOperation");
    EXPECT_EQ(first.mObject, child.get());
    EXPECT_EQ(first.mMemberId, REPORT_ID);
    ASSERT_EQ(first.mArguments.size(), 2u);
    EXPECT_EQ(first.mArguments[0]->toString(), String("0.5"));
    EXPECT_EQ(first.mArguments[1].get(), root.get());
    EXPECT_EQ(recorder.mChanges[1].mNewValue, "[2.0,null]");
}

} // namespace
} // namespace solvane::test
