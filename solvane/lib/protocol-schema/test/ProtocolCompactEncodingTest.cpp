// Every concrete message class of the protocol module goes through the compact encoding and the JSON form
// and comes back equal.

#include "base/core/UUID.h"
#include "schema/solvane_protocol/CompositeRequestBase.h"
#include "schema/solvane_protocol/Int32ProtocolValueBase.h"
#include "schema/solvane_protocol/LoginRequestBase.h"
#include "schema/solvane_protocol/UserAddedEventBase.h"
#include "schema/solvane_protocol/UserInfoBase.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"
#include "solvane/lib/core/WriteOptions.h"
#include "solvane/lib/json-io/JSONSerializationFormat.h"
#include "solvane/lib/protocol-schema/test/ProtocolSchemaFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace solvane::protocol::test {
namespace {

using base::core::int32;
using base::core::SmartPtr;
using base::core::uint8;

/// Gives every attribute of `object` a value that is not its default, different per member.
void fillAttributes(core::ModelObject* object) {
    using namespace core;
    // Raised before an attribute is looked at, so the first one sees 4. Numbers and texts built
    // from it depend on the attribute's position in the class.
    int32 seed = 3;
    for (AttributeDefinition* a : object->getClassDefinition()->getAttributes()) {
        ++seed;
        // This attribute keeps its default. The seed has already moved on, so the values of the
        // attributes after it do not shift.
        if (a->getId() == 14)
            continue;
        // A small maximum marks a narrow integer, which gets a small negative value: seed 4 gives
        // -4 there and 4000 elsewhere. The 64-bit value sets bit 40 as well as the seed, so it
        // would not survive a cut to 32 bits. Array attributes are assigned in place through the
        // reference get returns. The nine bools are one more than the bits of a byte. An attribute
        // type without a branch ends in the last else and fails the test, so a new type needs its
        // own branch here.
        if (auto* d = dynamic_cast<Int32AttributeDefinition*>(a))
            d->set(object, d->getMaximum() != nullptr && d->getMaximum()->doubleValue() < 200 ? -seed : seed * 1000);
        else if (auto* d = dynamic_cast<Int64AttributeDefinition*>(a))
            d->set(object, INT64_C(1) << 40 | seed);
        else if (auto* d = dynamic_cast<FloatAttributeDefinition*>(a))
            d->set(object, 0.25F * static_cast<float>(seed));
        else if (auto* d = dynamic_cast<DoubleAttributeDefinition*>(a))
            d->set(object, -0.5 * seed);
        else if (auto* d = dynamic_cast<BoolAttributeDefinition*>(a))
            d->set(object, true);
        else if (auto* d = dynamic_cast<StringAttributeDefinition*>(a))
            d->set(object, base::core::String(("text " + std::to_string(seed)).c_str()));
        else if (auto* d = dynamic_cast<UUIDAttributeDefinition*>(a))
            d->set(object, base::core::UUID::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
        else if (auto* d = dynamic_cast<ByteArrayAttributeDefinition*>(a))
            d->get(object) = {1, 0xff, static_cast<uint8>(seed)};
        else if (auto* d = dynamic_cast<BoolArrayAttributeDefinition*>(a))
            d->get(object) = {true, false, true, true, false, false, false, false, true};
        else if (auto* d = dynamic_cast<Int16ArrayAttributeDefinition*>(a))
            d->get(object) = {-1, 32767, static_cast<base::core::int16>(seed)};
        else if (auto* d = dynamic_cast<Int32ArrayAttributeDefinition*>(a))
            d->get(object) = {INT32_MIN, 0, seed};
        else if (auto* d = dynamic_cast<Int64ArrayAttributeDefinition*>(a))
            d->get(object) = {INT64_MIN, seed};
        else if (auto* d = dynamic_cast<FloatArrayAttributeDefinition*>(a))
            d->get(object) = {1.5F, -0.0F};
        else if (auto* d = dynamic_cast<DoubleArrayAttributeDefinition*>(a))
            d->get(object) = {1e300, -2.5};
        else if (auto* d = dynamic_cast<StringArrayAttributeDefinition*>(a))
            d->get(object) = {"a", "", "\xc3\xbc"};
        else
            ADD_FAILURE() << "no value for " << a->getName().toStdString();
    }
}

// Names no format, which selects the compact encoding; the JSON test passes its format explicitly.
std::vector<uint8> encode(core::ModelObject* object) {
    std::vector<uint8> bytes;
    core::writeObjectToBuffer(object, bytes, core::messageWriteOptions());
    return bytes;
}

// Asks for the core module's general object class, so one helper reads any message: the concrete
// class comes from the id at the start of the bytes. Read errors leave as exceptions, which the
// callers catch or expect.
SmartPtr<core::ModelObject> decode(const std::vector<uint8>& bytes) {
    SmartPtr<core::ModelObject> result;
    core::readObjectFromData(*protocolModel().getCoreModule()->getObjectClass(), result, bytes,
                             core::messageReadOptions());
    return result;
}

// Compares a message with its copy by encoding the copy again: equal bytes stand for equal
// content, so no comparison per class is needed. The classes come from the module itself, so a new
// message class is covered without a change to the loop.
TEST(ProtocolCompactEncoding, EveryConcreteMessageClassRoundTrips) {
    int32 concrete = 0;
    for (const auto& c : protocolModel().findModule("solvane_protocol")->getClasses()) {
        if (c->isAbstract())
            continue;
        // Counted before anything can fail, so a class that throws still counts and the total at
        // the end stays meaningful.
        ++concrete;
        SmartPtr<core::ModelObject> message(c->allocateInstance());
        message->bindRelationships();
        fillAttributes(message.get());
        std::vector<uint8> bytes;
        // An exception is reported with the class name and the loop goes on to the next class. The
        // decode here is a trial whose result is dropped; the copy that gets checked is read again
        // below.
        try {
            bytes = encode(message.get());
            decode(bytes);
        } catch (const base::core::Exception& e) {
            ADD_FAILURE() << c->getName().toStdString() << ": " << e.getMessage().toStdString();
            continue;
        }
        // Guards the four index reads that follow. Being an ASSERT, it ends the whole test, not
        // just this class.
        ASSERT_GE(bytes.size(), 4U) << c->getName().toStdString();
        // The class id is stored with its high byte first: 0, 0, 0, 79 gives 79.
        const int32 classId = static_cast<int32>(bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]);
        EXPECT_EQ(classId, c->getId()) << c->getName().toStdString();
        SmartPtr<core::ModelObject> copy = decode(bytes);
        ASSERT_NE(copy, nullptr) << c->getName().toStdString();
        EXPECT_EQ(copy->getClassDefinition(), c.get());
        EXPECT_EQ(encode(copy.get()), bytes) << c->getName().toStdString();
    }
    // Expects 78 concrete classes. This keeps the loop from passing on an empty or shortened class
    // list, and the number must be adjusted when concrete message classes are added or removed.
    EXPECT_EQ(concrete, 89 - 11);
}

// Takes the same filled messages through the JSON form, then compares twice: the JSON text of the
// copy against the first text, and the compact bytes of copy and original. The second check would
// show a value that the JSON writer leaves out both times.
TEST(ProtocolJSONEncoding, EveryConcreteMessageClassRoundTrips) {
    io::SerializationFormat& json = json_io::JSONSerializationFormat::instance();
    const core::ClassDefinition& objectClass = *protocolModel().getCoreModule()->getObjectClass();
    int32 concrete = 0;
    for (const auto& c : protocolModel().findModule("solvane_protocol")->getClasses()) {
        if (c->isAbstract())
            continue;
        ++concrete;
        SmartPtr<core::ModelObject> message(c->allocateInstance());
        message->bindRelationships();
        fillAttributes(message.get());
        std::vector<uint8> text;
        SmartPtr<core::ModelObject> copy;
        // Writing and reading share the try block, so a failure in either is reported under the
        // class name and the checks on the copy are skipped.
        try {
            core::writeObjectToBuffer(message.get(), text, json, core::messageWriteOptions());
            core::readObjectFromBytes(objectClass, copy, text, json, core::messageReadOptions());
        } catch (const base::core::Exception& e) {
            ADD_FAILURE() << c->getName().toStdString() << ": " << e.getMessage().toStdString();
            continue;
        }
        ASSERT_NE(copy, nullptr) << c->getName().toStdString();
        EXPECT_EQ(copy->getClassDefinition(), c.get());
        std::vector<uint8> again;
        core::writeObjectToBuffer(copy.get(), again, json, core::messageWriteOptions());
        EXPECT_EQ(again, text) << c->getName().toStdString();
        // What the JSON form carried is exactly what the compact encoding carries.
        EXPECT_EQ(encode(copy.get()), encode(message.get())) << c->getName().toStdString();
    }
    EXPECT_EQ(concrete, 89 - 11);
}

TEST(ProtocolCompactEncoding, ALoginRequestIsItsClassIdAndThreeStrings) {
    SmartPtr<LoginRequest> login(new LoginRequest());
    login->setUserName("engine");
    login->setPassword("");
    login->setResponseQueueCapacitySemaphoreName("sem");
    const std::vector<uint8> bytes = encode(login.get());
    ASSERT_GE(bytes.size(), 4U);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(std::vector<uint8>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8>{0, 0, 0, 79}));
    SmartPtr<core::ModelObject> copy = decode(bytes);
    // A plain pointer into the object that copy holds, so copy has to stay in scope while it is
    // used.
    auto* read = dynamic_cast<LoginRequest*>(copy.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getUserName(), "engine");
    EXPECT_EQ(read->getPassword(), "");
    EXPECT_EQ(read->getResponseQueueCapacitySemaphoreName(), "sem");
}

