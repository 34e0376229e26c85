// Model objects written in the JSON form and read back through the generic writer and reader.

#include "base/core/LocalFileSystem.h"
#include "base/core/String.h"
#include "base/core/UUID.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/WriteOptions.h"
#include "solvane/lib/core/test/TestModule.h"
#include "solvane/lib/json-io/JSONSerializationFormat.h"
#include "solvane/lib/json-io/test/JSONTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <stdlib.h>
#include <unistd.h>

namespace solvane::json_io::test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using base::core::uint8;
using solvane::test::Circle;
using solvane::test::Colour;
using solvane::test::Group;
using solvane::test::TestModule;

// Builds circles and groups in memory, turns them into JSON text with write and feeds that text to
// read, both through the shared format instance. The tests then compare the copy's attributes,
// look for exact fragments in the text, or write the copy again and compare the two texts. The
// write and read options have to cover the same members, since what the writer leaves out comes
// back as a default. One test takes the way through a real file, and the last two damage a valid
// text by cutting it or changing one character.
constexpr double INF = std::numeric_limits<double>::infinity();

// The default options leave transient members out, so a test that needs the note or the object id
// in the text has to pass fullWriteOptions itself.
std::string write(core::ModelObject* root, const core::WriteOptions& options = core::messageWriteOptions()) {
    std::vector<uint8> bytes;
    core::writeObjectToBuffer(root, bytes, JSONSerializationFormat::instance(), options);
    return textOf(bytes);
}

// `expected` may be a base class of what the text holds: the tests read circles through the shape
// class and then cast the result. Exceptions of the reader pass straight through, which the
// truncation and corruption tests rely on.
SmartPtr<core::ModelObject> read(const core::ClassDefinition& expected, const std::string& text,
                                 const core::ReadOptions& options = core::messageReadOptions()) {
    SmartPtr<core::ModelObject> result;
    core::readObjectFromBytes(expected, result, bytesOf(text), JSONSerializationFormat::instance(), options);
    return result;
}

SmartPtr<Circle> newCircle() {
    return static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance());
}

// The relationships are bound before the first one is set. Each group also gets a main circle,
// which takes an object number of its own in the text; the numbers expected in the tests below
// count these circles.
SmartPtr<Group> newGroup() {
    SmartPtr<Group> group(static_cast<Group*>(TestModule::get().getGroupClass()->allocateInstance()));
    group->bindRelationships();
    group->setMain(newCircle().get());
    return group;
}

/// A circle with a value in every attribute, the awkward ones included.
SmartPtr<Circle> fullCircle() {
    SmartPtr<Circle> circle = newCircle();
    solvane::test::CircleClass* circleClass = circle->getClassDefinition();
    circle->setObjectId(42);
    circle->setVisible(false);
    circle->setCount(10);
    // The largest int64 has no exact double, so a reader that took integers through a double would
    // return a different value here.
    circle->setOffset(std::numeric_limits<base::core::int64>::max());
    circle->setGain(std::numeric_limits<float>::quiet_NaN());
    circle->setLevel(0.125);
    // Both stream forms of a String: this one wide (beyond Latin-1, beyond U+FFFF, controls, quotes).
    circle->setLabel(String(u"Caf\u00e9 \u20ac \U0001D11E \"q\" \\ \u0001\t\n"));
    circle->setIdentity(base::core::UUID::parse("00112233-4455-6677-8899-aabbccddeeff"));
    circle->setColour(&Colour::BLUE);
    circleClass->getTintDefinition()->set(circle.get(), &Colour::RED);
    circleClass->getNoteDefinition()->set(circle.get(), "plain ASCII note");
    // The values on both sides of the sign bit matter, because bytes are written signed: 127 stays
    // 127, 128 becomes -128, 200 becomes 200 - 256 = -56 and 255 becomes -1.
    circle->setBytes({0, 1, 127, 128, 200, 255});
    // The limits of the type stand next to values that need fewer bits, so one array mixes
    // literals that would be classified differently as single values.
    circle->setShorts({-32768, -1, 0, 300, 32767});
    circle->setInts(
        {std::numeric_limits<base::core::int32>::min(), -2, 70000, std::numeric_limits<base::core::int32>::max()});
    circle->setLongs({std::numeric_limits<base::core::int64>::min(), 0, 5000000000LL});
    // 0.1f checks that floats are formatted as floats: its shortest text is 0.1, while the same
    // value widened to a double would need many more digits.
    circle->setFloats({0.5f, -2.0f, 0.1f, static_cast<float>(INF), static_cast<float>(-INF), 1e20f});
    circle->setDoubles({0.25, -1e-7, 1e300, INF, -INF, std::nan("")});
    // The last string consists largely of JSON punctuation, which must stay content and not end
    // the element, the array or the block.
    circle->setStrings({"", "x", String(u"\u00fc\U0001F600"), "a,b]}"});
    circle->setFlags({true, false, false, true, true});
    circle->setRadius(INF);
    return circle;
}

