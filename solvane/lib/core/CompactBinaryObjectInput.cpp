/*
 * Decodes values in the exact order of the data: beginObject, then for each member nextMember,
 * readTypeCode and the matching value read, then endObject. Scalars come from the stream, or from
 * the span when mStream is null. One stack holds the open contexts and a second the member cursors
 * of the open objects. mLookaheadCode and mMapAtEnd hold a code or marker already consumed from
 * the input; all levels share them, so whatever finishes a list item or an object in a map must
 * load the next one.
 */
#include "solvane/lib/core/CompactBinaryObjectInput.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/CompactBinarySerializationFormat.h"
#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/TypeIdentifier.h"
#include "solvane/lib/core/UnknownClassException.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace solvane::core {

using base::core::int16;
using base::core::int32;
using base::core::int64;
using base::core::int8;
using base::core::kMaxStreamReservationBytes;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint32;
using base::core::uint8;
using base::core::UUID;
using io::CorruptEncodingException;
using io::TypeIdentifier;

namespace {

/// A call sequence no reader makes (the data cannot cause it); refused rather than trusted.
[[noreturn]] void outOfOrder(const char* operation) {
    StringBuilder message("Compact reader used out of order: ");
    message << operation;
    throw base::core::IOException(String(message));
}

/// The identifier of a single-object code: null, reference, external reference, else an object.
const TypeIdentifier* identifierOfCode(int32 code) {
    // The end-of-list code 3 would also fall to the default and pass for an object, so a list loop
    // asks isObjectListAtEnd before readItemTypeCode.
    switch (code) {
    case compact::NULL_CODE:
        return io::NullObjectTypeIdentifier::instance();
    case compact::REFERENCE_CODE:
        return io::ObjectReferenceTypeIdentifier::instance();
    case compact::EXTERNAL_REFERENCE_CODE:
        return io::ExternalObjectReferenceTypeIdentifier::instance();
    default:
        return io::ObjectTypeIdentifier::instance();
    }
}

/// Room reserved ahead of the elements that actually arrive.
template <class T> std::size_t boundedReservation(std::size_t count) {
    // The cap is in bytes, so larger elements get fewer reserved places. A count of two billion
    // with ten bytes behind it costs at most the cap before the reads run out of data.
    return std::min(count, kMaxStreamReservationBytes / sizeof(T));
}

} // namespace

CompactBinaryObjectInput::CompactBinaryObjectInput(base::core::InputStream* stream, Model* model,
                                                   const ReadOptions* readOptions)
    : mStream(stream), mModel(model), mReadOptions(const_cast<ReadOptions*>(readOptions)) {
    // This bottom entry is never popped (popContext refuses), so currentContext can rely on a
    // non-empty stack.
    mContextStack.push(TOP_LEVEL);
}

CompactBinaryObjectInput::CompactBinaryObjectInput(const uint8* data, std::size_t size, Model* model,
                                                   const ReadOptions* readOptions)
    : mCursor(data), mLimit(data + size), mModel(model), mReadOptions(const_cast<ReadOptions*>(readOptions)) {
    // mStream stays null here, and that is what sends the reads to the span.
    mContextStack.push(TOP_LEVEL);
}

CompactBinaryObjectInput::~CompactBinaryObjectInput() = default;

void CompactBinaryObjectInput::close() {
    if (mStream != nullptr)
        mStream->close();
}

bool CompactBinaryObjectInput::isBinary() const {
    return true;
}

// ---- bytes ----

void CompactBinaryObjectInput::throwEndOfData() {
    throw base::core::EOSException();
}

template <class T> T CompactBinaryObjectInput::readNumber() {
    if (mStream == nullptr)
        return compact::loadBigEndian<T>(take(sizeof(T)));
    // The stream delivers raw bytes and the decoding happens here, so the number is big-endian
    // whatever byte order the stream itself is set to.
    uint8 bytes[sizeof(T)];
    mStream->readFully(bytes, sizeof(T));
    return compact::loadBigEndian<T>(bytes);
}

void CompactBinaryObjectInput::readRaw(void* buffer, std::size_t size) {
    if (mStream == nullptr) {
        // An empty span may have a null cursor, and memcpy must not get a null pointer even for
        // zero bytes.
        if (size > 0)
            std::memcpy(buffer, take(size), size);
    } else {
        mStream->readFully(buffer, size);
    }
}

