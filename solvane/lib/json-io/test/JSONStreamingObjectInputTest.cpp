// The JSON reader: what it accepts beyond the writer's own layout, how it classifies values, and what it refuses.

#include "base/core/Exception.h"
#include "base/core/String.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/SerializationFormat.h"
#include "solvane/lib/core/TypeIdentifier.h"
#include "solvane/lib/core/UnknownClassException.h"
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

using base::core::SmartPtr;
using base::core::String;
using solvane::test::Circle;
using solvane::test::Colour;
using solvane::test::Group;
using solvane::test::TestModule;

// Feeds handwritten JSON text to the reader at two levels. Some tests decode whole documents into
// model objects and so see how members are matched, converted, skipped or refused. Others drive a
// JSONStreamingObjectInput call by call through TextReader, usually classifying a value with
// readTypeCode and then making the matching read or begin call. The input moves forward over one
// sequence of tokens, so several texts carry an extra value at the end that shows whether exactly
// the right amount was consumed. Refusals reach the tests as exceptions, which this function lets
// pass.
SmartPtr<core::ModelObject> read(const core::ClassDefinition& expected, const std::string& text) {
    SmartPtr<core::ModelObject> result;
    core::readObjectFromBytes(expected, result, bytesOf(text), JSONSerializationFormat::instance(),
                              core::messageReadOptions());
    return result;
}

SmartPtr<core::ModelObject> readGroup(const std::string& text) {
    return read(*TestModule::get().getGroupClass(), text);
}

/// The JSON text of a circle with every member at its initial value: the main shape a group needs.
std::string defaultCircle() {
    // The text comes from the writer and is not spelled out, so it follows the circle class when
    // members are added. That is also why messages about positions behind such a circle are
    // compared only up to the line number.
    SmartPtr<core::ModelObject> circle(TestModule::get().getCircleClass()->allocateInstance());
    std::vector<base::core::uint8> bytes;
    core::writeObjectToBuffer(circle.get(), bytes, JSONSerializationFormat::instance(), core::messageWriteOptions());
    return textOf(bytes);
}

/// A group document whose data block holds `members` after the main circle `main`.
std::string groupWith(const std::string& members, const std::string& main = defaultCircle()) {
    // The main circle comes first, so in the reader's numbering the root is object 1, the circle
    // is object 2 and the first object inside `members` is object 3.
    return "{ class : \"test_module.group(202)\", data : { \"main(42)\" : " + main + ", " + members + " } }";
}

TEST(JSONStreamingObjectInputTest, LayoutKeyQuotingAndMemberOrderAreFree) {
    // Quoted and bare keys, no object_id, members out of class order, missing and trailing commas, integers in
    // a float array, a byte array given in signed form.
    const std::string text = "{\"class\":\"test_module.circle\",\"data\":{\n"
                             "  radius : 2.5   label : \"x\" ,\n"
                             "\"count\" : 7, \"8\" : 2\n"
                             "\"floats(24)\" : { \"type\" : \"float[]\", \"data\" : [1 2.5,-3,] },\n"
                             "bytes : { type : \"byte[]\", data : [-56,1] },\n"
                             "\"level(5)\" : 1, \"offset\" : 5000000000,\n"
                             "identity:\"00112233-4455-6677-8899-aabbccddeeff\" tint:0\n"
                             "shorts:{type:\"int16[]\",data:[]}ints:{type:\"int32[]\",data:[300]}\n"
                             "\tlongs : { type : \"int64[]\" , data : [ ] } ,\r\n"
                             "doubles:{type:\"double[]\",data:[1e3,NaN]},strings:{type:\"string[]\",data:[x,\"y z\"]}\n"
                             "flags : { type : \"bool[]\", data : [true false] }\n"
                             "}}";
    SmartPtr<core::ModelObject> copy;
    // The exception is caught only to show its message; left alone, it would fail the test without
    // saying which token was refused.
    try {
        copy = read(*TestModule::get().getShapeClass(), text);
    } catch (const base::core::Exception& failure) {
        FAIL() << failure.getMessage().toStdString();
    }
    ASSERT_NE(copy, nullptr);
    auto& circle = static_cast<Circle&>(*copy);
    EXPECT_EQ(circle.getRadius(), 2.5);
    EXPECT_EQ(circle.getLabel(), "x");
    EXPECT_EQ(circle.getCount(), 7);
    // The key was the bare id "8", with no name at all.
    EXPECT_EQ(circle.getColour(), &Colour::BLUE);
    // The elements were `1 2.5,-3,`: integers are taken as floats, a comma may be missing between
    // elements, and one may follow the last.
    EXPECT_EQ(circle.getFloats(), (std::vector<float>{1.0f, 2.5f, -3.0f}));
    // -56 is the signed form of 200, as 256 - 56 = 200.
    EXPECT_EQ(circle.getBytes(), (std::vector<base::core::uint8>{200, 1}));
    // The text gives the integer 1 for a real attribute. Decoding a member accepts that, although
    // readFloat called directly refuses an integer literal.
    EXPECT_EQ(circle.getLevel(), 1.0);
    EXPECT_EQ(circle.getOffset(), 5000000000LL);
    EXPECT_EQ(circle.getInts(), (std::vector<base::core::int32>{300}));
    ASSERT_EQ(circle.getDoubles().size(), 2u);
    EXPECT_EQ(circle.getDoubles()[0], 1000.0);
    EXPECT_TRUE(std::isnan(circle.getDoubles()[1]));
    EXPECT_EQ(circle.getStrings(), (std::vector<String>{"x", "y z"}));
    EXPECT_EQ(circle.getFlags(), (std::vector<bool>{true, false}));
    EXPECT_EQ(circle.getGain(), 0.5f) << "members not given take their defaults";
}

