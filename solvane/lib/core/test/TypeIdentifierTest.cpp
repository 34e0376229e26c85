/*
 * Checks how type identifiers convert, name and skip serialized values, without any real stream. A
 * test scripts the tokens an input would deliver, calls a conversion or skip on an identifier, and
 * the scripted input hands the tokens out from the front in order, so both the result and the
 * exact reads are verified. Tokens left over afterwards tell how much was consumed. One table
 * pairs each identifier with its name, a sample value and its permitted conversions, and drives
 * the exhaustive conversion test as well as the name tests. The remaining tests pin down value
 * details such as sign extension, range limits, text forms and nested skipping.
 */
#include "solvane/lib/core/TypeIdentifier.h"

#include "solvane/lib/core/ObjectInput.h"
#include "solvane/lib/core/SerializationException.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <variant>

namespace solvane::io {
namespace {

using base::core::int16;
using base::core::int32;
using base::core::int64;
using base::core::int8;
using base::core::String;
using base::core::uint8;
using base::core::UUID;

/// An answer of one of the "is at end" queries.
struct AtEnd {
    // False means another element follows, true ends the loop that asked. The member, list and map
    // queries take this same token, so only its position in the script says which of them it
    // answers.
    bool mValue;
};

/// A structural call the input expects next (beginObject, endMember, ...).
struct Call {
    // Must equal the method's name literally, since expectCall() compares it with the string that
    // each structural override passes in.
    std::string mName;
};

using Token = std::variant<int8, int16, int32, int64, bool, float, double, String, UUID, const TypeIdentifier*, AtEnd,
                           Call, std::vector<uint8>, std::vector<int16>, std::vector<int32>, std::vector<int64>,
                           std::vector<float>, std::vector<double>, std::vector<String>, std::vector<bool>>;

/// An input that serves a scripted sequence of tokens and fails the test when a read does not match the script.
class ScriptedInput final : public ObjectInput {
public:
    // The first token in the list is the first one read. The alternative stored in each token
    // matters as much as its value, because take() accepts an exact type match only.
    explicit ScriptedInput(std::deque<Token> tokens = {}) : mTokens(std::move(tokens)) {}

    void push(Token token) { mTokens.push_back(std::move(token)); }
    std::size_t remaining() const { return mTokens.size(); }

    void close() override {}
    bool isBinary() const override { return true; }
    const TypeIdentifier* readTypeCode() override { return take<const TypeIdentifier*>(); }
    int8 readByte() override { return take<int8>(); }
    int16 readInt16() override { return take<int16>(); }
    int32 readInt32() override { return take<int32>(); }
    int64 readInt64() override { return take<int64>(); }
    bool readBool() override { return take<bool>(); }
    float readFloat() override { return take<float>(); }
    double readDouble() override { return take<double>(); }
    String readString() override { return take<String>(); }
    // An object reference is scripted as a plain int32, the same token that readInt32() takes. In
    // the same way readExternalReference() and readMapKey() share the String token with
    // readString(), so a script checks the kind of value for these reads, not which of the methods
    // asked for it.
    int32 readObjectReference() override { return take<int32>(); }
    String readExternalReference() override { return take<String>(); }
    UUID readUUID() override { return take<UUID>(); }
    core::ClassKey beginObject() override {
        expectCall("beginObject");
        // The key is a fixed placeholder that takes no token. Scripts therefore list only the call
        // itself, and the same holds for the member key from nextMember().
        return core::ClassKey(1);
    }
    void endObject() override { expectCall("endObject"); }
    void beginMap() override { expectCall("beginMap"); }
    void endMap() override { expectCall("endMap"); }
    String readMapKey() override { return take<String>(); }
    bool isMapAtEnd() override { return take<AtEnd>().mValue; }
    bool isAtEndOfMembers() override { return take<AtEnd>().mValue; }
    core::MemberKey nextMember() override {
        expectCall("nextMember");
        return core::MemberKey("m", 1);
    }
    void endMember() override { expectCall("endMember"); }
    void beginObjectList() override { expectCall("beginObjectList"); }
    bool isObjectListAtEnd() override { return take<AtEnd>().mValue; }
    const TypeIdentifier* readItemTypeCode() override { return take<const TypeIdentifier*>(); }
    void endObjectList() override { expectCall("endObjectList"); }
    void readByteArray(std::vector<uint8>& values) override { append(values); }
    void readInt16Array(std::vector<int16>& values) override { append(values); }
    void readInt32Array(std::vector<int32>& values) override { append(values); }
    void readInt64Array(std::vector<int64>& values) override { append(values); }
    void readFloatArray(std::vector<float>& values) override { append(values); }
    void readDoubleArray(std::vector<double>& values) override { append(values); }
    void readStringArray(std::vector<String>& values) override { append(values); }
    void readBoolArray(std::vector<bool>& values) override { append(values); }

private:
    // Serves the next token if it holds exactly T; an int32 token does not satisfy an int64 read.
    // On a mismatch or an exhausted script there is no value to return, so the failure is recorded
    // and an exception ends the read, leaving the token in place. That exception is a plain
    // runtime_error, so the handlers for conversion exceptions in the tests do not mistake it for
    // a refusal.
    template <class T> T take() {
        if (mTokens.empty() || !std::holds_alternative<T>(mTokens.front())) {
            ADD_FAILURE() << "the read does not match the script";
            throw std::runtime_error("script mismatch");
        }
        // Copied out before the pop, which destroys the front element.
        T value = std::get<T>(mTokens.front());
        mTokens.pop_front();
        return value;
    }