String CompactBinaryObjectInput::takeString() {
    // The stream form as a big-endian memory stream reads it (AbstractInputStream::readString), with its checks
    // and messages, but decoding plain ASCII without a call per character.
    const uint32 word = compact::loadBigEndian<uint32>(take(4));
    // The top bit marks two-byte units and the low 31 bits count the units: 0x80000003 announces
    // three units in six bytes, 0x00000003 three units in three bytes.
    const uint32 count = word & 0x7FFFFFFFu;
    const bool wide = (word & 0x80000000u) != 0;
    if (count == 0)
        return String();
    const std::size_t byteCount = wide ? std::size_t(count) * 2 : std::size_t(count);
    constexpr uint32 MAX_STRING_COUNT = 0x7FFFFFFE;
    // After the mask, 0x7FFFFFFF is the one count above the limit. The test stands before take,
    // which would otherwise report the end of the data instead.
    if (count > MAX_STRING_COUNT) {
        StringBuilder message;
        message << "Could not allocate " << static_cast<base::core::uint64>(byteCount) << " bytes for reading a string";
        throw base::core::IOException(String(message));
    }
    const uint8* bytes = take(byteCount);
    StringBuilder builder;
    // A single zero byte, or one of 128 and above, sends the whole string through the decoder
    // below, so the shortcut does not decide how such bytes are read.
    if (!wide && std::all_of(bytes, bytes + byteCount, [](uint8 byte) { return byte != 0 && byte < 128; })) {
        // Plain ASCII: the bytes are the code points.
        base::core::char32 points[256];
        // Widens through a fixed buffer on the stack: 600 bytes go out as chunks of 256, 256 and
        // 88.
        for (std::size_t start = 0; start < byteCount; start += std::size(points)) {
            const std::size_t chunk = std::min(byteCount - start, std::size(points));
            std::copy(bytes + start, bytes + start + chunk, points);
            builder.append(points, static_cast<int32>(chunk));
        }
    } else {
        builder.append(bytes, byteCount,
                       wide ? base::core::TextEncoding::utf16BigEndian() : base::core::TextEncoding::ascii());
    }
    return String(builder);
}

// ---- scalars ----

int8 CompactBinaryObjectInput::readByte() {
    return mStream == nullptr ? static_cast<int8>(*take(1)) : static_cast<int8>(mStream->readByte());
}

int16 CompactBinaryObjectInput::readInt16() {
    return readNumber<int16>();
}

int32 CompactBinaryObjectInput::readInt32() {
    return readNumber<int32>();
}

int64 CompactBinaryObjectInput::readInt64() {
    return readNumber<int64>();
}

bool CompactBinaryObjectInput::readBool() {
    return readByte() != 0;
}

float CompactBinaryObjectInput::readFloat() {
    return readNumber<float>();
}

double CompactBinaryObjectInput::readDouble() {
    return readNumber<double>();
}

String CompactBinaryObjectInput::readString() {
    return mStream == nullptr ? takeString() : mStream->readString();
}

UUID CompactBinaryObjectInput::readUUID() {
    std::array<uint8, UUID::BYTE_COUNT> bytes;
    readRaw(bytes.data(), bytes.size());
    return UUID(bytes);
}

// ---- contexts ----

void CompactBinaryObjectInput::pushContext(Context context) {
    // The size includes the TOP_LEVEL entry. With 511 levels open it is 512 and one more is let
    // in; with 512 open it is 513 and the next is refused.
    if (mContextStack.size() > MAX_NESTING_DEPTH) {
        StringBuilder message("Objects, lists and maps nested deeper than ");
        message << static_cast<int32>(MAX_NESTING_DEPTH) << " levels";
        throw CorruptEncodingException(String(message));
    }
    mContextStack.push(context);
}

void CompactBinaryObjectInput::popContext(Context expected) {
    if (mContextStack.size() <= 1 || currentContext() != expected)
        outOfOrder("end of a context that is not open");
    mContextStack.pop();
}

void CompactBinaryObjectInput::readAheadInList() {
    // Elsewhere the bytes that follow need not be a code: after an object's member comes the next
    // member's value, which may be a plain number.
    if (currentContext() == OBJECT_LIST)
        mLookaheadCode = readInt32();
}

CompactBinaryObjectInput::MemberCursor& CompactBinaryObjectInput::topCursor() {
    if (mMemberIterators.size() == 0)
        outOfOrder("member access outside any object");
    return mMemberIterators.top();
}

// Run after each cursor move, this keeps the cursor on an admitted property or at the end, so
// isAtEndOfMembers needs just a comparison. Skipping consumes no input: a property the predicate
// rejects must also be absent from the data, or later values are read from the wrong place.
void CompactBinaryObjectInput::skipToAdmitted(MemberCursor& cursor) {
    const std::vector<PropertyDefinition*>& properties = cursor.mClass->getProperties();
    while (cursor.mIndex < properties.size() && !cursor.mPredicate(properties[cursor.mIndex]))
        ++cursor.mIndex;
}