TEST(JSONStreamingObjectInputTest, UnknownMembersAreSkippedWhateverTheyHold) {
    // The skipped values cover an object of an unknown class with a list inside, a map with an
    // object in it, and a typed array. An unknown class is no error here, because nothing is
    // created from it. The title comes last on purpose: it is found only if each skip ended
    // exactly behind its value.
    const std::string text = groupWith(
        "\"gone(99)\" : { class : \"test_module.nothing(999)\", data : { \"x\" : [ null, { object_ref : 1 } ] } },"
        "\"also_gone\" : { type : \"map<string,object>\", data : { \"k\" : { class : \"g\", data : { } } } },"
        "\"strings\" : { type : \"string[]\", data : [\"a\"] }, \"title(39)\" : \"kept\"");
    SmartPtr<core::ModelObject> copy = readGroup(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<Group&>(*copy).getTitle(), "kept");
}

TEST(JSONStreamingObjectInputTest, ObjectsThatReferToThemselvesAreFreedWhenSkippedOrRefused) {
    // The counts are compared with this starting value and not with zero, so groups alive
    // elsewhere do not disturb the test.
    const int live = Group::sLiveCount;
    // A skipped member holding a group whose buddy is the group itself (object 2: the root is object 1).
    const std::string selfBuddy =
        "{ class : \"test_module.group(202)\", data : { \"main(42)\" : " + defaultCircle() +
        ", \"buddy(41)\" : { object_ref : 3 } } }";
    // Numbering runs root 1, main circle 2, skipped group 3, so `object_ref : 3` inside that group
    // means the group itself. Holding itself through its buddy, it would never be freed by
    // reference counting alone.
    SmartPtr<core::ModelObject> copy = readGroup(groupWith("\"gone(99)\" : " + selfBuddy));
    ASSERT_NE(copy, nullptr);
    // The root has to be released first, or it would be counted as still alive.
    copy = nullptr;
    EXPECT_EQ(Group::sLiveCount, live) << "the skipped group";
    // The same group as the root's buddy, then a refused member.
    EXPECT_ANY_THROW(readGroup(groupWith("\"buddy(41)\" : " + selfBuddy + ", \"title(39)\" : 5")));
    EXPECT_EQ(Group::sLiveCount, live) << "the groups of a refused read";
}

