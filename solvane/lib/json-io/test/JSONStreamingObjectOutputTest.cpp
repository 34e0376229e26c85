// The text the JSON writer produces: layout, separators, keys and the forms of every value.

#include "base/core/String.h"
#include "base/core/UUID.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/WriteOptions.h"
#include "solvane/lib/core/test/TestModule.h"
#include "solvane/lib/json-io/JSONSerializationFormat.h"
#include "solvane/lib/json-io/test/JSONTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace solvane::json_io::test {
namespace {

using base::core::String;

// Drives the JSON writer call by call and compares the bytes that land in memory with literal
// text. Values go in through paired begin and end calls, and the writer itself supplies commas,
// tabs, type wrappers and running object ids. Those ids and the nesting level live in the writer,
// so a test or table row starts with a fresh one. Two tests take another way in: one sends a model
// object through the generic writer, the other gets its writer and reader from the format object.
// Where whole texts are compared, a changed space or line break is enough to fail.
TEST(JSONStreamingObjectOutputTest, ATrackWithAListAndAnArrayIsLaidOutOneTabPerLevel) {
    TextWriter writer;
    JSONStreamingObjectOutput& out = writer.out();
    // 12 is the class id and lands beside the name as "demo.track(12)". The object_id is not
    // passed in: the writer numbers objects itself, starting at 1.
    out.beginObject(12, "demo.track");
    out.beginMember("name", 3);
    out.writeString("Bass");
    out.endMember();
    out.beginMember("volume", 4);
    out.writeDouble(0.5);
    out.endMember();
    out.beginMember("clips", 7);
    out.beginObjectList();
    out.beginObject(20, "demo.clip");
    out.endObject();
    // Refers to the track by its running number, 1, not by its class id 12. As a list item the
    // reference follows the clip's closing brace on the same line, after the comma.
    out.writeObjectReference(1);
    out.endObjectList();
    out.endMember();
    out.beginMember("ids", 9);
    // An array is not written as a bare bracket list: it gets an object around it that names the
    // element type, with the elements on one line without spaces.
    out.writeInt32Array({1, 2, 3});
    out.endMember();
    out.endObject();
    // Mind the blanks: a member key whose value starts on the next line keeps a space after its
    // colon, as in "clips(7)", while the object's own data line ends right at the colon.
    EXPECT_EQ(writer.text(), "{\n"
                             "\tclass : \"demo.track(12)\",\n"
                             "\tobject_id : 1,\n"
                             "\tdata :\n"
                             "\t{\n"
                             "\t\t\"name(3)\" : \"Bass\",\n"
                             "\t\t\"volume(4)\" : 0.5,\n"
                             "\t\t\"clips(7)\" : \n"
                             "\t\t[\n"
                             "\t\t\t{\n"
                             "\t\t\t\tclass : \"demo.clip(20)\",\n"
                             "\t\t\t\tobject_id : 2,\n"
                             "\t\t\t\tdata :\n"
                             "\t\t\t\t{\n"
                             "\t\t\t\t}\n"
                             "\t\t\t},{ object_ref : 1 }\n"
                             "\t\t],\n"
                             "\t\t\"ids(9)\" : \n"
                             "\t\t{\n"
                             "\t\t\ttype : \"int32[]\",\n"
                             "\t\t\tdata : [1,2,3]\n"
                             "\t\t}\n"
                             "\t}\n"
                             "}");
}

TEST(JSONStreamingObjectOutputTest, AModelObjectThroughTheGenericWriter) {
    // A group whose partner is itself and whose other relationships are empty: the message members in class
    // order, the self-reference on the member's line, empty lists as a bracket pair.
    solvane::test::GroupClass* groupClass = solvane::test::TestModule::get().getGroupClass();
    // The cast is unchecked, so it relies on the group class allocating a Group.
    base::core::SmartPtr<solvane::test::Group> group(
        static_cast<solvane::test::Group*>(groupClass->allocateInstance()));
    group->bindRelationships();
    groupClass->getTitleDefinition()->set(group.get(), "Mix");
    group->setPartner(group.get());
    std::vector<base::core::uint8> bytes;
    // The group is the first object written and gets id 1, which is why its partner comes out as
    // object_ref 1 instead of a second copy of the group. Empty single relationships are written
    // as null and keep their line.
    core::writeObjectToBuffer(group.get(), bytes, JSONSerializationFormat::instance(), core::messageWriteOptions());
    EXPECT_EQ(textOf(bytes), "{\n"
                             "\tclass : \"test_module.group(202)\",\n"
                             "\tobject_id : 1,\n"
                             "\tdata :\n"
                             "\t{\n"
                             "\t\t\"title(39)\" : \"Mix\",\n"
                             "\t\t\"partner(40)\" : { object_ref : 1 },\n"
                             "\t\t\"buddy(41)\" : null,\n"
                             "\t\t\"main(42)\" : null,\n"
                             "\t\t\"children(43)\" : \n"
                             "\t\t[\n"
                             "\t\t],\n"
                             "\t\t\"friends(44)\" : \n"
                             "\t\t[\n"
                             "\t\t]\n"
                             "\t}\n"
                             "}");
    // Undoes the self-reference before the smart pointer lets go, so the group is no longer its
    // own partner when it is released.
    group->setPartner(nullptr);
}

// Writes bare values with no object around them, which the writer accepts, so the expected text is
// the value alone with no key, indentation or line break.
TEST(JSONStreamingObjectOutputTest, ScalarForms) {
    struct Case {
        const char* mName;
        // A common function type lets lambdas with different captures share one table; their auto
        // parameter becomes the JSON writer.
        std::function<void(JSONStreamingObjectOutput&)> mWrite;
        const char* mText;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Bytes are signed in the text: 255 becomes 255 - 256 = -1. Whole doubles keep ".0", and a
    // float is printed with the digits a float needs, so 0.1f gives 0.1 and not its longer double
    // expansion. NaN and the infinities are bare words, which standard JSON does not have.
    // Characters up to U+00FF stay as UTF-8, apart from those needing an escape; higher ones are
    // escaped. U+1D11E becomes a surrogate pair: less 0x10000 it is 0xD11E, whose top bits give
    // d834 and low ten bits dd1e. A null string is written as empty quotes, not as null.
    const Case cases[] = {
        {"byte 255", [](auto& out) { out.writeByte(255); }, "-1"},
        {"byte 127", [](auto& out) { out.writeByte(127); }, "127"},
        {"int16 min", [](auto& out) { out.writeInt16(-32768); }, "-32768"},
        {"int32 -5", [](auto& out) { out.writeInt32(-5); }, "-5"},
        {"int64 min", [](auto& out) { out.writeInt64(std::numeric_limits<base::core::int64>::min()); },
         "-9223372036854775808"},
        {"bool", [](auto& out) { out.writeBool(false); }, "false"},
        {"double 2", [](auto& out) { out.writeDouble(2.0); }, "2.0"},
        {"double 0.5", [](auto& out) { out.writeDouble(0.5); }, "0.5"},
        {"float 0.1", [](auto& out) { out.writeFloat(0.1f); }, "0.1"},
        {"double 1/3", [](auto& out) { out.writeDouble(1.0 / 3.0); }, "0.3333333333333333"},
        {"double 1e20", [](auto& out) { out.writeDouble(1e20); }, "1e+20"},
        {"double NaN", [nan](auto& out) { out.writeDouble(nan); }, "NaN"},
        {"float infinity", [inf](auto& out) { out.writeFloat(static_cast<float>(inf)); }, "Infinity"},
        {"double -infinity", [inf](auto& out) { out.writeDouble(-inf); }, "-Infinity"},
        {"string escapes", [](auto& out) { out.writeString("a\"b\\c\nd"); }, "\"a\\\"b\\\\c\\nd\""},
        {"control character", [](auto& out) { out.writeString(String(u"\u0001x\u001f")); }, "\"\\u0001x\\u001f\""},
        {"Latin-1 stays", [](auto& out) { out.writeString(String(u"caf\u00e9")); }, "\"caf\xc3\xa9\""},
        {"above Latin-1", [](auto& out) { out.writeString(String(u"\u20ac")); }, "\"\\u20ac\""},
        {"beyond U+FFFF", [](auto& out) { out.writeString(String(u"\U0001D11E")); }, "\"\\ud834\\udd1e\""},
        {"null string", [](auto& out) { out.writeString(String()); }, "\"\""},
        {"UUID", [](auto& out) { out.writeUUID(base::core::UUID::parse("01234567-89ab-cdef-0123-456789abcdef")); },
         "\"01234567-89ab-cdef-0123-456789abcdef\""},
        {"reference", [](auto& out) { out.writeObjectReference(7); }, "{ object_ref : 7 }"},
        {"external reference", [](auto& out) { out.writeExternalReference("id:4"); }, "{ ext_object_ref : \"id:4\" }"},
        {"null", [](auto& out) { out.writeNull(); }, "null"},
    };
    for (const Case& c : cases) {
        // A new writer per row keeps an earlier value from adding a separator or changing the
        // nesting.
        TextWriter writer;
        c.mWrite(writer.out());
        EXPECT_EQ(writer.text(), c.mText) << c.mName;
    }
}

// Checks the wrapper that typed arrays share. A row holds just the type name and the text between
// the brackets; the loop builds the rest of the expected text around them.
TEST(JSONStreamingObjectOutputTest, TypedArrays) {
    struct Case {
        const char* mName;
        std::function<void(JSONStreamingObjectOutput&)> mWrite;
        const char* mType;
        const char* mData;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"bytes",
         [](auto& out) {
             // Elements follow the signed form of single bytes: 200 - 256 = -56.
             out.writeByteArray({1, 200});
         },
         "byte[]", "1,-56"},
        {"int16",
         [](auto& out) {
             out.writeInt16Array({-1, 300});
         },
         "int16[]", "-1,300"},
        {"int64", [](auto& out) { out.writeInt64Array({5000000000LL}); }, "int64[]", "5000000000"},
        {"float",
         [inf](auto& out) {
             // The cast is needed because a braced list does not accept a narrowing from a double
             // variable to float; infinity survives it.
             out.writeFloatArray({1.0f, 0.25f, static_cast<float>(-inf)});
         },
         "float[]", "1.0,0.25,-Infinity"},
        {"double",
         [](auto& out) {
             // The exponent has at least two digits, hence 1e-07 for 1e-7.
             out.writeDoubleArray({std::nan(""), 1e-7});
         },
         "double[]", "NaN,1e-07"},
        {"strings",
         [](auto& out) {
             // A null element becomes empty quotes, so the array keeps its length of three; the
             // tab is escaped.
             out.writeStringArray({"a", String(), "\t"});
         },
         "string[]", "\"a\",\"\",\"\\t\""},
        {"bools",
         [](auto& out) {
             out.writeBoolArray({true, false});
         },
         "bool[]", "true,false"},
        {"empty", [](auto& out) { out.writeStringArray({}); }, "string[]", ""},
    };
    for (const Case& c : cases) {
        TextWriter writer;
        c.mWrite(writer.out());
        // For the bool row this gives type "bool[]" and data [true,false]. The empty row has no
        // data text, so an empty array still has its type and ends in a bare bracket pair.
        EXPECT_EQ(writer.text(), std::string("{\n\ttype : \"") + c.mType + "\",\n\tdata : [" + c.mData + "]\n}")
            << c.mName;
    }
}

// Keys have the form name(id) when both parts are there. With id 0 just the name is left, and with
// a null name just the id, still in quotes; the class line follows the same rule.
TEST(JSONStreamingObjectOutputTest, KeysWithoutNameOrId) {
    TextWriter writer;
    JSONStreamingObjectOutput& out = writer.out();
    out.beginObject(17, String());
    out.beginMember("name", 0);
    out.writeInt32(1);
    // Begun without ending the previous member: the writer still places the comma and line break
    // between the two, and endObject closes the last one.
    out.beginMember(String(), 5);
    out.writeInt32(2);
    out.endObject();
    EXPECT_EQ(writer.text(), "{\n\tclass : \"17\",\n\tobject_id : 1,\n\tdata :\n\t{\n"
                             "\t\t\"name\" : 1,\n\t\t\"5\" : 2\n\t}\n}");
}

// All objects here share class id 1, so the numbers 1 to 4 can come just from the order of the
// beginObject calls. Depth does not matter: the grandchild gets 3 before the sibling gets 4.
TEST(JSONStreamingObjectOutputTest, ObjectIdsFollowTheOrderObjectsAreBegun) {
    TextWriter writer;
    JSONStreamingObjectOutput& out = writer.out();
    out.beginObject(1, "m.parent");
    out.beginMember("child", 2);
    out.beginObject(1, "m.child");
    out.beginMember("grandchild", 3);
    out.beginObject(1, "m.grandchild");
    // Closes the grandchild; the next call closes the child, although the member holding the
    // grandchild was not ended explicitly.
    out.endObject();
    out.endObject();
    out.beginMember("sibling", 4);
    out.beginObject(1, "m.sibling");
    out.endObject();
    out.beginMember("list", 5);
    out.beginObjectList();
    out.beginObject(1, "m.item");
    out.endObject();
    // A null takes a place in the list like an object does and follows the previous item's brace
    // on the same line.
    out.writeNull();
    out.endObjectList();
    out.endObject();
    const std::string text = writer.text();
    // Looks for fragments instead of the whole text. Their tabs also pin the depth: an object
    // nested as a member value sits two tabs further in, so object_id has one tab in the parent,
    // three in the child and five in the grandchild.
    for (const char* expected :
         {"class : \"m.parent(1)\",\n\tobject_id : 1,", "class : \"m.child(1)\",\n\t\t\tobject_id : 2,",
          "class : \"m.grandchild(1)\",\n\t\t\t\t\tobject_id : 3,", "class : \"m.sibling(1)\",\n\t\t\tobject_id : 4,",
          "\t\t\t},null\n\t\t]\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
}

// A map has a type wrapper like an array, with its entries in an inner pair of braces. Its end
// writes a line break after the closing brace, so the comma before the next member stands alone on
// its own line, unlike after a list or an object.
TEST(JSONStreamingObjectOutputTest, AMapEndsWithALineBreakSoTheNextSeparatorStartsALine) {
    TextWriter writer;
    JSONStreamingObjectOutput& out = writer.out();
    out.beginObject(1, "m.holder");
    out.beginMember("map", 2);
    out.beginMap();
    // The key goes before its value; the writer puts the comma between entries when the next key
    // arrives.
    out.writeMapKey("a");
    out.beginObject(2, "m.entry");
    out.endObject();
    out.writeMapKey("b");
    out.beginObject(2, "m.entry");
    out.endObject();
    // One call closes both the inner braces and the type wrapper.
    out.endMap();
    out.beginMember("after", 3);
    out.writeBool(true);
    out.endObject();
    EXPECT_EQ(writer.text(), "{\n"
                             "\tclass : \"m.holder(1)\",\n"
                             "\tobject_id : 1,\n"
                             "\tdata :\n"
                             "\t{\n"
                             "\t\t\"map(2)\" : \n"
                             "\t\t{\n"
                             "\t\t\ttype : \"map<string,object>\",\n"
                             "\t\t\tdata : \n"
                             "\t\t\t{\n"
                             "\t\t\t\t\"a\" : \n"
                             "\t\t\t\t{\n"
                             "\t\t\t\t\tclass : \"m.entry(2)\",\n"
                             "\t\t\t\t\tobject_id : 2,\n"
                             "\t\t\t\t\tdata :\n"
                             "\t\t\t\t\t{\n"
                             "\t\t\t\t\t}\n"
                             "\t\t\t\t},\n"
                             "\t\t\t\t\"b\" : \n"
                             "\t\t\t\t{\n"
                             "\t\t\t\t\tclass : \"m.entry(2)\",\n"
                             "\t\t\t\t\tobject_id : 3,\n"
                             "\t\t\t\t\tdata :\n"
                             "\t\t\t\t\t{\n"
                             "\t\t\t\t\t}\n"
                             "\t\t\t\t}\n"
                             "\t\t\t}\n"
                             "\t\t}\n"
                             "\t\t,\n"
                             "\t\t\"after(3)\" : true\n"
                             "\t}\n"
                             "}");
}

// End calls with nothing open must not stop the writer from taking further calls. The check asks
// just for some output, so the exact text after such calls is not fixed here.
TEST(JSONStreamingObjectOutputTest, UnbalancedEndsLeaveTheWriterUsable) {
    TextWriter writer;
    JSONStreamingObjectOutput& out = writer.out();
    out.endObject();
    out.endObjectList();
    out.endMap();
    out.beginMember("x", 1);
    out.writeNull();
    EXPECT_FALSE(writer.text().empty());
}

TEST(JSONStreamingObjectOutputTest, TheFormatMakesJSONReadersAndWritersAndOpensFilesAsUTF8) {
    JSONSerializationFormat& format = JSONSerializationFormat::instance();
    // Both this and the encoding check compare addresses, so instance() and utf8() have to hand
    // out the same object on repeated calls.
    EXPECT_EQ(&format, &JSONSerializationFormat::instance());
    EXPECT_EQ(format.getTextEncoding(), &base::core::TextEncoding::utf8());
    std::vector<base::core::uint8> bytes;
    // The stream writes into the vector through a pointer, so the vector is declared first and
    // outlives it.
    base::core::SmartPtr<base::core::VectorOutputStream> stream(
        new base::core::VectorOutputStream(&bytes, base::core::BigEndian));
    base::core::SmartPtr<io::ObjectOutput> output = format.createObjectOutput(stream.get());
    EXPECT_FALSE(output->isBinary());
    output->writeInt32(42);
    // Created after the value is written and with no flush in between: the test counts on the
    // writer having put its text in the vector by now.
    base::core::SmartPtr<base::core::VectorInputStream> input(new base::core::VectorInputStream(&bytes));
    base::core::SmartPtr<io::ObjectInput> reader = format.createObjectInput(input.get());
    EXPECT_FALSE(reader->isBinary());
    EXPECT_EQ(reader->readInt32(), 42);
}

} // namespace
} // namespace solvane::json_io::test
