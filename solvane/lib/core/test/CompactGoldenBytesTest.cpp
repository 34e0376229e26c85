// Hand-written byte sequences of the compact encoding: each decodes to the expected objects and encodes back to
// the same bytes. The bytes are the wire contract with the application; a change here is a protocol change.

#include "base/core/MemoryStreams.h"
#include "solvane/lib/core/CompactBinaryObjectInput.h"
#include "solvane/lib/core/CompactBinaryObjectOutput.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/EnumAttributeDefinition.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/PropertyException.h"
#include "solvane/lib/core/ReadInfo.h"
#include "solvane/lib/core/SerializationFormat.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/TypeIdentifier.h"
#include "solvane/lib/core/UnknownClassException.h"
#include "solvane/lib/core/WriteInfo.h"
#include "solvane/lib/core/WriteOptions.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

#include <string>

namespace solvane::test {
namespace {

using base::core::Exception;
using base::core::VectorInputStream;
using base::core::VectorOutputStream;

/// The bytes of a text of hexadecimal pairs; spaces, commas and line breaks only separate.
std::vector<uint8> hex(const std::string& text) {
    // The first digit of a pair waits in high, which is -1 while none is pending: for "C9" it
    // becomes 12, then 12 * 16 + 9 = 201 is pushed. Separators don't reset it, so grouping is
    // free, but the number of digits has to be even, since a byte is pushed only on the second
    // digit.
    std::vector<uint8> bytes;
    int high = -1;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

/// A circle's members after the class code. Messages carry no "managed_object_ID" and no "note"; document data
/// carries both, each in its place in member order.
std::string circleMembers(const std::string& colour = "00000002", bool document = false) {
    // A string count with its top bit set, such as 80000002, announces 16-bit units, which is why
    // U+1D11E, one character but a surrogate pair, counts 2. Ten flags need two bytes with the
    // first flag in the highest bit, so 80 40 is flag 0 and flag 8 + 1 = 9. Colour is a parameter
    // so that a test can put in an ordinal without a value. In a message visible comes directly
    // behind the class code, and a test relies on that position.
    return std::string(document ? "0000002A" : "") + // managed_object_ID 42
           "01"                                       // visible true
           "00000007"                                 // count 7
           "FFFFFFFFFFFFFFFE"                         // offset -2
           "3F000000"                                 // gain 0.5
           "3FF8000000000000"                         // level 1.5
           "80000002 0048 00E9"                       // label "Hé", the wide form
           "00112233445566778899AABBCCDDEEFF" +       // identity
           colour +                                   // colour (blue)
           (document ? "00000004 6D656D6F" : "") +    // note "memo"
           "00000005"                                 // tint red
           "00000002 01FF"                            // bytes {1, 255}
           "00000002 FFFF 0002"                       // shorts {-1, 2}
           "00000001 01020304"                        // ints {0x01020304}
           "00000001 FFFFFFFFFFFFFFFF"                // longs {-1}
           "00000001 3F800000"                        // floats {1}
           "00000001 C000000000000000"                // doubles {-2}
           "00000003 00000001 61 80000001 00E9"       // strings {"a", "é",
           "80000002 D834DD1E"                        //   U+1D11E}
           "0000000A 80 40"                           // flags: 10, 0 and 9 true
           "4008000000000000";                        // radius 3
}

/// The circle those members describe.
void expectMessageCircle(const Circle& circle) {
    EXPECT_EQ(circle.getObjectId(), 0) << "not on the wire: the default";
    EXPECT_TRUE(circle.getVisible());
    EXPECT_EQ(circle.getCount(), 7);
    EXPECT_EQ(circle.getOffset(), -2);
    EXPECT_EQ(circle.getGain(), 0.5F);
    EXPECT_EQ(circle.getLevel(), 1.5);
    EXPECT_EQ(circle.getLabel(), String(u"H\u00e9"));
    EXPECT_EQ(circle.getIdentity().toString(), String("00112233-4455-6677-8899-aabbccddeeff"));
    EXPECT_EQ(circle.getColour(), &Colour::BLUE);
    EXPECT_EQ(circle.getNote(), String()) << "not on the wire: the default";
    EXPECT_EQ(circle.getTint(), &Colour::RED);
    auto& mutableCircle = const_cast<Circle&>(circle);
    EXPECT_EQ(mutableCircle.getBytes(), (std::vector<uint8>{1, 255}));
    EXPECT_EQ(mutableCircle.getShorts(), (std::vector<int16>{-1, 2}));
    EXPECT_EQ(mutableCircle.getInts(), (std::vector<int32>{0x01020304}));
    EXPECT_EQ(mutableCircle.getLongs(), (std::vector<int64>{-1}));
    EXPECT_EQ(mutableCircle.getFloats(), (std::vector<float>{1.0F}));
    EXPECT_EQ(mutableCircle.getDoubles(), (std::vector<double>{-2.0}));
    EXPECT_EQ(mutableCircle.getStrings(), (std::vector<String>{"a", String(u"\u00e9"), String(u"\U0001D11E")}));
    EXPECT_EQ(mutableCircle.getFlags(),
              (std::vector<bool>{true, false, false, false, false, false, false, false, false, true}));
    EXPECT_EQ(circle.getRadius(), 3.0);
}

// Holds only static helpers and no state, so each test starts from its own bytes. The tree tests
// inherit encode() but read with the group class themselves, because decode() expects a shape.
class CompactGoldenBytesTest : public ::testing::Test {
protected:
    static ShapeClass* shapeClass() { return TestModule::get().getShapeClass(); }
    static CircleClass* circleClass() { return TestModule::get().getCircleClass(); }

    /// The object the bytes decode to, read where a shape is expected.
    static SmartPtr<ModelObject> decode(const std::vector<uint8>& bytes,
                                        const core::ReadOptions& options = core::messageReadOptions()) {
        SmartPtr<ModelObject> result;
        core::readObjectFromData(*shapeClass(), result, bytes, options);
        return result;
    }

    /// The bytes the object encodes to.
    static std::vector<uint8> encode(ModelObject* object,
                                     const core::WriteOptions& options = core::messageWriteOptions()) {
        std::vector<uint8> bytes;
        core::writeObjectToBuffer(object, bytes, options);
        return bytes;
    }

    /// A compact reader over `bytes` resolving classes in the test model.
    static SmartPtr<core::CompactBinaryObjectInput> inputOver(const std::vector<uint8>& bytes) {
        return new core::CompactBinaryObjectInput(new VectorInputStream(&bytes), &TestModule::get().getTestModel(),
                                                  &core::messageReadOptions());
    }
};

// C9 is 201, the circle's class code. Both directions are held against fixed bytes, so a reader
// and a writer that share the same mistake don't pass, as they could in a plain round trip.
TEST_F(CompactGoldenBytesTest, MessageCircleDecodesAndEncodesBackByteForByte) {
    const std::vector<uint8> bytes = hex("000000C9" + circleMembers());
    SmartPtr<ModelObject> object = decode(bytes);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->getClassDefinition(), circleClass()) << "a subclass is accepted where a shape is expected";
    expectMessageCircle(static_cast<const Circle&>(*object));
    EXPECT_EQ(encode(object.get()), bytes);
}

TEST_F(CompactGoldenBytesTest, DocumentCircleCarriesEveryMemberInMemberOrder) {
    // "managed_object_ID" first, then the root-most class's members: the transient note sits in its place.
    const std::vector<uint8> bytes = hex("000000C9" + circleMembers("00000002", true));
    // Options and bytes have to match: with the message options the id 0000002A would be read as
    // visible and part of count. This form is 12 bytes longer than a message, 4 for the id and 4 +
    // 4 for the note.
    SmartPtr<ModelObject> object = decode(bytes, core::documentReadOptions());
    ASSERT_NE(object, nullptr);
    const auto& circle = static_cast<const Circle&>(*object);
    EXPECT_EQ(circle.getObjectId(), 42);
    EXPECT_EQ(circle.getNote(), String("memo"));
    EXPECT_EQ(circle.getTint(), &Colour::RED);
    EXPECT_EQ(circle.getRadius(), 3.0);
    EXPECT_EQ(encode(object.get(), core::fullWriteOptions()), bytes);
}

TEST_F(CompactGoldenBytesTest, NarrowStringsAndEmptyArrays) {
    // Label "Hi" in the one-byte form; every array empty; flags of exactly eight elements fill one byte.
    const std::vector<uint8> bytes = hex("000000C9 00 00000000 0000000000000000 00000000 0000000000000000"
                                         "00000002 4869"
                                         "00000000000000000000000000000000 00000000 00000000"
                                         "00000000 00000000 00000000 00000000 00000000 00000000 00000000"
                                         "00000008 81"
                                         "0000000000000000");
    // The seven zero counts are the arrays from bytes to strings; an empty array has nothing after
    // its count. For the flags, 81 is 1000 0001, so the first and the eighth are true, and exactly
    // eight flags need no second byte.
    SmartPtr<ModelObject> object = decode(bytes);
    ASSERT_NE(object, nullptr);
    auto& circle = static_cast<Circle&>(*object);
    EXPECT_FALSE(circle.getVisible());
    EXPECT_EQ(circle.getLabel(), String("Hi"));
    EXPECT_EQ(circle.getColour(), &Colour::GREEN);
    EXPECT_TRUE(circle.getStrings().empty());
    EXPECT_EQ(circle.getFlags(), (std::vector<bool>{true, false, false, false, false, false, false, true}));
    EXPECT_EQ(encode(object.get()), bytes);
}

TEST_F(CompactGoldenBytesTest, AnyNonZeroByteReadsAsTrue) {
    std::vector<uint8> bytes = hex("000000C9" + circleMembers());
    // Index 4 is visible, the first byte after the four of the class code. Reading turns 7F into
    // true and writing turns true into 01, so these bytes don't come back unchanged and the
    // expected ones are adjusted below.
    bytes[4] = 0x7F;
    SmartPtr<ModelObject> object = decode(bytes);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(static_cast<const Circle&>(*object).getVisible());
    bytes[4] = 0x01;
    EXPECT_EQ(encode(object.get()), bytes) << "written back as 1";
}

TEST_F(CompactGoldenBytesTest, ClassCodesThatAreRefused) {
    const std::string members = circleMembers();
    // The abstract "shape" itself.
    EXPECT_THROW(decode(hex("000000C8" + members)), core::CannotReadAbstractObjectException);
    // "object" (id 10) where a shape is expected: no subclass of it.
    EXPECT_THROW(decode(hex("0000000A" + members)), core::UnexpectedObjectTypeException);
    // A circle where... a circle is expected, by name: accepted (code 4, then the qualified name).
    SmartPtr<ModelObject> byName;
    // In the name form a string with a count of 0x12 = 18 bytes stands in place of a numeric id.
    // The members follow unchanged, so both forms have to give the same circle.
    core::readObjectFromData(*circleClass(), byName,
                             hex("00000004 00000012 746573745F6D6F64756C652E636972636C65" + members),
                             core::messageReadOptions());
    ASSERT_NE(byName, nullptr);
    expectMessageCircle(static_cast<const Circle&>(*byName));
    // Unknown id and unknown name.
    EXPECT_THROW(decode(hex("0000270F" + members)), core::UnknownClassIDException);
    EXPECT_THROW(decode(hex("00000004 00000003 782E79" + members)), core::UnknownClassNameException);
    // The codes of null, reference, external reference and list end share the space of class ids: no class has
    // them, so they are unknown class ids where an object begins.
    for (int32 code = 0; code <= 3; ++code) {
        // Uses try and catch because the exception's id and text are checked too. ADD_FAILURE()
        // lets the loop go on to the remaining codes.
        try {
            // Seven zeros and one digit make the eight hex digits of a code, which works only for
            // codes up to 9.
            decode(hex("0000000" + std::to_string(code) + members));
            ADD_FAILURE() << code << ": accepted";
        } catch (const core::UnknownClassIDException& exception) {
            EXPECT_EQ(exception.getClassId(), code);
            EXPECT_EQ(exception.getMessage(), String("Unknown class id: " + std::to_string(code)));
        }
    }
}

TEST_F(CompactGoldenBytesTest, EnumerationOrdinalsAreSigned) {
    // FFFFFFFF has to be reported as -1; read as unsigned it would be 4294967295.
    try {
        decode(hex("000000C9" + circleMembers("FFFFFFFF")));
        FAIL() << "ordinal -1 has no value";
    } catch (const core::UnknownEnumValueException& exception) {
        EXPECT_EQ(exception.getValue(), -1);
    }
}

TEST_F(CompactGoldenBytesTest, ObjectListCodes) {
    // A list holding a null item, a reference to the third object written and an external reference "7", then
    // its end; an empty list.
    const std::vector<uint8> bytes = hex("00000000 00000001 00000003 00000002 00000001 37 00000003"
                                         "00000003");
    std::vector<uint8> written;
    {
        // Beginning a list writes nothing: the empty one consists only of the code 3 from
        // endObjectList(). A null item is a bare 0, a reference is 1 and an index, an external
        // reference is 2 and a string. The index 3 goes out as given, although no object has been
        // written.
        core::CompactBinaryObjectOutput output(new VectorOutputStream(&written, base::core::BigEndian));
        output.beginObjectList();
        output.writeNull();
        output.writeObjectReference(3);
        output.writeExternalReference("7");
        output.endObjectList();
        output.beginObjectList();
        output.endObjectList();
    }
    EXPECT_EQ(written, bytes);

    SmartPtr<core::CompactBinaryObjectInput> input = inputOver(bytes);
    input->beginObjectList();
    // Asking for the end doesn't use up the item's code, which readItemTypeCode() returns next.
    // The question may also be left out, as before the external reference below.
    ASSERT_FALSE(input->isObjectListAtEnd());
    EXPECT_EQ(input->readItemTypeCode(), io::NullObjectTypeIdentifier::instance());
    ASSERT_FALSE(input->isObjectListAtEnd());
    EXPECT_EQ(input->readItemTypeCode(), io::ObjectReferenceTypeIdentifier::instance());
    // Code and payload are separate reads: after a reference code the index has to be taken before
    // the next item, while a null has no payload.
    EXPECT_EQ(input->readObjectReference(), 3);
    EXPECT_EQ(input->readItemTypeCode(), io::ExternalObjectReferenceTypeIdentifier::instance());
    EXPECT_EQ(input->readExternalReference(), String("7"));
    EXPECT_TRUE(input->isObjectListAtEnd());
    input->endObjectList();
    // Works only if closing the first list leaves the input right behind its end code, because the
    // next four bytes are the second list's own end.
    input->beginObjectList();
    EXPECT_TRUE(input->isObjectListAtEnd());
    input->endObjectList();
}

TEST_F(CompactGoldenBytesTest, MapOfOneEntryAndEmptyMap) {
    // 01, the key "k", a circle; 00. Then the empty map: 00.
    const std::vector<uint8> bytes = hex("01 00000001 6B 000000C9" + circleMembers() + "00 00");
    SmartPtr<ModelObject> circle = decode(hex("000000C9" + circleMembers()));
    std::vector<uint8> written;
    {
        core::CompactBinaryObjectOutput output(new VectorOutputStream(&written, base::core::BigEndian));
        core::WriteInfo info(circle.get());
        output.beginMap();
        output.writeMapKey("k");
        // Writes the class code C9 as well as the members, although the circle class is passed in.
        // The read below asks for a shape and relies on that code to get a circle.
        core::writeObjectTree(*circleClass(), circle.get(), core::messageWriteOptions(), output, info);
        output.endMap();
        // Each entry starts with a byte 01 and a byte 00 closes the map, so an empty map is one
        // byte, while an empty list takes the four bytes of its end code.
        output.beginMap();
        output.endMap();
    }
    EXPECT_EQ(written, bytes);

    SmartPtr<core::CompactBinaryObjectInput> input = inputOver(bytes);
    core::ReadInfo info;
    input->beginMap();
    ASSERT_FALSE(input->isMapAtEnd());
    EXPECT_EQ(input->readMapKey(), String("k"));
    SmartPtr<ModelObject> value =
        core::readInlineObjectOf(*shapeClass(), *input, core::messageReadOptions(), info);
    expectMessageCircle(static_cast<const Circle&>(*value));
    EXPECT_TRUE(input->isMapAtEnd());
    input->endMap();
    input->beginMap();
    EXPECT_TRUE(input->isMapAtEnd());
    input->endMap();
}

/// A group's members after its class code: title, partner (weak), buddy (shared), main (strong, not nullable),
/// children (strong list), friends (weak list).
std::string groupMembers(const std::string& title, const std::string& partner, const std::string& buddy,
                         const std::string& main, const std::string& children, const std::string& friends) {
    // Joins the parts and adds nothing, so each has to be complete: a null is 00000000, a list
    // needs its closing 00000003, and an inline object brings its class code and members. Without
    // the end code the reader would take the next member for a list item.
    return title + partner + buddy + main + children + friends;
}

/// The tree r (1) { main: circle (2), children: [a (3) { partner: r, main: circle (4), friends: [null, r] },
/// b (5) { buddy: a, main: circle (6) }], friends: [a] }.
std::string groupTree() {
    // Numbers are given in the order the objects begin, a parent before its members: r 1, its
    // circle 2, a 3, a's circle 4, b 5, b's circle 6. So 00000001 00000001 refers to r and
    // 00000001 00000003 to a. Adding an object renumbers those behind it, and the references have
    // to follow. In a's friends 00000000 is a null item, not the end.
    const std::string circle = "000000C9" + circleMembers();
    const std::string a = "000000CA" + groupMembers("00000001 61", "00000001 00000001", "00000000", circle,
                                                    "00000003", "00000000 00000001 00000001 00000003");
    const std::string b = "000000CA" + groupMembers("00000001 62", "00000000", "00000001 00000003", circle,
                                                    "00000003", "00000003");
    return "000000CA" + groupMembers("00000001 72", "00000000", "00000000", circle, a + b + "00000003",
                                     "00000001 00000003 00000003");
}

/// Read options whose external reference "7" names one object.
class ExternalReadOptions final : public core::ReadOptions {
public:
    // Takes over the message predicate, so the set of members stays the same and only the
    // resolving of external references differs.
    explicit ExternalReadOptions(ModelObject* external)
        : ReadOptions(core::messageReadOptions().getPredicate()), mExternal(external) {}
    ModelObject* resolveExternalReference(core::PropertyDefinition* relationship, String reference) const override {
        if (reference == String("7"))
            return mExternal;
        return ReadOptions::resolveExternalReference(relationship, reference);
    }

private:
    // A plain pointer, so the creator of the options has to keep the object alive while they are
    // in use.
    ModelObject* mExternal;
};

/// Write options for which one object lies outside the tree, as "7".
class ExternalWriteOptions final : public core::WriteOptions {
public:
    explicit ExternalWriteOptions(ModelObject* external)
        : WriteOptions(core::messageWriteOptions().getPredicate(), String()), mExternal(external) {}
    // Compares by identity and ignores the second object. A match is written as code 2 with the
    // text from getExternalReference() and not as an inline object.
    bool isObjectExternal(ModelObject* target, ModelObject*) const override { return target == mExternal; }
    String getExternalReference(ModelObject*, ModelObject*) const override { return "7"; }

private:
    ModelObject* mExternal;
};

class CompactGoldenTreeTest : public CompactGoldenBytesTest {
protected:
    static GroupClass* groupClass() { return TestModule::get().getGroupClass(); }
};

TEST_F(CompactGoldenTreeTest, TreeWithReferencesDecodesAndEncodesBackByteForByte) {
    const std::vector<uint8> bytes = hex(groupTree());
    SmartPtr<ModelObject> object;
    core::readObjectFromData(*groupClass(), object, bytes, core::messageReadOptions());
    ASSERT_NE(object, nullptr);
    auto* r = static_cast<Group*>(object.get());
    EXPECT_EQ(r->getTitle(), String("r"));
    EXPECT_EQ(r->getPartner(), nullptr);
    EXPECT_EQ(r->getBuddy(), nullptr);
    ASSERT_NE(r->getMain(), nullptr);
    // Parent links aren't in the bytes; the reader sets them when an object lands in a strong
    // member, here main and children.
    EXPECT_EQ(r->getMain()->getParent(), r);
    ASSERT_EQ(r->getChildrenCount(), 2);
    Group* a = r->getChild(0);
    Group* b = r->getChild(1);
    EXPECT_EQ(a->getParent(), r);
    EXPECT_EQ(b->getParent(), r);
    EXPECT_EQ(a->getTitle(), String("a"));
    EXPECT_EQ(a->getPartner(), r) << "a reference back to the root";
    EXPECT_EQ(b->getBuddy(), a) << "a shared reference to an object owned elsewhere";
    ASSERT_NE(a->getMain(), nullptr);
    // Both circles have the same bytes, but an inline object is a new one each time; only a
    // reference shares an object.
    EXPECT_NE(a->getMain(), r->getMain());
    expectMessageCircle(static_cast<const Circle&>(*a->getMain()));
    ASSERT_EQ(a->getFriendsCount(), 2);
    EXPECT_EQ(a->getFriend(0), nullptr);
    EXPECT_EQ(a->getFriend(1), r);
    EXPECT_EQ(b->getFriendsCount(), 0);
    ASSERT_EQ(r->getFriendsCount(), 1);
    EXPECT_EQ(r->getFriend(0), a);
    // Equal bytes also show that the writer numbers objects as the reader does; otherwise the
    // references to 1 and 3 would differ.
    EXPECT_EQ(encode(r), bytes);
}

/// The tree r (1) { partner: a (2) { main: circle (3) }, buddy: b (4) { main: circle (5), friends: [r] },
/// main: circle (6), children: [a, b] }: a and b are first reached through the weak and the shared member, so the
/// strong list that owns them holds references.
std::string childrenFirstReachedOutsideTheirOwner() {
    // In order of appearance r is 1, a 2, its circle 3, b 4, its circle 5 and r's main 6. The
    // child list is therefore reference 2, reference 4, end, and b's friends hold reference 1.
    const std::string circle = "000000C9" + circleMembers();
    const std::string a = "000000CA" + groupMembers("00000001 61", "00000000", "00000000", circle, "00000003",
                                                    "00000003");
    const std::string b = "000000CA" + groupMembers("00000001 62", "00000000", "00000000", circle, "00000003",
                                                    "00000001 00000001 00000003");
    return "000000CA" + groupMembers("00000001 72", a, b, circle, "00000001 00000002 00000001 00000004 00000003",
                                     "00000003");
}

// An object read inline through the weak partner has no owner yet, and the later reference in the
// strong list gives it one. Without that step a would have no parent and be refused, like the
// object held only through a weak relationship in the last test.
TEST_F(CompactGoldenTreeTest, ReferencesIntoAStrongListToObjectsReadEarlierMakeThemChildren) {
    const std::vector<uint8> bytes = hex(childrenFirstReachedOutsideTheirOwner());
    SmartPtr<ModelObject> object;
    core::readObjectFromData(*groupClass(), object, bytes, core::messageReadOptions());
    ASSERT_NE(object, nullptr);
    auto* r = static_cast<Group*>(object.get());
    ASSERT_EQ(r->getChildrenCount(), 2);
    EXPECT_EQ(r->getChild(0), r->getPartner());
    EXPECT_EQ(r->getChild(1), r->getBuddy());
    EXPECT_EQ(r->getChild(0)->getTitle(), String("a"));
    EXPECT_EQ(r->getChild(0)->getParent(), r);
    EXPECT_EQ(r->getChild(1)->getParent(), r);
    EXPECT_EQ(r->getChild(1)->getFriend(0), r);
    // The friends list of b refers to r, but it is weak and must not make b its parent.
    EXPECT_EQ(r->getParent(), nullptr);
    EXPECT_EQ(r->getChild(0)->getRoot(), r);
    // Holds because the writer, too, puts an object inline where it first meets it, even in a weak
    // member, and writes references after that.
    EXPECT_EQ(encode(r), bytes);
}

TEST_F(CompactGoldenTreeTest, AFailedReadFreesObjectsThatReferToThemselves) {
    // Serves as a baseline, so the test doesn't depend on there being no other live groups.
    const int live = Group::sLiveCount;
    struct Case {
        const char* mWhat;
        std::string mBytes;
    };
    const std::string circle = "000000C9" + circleMembers();
    // First case: reference 1 is the group itself, and the data ends where main would begin.
    // Second: the root's buddy is group 2, whose buddy is reference 1; the root's main is then C8,
    // the abstract shape. Third: the root is 1 with circle 2, the child is 3 with circle 4, and
    // the child's list takes in reference 1 before FFFFFFFF fails as a friend. Each failure thus
    // comes after the cycle is closed.
    const std::vector<Case> cases = {
        {"a group whose buddy is itself, cut off after the buddy", "000000CA 00000000 00000000 00000001 00000001"},
        {"two groups that are each other's buddy, then a bad main shape",
         "000000CA 00000000 00000000 000000CA 00000000 00000000 00000001 00000001 " + circle +
             "00000003 00000003 000000C8"},
        {"the root made the child of its child, which then fails",
         "000000CA 00000000 00000000 00000000" + circle + "000000CA 00000000 00000000 00000000" + circle +
             "00000001 00000001 00000003 FFFFFFFF"},
    };
    for (const Case& c : cases) {
        SmartPtr<ModelObject> object;
        EXPECT_ANY_THROW(core::readObjectFromData(*groupClass(), object, hex(c.mBytes), core::messageReadOptions()))
            << c.mWhat;
        EXPECT_EQ(object, nullptr) << c.mWhat;
        // Groups that hold each other aren't freed by letting go of the root alone, so the count
        // returns to the baseline only if the failed read also undoes their links.
        EXPECT_EQ(Group::sLiveCount, live) << c.mWhat;
    }
}

TEST_F(CompactGoldenTreeTest, ExternalReferences) {
    // r's partner is "7", outside the tree.
    const std::string circle = "000000C9" + circleMembers();
    const std::vector<uint8> bytes =
        hex("000000CA" + groupMembers("00000001 72", "00000002 00000001 37", "00000000", circle, "00000003",
                                      "00000003"));
    // Held for the whole test, since both option classes keep only a plain pointer to it.
    SmartPtr<ModelObject> outside(groupClass()->allocateInstance());
    SmartPtr<ExternalReadOptions> readOptions(new ExternalReadOptions(outside.get()));
    SmartPtr<ModelObject> object;
    core::readObjectFromData(*groupClass(), object, bytes, *readOptions);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(static_cast<Group*>(object.get())->getPartner(), outside.get());

    SmartPtr<ExternalWriteOptions> writeOptions(new ExternalWriteOptions(outside.get()));
    EXPECT_EQ(encode(object.get(), *writeOptions), bytes);

    SmartPtr<ModelObject> unresolved;
    EXPECT_THROW(core::readObjectFromData(*groupClass(), unresolved, bytes, core::messageReadOptions()),
                 core::InvalidExternalReferenceException)
        << "the base options resolve nothing";
}

// Most faults show at the item that causes them. An object without an owner can be refused only
// after the rest of the tree is read, since a later strong list could still take it in.
TEST_F(CompactGoldenTreeTest, InputThatWouldBreakTheTreeIsRefused) {
    const std::string circle = "000000C9" + circleMembers();
    const std::string none = "00000000";
    const std::string noList = "00000003";
    /// A group with no partner or buddy, its main circle and the given lists.
    auto group = [&](const std::string& children, const std::string& friends) {
        return "000000CA" + groupMembers("00000000", none, none, circle, children, friends);
    };
    struct Case {
        const char* mWhat;
        std::string mBytes;
        std::string mExpected; // the exception's class
    };
    // Numbers again follow order of appearance. With two owners, the partner is 2 with circle 3,
    // the root's main is 4 and the inline child 5, so reference 2 becomes a child of the root and
    // then of 5. In the case of one child listed twice, that child is 3 and reference 3 repeats
    // it. In the wrong-class case reference 2 is the root's main circle. References 0 and 9 match
    // nothing, as numbering starts at 1 and only the root has begun when partner is read.
    const std::vector<Case> cases = {
        {"the root in its own child list",
         "000000CA" + groupMembers("00000000", none, none, circle, "00000001 00000001 00000003", noList),
         "InvalidContainmentException"},
        {"a child of two owners through references",
         "000000CA" + groupMembers("00000000", group(noList, noList), none, circle,
                                   "00000001 00000002" + group("00000001 00000002 00000003", noList) + noList,
                                   noList),
         "InvalidContainmentException"},
        {"a parent as the child of the object it holds",
         "000000CA" + groupMembers("00000000", group(noList, noList), none, circle,
                                   group("00000001 00000002 00000003", noList) + "00000001 00000002 00000003",
                                   noList),
         "InvalidContainmentException"},
        {"the root as a child of its child",
         "000000CA" + groupMembers("00000000", none, none, circle, group("00000001 00000001 00000003", noList) +
                                                                       noList,
                                   noList),
         "InvalidContainmentException"},
        {"one child in the list twice", group(group(noList, noList) + "00000001 00000003 00000003", noList),
         "InvalidContainmentException"},
        {"an object held only through a weak relationship",
         "000000CA" + groupMembers("00000000", group(noList, noList), none, circle, noList, noList),
         "CorruptEncodingException"},
        {"a reference to an object of the wrong class",
         "000000CA" + groupMembers("00000000", none, none, circle, noList, "00000001 00000002 00000003"),
         "UnexpectedObjectTypeException"},
        {"a reference to an object not read yet",
         "000000CA" + groupMembers("00000000", "00000001 00000009", none, circle, noList, noList),
         "BadObjectReferenceException"},
        {"a reference 0", "000000CA" + groupMembers("00000000", "00000001 00000000", none, circle, noList, noList),
         "BadObjectReferenceException"},
        {"no main shape", "000000CA" + groupMembers("00000000", none, none, none, noList, noList),
         "NullValueNotAllowedException"},
        {"a circle where a group is a child", group(circle + noList, noList), "UnexpectedObjectTypeException"},
        {"the list end where the main shape stands",
         "000000CA" + groupMembers("00000000", none, none, noList, noList, noList), "UnknownClassIDException"},
    };
    for (const Case& c : cases) {
        SmartPtr<ModelObject> object;
        try {
            core::readObjectFromData(*groupClass(), object, hex(c.mBytes), core::messageReadOptions());
            ADD_FAILURE() << c.mWhat << ": accepted";
        } catch (const Exception& exception) {
            // Looks for the class name anywhere in getTypeName(), so a namespace in front of it
            // doesn't matter.
            EXPECT_NE(std::string(exception.getTypeName()).find(c.mExpected), std::string::npos)
                << c.mWhat << ": " << exception.getTypeName() << " " << exception.getMessage().toStdString();
        }
        // A refused read hands out nothing, not even the part of the tree already built.
        EXPECT_EQ(object, nullptr) << c.mWhat;
    }
}

} // namespace
} // namespace solvane::test