TEST(JSONStreamingObjectInputTest, ValuesAreClassifiedByTheirLiteral) {
    using Input = JSONStreamingObjectInput;
    struct Case {
        const char* mText;
        const char* mIdentifier;
        std::function<void(Input&)> mThen; // a read that must succeed where the classification left the reader
    };
    // Integers get the smallest type that holds them: 7 fits a byte, 300 is above 127, 70000 is
    // above 32767 and 5000000000 is above 2147483647. Reals are classified as double, never as
    // float. In "null 5" the classification itself consumes the null, so the next read gets the 5;
    // the other scalars are left for their own read call.
    const Case cases[] = {
        {"7", "byte", [](Input& in) { EXPECT_EQ(in.readByte(), 7); }},
        {"300", "int16", [](Input& in) { EXPECT_EQ(in.readInt16(), 300); }},
        {"70000", "int32", [](Input& in) { EXPECT_EQ(in.readInt32(), 70000); }},
        {"5000000000", "int64", [](Input& in) { EXPECT_EQ(in.readInt64(), 5000000000LL); }},
        {"2.5", "double", [](Input& in) { EXPECT_EQ(in.readDouble(), 2.5); }},
        {"NaN", "double", [](Input& in) { EXPECT_TRUE(std::isnan(in.readDouble())); }},
        {"-Infinity", "double",
         [](Input& in) { EXPECT_EQ(in.readDouble(), -std::numeric_limits<double>::infinity()); }},
        {"true", "bool", [](Input& in) { EXPECT_TRUE(in.readBool()); }},
        {"\"x\"", "string", [](Input& in) { EXPECT_EQ(in.readString(), "x"); }},
        {"bare", "string", [](Input& in) { EXPECT_EQ(in.readString(), "bare"); }},
        {"[ ]", "object_list",
         [](Input& in) {
             in.beginObjectList();
             EXPECT_TRUE(in.isObjectListAtEnd());
         }},
        {"null 5", "null", [](Input& in) { EXPECT_EQ(in.readByte(), 5); }},
        {"{ class : \"a\", data : { } }", "object", [](Input& in) { EXPECT_EQ(in.beginObject().mName, "a"); }},
        {"{ \"object_ref\" : 3 }", "object_ref", [](Input& in) { EXPECT_EQ(in.readObjectReference(), 3); }},
        {"{ ext_object_ref : \"e\" }", "ext_object_ref", [](Input& in) { EXPECT_EQ(in.readExternalReference(), "e"); }},
        {"{ type : \"int32[]\", data : [1,2] } 9", "int32[]",
         [](Input& in) {
             std::vector<base::core::int32> values;
             in.readInt32Array(values);
             EXPECT_EQ(values, (std::vector<base::core::int32>{1, 2}));
             // The 9 behind the wrapper can be read only if readInt32Array took the closing `]`
             // and also the `}` that belongs to the `{ type : ...` head.
             EXPECT_EQ(in.readByte(), 9) << "the wrapper's brace is consumed";
         }},
        {"{ type : \"map<string,object>\", data : { } }", "map<string,object>",
         [](Input& in) {
             in.beginMap();
             EXPECT_TRUE(in.isMapAtEnd());
         }},
    };
    for (const Case& c : cases) {
        // Each case has its own reader, and the follow-up read uses that same reader, since it
        // depends on where readTypeCode left it.
        TextReader reader(c.mText);
        EXPECT_EQ(reader.in().readTypeCode()->getName(), c.mIdentifier) << c.mText;
        c.mThen(reader.in());
    }
}

TEST(JSONStreamingObjectInputTest, ScalarReadsDemandTheirLiteralKind) {
    // 300 is an int16 literal; a wider read accepts it, while the readByte below shows that a
    // narrower one does not.
    EXPECT_EQ(TextReader("300").in().readInt32(), 300);
    // The byte comes back as a signed value, -56 and not 200.
    EXPECT_EQ(TextReader("-56").in().readByte(), static_cast<base::core::int8>(-56));
    EXPECT_EQ(TextReader("5").in().readInt64(), 5);
    EXPECT_EQ(TextReader("2.0").in().readFloat(), 2.0f);
    try {
        TextReader("300").in().readByte();
        FAIL() << "a byte read took an int16 literal";
    } catch (const UnexpectedTokenException& failure) {
        // Lines and columns count from 1, the offset from 0.
        EXPECT_EQ(failure.getMessage(),
                  "Unexpected int16 literal token with text \"300\" at line 1, column 1, offset 0.");
        // The expected kind is kept beside the message, which names only what was found.
        EXPECT_EQ(failure.getExpectedTypeName(), "byte literal");
    }
    EXPECT_THROW(TextReader("5").in().readFloat(), UnexpectedTokenException) << "an integer is no real literal";
    EXPECT_THROW(TextReader("\"x\"").in().readBool(), UnexpectedTokenException);
    // The token is a proper string, so the failure comes from parsing its content and has its own
    // exception type.
    EXPECT_THROW(TextReader("\"not-a-uuid\"").in().readUUID(), io::InvalidUUIDException);
}

