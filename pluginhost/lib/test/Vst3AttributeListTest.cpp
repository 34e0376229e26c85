/*
 * Checks the attribute list that carries typed values under string ids, and the message that owns
 * such a list. Values go in through one setter and are read back through getters of the same or
 * another kind, which pins down the conversions, the buffer limits and the result codes. A kind
 * mismatch still answers kResultOk with a converted or empty value, while a missing id answers
 * kResultFalse and writes nothing. Both objects are reference counted, so the tests end their use
 * with release and check the counts it returns.
 */
#include "pluginhost/lib/vst3/Vst3AttributeList.h"
#include "pluginhost/lib/vst3/Vst3Message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace engine;
using namespace vst3;

namespace {

struct Vst3AttributeListTest : ::testing::Test {
    // A new list starts with one reference, which is given back here. A test that takes another
    // must release it itself.
    ~Vst3AttributeListTest() override { list->release(); }
    Vst3AttributeList* list = new Vst3AttributeList();
};

TEST_F(Vst3AttributeListTest, StringIsCutToTheBufferWithATerminatingZero) {
    ASSERT_EQ(list->setString("s", u"abcde"), kResultOk);
    TChar buffer[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
    // The size is in bytes: 8 bytes hold four 16-bit units, so three characters and the zero fit
    // and "de" is dropped.
    ASSERT_EQ(list->getString("s", buffer, 8), kResultOk);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_EQ(buffer[4], u'x'); // nothing past the given size

    TChar whole[16];
    ASSERT_EQ(list->getString("s", whole, sizeof(whole)), kResultOk);
    EXPECT_EQ(std::u16string(whole), u"abcde");

    TChar untouched[1] = {u'q'};
    EXPECT_EQ(list->getString("s", untouched, 1), kResultOk); // no room for one unit
    EXPECT_EQ(untouched[0], u'q');
}

// Values outside the 32-bit range, infinities and NaN read as 0 rather than being clamped,
// although the output is 64 bits wide. 2147483647.0 still passes unchanged.
TEST_F(Vst3AttributeListTest, FloatsReadAsIntegersRoundHalfAwayFromZeroWithinThirtyTwoBits) {
    const struct {
        double stored;
        int64 expected;
    } cases[] = {{2.5, 3},
                 {-2.5, -3},
                 {2.4, 2},
                 {1e12, 0},
                 {-1e12, 0},
                 {2147483647.0, 2147483647},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& c : cases) {
        list->setFloat("f", c.stored);
        // Starts at a value no case expects, so a getter that answers ok without writing is
        // caught.
        int64 value = 99;
        ASSERT_EQ(list->getInt("f", value), kResultOk);
        EXPECT_EQ(value, c.expected) << c.stored;
    }
}

TEST_F(Vst3AttributeListTest, GettersConvertEveryStoredKind) {
    list->setInt("i", 7);
    double real = 0;
    EXPECT_EQ(list->getFloat("i", real), kResultOk);
    EXPECT_EQ(real, 7.0);
    TChar text[4] = {u'z', u'z', 0, 0};
    EXPECT_EQ(list->getString("i", text, sizeof(text)), kResultOk);
    EXPECT_EQ(text[0], 0);
    // Pointer and size start out non-empty to show that reading a number as binary clears both.
    const void* data = &real;
    uint32 size = 5;
    EXPECT_EQ(list->getBinary("i", data, size), kResultOk);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);

    list->setString("s", u"hi");
    int64 integer = 5;
    EXPECT_EQ(list->getInt("s", integer), kResultOk);
    EXPECT_EQ(integer, 0);
}

TEST_F(Vst3AttributeListTest, MissingIdsLeaveOutputsUntouched) {
    int64 integer = 11;
    double real = 1.5;
    const void* data = &real;
    uint32 size = 3;
    TChar text[2] = {u'a', u'b'};
    EXPECT_EQ(list->getInt("none", integer), kResultFalse);
    EXPECT_EQ(list->getFloat("none", real), kResultFalse);
    EXPECT_EQ(list->getBinary("none", data, size), kResultFalse);
    EXPECT_EQ(list->getString("none", text, sizeof(text)), kResultFalse);
    // A null id reads like a missing one, whereas setInt refuses it with kInvalidArgument.
    EXPECT_EQ(list->getInt(nullptr, integer), kResultFalse);
    EXPECT_EQ(integer, 11);
    EXPECT_EQ(real, 1.5);
    EXPECT_EQ(data, &real);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(text[0], u'a');
}

TEST_F(Vst3AttributeListTest, BinaryIsCopiedAndSettingAgainReplacesKindAndValue) {
    unsigned char bytes[3] = {1, 2, 3};
    ASSERT_EQ(list->setBinary("b", bytes, 3), kResultOk);
    // Changing the caller's array after the call must not show: the list still reads 1 as the
    // first byte.
    bytes[0] = 9;
    const void* data = nullptr;
    uint32 size = 0;
    ASSERT_EQ(list->getBinary("b", data, size), kResultOk);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(static_cast<const unsigned char*>(data)[0], 1);

    list->setFloat("b", 0.25);
    // The id keeps a single entry when its kind changes, so the old bytes are gone and binary
    // reads as size 0.
    EXPECT_EQ(list->size(), 1u);
    double real = 0;
    EXPECT_EQ(list->getFloat("b", real), kResultOk);
    EXPECT_EQ(real, 0.25);
    EXPECT_EQ(list->getBinary("b", data, size), kResultOk);
    EXPECT_EQ(size, 0u);
}

TEST_F(Vst3AttributeListTest, UncheckedInputIsRefused) {
    EXPECT_EQ(list->setInt(nullptr, 1), kInvalidArgument);
    EXPECT_EQ(list->setBinary("b", nullptr, 4), kInvalidArgument);
    // A null pointer is refused only together with a non-zero size; empty binary data may come
    // without one.
    EXPECT_EQ(list->setBinary("b", nullptr, 0), kResultOk);
    list->setString("s", u"abc");
    EXPECT_EQ(list->getString("s", nullptr, 8), kInvalidArgument);
    // A null string is stored as an empty one, so the id exists afterwards and reading it
    // overwrites the 'x' with a zero.
    EXPECT_EQ(list->setString("n", nullptr), kResultOk);
    TChar text[4] = {u'x'};
    EXPECT_EQ(list->getString("n", text, sizeof(text)), kResultOk);
    EXPECT_EQ(text[0], 0);
}

TEST_F(Vst3AttributeListTest, QueryInterfaceAnswersItsOwnInterfacesWithAReference) {
    void* obj = nullptr;
    EXPECT_EQ(list->queryInterface(reinterpret_cast<const char*>(IAttributeList_iid.bytes), &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IAttributeList*>(list));
    // The successful query added a reference. Releasing it leaves 1, the fixture's own.
    EXPECT_EQ(list->release(), 1u);
    EXPECT_EQ(list->queryInterface(reinterpret_cast<const char*>(IMessage_iid.bytes), &obj), kNoInterface);
    // A refused query also clears the output, which still held the list's pointer from the query
    // before.
    EXPECT_EQ(obj, nullptr);
}

TEST(Vst3MessageTest, IdAndAttributesRoundTrip) {
    auto* message = new Vst3Message();
    EXPECT_STREQ(message->getMessageID(), "");
    message->setMessageID("levels");
    EXPECT_STREQ(message->getMessageID(), "levels");
    message->setMessageID(nullptr);
    EXPECT_STREQ(message->getMessageID(), "");

    IAttributeList* attributes = message->getAttributes();
    ASSERT_NE(attributes, nullptr);
    // Repeated calls return the same list, so what is set through one pointer is read through the
    // next.
    EXPECT_EQ(message->getAttributes(), attributes);
    attributes->setInt("n", 42);
    int64 value = 0;
    EXPECT_EQ(message->getAttributes()->getInt("n", value), kResultOk);
    EXPECT_EQ(value, 42);

    // A reference the plug-in takes keeps the list alive past the message.
    attributes->addRef();
    // The count of 0 means the message is gone, so from here only the reference taken above keeps
    // `attributes` valid, until its own release also returns 0.
    EXPECT_EQ(message->release(), 0u);
    EXPECT_EQ(attributes->getInt("n", value), kResultOk);
    EXPECT_EQ(attributes->release(), 0u);
}

} // namespace