/// Equal elements, NaN equal to NaN.
template <class T> void expectSameReals(const std::vector<T>& actual, const std::vector<T>& expected) {
    // A fatal assertion leaves only this helper, not the calling test; it is here so that the loop
    // never indexes past the end of a shorter `actual`.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // NaN compares unequal to itself, so EXPECT_EQ would fail on a correct copy.
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(actual[i])) << i;
        else
            EXPECT_EQ(actual[i], expected[i]) << i;
    }
}

TEST(JSONRoundTripTest, EveryAttributeKindComesBack) {
    SmartPtr<Circle> original = fullCircle();
    const std::string text = write(original.get(), core::fullWriteOptions());
    // Full write options go with document read options, which is what brings the object id and the
    // note back. The expected class is the base class, so the concrete class has to come from the
    // object's head.
    SmartPtr<core::ModelObject> copy = read(*TestModule::get().getShapeClass(), text, core::documentReadOptions());
    ASSERT_NE(copy, nullptr) << text;
    auto& circle = static_cast<Circle&>(*copy);
    EXPECT_EQ(circle.getObjectId(), 42);
    EXPECT_FALSE(circle.getVisible());
    EXPECT_EQ(circle.getCount(), 10);
    EXPECT_EQ(circle.getOffset(), std::numeric_limits<base::core::int64>::max());
    EXPECT_TRUE(std::isnan(circle.getGain()));
    EXPECT_EQ(circle.getLevel(), 0.125);
    EXPECT_EQ(circle.getLabel(), original->getLabel());
    EXPECT_EQ(circle.getIdentity(), original->getIdentity());
    EXPECT_EQ(circle.getColour(), &Colour::BLUE);
    EXPECT_EQ(circle.getTint(), &Colour::RED);
    EXPECT_EQ(circle.getNote(), original->getNote());
    EXPECT_EQ(circle.getBytes(), original->getBytes());
    EXPECT_EQ(circle.getShorts(), original->getShorts());
    EXPECT_EQ(circle.getInts(), original->getInts());
    EXPECT_EQ(circle.getLongs(), original->getLongs());
    expectSameReals(circle.getFloats(), original->getFloats());
    expectSameReals(circle.getDoubles(), original->getDoubles());
    EXPECT_EQ(circle.getStrings(), original->getStrings());
    EXPECT_EQ(circle.getFlags(), original->getFlags());
    EXPECT_EQ(circle.getRadius(), INF);
    EXPECT_TRUE(circle.mSetterCalls.empty()) << "decoding stores plainly";
    // The text comparison also covers what was not checked one by one, and it works for NaN, since
    // both texts spell it the same way.
    EXPECT_EQ(write(copy.get(), core::fullWriteOptions()), text) << "a second trip writes the same text";
}