// ---- objects and members ----

ClassKey CompactBinaryObjectInput::beginObject() {
    const Context context = currentContext();
    // In an object readTypeCode has already consumed the code, and in a list the read-ahead has.
    // At the top level and in a map nothing has, so it is read now.
    const int32 code = context == OBJECT || context == OBJECT_LIST ? mLookaheadCode : readInt32();
    // The codes below 4 share the space of class ids, and no class has them.
    if (code >= compact::NULL_CODE && code < compact::CLASS_NAME_CODE)
        throw UnknownClassIDException(code);
    // Code 4 is followed by the name, giving id 0 and that name; a code such as 57 is itself the
    // id. Negative codes pass the range test above and are left to resolveClass.
    ClassKey key = code == compact::CLASS_NAME_CODE ? ClassKey(0, readString()) : ClassKey(code);
    if (mModel == nullptr)
        throw CorruptEncodingException("No model to resolve the classes of a compact encoding with");
    const ClassDefinition* classDefinition = mModel->resolveClass(key);
    // Follows the class lookup, so a class that fails to resolve leaves both stacks as they were.
    // An object adds one entry to each stack, and endObject takes both off.
    pushContext(OBJECT);
    const ReadOptions& options = mReadOptions != nullptr ? *mReadOptions : messageReadOptions();
    MemberCursor cursor{0, classDefinition, options.getPredicate()};
    skipToAdmitted(cursor);
    mMemberIterators.push(cursor);
    // Clears the enclosing object's property, so that readTypeCode before the first nextMember is
    // refused instead of answering for the outer member.
    mCurrentProperty = nullptr;
    mClassKey = key;
    return key;
}

void CompactBinaryObjectInput::endObject() {
    // Called for its check alone: popping an empty stack would wrap its size.
    topCursor();
    mMemberIterators.pop();
    popContext(OBJECT);
    mCurrentProperty = nullptr;
    // The object is off the stack by now, so this is the context around it. Its members may have
    // overwritten the lookahead or the map flag with those of inner lists and maps; reading here
    // restores the value the outer loop tests.
    switch (currentContext()) {
    case OBJECT_LIST:
        mLookaheadCode = readInt32();
        break;
    case MAP:
        // A map with two entries is laid out as 1, key, object, 1, key, object, 0. beginMap reads
        // the first marker and this line the later ones.
        mMapAtEnd = readByte() == 0;
        break;
    default:
        break;
    }
}

bool CompactBinaryObjectInput::isAtEndOfMembers() {
    MemberCursor& cursor = topCursor();
    return cursor.mIndex >= cursor.mClass->getProperties().size();
}

MemberKey CompactBinaryObjectInput::nextMember() {
    MemberCursor& cursor = topCursor();
    const std::vector<PropertyDefinition*>& properties = cursor.mClass->getProperties();
    if (cursor.mIndex >= properties.size())
        outOfOrder("nextMember after the last member");
    // Remembered apart from the cursor, which moves on at once, because readTypeCode still needs
    // the property whose value comes next.
    mCurrentProperty = properties[cursor.mIndex];
    ++cursor.mIndex;
    skipToAdmitted(cursor);
    return mCurrentProperty->getKey();
}

void CompactBinaryObjectInput::endMember() {}

const TypeIdentifier* CompactBinaryObjectInput::readTypeCode() {
    if (mCurrentProperty == nullptr)
        outOfOrder("readTypeCode before nextMember");
    // The class alone fixes the type of such a member, so the data holds no code for it and the
    // value follows directly.
    if (!mCurrentProperty->holdsSingleObject())
        return mCurrentProperty->getTypeIdentifier();
    mLookaheadCode = readInt32();
    return identifierOfCode(mLookaheadCode);
}

// The index must be taken before the read-ahead. For the list item 1, 7 followed by 3, the 1 is
// already consumed, this returns 7, and the 3 becomes the lookahead that ends the list.
int32 CompactBinaryObjectInput::readObjectReference() {
    const int32 index = readInt32();
    readAheadInList();
    return index;
}

String CompactBinaryObjectInput::readExternalReference() {
    String reference = readString();
    readAheadInList();
    return reference;
}

// ---- object lists ----

void CompactBinaryObjectInput::beginObjectList() {
    pushContext(OBJECT_LIST);
    mLookaheadCode = readInt32();
}

// Consumes nothing, so it may be asked repeatedly.
bool CompactBinaryObjectInput::isObjectListAtEnd() {
    return mLookaheadCode == compact::LIST_END_CODE;
}