    // Two kinds of mismatch behave differently here: a token that is not a Call makes take()
    // throw, whereas a Call with another name is consumed, reported as a failure, and the walk
    // goes on.
    void expectCall(const char* name) { EXPECT_EQ(take<Call>().mName, name); }

    // Takes a whole array as one token and adds it behind what the vector already holds. Assigning
    // instead would lose the caller's elements, which the append test relies on keeping.
    template <class T> void append(std::vector<T>& values) {
        std::vector<T> read = take<std::vector<T>>();
        values.insert(values.end(), read.begin(), read.end());
    }

    // The front is the next token to be read; a successful take() removes exactly one.
    std::deque<Token> mTokens;
};

// The seventeen conversions, each named by the identifier of the kind it asks for.
enum class Conversion {
    Int32,
    Int64,
    Float,
    Double,
    String,
    ObjectReference,
    ExternalReference,
    Bool,
    BoolArray,
    ByteArray,
    Int16Array,
    Int32Array,
    Int64Array,
    FloatArray,
    DoubleArray,
    StringArray,
    UUID
};

// The table test iterates over this list, not over the enum itself, so an enumerator missing here
// would go untested without any failure. With 17 conversions and 23 table rows the test covers 391
// pairs.
const std::vector<Conversion> ALL_CONVERSIONS = {
    Conversion::Int32,
    Conversion::Int64,
    Conversion::Float,
    Conversion::Double,
    Conversion::String,
    Conversion::ObjectReference,
    Conversion::ExternalReference,
    Conversion::Bool,
    Conversion::BoolArray,
    Conversion::ByteArray,
    Conversion::Int16Array,
    Conversion::Int32Array,
    Conversion::Int64Array,
    Conversion::FloatArray,
    Conversion::DoubleArray,
    Conversion::StringArray,
    Conversion::UUID,
};

// Gives the identifier that a refusal must report as its target type. Byte and int16 have no case
// because no conversion asks for them; they occur only as source types.
const TypeIdentifier* requested(Conversion conversion) {
    switch (conversion) {
    case Conversion::Int32:
        return Int32TypeIdentifier::instance();
    case Conversion::Int64:
        return Int64TypeIdentifier::instance();
    case Conversion::Float:
        return FloatTypeIdentifier::instance();
    case Conversion::Double:
        return DoubleTypeIdentifier::instance();
    case Conversion::String:
        return StringTypeIdentifier::instance();
    case Conversion::ObjectReference:
        return ObjectReferenceTypeIdentifier::instance();
    case Conversion::ExternalReference:
        return ExternalObjectReferenceTypeIdentifier::instance();
    case Conversion::Bool:
        return BoolTypeIdentifier::instance();
    case Conversion::BoolArray:
        return BoolArrayTypeIdentifier::instance();
    case Conversion::ByteArray:
        return ByteArrayTypeIdentifier::instance();
    case Conversion::Int16Array:
        return Int16ArrayTypeIdentifier::instance();
    case Conversion::Int32Array:
        return Int32ArrayTypeIdentifier::instance();
    case Conversion::Int64Array:
        return Int64ArrayTypeIdentifier::instance();
    case Conversion::FloatArray:
        return FloatArrayTypeIdentifier::instance();
    case Conversion::DoubleArray:
        return DoubleArrayTypeIdentifier::instance();
    case Conversion::StringArray:
        return StringArrayTypeIdentifier::instance();
    case Conversion::UUID:
        return UUIDTypeIdentifier::instance();
    }
    // Reached only by a value outside the enumerators, as each case above returns. The table test
    // dereferences the result, so a new enumerator needs its own case here.
    return nullptr;
}

/// Runs one conversion and drops its result.
void convert(const TypeIdentifier* identifier, Conversion conversion, ObjectInput& input) {
    // Targets for the conversions that deliver through a reference. They start empty and are
    // discarded, because callers look only at the tokens consumed and the exception thrown.
    std::vector<bool> bools;
    std::vector<uint8> bytes;
    std::vector<int16> int16s;
    std::vector<int32> int32s;
    std::vector<int64> int64s;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<String> strings;
    UUID uuid;
    // There is no default branch: a conversion without a case would read nothing, and the table
    // test would then report the sample as left over where it is allowed, or the missing refusal
    // where it is not.
    switch (conversion) {
    case Conversion::Int32:
        identifier->readAsInt32(input);
        break;
    case Conversion::Int64:
        identifier->readAsInt64(input);
        break;
    case Conversion::Float:
        identifier->readAsFloat(input);
        break;
    case Conversion::Double:
        identifier->readAsDouble(input);
        break;
    case Conversion::String:
        identifier->readAsString(input);
        break;
    case Conversion::ObjectReference:
        identifier->readAsObjectReference(input);
        break;
    case Conversion::ExternalReference:
        identifier->readAsExternalReference(input);
        break;
    case Conversion::Bool:
        identifier->readAsBool(input);
        break;
    case Conversion::BoolArray:
        identifier->readAsBoolArray(input, bools);
        break;
    case Conversion::ByteArray:
        identifier->readAsByteArray(input, bytes);
        break;
    case Conversion::Int16Array:
        identifier->readAsInt16Array(input, int16s);
        break;
    case Conversion::Int32Array:
        identifier->readAsInt32Array(input, int32s);
        break;
    case Conversion::Int64Array:
        identifier->readAsInt64Array(input, int64s);
        break;
    case Conversion::FloatArray:
        identifier->readAsFloatArray(input, floats);
        break;
    case Conversion::DoubleArray:
        identifier->readAsDoubleArray(input, doubles);
        break;
    case Conversion::StringArray:
        identifier->readAsStringArray(input, strings);
        break;
    case Conversion::UUID:
        identifier->readAsUUID(input, uuid);
        break;
    }
}

// One source type together with what is expected of it. A conversion that is absent from mAllowed
// is expected to be refused, so the row states both outcomes.
struct IdentifierRow {
    // Compared by address throughout, which works because instance() is expected to yield the same
    // object on each call.
    const TypeIdentifier* mIdentifier;
    const char* mName;
    std::vector<Token> mSample; // one value of the identifier's own kind, as its own read takes it
    std::set<Conversion> mAllowed;
};

// Builds the rows anew on each call, so the instance() calls happen while a test runs and not
// during static initialization.
std::vector<IdentifierRow> identifierTable() {
    using C = Conversion;
    // Shared by the four integer widths. Text is not among the targets: an int32 read as a string
    // is refused, whereas bool, float and double do convert to string.
    const std::set<C> integral = {C::Int32, C::Int64, C::Float, C::Double};
    // Samples must be convertible to everything their row allows, since some permitted conversions
    // still fail on the value. The int64 sample 5 fits into int32, and the string sample is a
    // well-formed UUID because its row allows UUID. Object, null, list and map have no sample and
    // no permitted conversion.
    return {
        {ByteTypeIdentifier::instance(), "byte", {int8{5}}, integral},
        {Int16TypeIdentifier::instance(), "int16", {int16{5}}, integral},
        {Int32TypeIdentifier::instance(), "int32", {int32{5}}, integral},
        {Int64TypeIdentifier::instance(), "int64", {int64{5}}, integral},
        {BoolTypeIdentifier::instance(), "bool", {true}, {C::Bool, C::Int32, C::Int64, C::Float, C::Double, C::String}},
        {FloatTypeIdentifier::instance(), "float", {0.5f}, {C::Float, C::Double, C::String}},
        {DoubleTypeIdentifier::instance(), "double", {0.5}, {C::Float, C::Double, C::String}},
        {StringTypeIdentifier::instance(),
         "string",
         {String("00112233-4455-6677-8899-aabbccddeeff")},
         {C::String, C::UUID}},
        {UUIDTypeIdentifier::instance(), "UUID", {UUID()}, {C::UUID}},
        {ObjectTypeIdentifier::instance(), "object", {}, {}},
        {ObjectReferenceTypeIdentifier::instance(), "object_ref", {int32{3}}, {C::ObjectReference}},
        {ExternalObjectReferenceTypeIdentifier::instance(), "ext_object_ref", {String("17")}, {C::ExternalReference}},
        {NullObjectTypeIdentifier::instance(), "null", {}, {}},
        {ObjectListTypeIdentifier::instance(), "object_list", {}, {}},
        {ByteArrayTypeIdentifier::instance(), "byte[]", {std::vector<uint8>{1}}, {C::ByteArray}},
        {Int16ArrayTypeIdentifier::instance(), "int16[]", {std::vector<int16>{1}}, {C::Int16Array}},
        {Int32ArrayTypeIdentifier::instance(), "int32[]", {std::vector<int32>{1}}, {C::Int32Array}},
        {Int64ArrayTypeIdentifier::instance(), "int64[]", {std::vector<int64>{1}}, {C::Int64Array}},
        {FloatArrayTypeIdentifier::instance(), "float[]", {std::vector<float>{1}}, {C::FloatArray}},
        {DoubleArrayTypeIdentifier::instance(), "double[]", {std::vector<double>{1}}, {C::DoubleArray}},
        {StringArrayTypeIdentifier::instance(), "string[]", {std::vector<String>{String("a")}}, {C::StringArray}},
        {BoolArrayTypeIdentifier::instance(), "bool[]", {std::vector<bool>{true}}, {C::BoolArray}},
        {StringToObjectMapTypeIdentifier::instance(), "map<string,object>", {}, {}},
    };
}

// Tries each source type against each conversion and checks both sides of the table: a permitted
// pair must consume its sample, and a forbidden one must throw with the right pair of types.
TEST(TypeIdentifierTest, EveryConversionIsAllowedOrRefusedAsTheTableSays) {
    for (const IdentifierRow& row : identifierTable()) {
        for (Conversion conversion : ALL_CONVERSIONS) {
            SCOPED_TRACE(std::string(row.mName) + " as " + requested(conversion)->getName().toStdString());
            // A fresh input per pair keeps a sample left behind by a refused conversion from being
            // read by the next one.
            ScriptedInput input(std::deque<Token>(row.mSample.begin(), row.mSample.end()));
            if (row.mAllowed.count(conversion) != 0) {
                convert(row.mIdentifier, conversion, input);
                EXPECT_EQ(input.remaining(), 0u) << "an allowed conversion reads the value with the own read";
            } else {
                try {
                    convert(row.mIdentifier, conversion, input);
                    // Records the failure without leaving the loop, so the remaining pairs are
                    // still tried.
                    ADD_FAILURE() << "the conversion was not refused";
                } catch (const CannotConvertTypeException& exception) {
                    // Checks the direction too: the source must be the row's identifier and the
                    // target the requested one, not the reverse.
                    EXPECT_EQ(exception.getFromType(), row.mIdentifier);
                    EXPECT_EQ(exception.getToType(), requested(conversion));
                }
                // The refusal has to come before any read, so the value is still in place
                // afterwards. For rows without a sample this compares 0 with 0.
                EXPECT_EQ(input.remaining(), row.mSample.size()) << "a refused conversion reads nothing";
            }
        }
    }
}

TEST(TypeIdentifierTest, NamesAreDistinctAndInTableOrder) {
    std::set<std::string> names;
    for (const IdentifierRow& row : identifierTable()) {
        EXPECT_EQ(row.mIdentifier->getName(), row.mName);
        names.insert(row.mName);
    }
    // The set drops duplicates, so 23 entries for 23 rows proves that no two identifiers share a
    // name. A new row needs this number raised.
    EXPECT_EQ(names.size(), 23u);
}

// Looks each table name up again and expects the very same instance back. The one exception is
// "ext_object_ref", which has a name but cannot be found by it, so forName() yields null there.
TEST(TypeIdentifierTest, ForNameFindsEveryIdentifierButTheExternalReference) {
    for (const IdentifierRow& row : identifierTable()) {
        const TypeIdentifier* expected =
            row.mIdentifier == ExternalObjectReferenceTypeIdentifier::instance() ? nullptr : row.mIdentifier;
        EXPECT_EQ(TypeIdentifier::forName(String(row.mName)), expected) << row.mName;
    }
    // The lookup is exact: neither a different case nor a trailing blank is forgiven, and an
    // unknown name gives null instead of an exception.
    EXPECT_EQ(TypeIdentifier::forName(String("Int32")), nullptr);
    EXPECT_EQ(TypeIdentifier::forName(String("int32 ")), nullptr);
    EXPECT_EQ(TypeIdentifier::forName(String()), nullptr);
}

// Negative values reveal a wrong widening. The int8 value -1 has the bits 0xFF and would turn into
// 255 if zero-extended; the int16 value -32768 has the bits 0x8000 and would turn into 32768.
TEST(TypeIdentifierTest, IntegersAreSignExtended) {
    // The explicit types choose the token alternative, and each expectation below takes one token,
    // so the order here must follow the order of the reads.
    ScriptedInput input({int8{-1}, int8{-1}, int16{-1}, int16{-32768}, int32{-7}});
    EXPECT_EQ(ByteTypeIdentifier::instance()->readAsInt32(input), -1);
    EXPECT_EQ(ByteTypeIdentifier::instance()->readAsDouble(input), -1.0);
    EXPECT_EQ(Int16TypeIdentifier::instance()->readAsInt64(input), -1);
    EXPECT_EQ(Int16TypeIdentifier::instance()->readAsInt32(input), -32768);
    EXPECT_EQ(Int32TypeIdentifier::instance()->readAsInt64(input), -7);
}

// Whether this conversion succeeds depends on the value, so unlike the refusals in the table it
// cannot be decided before the read.
TEST(TypeIdentifierTest, Int64NarrowsToInt32OnlyWithinRange) {
    struct Case {
        int64 mValue;
        bool mFits;
    };
    // Both int32 limits and their nearest neighbours outside. A plain truncating cast would turn
    // 2147483648 into -2147483648, and the int64 maximum into -1, instead of refusing them.
    const Case cases[] = {
        {2147483647LL, true},  {-2147483648LL, true},  {0, true},
        {2147483648LL, false}, {-2147483649LL, false}, {std::numeric_limits<int64>::max(), false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.mValue);
        ScriptedInput input({testCase.mValue});
        if (testCase.mFits) {
            // The comparison is made against the full 64-bit value, so a result that had lost its
            // upper bits would not match.
            EXPECT_EQ(Int64TypeIdentifier::instance()->readAsInt32(input), testCase.mValue);
        } else {
            try {
                Int64TypeIdentifier::instance()->readAsInt32(input);
                ADD_FAILURE() << "not refused";
            } catch (const CannotConvertTypeException& exception) {
                EXPECT_EQ(exception.getFromType(), Int64TypeIdentifier::instance());
                EXPECT_EQ(exception.getToType(), Int32TypeIdentifier::instance());
                // An out-of-range value is reported with the same exception and wording as a type
                // pair that is never convertible; the message names the types, not the value.
                EXPECT_EQ(exception.getMessage(), "Cannot convert a value from type int64 to type int32.");
            }
        }
    }
}

TEST(TypeIdentifierTest, BoolsBecomeNumbersAndTexts) {
    const BoolTypeIdentifier* identifier = BoolTypeIdentifier::instance();
    // One token per read below. A token too few would make take() throw at the last expectation.
    ScriptedInput input({true, false, true, false, true, false, true});
    EXPECT_EQ(identifier->readAsDouble(input), 1.0);
    EXPECT_EQ(identifier->readAsDouble(input), 0.0);
    EXPECT_EQ(identifier->readAsInt32(input), 1);
    EXPECT_EQ(identifier->readAsInt64(input), 0);
    EXPECT_EQ(identifier->readAsString(input), "true");
    EXPECT_EQ(identifier->readAsString(input), "false");
    EXPECT_TRUE(identifier->readAsBool(input));
}

TEST(TypeIdentifierTest, RealsBecomeTheBaseLibraryText) {
    // The suffix f makes the first two tokens floats, as the float identifier needs. The expected
    // texts show that whole numbers keep ".0", while 1e20 switches to exponent form with an
    // explicit plus sign.
    ScriptedInput input({1.0f, 0.5f, 100.0, 1e20, -2.5});
    EXPECT_EQ(FloatTypeIdentifier::instance()->readAsString(input), "1.0");
    EXPECT_EQ(FloatTypeIdentifier::instance()->readAsString(input), "0.5");
    EXPECT_EQ(DoubleTypeIdentifier::instance()->readAsString(input), "100.0");
    EXPECT_EQ(DoubleTypeIdentifier::instance()->readAsString(input), "1e+20");
    EXPECT_EQ(DoubleTypeIdentifier::instance()->readAsString(input), "-2.5");
}

TEST(TypeIdentifierTest, RealsConvertBetweenWidths) {
    ScriptedInput input({0.1f, 0.1, int32{16777217}});
    // The expected value is the widened 0.1f, not 0.1: widening is exact and preserves the float's
    // rounding error, so the two doubles differ.
    EXPECT_EQ(FloatTypeIdentifier::instance()->readAsDouble(input), static_cast<double>(0.1f));
    EXPECT_EQ(DoubleTypeIdentifier::instance()->readAsFloat(input), 0.1f);
    // 16777217 is 2^24 + 1 and needs 25 significant bits, one more than a float has. It lies
    // midway between 16777216 and 16777218, and the tie goes to the even significand, 16777216.
    EXPECT_EQ(Int32TypeIdentifier::instance()->readAsFloat(input), 16777216.0f) << "rounds to nearest";
}

TEST(TypeIdentifierTest, StringsParseAsUUIDs) {
    // Upper-case hex digits are used on purpose of the comparison below, where the same UUID is
    // built from two 64-bit halves: the first three groups form the high half, the last two the
    // low half.
    ScriptedInput input({String("00112233-4455-6677-8899-AABBCCDDEEFF"), String("not a uuid")});
    UUID uuid;
    StringTypeIdentifier::instance()->readAsUUID(input, uuid);
    EXPECT_EQ(uuid, UUID(0x0011223344556677ULL, 0x8899aabbccddeeffULL));
    try {
        // Reads the second token. String to UUID is a permitted type pair, so malformed text is
        // reported by InvalidUUIDException, which carries the text, and not by
        // CannotConvertTypeException.
        StringTypeIdentifier::instance()->readAsUUID(input, uuid);
        ADD_FAILURE() << "not refused";
    } catch (const InvalidUUIDException& exception) {
        EXPECT_EQ(exception.getText(), "not a uuid");
        EXPECT_EQ(exception.getMessage(), "Invalid UUID not a uuid.");
        EXPECT_FALSE(exception.getCause()) << "the base library's exception is not passed on";
    }
}

TEST(TypeIdentifierTest, ArrayConversionsAppendToTheCallersVector) {
    ScriptedInput input({std::vector<int32>{2, 3}});
    // The element already present makes the difference visible: a conversion that cleared or
    // replaced the vector would leave {2, 3}.
    std::vector<int32> values{1};
    Int32ArrayTypeIdentifier::instance()->readAsInt32Array(input, values);
    EXPECT_EQ(values, (std::vector<int32>{1, 2, 3}));
}

TEST(TypeIdentifierTest, RefusalMessageNamesBothIdentifiers) {
    // The text looks like a number, yet the conversion is refused, because the source type decides
    // and not the content.
    ScriptedInput input({String("12")});
    try {
        StringTypeIdentifier::instance()->readAsInt32(input);
        ADD_FAILURE() << "not refused";
    } catch (const SerializationException& exception) {
        EXPECT_EQ(exception.getMessage(), "Cannot convert a value from type string to type int32.");
        // The clone is owned here and must keep its dynamic type. A copy sliced to a base class
        // would make the cast below return null.
        std::unique_ptr<base::core::Exception> copy(exception.clone());
        EXPECT_NE(dynamic_cast<CannotConvertTypeException*>(copy.get()), nullptr);
        EXPECT_EQ(copy->getMessage(), exception.getMessage());
    }
}

// Five skips over four values: null has no content of its own, so skipping it must leave the
// script untouched. After int64, string and null, the bool array and the UUID are still waiting.
TEST(TypeIdentifierTest, SkippingScalarsAndNullTakesExactlyTheValue) {
    ScriptedInput input({int64{1}, String("x"), std::vector<bool>{true}, UUID()});
    Int64TypeIdentifier::instance()->skip(input);
    StringTypeIdentifier::instance()->skip(input);
    NullObjectTypeIdentifier::instance()->skip(input);
    EXPECT_EQ(input.remaining(), 2u) << "skipping null takes nothing";
    BoolArrayTypeIdentifier::instance()->skip(input);
    UUIDTypeIdentifier::instance()->skip(input);
    EXPECT_EQ(input.remaining(), 0u);
}

// Skipping an object must visit everything inside it, since each nested value has to be read to
// get past it. For each member the walk asks for the end, opens the member, reads a type code,
// skips the value by that type and closes the member. A list repeats the end query, item type code
// and item; its null item has no token after the code.
TEST(TypeIdentifierTest, SkippingAnObjectWalksNestedMembersListsAndMaps) {
    const TypeIdentifier* object = ObjectTypeIdentifier::instance();
    // The three members are the int32 4, a list of null, reference 1 and an empty object, and a
    // map with one entry. In the map the key is followed directly by beginObject with no type
    // code, because map values are objects by definition. The outer object has no type code
    // either: whoever calls skip() has already read it to pick the identifier.
    ScriptedInput input({
        Call{"beginObject"},
        AtEnd{false},
        Call{"nextMember"},
        Int32TypeIdentifier::instance(),
        int32{4},
        Call{"endMember"},
        AtEnd{false},
        Call{"nextMember"},
        ObjectListTypeIdentifier::instance(),
        Call{"beginObjectList"},
        AtEnd{false},
        NullObjectTypeIdentifier::instance(),
        AtEnd{false},
        ObjectReferenceTypeIdentifier::instance(),
        int32{1},
        AtEnd{false},
        ObjectTypeIdentifier::instance(),
        Call{"beginObject"},
        AtEnd{true},
        Call{"endObject"},
        AtEnd{true},
        Call{"endObjectList"},
        Call{"endMember"},
        AtEnd{false},
        Call{"nextMember"},
        StringToObjectMapTypeIdentifier::instance(),
        Call{"beginMap"},
        AtEnd{false},
        String("key"),
        Call{"beginObject"},
        AtEnd{true},
        Call{"endObject"},
        AtEnd{true},
        Call{"endMap"},
        Call{"endMember"},
        AtEnd{true},
        Call{"endObject"},
    });
    object->skip(input);
    // Zero means the walk closed each level and stopped right behind the outer object. Reading
    // further would have failed in take() on the empty script.
    EXPECT_EQ(input.remaining(), 0u);
}

} // namespace
} // namespace solvane::io