TEST(JSONRoundTripTest, TheTextCarriesOnlyEscapedNonLatin1AndReadableReals) {
    const std::string text = write(fullCircle().get(), core::fullWriteOptions());
    // The label shows the limit at U+00FF: U+00E9 stays a plain character (two UTF-8 bytes),
    // U+20AC is escaped, and U+1D11E becomes a surrogate pair. 0x1D11E - 0x10000 = 0xD11E; its
    // upper ten bits 0x34 give d834 and its lower ten bits 0x11E give dd1e. The float -2.0 keeps
    // its ".0", without which it would read as an integer.
    for (const char* expected :
         {"\"Caf\xc3\xa9 \\u20ac \\ud834\\udd1e \\\"q\\\" \\\\ \\u0001\\t\\n\"", "\"gain(4)\" : NaN",
          "\"radius(30)\" : Infinity", "data : [0.5,-2.0,0.1,Infinity,-Infinity,1e+20]", "data : [0,1,127,-128,-56,-1]",
          "\"colour(8)\" : 2", "\"tint(10)\" : 5", "\"managed_object_ID(14)\" : 42"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
}

TEST(JSONRoundTripTest, MessageOptionsLeaveTheTransientMembersOut) {
    const std::string text = write(fullCircle().get());
    // Searching for the bare names is enough, as a member key would contain them whatever id
    // follows.
    EXPECT_EQ(text.find("note"), std::string::npos);
    EXPECT_EQ(text.find("managed_object_ID"), std::string::npos);
    SmartPtr<core::ModelObject> copy = read(*TestModule::get().getShapeClass(), text);
    ASSERT_NE(copy, nullptr);
    // The original had 42 and a note; the copy shows the initial values because the text says
    // nothing about either.
    EXPECT_EQ(copy->getObjectId(), 0);
    EXPECT_EQ(static_cast<Circle&>(*copy).getNote(), String());
    EXPECT_EQ(static_cast<Circle&>(*copy).getRadius(), INF);
}

TEST(JSONRoundTripTest, RelationshipsWithNullsReferencesAndLists) {
    // root: partner itself (reference), buddy none, main a circle, children two groups, friends the second child
    // (a reference to an object written in the list before), a null and the root.
    SmartPtr<Group> root = newGroup();
    root->getClassDefinition()->getTitleDefinition()->set(root.get(), "root");
    root->setPartner(root.get());
    SmartPtr<Group> first = newGroup();
    SmartPtr<Group> second = newGroup();
    root->insertChild(first.get(), 0);
    root->insertChild(second.get(), 1);
    first->setPartner(root.get());
    second->setPartner(first.get());
    second->setBuddy(first.get());
    root->insertFriend(second.get(), 0);
    root->insertFriend(nullptr, 1);
    root->insertFriend(root.get(), 2);

    const std::string text = write(root.get());
    // Objects are numbered as they are first written: root 1, its circle 2, the first child 3,
    // that child's circle 4, the second child 5. The friends are therefore 5, null and 1, and
    // since none of them opens a block they share one line.
    EXPECT_NE(text.find("\t\t\t{ object_ref : 5 },null,{ object_ref : 1 }\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\t\t},\n\t\t\t{\n"), std::string::npos) << "a separator ends the line of the item before";
    EXPECT_NE(text.find("\"buddy(41)\" : null"), std::string::npos) << text;
    SmartPtr<core::ModelObject> copy = read(*TestModule::get().getGroupClass(), text);
    ASSERT_NE(copy, nullptr) << text;
    auto* group = static_cast<Group*>(copy.get());
    EXPECT_EQ(group->getTitle(), "root");
    EXPECT_EQ(group->getPartner(), group);
    EXPECT_EQ(group->getBuddy(), nullptr);
    ASSERT_NE(group->getMain(), nullptr);
    ASSERT_EQ(group->getChildrenCount(), 2);
    Group* copiedFirst = group->getChild(0);
    Group* copiedSecond = group->getChild(1);
    EXPECT_EQ(copiedFirst->getPartner(), group);
    EXPECT_EQ(copiedSecond->getPartner(), copiedFirst);
    EXPECT_EQ(copiedSecond->getBuddy(), copiedFirst);
    ASSERT_EQ(group->getFriendsCount(), 3);
    EXPECT_EQ(group->getFriend(0), copiedSecond);
    EXPECT_EQ(group->getFriend(1), nullptr);
    EXPECT_EQ(group->getFriend(2), group);
    // Equal text means that the copy's objects are met in the same order and that its references
    // lead to the same places.
    EXPECT_EQ(write(copy.get()), text);

    // The graph points back into itself, root being its own partner and friend, so these links are
    // cut before the local pointers are released.
    for (Group* group : {root.get(), first.get(), second.get()})
        group->setPartner(nullptr);
    root->clearFriends();
}

TEST(JSONRoundTripTest, ChildrenFirstReachedThroughWeakOrSharedMembersComeBack) {
    // partner (weak) and buddy (shared) come before "children" in member order, so the writer puts both children
    // inline there and the strong list that owns them holds only references.
    SmartPtr<Group> root = newGroup();
    SmartPtr<Group> first = newGroup();
    SmartPtr<Group> second = newGroup();
    root->insertChild(first.get(), 0);
    root->insertChild(second.get(), 1);
    root->setPartner(first.get());
    root->setBuddy(second.get());

    const std::string text = write(root.get());
    // The root is 1. Its partner is written inline as 2 with its circle 3, its buddy as 4 with its
    // circle 5, and only then come the main circle and the children, which are references to 2 and
    // 4.
    EXPECT_NE(text.find("{ object_ref : 2 },{ object_ref : 4 }"), std::string::npos) << text;
    SmartPtr<core::ModelObject> copy = read(*TestModule::get().getGroupClass(), text);
    ASSERT_NE(copy, nullptr) << text;
    auto* group = static_cast<Group*>(copy.get());
    ASSERT_EQ(group->getChildrenCount(), 2);
    EXPECT_EQ(group->getChild(0), group->getPartner());
    EXPECT_EQ(group->getChild(1), group->getBuddy());
    // The parent must be set although the list held only references: a child first decoded as a
    // partner or buddy still becomes owned by the group once the list is read.
    EXPECT_EQ(group->getChild(0)->getParent(), group);
    EXPECT_EQ(group->getChild(1)->getParent(), group);
    EXPECT_EQ(write(copy.get()), text);
    // The weak link is removed while both ends are still alive.
    root->setPartner(nullptr);
}

TEST(JSONRoundTripTest, FilesAreWrittenAndReadInTheFormatsEncoding) {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char directory[] = "/tmp/json-round-trip-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    base::core::LocalFileSystem& files = base::core::LocalFileSystem::instance();
    const base::core::Path path =
        base::core::LocalFileSystem::fromNativePath(String((std::string(directory) + "/circle.json").c_str()));
    JSONSerializationFormat& format = JSONSerializationFormat::instance();
    SmartPtr<Circle> original = fullCircle();
    {
        // The stream is opened with the encoding the format names, while the read below is given
        // only the format; the label comes back right only if both sides agree on the encoding.
        SmartPtr<base::core::OutputStream> stream = files.createOutputStream(path, format.getTextEncoding());
        SmartPtr<io::ObjectOutput> output = format.createObjectOutput(stream.get());
        core::writeObject(original.get(), *output);
        // The explicit close is needed because the writer's destructor releases its output without
        // closing it. The block then drops the writer and the stream before the file is read.
        output->close();
    }
    SmartPtr<core::ModelObject> copy;
    core::readObjectFromFile(*TestModule::get().getShapeClass(), copy, path, format);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<Circle&>(*copy).getLabel(), original->getLabel());
    EXPECT_EQ(static_cast<Circle&>(*copy).getStrings(), original->getStrings());
    // rmdir removes only an empty directory, so the file goes first.
    files.deleteFile(path);
    rmdir(directory);
}

TEST(JSONRoundTripTest, EveryTruncationIsAnErrorTheCallerCatches) {
    SmartPtr<Group> root = newGroup();
    root->insertChild(newGroup().get(), 0);
    // The friend is already written as a child, so the text also contains a reference and the cuts
    // fall inside that form too.
    root->insertFriend(root->getChild(0), 0);
    const std::string text = write(root.get());
    // The last character is the root's closing brace; everything before it is an unfinished document.
    for (std::size_t length = 0; length < text.size(); ++length) {
        SmartPtr<core::ModelObject> result;
        // Length 0 is the empty text and the longest cut lacks just the final brace. Each one must
        // raise the library's own exception; a different exception type or a normal return fails
        // the test.
        EXPECT_THROW(result = read(*TestModule::get().getGroupClass(), text.substr(0, length)), base::core::Exception)
            << "length " << length;
    }
    root->clearFriends();
}

TEST(JSONRoundTripTest, EveryCorruptCharacterEndsInAValueOrAnException) {
    SmartPtr<Group> root = newGroup();
    root->setPartner(root.get());
    root->insertChild(newGroup().get(), 0);
    root->insertFriend(root->getChild(0), 0);
    root->insertFriend(nullptr, 1);
    const std::string text = write(root.get());
    std::size_t refused = 0;
    for (std::size_t position = 0; position < text.size(); ++position) {
        // Six replacements are tried at each position, among them quotes and brackets that change
        // the structure of all that follows. Where the replacement equals the character already
        // there, the text stays valid and simply reads.
        for (char replacement : {'"', '{', ']', ',', '-', 'x'}) {
            std::string corrupt = text;
            corrupt[position] = replacement;
            // Either outcome is accepted, as a changed letter in a string or key can still give a
            // readable document. An exception of another type is not caught here and fails the
            // test.
            try {
                read(*TestModule::get().getGroupClass(), corrupt);
            } catch (const base::core::Exception&) {
                ++refused;
            }
        }
    }
    // With six attempts per character, this bound asks that more than one attempt in six is
    // refused. It guards against a reader that quietly accepts nearly anything.
    EXPECT_GT(refused, text.size()) << "most corruptions are refused";
    root->setPartner(nullptr);
    root->clearFriends();
}

} // namespace
} // namespace solvane::json_io::test