TEST(JSONStreamingObjectInputTest, MapsAreWalkedEntryByEntry) {
    // The class "m.e" is not looked up, because the entries are only skipped, and the object id
    // used twice does no harm for the same reason.
    const std::string entry = "{ class : \"m.e\", object_id : 2, data : { \"v\" : 1 } }";
    TextReader reader("{ type : \"map<string,object>\", data : { \"a\" : " + entry + ", \"b\" : " + entry +
                      " } } trailing");
    JSONStreamingObjectInput& in = reader.in();
    // readTypeCode has to come first: it reads the wrapper's type name, by which a map is told
    // from a typed array.
    ASSERT_EQ(in.readTypeCode(), io::StringToObjectMapTypeIdentifier::instance());
    in.beginMap();
    std::vector<String> keys;
    // The end is tested before each key, and each value must be consumed, here by a skip, before
    // the next test; otherwise the reader would stand on a value and not on a key or the closing
    // brace.
    while (!in.isMapAtEnd()) {
        keys.push_back(in.readMapKey());
        io::ObjectTypeIdentifier::instance()->skip(in);
    }
    // This takes two braces, that of the entries and that of the wrapper, as the read of
    // "trailing" confirms.
    in.endMap();
    EXPECT_EQ(keys, (std::vector<String>{"a", "b"}));
    EXPECT_EQ(in.readString(), "trailing") << "the reader stands right after the wrapper";

    TextReader empty("{ type : \"map<string,object>\", data : { } }");
    empty.in().readTypeCode();
    empty.in().beginMap();
    EXPECT_TRUE(empty.in().isMapAtEnd());
    // With no entries, endMap must work directly after beginMap.
    EXPECT_NO_THROW(empty.in().endMap());
}

TEST(JSONStreamingObjectInputTest, ObjectKeysNameTheClassByNameIdOrBoth) {
    struct Case {
        const char* mClass;
        base::core::int32 mId;
        const char* mName;
    };
    for (const Case& c :
         {Case{"demo.track(12)", 12, "demo.track"}, Case{"12", 12, ""}, Case{"demo.track", 0, "demo.track"}}) {
        // The object_id of 99 is there to be told apart from the class id: the key must report 12
        // or 0, never 99.
        TextReader reader(std::string("{ class : \"") + c.mClass + "\", object_id : 99, data : { } }");
        const core::ClassKey key = reader.in().beginObject();
        // "demo.track(12)" gives both parts, "12" alone is taken as an id with an empty name, and
        // a name alone leaves the id 0. A class text with neither a name nor an id other than 0 is
        // refused, as the refusal table below shows.
        EXPECT_EQ(key.mId, c.mId) << c.mClass;
        EXPECT_EQ(key.mName, String(c.mName)) << c.mClass;
        // beginObject stops behind the `{` of the members, so an empty block is at its end at
        // once.
        EXPECT_TRUE(reader.in().isAtEndOfMembers());
    }
}

/// One refused input: the text read as a group, the exception class expected and its message (or the message's
/// start, where the position depends on a generated text).
struct Refusal {
    const char* mWhat;
    std::string mText;
    // A predicate and not a type, so that one table can hold cases for unrelated exception
    // classes.
    std::function<bool(const base::core::Exception&)> mIsExpected;
    std::string mMessage;
};

template <class T> std::function<bool(const base::core::Exception&)> isA() {
    // The cast is made on a pointer and so gives null on a mismatch instead of throwing. Classes
    // derived from T are accepted as well.
    return [](const base::core::Exception& failure) { return dynamic_cast<const T*>(&failure) != nullptr; };
}

// Opens `depth` objects and closes none. The reader therefore has to stop at its nesting limit;
// reaching the end of the text would give a different exception. The member and class names are
// unknown, so this exercises the skipping of values.
std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{ class : \"test_module.nothing(999)\", data : { \"x\" : ";
    return text;
}

