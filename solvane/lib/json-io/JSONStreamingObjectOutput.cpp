/*
 * Writes objects, lists, maps and scalars as indented JSON-like text through an IndentableOutput.
 * Structural keys such as `class` and `data` are written bare, while class values, member keys and
 * map keys are quoted. Commas are written before an item, never after it, so the code needs no
 * knowledge of what is last; stacks of first-member and first-item flags say whether one is due.
 * The context stack tells whether a value is a direct list item. Every begin call must be matched
 * by its end call, which undoes the same indentation and pops the same stacks.
 */
#include "solvane/lib/json-io/JSONStreamingObjectOutput.h"

#include "base/core/StringBuilder.h"
#include "base/json-scanner/JSONScanner.h"
#include "solvane/lib/core/TypeIdentifier.h"

namespace solvane::json_io {

using base::core::int16;
using base::core::int32;
using base::core::int64;
using base::core::int8;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint8;
using base::json_scanner::formatJSONDouble;
using base::json_scanner::formatJSONFloat;
using base::json_scanner::quoteJSONString;

namespace {

/// The keys of the object form as this writer spells them; made during static initialisation.
struct Keys {
    String mClass{"class"};
    String mObjectId{"object_id"};
    String mData{"data"};
    String mType{"type"};
    String mObjectRef{"object_ref"};
    String mExtObjectRef{"ext_object_ref"};
};

const Keys& keys() {
    // Never deleted, so the keys remain valid through static destruction.
    static const Keys* instance = new Keys;
    return *instance;
}

[[maybe_unused]] const Keys& gKeys = keys();

// Takes the widest integer type, so the narrower ones are widened without loss and share this one
// formatter.
String decimal(int64 value) {
    StringBuilder text;
    text.append(value);
    return String(text);
}

/// Pops the top of a stack unless it holds no more than `keep` entries.
template <class T> void popAbove(std::vector<T>& stack, std::size_t keep) {
    // An end call without its begin leaves the kept entries alone. The context stack is popped
    // with `keep` 1, so writeListSeparator can still look at its top.
    if (stack.size() > keep)
        stack.pop_back();
}

} // namespace

JSONStreamingObjectOutput::JSONStreamingObjectOutput(base::core::IndentableOutput* output) : mOutput(output) {}

JSONStreamingObjectOutput::~JSONStreamingObjectOutput() = default;

void JSONStreamingObjectOutput::close() {
    mOutput->close();
}

void JSONStreamingObjectOutput::flush() {
    mOutput->flush();
}

bool JSONStreamingObjectOutput::isBinary() const {
    return false;
}

void JSONStreamingObjectOutput::write(const char* text) {
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended where char
    // is signed: 0xE9 stays 0xE9 instead of becoming 0xFFFFFFE9.
    for (const char* c = text; *c != 0; ++c)
        mOutput->write(static_cast<base::core::char32>(static_cast<unsigned char>(*c)));
}

// ---- scalars ----

void JSONStreamingObjectOutput::writeByte(uint8 value) {
    // Written as a signed number, so 200 appears as -56; the reader takes the same bits back from
    // an int8 literal.
    write(decimal(static_cast<int8>(value)));
}

void JSONStreamingObjectOutput::writeInt16(int16 value) {
    write(decimal(value));
}

void JSONStreamingObjectOutput::writeInt32(int32 value) {
    write(decimal(value));
}

void JSONStreamingObjectOutput::writeInt64(int64 value) {
    write(decimal(value));
}

void JSONStreamingObjectOutput::writeBool(bool value) {
    write(value ? "true" : "false");
}

void JSONStreamingObjectOutput::writeFloat(float value) {
    write(formatJSONFloat(value));
}

void JSONStreamingObjectOutput::writeDouble(double value) {
    write(formatJSONDouble(value));
}

// Scalars write no separator of their own: the comma comes from beginMember or writeMapKey, and a
// scalar is not valid as an item of an object list.
void JSONStreamingObjectOutput::writeString(String value) {
    write(quoteJSONString(value, mEscapeNonLatin1));
}

void JSONStreamingObjectOutput::writeUUID(const base::core::UUID& value) {
    write(quoteJSONString(value.toString(), mEscapeNonLatin1));
}

// ---- references and null ----

void JSONStreamingObjectOutput::writeListSeparator() {
    // Only a value directly inside a list needs this comma. Within an object that is itself an
    // item, the top context is OBJECT, and beginMember separates the members.
    if (mContexts.back() != OBJECT_LIST)
        return;
    if (!mFirstItem.empty() && mFirstItem.back())
        mFirstItem.back() = false;
    else
        write(",");
}

// The index is written as given; keeping it in step with the objects already written is up to the
// caller.
void JSONStreamingObjectOutput::writeObjectReference(int32 writeIndex) {
    writeListSeparator();
    write("{ ");
    write(keys().mObjectRef);
    write(" : ");
    write(decimal(writeIndex));
    write(" }");
}

void JSONStreamingObjectOutput::writeExternalReference(String reference) {
    writeListSeparator();
    write("{ ");
    write(keys().mExtObjectRef);
    write(" : ");
    write(quoteJSONString(reference, mEscapeNonLatin1));
    write(" }");
}

// A null may be a list item as well as a member value, so it goes through the separator check too.
void JSONStreamingObjectOutput::writeNull() {
    writeListSeparator();
    write("null");
}

// ---- objects and members ----

void JSONStreamingObjectOutput::writeKey(const String& name, int32 id) {
    // Yields "12" for an id without a name, "Foo(12)" for both and "Foo" for id 0. An empty name
    // with id 0 gives "0", which the reader refuses. The surrounding quotes are the caller's job.
    if (name.isEmpty()) {
        write(decimal(id));
        return;
    }
    write(name);
    if (id != 0) {
        write("(");
        write(decimal(id));
        write(")");
    }
}

void JSONStreamingObjectOutput::beginObject(int32 classId, const String& qualifiedName) {
    // Must run before OBJECT is pushed, because it decides by the enclosing context.
    writeListSeparator();
    mOutput->ensureNewLine();
    write("{");
    mOutput->newLine();
    mOutput->increaseIndent();
    write(keys().mClass);
    write(" : \"");
    writeKey(qualifiedName, classId);
    write("\",");
    mOutput->newLine();
    // The id is there for people reading the text; JSONStreamingObjectInput takes it and drops it.
    if (mWriteObjectIds) {
        write(keys().mObjectId);
        write(" : ");
        write(decimal(mNextObjectId));
        write(",");
        mOutput->newLine();
    }
    write(keys().mData);
    write(" :");
    mOutput->newLine();
    write("{");
    mOutput->newLine();
    mOutput->increaseIndent();
    // A fresh flag for this object's members, so the comma state of an enclosing object is
    // untouched while this one is open.
    mFirstMember.push_back(true);
    mContexts.push_back(OBJECT);
    // Counts even when ids are not written. An object is numbered when it begins, so an outer
    // object has a lower number than those nested in it.
    ++mNextObjectId;
}

void JSONStreamingObjectOutput::endObject() {
    // Closes the `data` brace and then the object's own, each one indentation step further out,
    // undoing the two steps made by beginObject.
    mOutput->decreaseIndent();
    mOutput->ensureNewLine();
    write("}");
    mOutput->newLine();
    mOutput->decreaseIndent();
    mOutput->ensureNewLine();
    write("}");
    popAbove(mFirstMember, 0);
    // Uncovers the enclosing context again, so the next item of a surrounding list gets its comma.
    popAbove(mContexts, 1);
}

void JSONStreamingObjectOutput::beginMember(const String& name, int32 memberId) {
    // The comma goes out before the line break, so it ends up behind the previous member's value
    // and not at the start of the new line.
    if (!mFirstMember.empty() && mFirstMember.back())
        mFirstMember.back() = false;
    else
        write(",");
    mOutput->ensureNewLine();
    write("\"");
    writeKey(name, memberId);
    write("\" : ");
}

// Nothing to do: whether a comma is needed is known only when another member begins, and
// beginMember writes it then.
void JSONStreamingObjectOutput::endMember() {}

// ---- typed arrays ----

void JSONStreamingObjectOutput::beginTypedArray(const String& typeName) {
    // Leaves the text at `data : [`. The reader's readTypeCode consumes this head up to the colon,
    // so the names written here must be ones its hasTypedWrapper accepts. No context is pushed,
    // since elements are separated by writeElements.
    mOutput->ensureNewLine();
    write("{");
    mOutput->newLine();
    mOutput->increaseIndent();
    write(keys().mType);
    write(" : \"");
    write(typeName);
    write("\",");
    mOutput->newLine();
    write(keys().mData);
    write(" : [");
}

void JSONStreamingObjectOutput::endTypedArray() {
    // Closes the array and then the wrapper, the same two tokens that the reader's readArray takes
    // at its end.
    write("]");
    mOutput->newLine();
    mOutput->decreaseIndent();
    write("}");
}

template <class T, class Format>
void JSONStreamingObjectOutput::writeElements(const std::vector<T>& values, Format format) {
    // An empty vector writes nothing, giving `[]`, which the reader takes as an array without
    // elements.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0)
            write(",");
        write(format(values[i]));
    }
}