// Contrasts two kinds of relationship. Setting the user info makes the event its parent, while
// inserting a request into the composite leaves the request without one; both still have to be
// written along with the message.
TEST(ProtocolCompactEncoding, ListsAndTheContainedUserInfoTravelWithTheMessage) {
    SmartPtr<CompositeRequest> composite(new CompositeRequest());
    composite->bindRelationships();
    SmartPtr<UserAddedEvent> added(new UserAddedEvent());
    added->bindRelationships();
    SmartPtr<UserInfo> user(new UserInfo());
    user->setUserName("guest");
    user->setUserId(7);
    added->setUserInfo(user.get());
    EXPECT_EQ(user->getParent(), added.get()) << "the user info is contained";
    SmartPtr<Int32ProtocolValue> value(new Int32ProtocolValue());
    value->setValue(-5);
    composite->insertRequest(added.get(), 0);
    composite->insertRequest(value.get(), 1);
    EXPECT_EQ(value->getParent(), nullptr) << "shared items are not contained";

    // The items are read back through the composite, so their order and concrete classes must
    // survive as well as their values.
    SmartPtr<core::ModelObject> copy = decode(encode(composite.get()));
    auto* read = dynamic_cast<CompositeRequest*>(copy.get());
    ASSERT_NE(read, nullptr);
    // An ASSERT, because the lookups of items 0 and 1 below need both to be there.
    ASSERT_EQ(read->getRequestsCount(), 2);
    auto* readAdded = dynamic_cast<UserAddedEvent*>(read->getRequest(0));
    ASSERT_NE(readAdded, nullptr);
    ASSERT_NE(readAdded->getUserInfo(), nullptr);
    EXPECT_EQ(readAdded->getUserInfo()->getUserName(), "guest");
    EXPECT_EQ(readAdded->getUserInfo()->getUserId(), 7);
    auto* readValue = dynamic_cast<Int32ProtocolValue*>(read->getRequest(1));
    ASSERT_NE(readValue, nullptr);
    EXPECT_EQ(readValue->getValue(), -5);
    // Searches with the pointer just taken from the list, so the position found must agree with
    // the one it was fetched from.
    EXPECT_EQ(read->indexOfRequest(readValue), 1);
}

TEST(ProtocolCompactEncoding, AUserAddedEventWithoutUserInfoIsRead) {
    // Class id 75 ("user_added_event"), then the null code where the user info stands.
    const std::vector<uint8> bytes = {0, 0, 0, 75, 0, 0, 0, 0};
    SmartPtr<core::ModelObject> copy = decode(bytes);
    auto* read = dynamic_cast<UserAddedEvent*>(copy.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getUserInfo(), nullptr);
    // Encoding the result must give the same eight bytes, so an absent user info is written as
    // four zero bytes and not left out.
    EXPECT_EQ(encode(read), bytes);
}

// The value takes four bytes in the encoding, so 200 arrives intact as a number and is refused by
// the attribute's bounds instead of wrapping to -56.
TEST(ProtocolCompactEncoding, AByteValueOutsideItsBoundsIsRefusedWhenRead) {
    // Class id 41 ("byte_protocol_value"), then its value 200.
    const std::vector<uint8> bytes = {0, 0, 0, 41, 0, 0, 0, 200};
    EXPECT_THROW(decode(bytes), core::ValueOutOfRangeException);
}

} // namespace
} // namespace solvane::protocol::test