TEST(JSONStreamingObjectInputTest, RefusedInputRaisesAnExceptionNeverAnAssertion) {
    // This prefix is 45 characters long, which explains the exact positions below: in the colon
    // case `"x" : ` adds 6, so the second colon has offset 51 and column 52.
    const std::string head = "{ class : \"test_module.group(202)\", data : { ";
    std::string badIdentity = defaultCircle();
    // 36 is the length of a UUID's text. If the circle's text did not contain this one, replace
    // would throw std::out_of_range and the test would fail here rather than check nothing.
    badIdentity.replace(badIdentity.find("00000000-0000-0000-0000-000000000000"), 36, "nope");
    // Object lists are stricter than typed arrays: a missing comma between items and a comma
    // before `]` are both refused here, while the numeric arrays read above accept them. An id
    // that does not parse shows up as the library's NumberFormatException, and a class or member
    // key without a usable name or id as an unexpected identifier.
    const Refusal refusals[] = {
        {"a lone minus", "-", isA<ScannerException>(), "Scanner error"},
        {"an empty text", "", isA<UnexpectedTokenException>(),
         "Unexpected end of stream token with text \"\" at line 1, column 1, offset 0."},
        {"a truncated head", "{ class : \"test_module.group\"", isA<UnexpectedTokenException>(),
         "Unexpected end of stream token with text \"\" at line 1, column "},
        {"a number for the class", "{ class : 12, data : { } }", isA<UnexpectedTokenException>(),
         "Unexpected byte literal token with text \"12\" at line 1, column 11, offset 10."},
        {"a head without class", "{ data : { } }", isA<UnexpectedIdentifierException>(), "Unexpected identifier"},
        {"a key other than data", "{ class : \"g\", object_id : 1, body : { } }", isA<UnexpectedIdentifierException>(),
         "Unexpected identifier"},
        {"class \"0\"", "{ class : \"0\", data : { } }", isA<UnexpectedIdentifierException>(), "Unexpected identifier"},
        {"an empty class", "{ class : \"\", data : { } }", isA<UnexpectedIdentifierException>(),
         "Unexpected identifier"},
        {"class \"(0)\"", "{ class : \"(0)\", data : { } }", isA<UnexpectedIdentifierException>(),
         "Unexpected identifier"},
        {"member key \"0\"", head + "\"0\" : 1 } }", isA<UnexpectedIdentifierException>(), "Unexpected identifier"},
        {"an empty member key", head + "\"\" : 1 } }", isA<UnexpectedIdentifierException>(), "Unexpected identifier"},
        {"an id that is no number", head + "\"title(x)\" : 1 } }", isA<base::core::NumberFormatException>(),
         "Invalid number: x"},
        {"an unfinished id", head + "\"title(\" : 1 } }", isA<base::core::NumberFormatException>(), "Invalid number: "},
        {"an unknown class", "{ class : \"test_module.nothing\", data : { } }", isA<core::UnknownClassNameException>(),
         "Unknown class name: test_module.nothing"},
        {"an unknown type name", head + "\"x\" : { type : \"int8[]\", data : [] } } }",
         isA<UnknownTypeIdentifierException>(), "Unknown type identifier"},
        {"a scalar type name", head + "\"x\" : { type : \"int32\", data : 5 } } }",
         isA<UnknownTypeIdentifierException>(), "Unknown type identifier"},
        {"the external type name", head + "\"x\" : { type : \"ext_object_ref\", data : \"e\" } } }",
         isA<UnknownTypeIdentifierException>(), "Unknown type identifier"},
        {"an unknown wrapper key", head + "\"x\" : { kind : 1 } } }", isA<UnexpectedIdentifierException>(),
         "Unexpected identifier"},
        {"a colon as a value", head + "\"x\" : : } }", isA<UnexpectedTokenException>(),
         "Unexpected ':' token with text \":\" at line 1, column 52, offset 51."},
        {"a string reference", head + "\"partner(40)\" : { object_ref : \"1\" } } }", isA<UnexpectedTokenException>(),
         "Unexpected string literal token with text \"\"1\"\" at line 1, column 77, offset 76."},
        {"list items without a comma", groupWith("\"friends\" : [ { object_ref : 1 } { object_ref : 1 } ]"),
         isA<UnexpectedTokenException>(), "Unexpected '{' token with text \"{\" at line "},
        {"a comma before the list's end", groupWith("\"friends\" : [ { object_ref : 1 }, ]"),
         isA<InvalidItemFoundInObjectListException>(), "Invalid item found in object list"},
        {"a string item", groupWith("\"friends\" : [ \"1\" ]"), isA<InvalidItemFoundInObjectListException>(),
         "Invalid item found in object list"},
        {"a typed item", groupWith("\"friends\" : [ { type : \"int32[]\" } ]"),
         isA<InvalidItemFoundInObjectListException>(), "Invalid item found in object list"},
        {"a number item", groupWith("\"friends\" : [ 1 ]"), isA<InvalidItemFoundInObjectListException>(),
         "Invalid item found in object list"},
        {"an unterminated string", head + "\"title\" : \"abc", isA<ScannerException>(), "Scanner error"},
        {"an unknown escape", head + "\"title\" : \"a\\qb\" } }", isA<ScannerException>(), "Scanner error"},
        {"an unknown character", head + "\"title\" : # } }", isA<ScannerException>(), "Scanner error"},
        {"a bad UUID", groupWith("\"title\" : \"t\"", badIdentity), isA<io::InvalidUUIDException>(),
         "Invalid UUID nope."},
        {"nesting beyond the limit", groupWith("\"x\" : " + nested(100000)), isA<io::CorruptEncodingException>(),
         "Objects, lists and maps nested deeper than 512 levels"},
    };
    for (const Refusal& refusal : refusals) {
        try {
            SmartPtr<core::ModelObject> result = readGroup(refusal.mText);
            // ADD_FAILURE records the failure and does not return, so the remaining cases still
            // run.
            ADD_FAILURE() << refusal.mWhat << ": read without complaint";
        } catch (const base::core::Exception& failure) {
            EXPECT_TRUE(refusal.mIsExpected(failure)) << refusal.mWhat << ": " << failure.getMessage().toStdString();
            const std::string message = failure.getMessage().toStdString();
            // Only the beginning is compared. A message shorter than expected still fails, as
            // substr then returns all of it.
            EXPECT_EQ(message.substr(0, refusal.mMessage.size()), refusal.mMessage) << refusal.mWhat;
        }
    }
}