const TypeIdentifier* CompactBinaryObjectInput::readItemTypeCode() {
    // Chosen before the lookahead moves on. Ask once per item: after a null the lookahead already
    // belongs to the next item, so a second call would describe that one.
    const TypeIdentifier* identifier = identifierOfCode(mLookaheadCode);
    // A null item has nothing after its code: the next item's code follows at once.
    if (mLookaheadCode == compact::NULL_CODE)
        mLookaheadCode = readInt32();
    return identifier;
}

void CompactBinaryObjectInput::endObjectList() {
    // Reads nothing, since the closing code was consumed as the lookahead.
    popContext(OBJECT_LIST);
}

// ---- maps ----

void CompactBinaryObjectInput::beginMap() {
    mMapAtEnd = readByte() == 0;
    pushContext(MAP);
}

void CompactBinaryObjectInput::endMap() {
    popContext(MAP);
}

String CompactBinaryObjectInput::readMapKey() {
    // The marker in front of the key is already consumed; the key is followed by the object's
    // code, which beginObject reads.
    return readString();
}

bool CompactBinaryObjectInput::isMapAtEnd() {
    return mMapAtEnd;
}

// ---- arrays ----

std::size_t CompactBinaryObjectInput::readCount() {
    const int32 count = readInt32();
    // Tested while still signed: cast to size_t, -1 would become an enormous count.
    if (count < 0) {
        StringBuilder message("Negative array length ");
        message << count;
        throw CorruptEncodingException(String(message));
    }
    return static_cast<std::size_t>(count);
}

template <class T> void CompactBinaryObjectInput::readNumbers(std::vector<T>& values) {
    const std::size_t count = readCount();
    values.reserve(values.size() + boundedReservation<T>(count));
    // Blocks of elements: the count comes from outside, so the vector grows only as the bytes arrive.
    constexpr std::size_t BLOCK_ELEMENTS = 256 / sizeof(T);
    uint8 block[BLOCK_ELEMENTS * sizeof(T)];
    // With int32 elements a block holds 64, so 150 elements arrive as 64, 64 and 22. Values are
    // appended; what the vector held before stays.
    for (std::size_t start = 0; start < count; start += BLOCK_ELEMENTS) {
        const std::size_t blockCount = std::min(BLOCK_ELEMENTS, count - start);
        readRaw(block, blockCount * sizeof(T));
        for (std::size_t i = 0; i < blockCount; ++i)
            values.push_back(compact::loadBigEndian<T>(block + i * sizeof(T)));
    }
}

void CompactBinaryObjectInput::readByteArray(std::vector<uint8>& values) {
    const std::size_t count = readCount();
    std::size_t done = 0;
    while (done < count) {
        // Bytes need no decoding and go straight into the vector, which grows by one bounded chunk
        // at a time, so a false count costs at most one chunk beyond the data present.
        const std::size_t chunk = std::min(count - done, kMaxStreamReservationBytes);
        const std::size_t start = values.size();
        values.resize(start + chunk);
        readRaw(values.data() + start, chunk);
        done += chunk;
    }
}

void CompactBinaryObjectInput::readInt16Array(std::vector<int16>& values) {
    readNumbers(values);
}

void CompactBinaryObjectInput::readInt32Array(std::vector<int32>& values) {
    readNumbers(values);
}

void CompactBinaryObjectInput::readInt64Array(std::vector<int64>& values) {
    readNumbers(values);
}

void CompactBinaryObjectInput::readFloatArray(std::vector<float>& values) {
    readNumbers(values);
}

void CompactBinaryObjectInput::readDoubleArray(std::vector<double>& values) {
    readNumbers(values);
}

void CompactBinaryObjectInput::readStringArray(std::vector<String>& values) {
    const std::size_t count = readCount();
    values.reserve(values.size() + boundedReservation<String>(count));
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(readString());
}

void CompactBinaryObjectInput::readBoolArray(std::vector<bool>& values) {
    const std::size_t count = readCount();
    // Eight elements fit in a byte, hence the cap times eight.
    values.reserve(values.size() + std::min(count, kMaxStreamReservationBytes * 8));
    uint8 block[256];
    // A full block is 2048 elements in 256 bytes, so every block starts on a byte boundary. For
    // 2050 elements the second block is one byte holding two; its other bits are ignored.
    for (std::size_t start = 0; start < count; start += sizeof(block) * 8) {
        const std::size_t bits = std::min(sizeof(block) * 8, count - start);
        readRaw(block, (bits + 7) / 8);
        // Element 10 is in byte 1 under the mask 0x80 >> 2, which is 0x20.
        for (std::size_t i = 0; i < bits; ++i)
            values.push_back((block[i / 8] & (0x80u >> (i % 8))) != 0);
    }
}

} // namespace solvane::core