void JSONStreamingObjectOutput::writeByteArray(const std::vector<uint8>& values) {
    beginTypedArray(io::ByteArrayTypeIdentifier::instance()->getName());
    // Signed as in writeByte: the bytes 1 and 255 are written as `1,-1`.
    writeElements(values, [](uint8 value) { return decimal(static_cast<int8>(value)); });
    endTypedArray();
}

void JSONStreamingObjectOutput::writeInt16Array(const std::vector<int16>& values) {
    beginTypedArray(io::Int16ArrayTypeIdentifier::instance()->getName());
    writeElements(values, [](int16 value) { return decimal(value); });
    endTypedArray();
}

void JSONStreamingObjectOutput::writeInt32Array(const std::vector<int32>& values) {
    beginTypedArray(io::Int32ArrayTypeIdentifier::instance()->getName());
    writeElements(values, [](int32 value) { return decimal(value); });
    endTypedArray();
}

void JSONStreamingObjectOutput::writeInt64Array(const std::vector<int64>& values) {
    beginTypedArray(io::Int64ArrayTypeIdentifier::instance()->getName());
    writeElements(values, [](int64 value) { return decimal(value); });
    endTypedArray();
}

void JSONStreamingObjectOutput::writeFloatArray(const std::vector<float>& values) {
    beginTypedArray(io::FloatArrayTypeIdentifier::instance()->getName());
    // Uses the float formatter rather than widening each element to double.
    writeElements(values, [](float value) { return formatJSONFloat(value); });
    endTypedArray();
}