TEST(JSONStreamingObjectInputTest, FailuresKeepTheirTokenAndCause) {
    try {
        TextReader reader("{ kind : 1 }");
        reader.in().readTypeCode();
        FAIL();
    } catch (const UnexpectedIdentifierException& failure) {
        // The token travels with the exception; the fatal check keeps the next line from following
        // a null pointer.
        ASSERT_NE(failure.getToken(), nullptr);
        EXPECT_EQ(failure.getToken()->getText(), "kind");
    }
    try {
        // The constructor is expected to throw already, since the first token is scanned when the
        // reader is set up.
        TextReader reader("\"abc");
        FAIL();
    } catch (const ScannerException& failure) {
        ASSERT_NE(failure.getCause(), nullptr);
        // The scanner's own exception is kept as the cause, so its details survive the change to
        // the reader's exception type.
        EXPECT_NE(dynamic_cast<const base::json_scanner::JSONScanner::Exception*>(failure.getCause().get()), nullptr);
    }
    // A copy keeps the class, message and token.
    UnexpectedIdentifierException original(nullptr);
    // The clone is held through the base class, so the cast below proves that the concrete class
    // was kept. The original has no token, which must be allowed too.
    SmartPtr<base::core::Exception> copy(original.clone());
    EXPECT_NE(dynamic_cast<UnexpectedIdentifierException*>(copy.get()), nullptr);
    EXPECT_EQ(copy->getMessage(), "Unexpected identifier");
}

TEST(JSONStreamingObjectInputTest, AReaderWhoseScannerFailedKeepsFailing) {
    TextReader reader("[ 1 # ]");
    JSONStreamingObjectInput& in = reader.in();
    in.beginObjectList();
    // Classifying the 1 succeeds because the bad character behind it has not been scanned yet.
    EXPECT_EQ(in.readTypeCode(), io::ByteTypeIdentifier::instance());
    // Taking the 1 moves on to the next token, and scanning `#` fails; the error is therefore
    // raised by the read of the valid value before it.
    EXPECT_THROW(in.readByte(), ScannerException);
    EXPECT_THROW(in.isObjectListAtEnd(), ScannerException) << "no current token is no crash";
    // The failure lasts: later calls raise the same kind of exception and do not carry on behind
    // the bad character.
    EXPECT_THROW(in.readItemTypeCode(), ScannerException);
}

} // namespace
} // namespace solvane::json_io::test
