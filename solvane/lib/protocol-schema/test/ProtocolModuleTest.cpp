// Spot checks of the generated protocol module against the message table, independent of the schema data: the
// expected values below are copied from the table by hand.

#include "schema/solvane_protocol/BoolValueChangeRequestBase.h"
#include "schema/solvane_protocol/ByteProtocolValueBase.h"
#include "schema/solvane_protocol/DoubleArrayProtocolValueBase.h"
#include "schema/solvane_protocol/DoubleProtocolValueBase.h"
#include "schema/solvane_protocol/FloatArrayProtocolValueBase.h"
#include "schema/solvane_protocol/FloatProtocolValueBase.h"
#include "schema/solvane_protocol/SolvaneProtocolModule.h"
#include "schema/solvane_protocol/SyncBoolValueChangeRequestBase.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/protocol-schema/test/ProtocolSchemaFixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

namespace solvane::protocol::test {
namespace {

using base::core::int32;
using base::core::SmartPtr;

// One expected row of the message table. The superclass is the bare name without a module prefix,
// because the test compares it with getName(), so "object" stands for the core module's root class
// in the same way as "request" stands for a protocol class.
struct ClassRow {
    const char* name;
    int32 id;
    const char* superclass;
    bool isAbstract;
};

/// The bits of a double, so that -0.0 and the payload of a NaN show.
std::uint64_t bitsOf(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// Each object is set twice, with values that differ in their bits but may compare equal. A setter
// that skipped the store when old == new would keep 0.0 after being given -0.0, and the bit or
// sign comparison would show it.
TEST(ProtocolModule, GeneratedSettersStoreEveryValueWithOtherBits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Setting the lowest significand bit leaves the exponent bits all ones, so the result is still
    // a NaN, but with a different payload from the first.
    const double otherNan = std::bit_cast<double>(bitsOf(nan) | 1U);
    // Pairs of values that == calls equal, or a NaN that == calls unequal to itself; the second must be stored.
    const std::pair<double, double> pairs[] = {{0.0, -0.0}, {-0.0, 0.0}, {nan, otherNan}, {nan, nan}};
    for (const auto& [first, second] : pairs) {
        SmartPtr<DoubleProtocolValue> plain(new DoubleProtocolValue());
        plain->setValue(first);
        plain->setValue(second);
        EXPECT_EQ(bitsOf(plain->getValue()), bitsOf(second)) << first << " then " << second;

        SmartPtr<FloatProtocolValue> single(new FloatProtocolValue());
        // The cast to float keeps the sign of a zero but has no room for the lowest bit of a
        // double's significand, which is all that tells the two NaNs apart. The float checks
        // therefore compare signs only.
        single->setValue(static_cast<float>(first));
        single->setValue(static_cast<float>(second));
        EXPECT_EQ(std::signbit(single->getValue()), std::signbit(second)) << first << " then " << second;

        SmartPtr<DoubleArrayProtocolValue> doubles(new DoubleArrayProtocolValue());
        // The first element stays the same, so only the second can reveal a lost store: as whole
        // vectors, {1.0, 0.0} == {1.0, -0.0} is true.
        doubles->setValue({1.0, first});
        doubles->setValue({1.0, second});
        // Must be fatal, because the next line indexes element 1.
        ASSERT_EQ(doubles->getValue().size(), 2U);
        EXPECT_EQ(bitsOf(doubles->getValue()[1]), bitsOf(second)) << first << " then " << second;

        SmartPtr<FloatArrayProtocolValue> floats(new FloatArrayProtocolValue());
        floats->setValue({static_cast<float>(first)});
        floats->setValue({static_cast<float>(second)});
        ASSERT_EQ(floats->getValue().size(), 1U);
        EXPECT_EQ(std::signbit(floats->getValue()[0]), std::signbit(second)) << first << " then " << second;
    }
}

TEST(ProtocolModule, ClassesHaveTheirWireIdsSuperclassesAndAbstractFlags) {
    const ClassRow rows[] = {
        {"request", 28, "object", true},
        {"object_change_request", 101, "request", true},
        {"property_value_change_request", 77, "object_change_request", true},
        {"composite_request", 95, "request", false},
        {"sync_UUID_value_change_request", 107, "UUID_value_change_request", false},
        {"int16_array_value_change_request", 61, "attribute_value_change_request", false},
        {"insert_item_change_request", 86, "one_to_many_relationship_change_request", true},
        {"insert_item_from_JSON_data_change_request", 84, "insert_item_change_request", false},
        {"delete_item_change_request", 118, "remove_item_change_request", false},
        {"release_item_for_move_change_request", 119, "property_value_change_request", false},
        {"sync_set_pointer_value_to_null_change_request", 85, "set_pointer_value_to_null_change_request", false},
        {"invoke_operation_request", 39, "object_change_request", false},
        {"login_request", 79, "object", false},
        {"login_response", 120, "object", true},
        {"login_refused_response", 121, "login_response", false},
        {"user_info", 16, "object", false},
        {"error_value", 23, "client_side_request", false},
        {"protocol_value", 20, "object", true},
        {"UUID_protocol_value", 32, "protocol_value", false},
        {"string_array_protocol_value", 97, "protocol_value", false},
    };
    for (const ClassRow& row : rows) {
        core::ClassDefinition* c = protocolClass(row.name);
        // Ends the test on a misspelt or absent class, since the lines below dereference the
        // pointer.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getId(), row.id) << row.name;
        // Lookup by id must answer the very object that lookup by name gave, so the comparison is
        // of pointers and not of names.
        EXPECT_EQ(protocolModel().findClassById(row.id), c) << row.name;
        EXPECT_EQ(c->getSuperclass()->getName(), row.superclass) << row.name;
        EXPECT_EQ(c->isAbstract(), row.isAbstract) << row.name;
        EXPECT_EQ(c->getQualifiedName().toStdString(), std::string("solvane_protocol.") + row.name);
    }
}

// Counts and positions pin the module as a whole, where the row test above only samples it. Adding
// or removing a class needs the count changed here, and a new first, second or last class needs
// the names below changed too.
TEST(ProtocolModule, ModuleHoldsEightyNineClassesAndLeavesTheUnusedIdsFree) {
    const core::ModuleDefinition* module = protocolModel().findModule("solvane_protocol");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getClasses().size(), 89U);
    EXPECT_TRUE(module->getEnums().empty());
    // The generated module's singleton and the module found through the model have to be one
    // object.
    EXPECT_EQ(module, SolvaneProtocolModule::getInstance());
    ASSERT_EQ(module->getDependencies().size(), 1U);
    EXPECT_EQ(module->getDependencies()[0].get(), static_cast<core::ModuleDefinition*>(protocolModel().getCoreModule()));
    // These are class ids, numbered apart from member ids: 105 is free here although login_request
    // has a member with id 105.
    for (int32 unused : {45, 46, 60, 65, 71, 74, 99, 104, 105, 110, 117})
        EXPECT_EQ(protocolModel().findClassById(unused), nullptr) << unused;
    // Creation order is the module's class order: first, second and last of the table.
    EXPECT_EQ(module->getClasses().front()->getName(), "bool_protocol_value");
    EXPECT_EQ(module->getClasses()[1]->getName(), "login_response");
    EXPECT_EQ(module->getClasses().back()->getName(), "set_pointer_value_from_data_change_request");
}

// Each row lists the full member list, inherited members included, so managed_object_ID comes
// first throughout. The order is not ascending by id: login_succeeded_response goes 26, 85, 27.
// The comparison is of ordered vectors, so a swapped pair fails as surely as a wrong id.
TEST(ProtocolModule, MembersComeInMemberOrderWithTheirIds) {
    const std::pair<const char*, std::vector<std::pair<const char*, int32>>> rows[] = {
        {"bool_value_change_request",
         {{"managed_object_ID", 14}, {"object_id", 29}, {"property_id", 82}, {"value", 34}}},
        {"sync_bool_value_change_request",
         {{"managed_object_ID", 14}, {"object_id", 29}, {"property_id", 82}, {"value", 34}}},
        {"delete_item_change_request",
         {{"managed_object_ID", 14}, {"object_id", 29}, {"relationship_id", 83}, {"index_to_remove", 30}}},
        {"release_item_for_move_change_request", {{"managed_object_ID", 14}, {"object_id", 29}, {"property_id", 82}}},
        {"login_request",
         {{"managed_object_ID", 14},
          {"user_name", 67},
          {"password", 68},
          {"response_queue_capacity_semaphore_name", 105}}},
        {"login_succeeded_response",
         {{"managed_object_ID", 14},
          {"document_data", 24},
          {"actual_user_name", 25},
          {"user_id", 26},
          {"client_id_bit_count", 85},
          {"users", 27},
          {"request_queue_capacity_semaphore_name", 101}}},
        {"invoke_operation_request",
         {{"managed_object_ID", 14}, {"object_id", 29}, {"operation_id", 81}, {"arguments", 37}}},
        {"insert_item_with_id_change_request",
         {{"managed_object_ID", 14},
          {"object_id", 29},
          {"relationship_id", 83},
          {"insert_index", 73},
          {"object_id_to_insert", 36}}},
        {"enum_value_protocol_value", {{"managed_object_ID", 14}, {"enum_name", 19}, {"enum_value_id", 20}}},
        {"void_protocol_value", {{"managed_object_ID", 14}}},
    };
    for (const auto& [name, expected] : rows) {
        core::ClassDefinition* c = protocolClass(name);
        ASSERT_NE(c, nullptr);
        // Names are held as std::string on both sides, because pairs of const char* would compare
        // addresses instead of text.
        std::vector<std::pair<std::string, int32>> actual;
        for (const auto& member : c->getMembers())
            actual.emplace_back(member->getName().toStdString(), member->getId());
        // The range constructor converts each const char* name to std::string on the way in.
        std::vector<std::pair<std::string, int32>> wanted(expected.begin(), expected.end());
        EXPECT_EQ(actual, wanted) << name;
    }
}

// The same member id can mean different things in different classes: 55 is a byte array in one of
// these classes and a string in the other. An id therefore has to be resolved through the class
// that holds it.
TEST(ProtocolModule, MemberIdsAreLookedUpWithinTheirClass) {
    core::ClassDefinition* fromData = protocolClass("set_pointer_value_from_data_change_request");
    core::ClassDefinition* fromJson = protocolClass("set_pointer_value_from_JSON_data_change_request");
    EXPECT_NE(dynamic_cast<core::ByteArrayAttributeDefinition*>(fromData->getMember(55)), nullptr);
    EXPECT_NE(dynamic_cast<core::StringAttributeDefinition*>(fromJson->getMember(55)), nullptr);
    for (core::ClassDefinition* c : {fromData, fromJson, protocolClass("user_info")}) {
        ASSERT_NE(c->getMember(14), nullptr);
        EXPECT_EQ(c->getMember(14)->getName(), "managed_object_ID");
        // 28 is the class id of "request" and no member id of these three classes, so the lookup
        // has to answer null and not fall through to the class ids.
        EXPECT_EQ(c->getMember(28), nullptr);
    }
}

TEST(ProtocolModule, AttributesCarryTheTableBoundsAndDefaults) {
    // The cast gives null both when the member is absent and when it has another kind, so the one
    // assertion after it covers the id and the type together. A byte is described as an int32
    // attribute whose bounds narrow it to -128..127.
    auto* byteValue = dynamic_cast<core::Int32AttributeDefinition*>(protocolClass("byte_protocol_value")->getMember(39));
    ASSERT_NE(byteValue, nullptr);
    EXPECT_EQ(byteValue->getMinimum()->doubleValue(), -128);
    EXPECT_EQ(byteValue->getMaximum()->doubleValue(), 127);
    EXPECT_EQ(byteValue->getDefault(), nullptr);
    auto* shortValue = dynamic_cast<core::Int32AttributeDefinition*>(protocolClass("int16_protocol_value")->getMember(79));
    ASSERT_NE(shortValue, nullptr);
    EXPECT_EQ(shortValue->getMinimum()->doubleValue(), -32768);
    EXPECT_EQ(shortValue->getMaximum()->doubleValue(), 32767);
    auto* objectId = dynamic_cast<core::Int32AttributeDefinition*>(protocolClass("object_change_request")->getMember(29));
    ASSERT_NE(objectId, nullptr);
    // Comparing as double is exact here, since a double holds every int32 value.
    EXPECT_EQ(objectId->getMinimum()->doubleValue(), -2147483648.0);
    EXPECT_EQ(objectId->getMaximum()->doubleValue(), 2147483647.0);
    auto* longValue = dynamic_cast<core::Int64AttributeDefinition*>(protocolClass("int64_protocol_value")->getMember(46));
    ASSERT_NE(longValue, nullptr);
    // The 64-bit bounds are compared as integers because a double cannot hold INT64_MAX: it would
    // round to 2^63, and a bound off by one would still compare equal.
    EXPECT_EQ(static_cast<const base::core::Integer&>(*longValue->getMinimum()).int64Value(), INT64_MIN);
    EXPECT_EQ(static_cast<const base::core::Integer&>(*longValue->getMaximum()).int64Value(), INT64_MAX);
    auto* floatValue = dynamic_cast<core::FloatAttributeDefinition*>(protocolClass("float_protocol_value")->getMember(38));
    ASSERT_NE(floatValue, nullptr);
    // A null bound means that the attribute has no limit on that side; the dump prints it as
    // "none".
    EXPECT_EQ(floatValue->getMinimum(), nullptr);
    EXPECT_EQ(floatValue->getMaximum(), nullptr);
    auto* reason = dynamic_cast<core::StringAttributeDefinition*>(protocolClass("login_refused_response")->getMember(106));
    ASSERT_NE(reason, nullptr);
    EXPECT_TRUE(reason->hasDefault());
    EXPECT_EQ(reason->getDefault(), "");
    EXPECT_EQ(reason->getMaximumLength(), 2147483647U);
}

// Covers the relationships of the table: four lists, each with its shared flag, target class and
// item name, and then the single user_info of user_added_event, which is a strong relationship
// with a minimum count of zero.
TEST(ProtocolModule, ListsAreSharedAndTheUserInfoIsContained) {
    struct Row {
        const char* owner;
        int32 id;
        const char* target;
        const char* item;
    };
    for (const Row& row : {Row{"composite_request", 78, "object", "request"},
                           Row{"invoke_operation_request", 37, "protocol_value", "argument"},
                           Row{"login_succeeded_response", 27, "user_info", "user"},
                           Row{"list_protocol_value", 49, "protocol_value", "value"}}) {
        // Fatal on null inside the loop, so the first row with a missing or differently typed
        // member ends the whole test.
        auto* list = dynamic_cast<core::OneToManyRelationshipDefinition*>(protocolClass(row.owner)->getMember(row.id));
        ASSERT_NE(list, nullptr) << row.owner;
        EXPECT_TRUE(list->isShared()) << row.owner;
        EXPECT_EQ(list->getTargetClass()->getName(), row.target) << row.owner;
        EXPECT_EQ(list->getItemName(), row.item) << row.owner;
    }
    auto* userInfo = dynamic_cast<core::OneToOneRelationshipDefinition*>(protocolClass("user_added_event")->getMember(65));
    ASSERT_NE(userInfo, nullptr);
    EXPECT_TRUE(userInfo->isStrong());
    EXPECT_EQ(userInfo->getMinimumCount(), 0U) << "an event without a user adds nothing";
    EXPECT_EQ(userInfo->getTargetClass(), protocolClass("user_info"));
}

// A subclass holds its own definition object for an inherited member. getOwner() answers the class
// that holds the object, while getDeclaringClass() answers the ancestor that introduced the
// member. For "value" in the sync class the owner is sync and the declaring class is plain.
TEST(ProtocolModule, InheritedMembersAreOwnDefinitionsDeclaredByTheAncestor) {
    SyncBoolValueChangeRequestClass* sync = SyncBoolValueChangeRequest::getStaticClassDefinition();
    BoolValueChangeRequestClass* plain = BoolValueChangeRequest::getStaticClassDefinition();
    EXPECT_NE(sync->getValueDefinition(), plain->getValueDefinition());
    EXPECT_EQ(sync->getValueDefinition()->getDeclaringClass(), plain);
    // The declaring class can be further up than the direct superclass: object_id comes from
    // object_change_request, not from the bool request class.
    EXPECT_EQ(sync->getMember(29)->getDeclaringClass(), protocolClass("object_change_request"));
    EXPECT_EQ(sync->getValueDefinition()->getOwner(), sync);
}

// The names are collected in the module's class order, so the expected vector has to follow that
// order as well as hold the right five names.
TEST(ProtocolModule, OnlyTheFiveMessagesWithoutArgumentsHaveDefaultConstructors) {
    std::vector<std::string> withDefault;
    for (const auto& c : protocolModel().findModule("solvane_protocol")->getClasses()) {
        if (c->hasDefaultConstructor())
            withDefault.push_back(c->getName().toStdString());
    }
    EXPECT_EQ(withDefault, (std::vector<std::string>{"error_value", "composite_request", "null_protocol_value",
                                                     "list_protocol_value", "void_protocol_value"}));
    // Creating an instance through the definition goes through the default constructor path, and
    // the new object must report the same definition it was created from.
    SmartPtr<core::ModelObject> list = protocolClass("list_protocol_value")->createInstance();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getClassDefinition(), protocolClass("list_protocol_value"));
}

// Uses both ends of the byte range, where a wrong width or a lost sign would show: -128 read back
// as unsigned would be 128.
TEST(ProtocolModule, SettersStoreWhatTheyAreGivenAndNarrowFieldsKeepTheirRange) {
    SmartPtr<ByteProtocolValue> value(new ByteProtocolValue());
    value->setValue(-128);
    EXPECT_EQ(value->getValue(), -128);
    value->setValue(127);
    EXPECT_EQ(value->getValue(), 127);
    // sizeof does not evaluate its operand, so this checks only the getter's return type.
    EXPECT_EQ(sizeof(value->getValue()), 4U) << "getters answer int32 whatever the field width";
}

using ProtocolModuleDeathTest = ::testing::Test;

TEST(ProtocolModuleDeathTest, AbstractClassesCannotBeAllocated) {
    // The threadsafe style runs the test binary again for each death statement instead of just
    // forking, so the child registers the protocol module afresh before it reaches the call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    core::ClassDefinition* request = protocolClass("request");
    // The second argument is a pattern searched for in the child's standard error, so a crash for
    // another reason does not pass.
    EXPECT_DEATH(request->allocateInstance(), "Cannot allocate an instance of a class that is abstract");
    core::ClassDefinition* attributeChange = protocolClass("attribute_value_change_request");
    EXPECT_DEATH(attributeChange->allocateInstance(), "Cannot allocate an instance of a class that is abstract");
}

TEST(ProtocolModule, ReadingAnAbstractClassIsRefused) {
    // Class id 63, "attribute_value_change_request", then its members "object_id" and "property_id".
    const std::vector<base::core::uint8> bytes = {0, 0, 0, 63, 0, 0, 0, 1, 0, 0, 0, 2};
    // The bytes are three big-endian int32 values: 63, 1 and 2. The expected class passed to the
    // reader is the root object class, which admits any class id, so the refusal comes from class
    // 63 being abstract and not from a mismatch with the expected type.
    SmartPtr<core::ModelObject> result;
    EXPECT_THROW(core::readObjectFromData(*protocolModel().getCoreModule()->getObjectClass(), result, bytes,
                                          core::messageReadOptions()),
                 core::CannotReadAbstractObjectException);
    // A refused read must leave the output pointer as it was, here null.
    EXPECT_EQ(result, nullptr);
}

TEST(ProtocolModule, RuntimeDefinitionsMatchTheReviewedDump) {
    const std::string actual = dumpDefinitions();
    // A golden file that cannot be opened yields empty text, so the test then fails as a
    // difference instead of passing unnoticed.
    std::ifstream file(PROTOCOL_SCHEMA_GOLDEN);
    std::stringstream expected;
    expected << file.rdbuf();
    if (actual != expected.str()) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. The relative name puts it in the working directory of the test run.
        std::ofstream("solvane_protocol.actual.txt") << actual;
        ADD_FAILURE() << "The protocol module's definitions differ from " << PROTOCOL_SCHEMA_GOLDEN
                      << "; the actual dump is in solvane_protocol.actual.txt beside the test. Review the difference "
                         "against the message table before replacing the file.";
    }
}

} // namespace
} // namespace solvane::protocol::test