void JSONStreamingObjectOutput::writeDoubleArray(const std::vector<double>& values) {
    beginTypedArray(io::DoubleArrayTypeIdentifier::instance()->getName());
    writeElements(values, [](double value) { return formatJSONDouble(value); });
    endTypedArray();
}

void JSONStreamingObjectOutput::writeStringArray(const std::vector<String>& values) {
    beginTypedArray(io::StringArrayTypeIdentifier::instance()->getName());
    // Copied to a local because a lambda cannot capture a data member by name.
    const bool escape = mEscapeNonLatin1;
    writeElements(values, [escape](const String& value) { return quoteJSONString(value, escape); });
    endTypedArray();
}

void JSONStreamingObjectOutput::writeBoolArray(const std::vector<bool>& values) {
    beginTypedArray(io::BoolArrayTypeIdentifier::instance()->getName());
    // Separates the elements the same way as writeElements, but writes the literals directly.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0)
            write(",");
        write(values[i] ? "true" : "false");
    }
    endTypedArray();
}

// ---- object lists ----

void JSONStreamingObjectOutput::beginObjectList() {
    // No separator is written, as a list is not itself a valid list item; the reader refuses a `[`
    // in that place.
    mOutput->ensureNewLine();
    write("[");
    mOutput->newLine();
    mOutput->increaseIndent();
    mContexts.push_back(OBJECT_LIST);
    // The stack is shared with maps; its top belongs to the innermost open list or map.
    mFirstItem.push_back(true);
}

void JSONStreamingObjectOutput::endObjectList() {
    mOutput->decreaseIndent();
    mOutput->ensureNewLine();
    write("]");
    // Both stacks were pushed by beginObjectList and must be popped together, or the outer list
    // would go on with the wrong flag.
    popAbove(mContexts, 1);
    popAbove(mFirstItem, 0);
}

// ---- maps ----

void JSONStreamingObjectOutput::beginMap() {
    // With MAP on top, writeListSeparator stays silent for the entries' values; writeMapKey writes
    // the commas between entries.
    mContexts.push_back(MAP);
    mFirstItem.push_back(true);
    mOutput->ensureNewLine();
    write("{");
    mOutput->newLine();
    mOutput->increaseIndent();
    write(keys().mType);
    write(" : \"");
    write(io::StringToObjectMapTypeIdentifier::instance()->getName());
    write("\",");
    mOutput->newLine();
    write(keys().mData);
    write(" : ");
    mOutput->newLine();
    // Second brace: the first opened the typed wrapper, this one the entries. The reader's endMap
    // expects both to be closed.
    write("{");
    mOutput->newLine();
    mOutput->increaseIndent();
}

void JSONStreamingObjectOutput::writeMapKey(String key) {
    // The first key follows the opening brace directly; each later one first ends the previous
    // entry with a comma and a new line.
    if (!mFirstItem.empty() && mFirstItem.back()) {
        mFirstItem.back() = false;
    } else {
        write(",");
        mOutput->newLine();
    }
    write(quoteJSONString(key, mEscapeNonLatin1));
    write(" : ");
}

void JSONStreamingObjectOutput::endMap() {
    popAbove(mContexts, 1);
    popAbove(mFirstItem, 0);
    // Two indentation steps and two braces, undoing beginMap: first the entries, then the wrapper.
    mOutput->decreaseIndent();
    mOutput->ensureNewLine();
    write("}");
    mOutput->newLine();
    mOutput->decreaseIndent();
    mOutput->ensureNewLine();
    write("}");
    mOutput->newLine();
}

} // namespace solvane::json_io
