/*
 * Turns JSON text into typed values, pulling tokens from a JSONScanner one at a time and looking
 * only at the current one. A caller first classifies a value with readTypeCode or
 * readItemTypeCode, then calls the matching reader, which expects the scanner exactly where
 * classification left it. Nearly all reading goes through take, which checks the token's kind
 * before moving on. Three pieces of state outlive a call: the stack of open contexts, a first-item
 * flag for each open list, and one end flag for maps. Begin and end calls must pair up, since they
 * push and pop that state.
 */
#include "solvane/lib/json-io/JSONStreamingObjectInput.h"

#include "base/core/StringBuilder.h"
#include "solvane/lib/core/SerializationFormat.h"
#include "solvane/lib/core/TypeIdentifier.h"

namespace solvane::json_io {

using base::core::int16;
using base::core::int32;
using base::core::int64;
using base::core::int8;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint8;
using base::core::UUID;
using base::json_scanner::BooleanLiteralToken;
using base::json_scanner::ByteLiteralToken;
using base::json_scanner::CloseBraceToken;
using base::json_scanner::CloseSquareBracketToken;
using base::json_scanner::ColonToken;
using base::json_scanner::CommaToken;
using base::json_scanner::Int16LiteralToken;
using base::json_scanner::Int32LiteralToken;
using base::json_scanner::Int64LiteralToken;
using base::json_scanner::JSONScanner;
using base::json_scanner::NullToken;
using base::json_scanner::NumericLiteralToken;
using base::json_scanner::OpenBraceToken;
using base::json_scanner::OpenSquareBracketToken;
using base::json_scanner::RealLiteralToken;
using base::json_scanner::StringLiteralToken;
using base::json_scanner::Token;
using io::TypeIdentifier;

namespace {

/// The keys of the object form as this reader compares them; made during static initialisation.
struct Keys {
    String mClass{"class"};
    String mObjectId{"object_id"};
    String mData{"data"};
    String mType{"type"};
    String mObjectRef{"object_ref"};
    String mExtObjectRef{"ext_object_ref"};
};

// The instance is allocated once and never deleted, so the keys stay usable even while other
// static objects are being destroyed.
const Keys& keys() {
    static const Keys* instance = new Keys;
    return *instance;
}

// Binding this reference forces the keys to be built during static initialisation instead of on
// the first read.
[[maybe_unused]] const Keys& gKeys = keys();

String unexpectedTokenMessage(Token* token) {
    StringBuilder message("Unexpected ");
    message << token->getTypeName() << " token with text \"" << token->getText() << "\" at "
            << token->getPosition().toString() << ".";
    return String(message);
}

/// The identifiers that stand behind `type :`: the typed arrays and the map. Any other name would leave the
/// wrapper's closing brace to be mistaken for the end of the enclosing object.
bool hasTypedWrapper(const TypeIdentifier* type) {
    // Types are compared by address, so this relies on TypeIdentifier::forName returning the same
    // objects that the instance() calls hand out.
    return type == io::ByteArrayTypeIdentifier::instance() || type == io::Int16ArrayTypeIdentifier::instance() ||
           type == io::Int32ArrayTypeIdentifier::instance() || type == io::Int64ArrayTypeIdentifier::instance() ||
           type == io::FloatArrayTypeIdentifier::instance() || type == io::DoubleArrayTypeIdentifier::instance() ||
           type == io::StringArrayTypeIdentifier::instance() || type == io::BoolArrayTypeIdentifier::instance() ||
           type == io::StringToObjectMapTypeIdentifier::instance();
}

} // namespace

// ---- exceptions ----

ScannerException::ScannerException(const base::core::Exception& cause)
    : SerializationException(String("Scanner error"), cause) {}

// The expected kind does not appear in the message; a handler gets it from getExpectedTypeName.
// The token is held counted, so it stays readable after the reader is gone.
UnexpectedTokenException::UnexpectedTokenException(Token* token, const String& expected)
    : SerializationException(unexpectedTokenMessage(token)), mToken(token), mExpected(expected) {}

// ---- construction ----

SmartPtr<JSONStreamingObjectInput> JSONStreamingObjectInput::create(base::core::InputStream* stream) {
    // Declared outside the try block so that the scanner is still held when the reader takes its
    // own count on it below.
    SmartPtr<JSONScanner> scanner;
    try {
        scanner = new JSONScanner(stream);
    } catch (const JSONScanner::Exception& failure) {
        throw ScannerException(failure);
    }
    return new JSONStreamingObjectInput(scanner.get());
}

JSONStreamingObjectInput::JSONStreamingObjectInput(JSONScanner* scanner) : mScanner(scanner) {}

JSONStreamingObjectInput::~JSONStreamingObjectInput() = default;

void JSONStreamingObjectInput::close() {
    mScanner->close();
}

bool JSONStreamingObjectInput::isBinary() const {
    return false;
}

// ---- tokens ----

SmartPtr<Token> JSONStreamingObjectInput::current() {
    SmartPtr<Token> token = mScanner->getCurrentToken();
    // A missing token means that scanning failed earlier. The stored failure is raised again, so
    // later reads report the original cause; a general one is made up if none was recorded.
    if (token == nullptr) {
        if (mScannerFailure == nullptr)
            mScannerFailure = new base::core::Exception(String("The scanner has no current token"));
        throw ScannerException(*mScannerFailure);
    }
    return token;
}

// The cast also accepts subclasses of T, which is how a narrow integer literal passes where a
// wider one is asked for. Nothing is consumed.
template <class T> bool JSONStreamingObjectInput::at() {
    return dynamic_cast<T*>(current().get()) != nullptr;
}

void JSONStreamingObjectInput::advance() {
    try {
        mScanner->nextToken();
    } catch (const JSONScanner::Exception& failure) {
        // The caught exception dies with this handler, so a clone is kept for current() to raise
        // on later calls.
        mScannerFailure = failure.clone();
        throw ScannerException(failure);
    }
}

// A mismatch throws before advance, leaving the offending token current. Since advance scans the
// following token, a scanner error just after a good value surfaces in the call that was reading
// that value.
template <class T> SmartPtr<T> JSONStreamingObjectInput::take() {
    SmartPtr<Token> token = current();
    SmartPtr<T> taken(dynamic_cast<T*>(token.get()));
    if (taken == nullptr)
        throw UnexpectedTokenException(token.get(), T::typeName());
    advance();
    return taken;
}

// The key is consumed before it is compared, so on a mismatch the scanner already stands behind
// it; the exception carries the token instead.
void JSONStreamingObjectInput::takeKey(const String& key) {
    SmartPtr<StringLiteralToken> token = take<StringLiteralToken>();
    if (!token->getValue().equals(key))
        throw UnexpectedIdentifierException(token.get());
}

core::MemberKey JSONStreamingObjectInput::parseKey(StringLiteralToken* token) {
    const String text = token->getValue();
    core::MemberKey key;
    // Three spellings are told apart: "12" is an id alone, "Foo(12)" a name with an id, and "Foo"
    // a name alone. They mirror what the writer's writeKey produces.
    const int32 open = text.indexOf(U'(');
    // A leading digit decides first, so such a text is converted as a whole and any parenthesis in
    // it is not treated as the start of an id.
    if (text.length() > 0 && base::core::isDigit(text.charAt(0))) {
        key.mId = text.toInt32();
    } else if (open != String::NOT_FOUND) {
        // The id runs up to the last character, normally the closing parenthesis.
        key.mName = text.substring(0, open);
        // For "Foo(12)", open is 3 and the length is 7, so idEnd is 6 and substring(4, 6) gives
        // "12". With nothing between the parentheses the range would be empty, hence the test
        // before cutting.
        const int32 idEnd = text.length() - 1;
        const String idText = idEnd > open + 1 ? text.substring(open + 1, idEnd) : String();
        key.mId = idText.toInt32();
    } else {
        key.mName = text;
    }
    // "0", "" and "(0)" name nothing; the text comes from outside, so it is refused rather than asserted on.
    if (key.mId == 0 && key.mName.isEmpty())
        throw UnexpectedIdentifierException(token);
    return key;
}

// ---- contexts ----

void JSONStreamingObjectInput::pushContext(Context context) {
    // The stack starts with the TOP_LEVEL entry, so its size equals the number of the level being
    // entered. The 512th push sees size 512 and passes; the 513th sees 513 and is refused.
    if (mContexts.size() > MAX_NESTING_DEPTH) {
        StringBuilder message("Objects, lists and maps nested deeper than ");
        message << static_cast<int32>(MAX_NESTING_DEPTH) << " levels";
        throw io::CorruptEncodingException(String(message));
    }
    mContexts.push_back(context);
}

void JSONStreamingObjectInput::popContext() {
    // The TOP_LEVEL entry is never popped, so mContexts.back() in endObject has an element to look
    // at even at the outermost level.
    if (mContexts.size() > 1)
        mContexts.pop_back();
}

// ---- classification ----

const TypeIdentifier* JSONStreamingObjectInput::readTypeCode() {
    // An opening brace alone does not tell an object from a reference or a typed wrapper, so the
    // key behind it must be read first. The mark allows going back; each path that returns ends it
    // with reset or release.
    mScanner->mark();
    if (at<OpenBraceToken>()) {
        advance();
        SmartPtr<StringLiteralToken> keyToken = take<StringLiteralToken>();
        const String key = keyToken->getValue();
        if (key.equals(keys().mClass)) {
            // Back to the brace, because beginObject takes the whole head itself, including the
            // `class` key. The two reference forms below rewind for the same reason.
            mScanner->reset();
            return io::ObjectTypeIdentifier::instance();
        }
        if (key.equals(keys().mObjectRef)) {
            mScanner->reset();
            return io::ObjectReferenceTypeIdentifier::instance();
        }
        if (key.equals(keys().mExtObjectRef)) {
            mScanner->reset();
            return io::ExternalObjectReferenceTypeIdentifier::instance();
        }
        if (!key.equals(keys().mType))
            throw UnexpectedIdentifierException(keyToken.get());
        // A typed wrapper is not rewound. Its head is consumed through `data :`, so readArray
        // starts at `[` and beginMap at the inner `{`, and both leave the wrapper's last brace to
        // be taken at their end.
        take<ColonToken>();
        SmartPtr<StringLiteralToken> nameToken = take<StringLiteralToken>();
        const TypeIdentifier* type = TypeIdentifier::forName(nameToken->getValue());
        // Unknown names and known types without a wrapped form, such as a plain scalar type, fail
        // alike here.
        if (type == nullptr || !hasTypedWrapper(type))
            throw UnknownTypeIdentifierException(nameToken.get());
        take<CommaToken>();
        takeKey(keys().mData);
        take<ColonToken>();
        mScanner->release();
        return type;
    }
    const TypeIdentifier* type = nullptr;
    // From here on the kind of the literal decides, and the token stays current for the scalar
    // reader or beginObjectList that follows.
    SmartPtr<Token> token = current();
    Token* value = token.get();
    if (dynamic_cast<OpenSquareBracketToken*>(value) != nullptr) {
        type = io::ObjectListTypeIdentifier::instance();
    } else if (dynamic_cast<BooleanLiteralToken*>(value) != nullptr) {
        // Integer kinds are tested from narrow to wide. A byte literal also counts as an int16,
        // int32 and int64, so testing a wider kind first would hide the narrower ones.
        type = io::BoolTypeIdentifier::instance();
    } else if (dynamic_cast<ByteLiteralToken*>(value) != nullptr) {
        type = io::ByteTypeIdentifier::instance();
    } else if (dynamic_cast<Int16LiteralToken*>(value) != nullptr) {
        type = io::Int16TypeIdentifier::instance();
    } else if (dynamic_cast<Int32LiteralToken*>(value) != nullptr) {
        type = io::Int32TypeIdentifier::instance();
    } else if (dynamic_cast<Int64LiteralToken*>(value) != nullptr) {
        type = io::Int64TypeIdentifier::instance();
    } else if (dynamic_cast<RealLiteralToken*>(value) != nullptr) {
        type = io::DoubleTypeIdentifier::instance();
    } else if (dynamic_cast<StringLiteralToken*>(value) != nullptr) {
        type = io::StringTypeIdentifier::instance();
    } else if (dynamic_cast<NullToken*>(value) != nullptr) {
        // No read call follows a null, so it is consumed here; otherwise it would still be current
        // when the next value or key is read.
        advance();
        type = io::NullObjectTypeIdentifier::instance();
    } else {
        // Several kinds would have been acceptable, so the expected name is left empty.
        throw UnexpectedTokenException(value, String());
    }
    mScanner->release();
    return type;
}

const TypeIdentifier* JSONStreamingObjectInput::readItemTypeCode() {
    // The flag of the innermost list is cleared by its first item; later items must be preceded by
    // a comma. In `[null, null]` the first call takes only the null, the second takes the comma
    // and then the null.
    if (!mFirstItem.empty() && mFirstItem.back())
        mFirstItem.back() = false;
    else
        take<CommaToken>();
    if (at<OpenBraceToken>()) {
        // As in readTypeCode, the key is read ahead and the scanner rewound to the brace. Typed
        // wrappers are not looked for, since arrays and maps are not list items.
        mScanner->mark();
        advance();
        SmartPtr<StringLiteralToken> keyToken = take<StringLiteralToken>();
        const String key = keyToken->getValue();
        if (key.equals(keys().mClass)) {
            mScanner->reset();
            return io::ObjectTypeIdentifier::instance();
        }
        if (key.equals(keys().mObjectRef)) {
            mScanner->reset();
            return io::ObjectReferenceTypeIdentifier::instance();
        }
        if (key.equals(keys().mExtObjectRef)) {
            mScanner->reset();
            return io::ExternalObjectReferenceTypeIdentifier::instance();
        }
        // Any other key stays consumed; the token after it is where the item fails.
        mScanner->release();
    }
    // A trailing comma is refused: in `[null, ]` the comma is taken, `]` matches neither form, and
    // the exception below is raised.
    if (at<NullToken>()) {
        advance();
        return io::NullObjectTypeIdentifier::instance();
    }
    // A bare string item is refused here too: no writer produces one and no reference form is defined for it.
    throw InvalidItemFoundInObjectListException(current().get());
}

// ---- scalars ----

int8 JSONStreamingObjectInput::readByte() {
    // Each scalar reader takes one token and returns its value. Given the wrong kind, it throws
    // with that token still current.
    return take<ByteLiteralToken>()->int8Value();
}

int16 JSONStreamingObjectInput::readInt16() {
    return take<Int16LiteralToken>()->int16Value();
}

int32 JSONStreamingObjectInput::readInt32() {
    return take<Int32LiteralToken>()->int32Value();
}

// The text carries no width, so a small number written by writeInt64 may come back as a narrower
// literal; the wider readers accept those.
int64 JSONStreamingObjectInput::readInt64() {
    return take<Int64LiteralToken>()->int64Value();
}

bool JSONStreamingObjectInput::readBool() {
    return take<BooleanLiteralToken>()->getValue();
}

float JSONStreamingObjectInput::readFloat() {
    // A scalar must be a real literal here, whereas readFloatArray takes numeric literals in
    // general.
    return take<RealLiteralToken>()->floatValue();
}

double JSONStreamingObjectInput::readDouble() {
    return take<RealLiteralToken>()->doubleValue();
}

String JSONStreamingObjectInput::readString() {
    return take<StringLiteralToken>()->getValue();
}

UUID JSONStreamingObjectInput::readUUID() {
    const String text = readString();
    // The parser's own exception is translated, so callers meet the serialization layer's
    // InvalidUUIDException with the offending text. The string token has been consumed by then.
    try {
        return UUID::parse(text);
    } catch (const base::core::InvalidUUIDException&) {
        throw io::InvalidUUIDException(text);
    }
}

int32 JSONStreamingObjectInput::readObjectReference() {
    // Starts at the brace to which classification rewound the scanner, and takes the closing brace
    // too.
    take<OpenBraceToken>();
    takeKey(keys().mObjectRef);
    take<ColonToken>();
    const int32 index = take<Int32LiteralToken>()->int32Value();
    take<CloseBraceToken>();
    return index;
}

String JSONStreamingObjectInput::readExternalReference() {
    take<OpenBraceToken>();
    takeKey(keys().mExtObjectRef);
    take<ColonToken>();
    String reference = take<StringLiteralToken>()->getValue();
    take<CloseBraceToken>();
    return reference;
}

// ---- objects and members ----

core::ClassKey JSONStreamingObjectInput::beginObject() {
    // Pushed before any token is taken, so nesting that is too deep is refused before the head is
    // parsed.
    pushContext(OBJECT);
    take<OpenBraceToken>();
    takeKey(keys().mClass);
    take<ColonToken>();
    const core::MemberKey classKey = parseKey(take<StringLiteralToken>().get());
    take<CommaToken>();
    // `object_id` is optional, so the key is inspected before it is taken. Its value must be an
    // int32 literal but is then dropped; references are not resolved through it.
    SmartPtr<Token> token = current();
    auto* key = dynamic_cast<StringLiteralToken*>(token.get());
    if (key != nullptr && key->getValue().equals(keys().mObjectId)) {
        advance();
        take<ColonToken>();
        take<Int32LiteralToken>();
        take<CommaToken>();
    }
    takeKey(keys().mData);
    take<ColonToken>();
    // Two braces are now open, that of the object and that of its `data`, which is why endObject
    // takes two.
    take<OpenBraceToken>();
    mClassId = classKey.mId;
    mClassName = classKey.mName;
    return core::ClassKey(mClassId, mClassName);
}

void JSONStreamingObjectInput::endObject() {
    // Popping first puts the enclosing context on top, which is what the MAP test below needs to
    // see.
    popContext();
    take<CloseBraceToken>();
    take<CloseBraceToken>();
    // Inside a map the object was an entry's value, so the optional comma after it is skipped here
    // and the end of the map is determined for isMapAtEnd.
    if (mContexts.back() == MAP) {
        if (at<CommaToken>())
            advance();
        mMapAtEnd = at<CloseBraceToken>();
    }
}

bool JSONStreamingObjectInput::isAtEndOfMembers() {
    return at<CloseBraceToken>();
}

core::MemberKey JSONStreamingObjectInput::nextMember() {
    // Members are identified by key alone, so their order in the text does not matter here.
    SmartPtr<StringLiteralToken> token = take<StringLiteralToken>();
    take<ColonToken>();
    return parseKey(token.get());
}

void JSONStreamingObjectInput::endMember() {
    // The comma is optional, and as isAtEndOfMembers looks only for `}`, one trailing comma after
    // the last member is accepted.
    if (at<CommaToken>())
        advance();
}

// ---- object lists ----

void JSONStreamingObjectInput::beginObjectList() {
    pushContext(OBJECT_LIST);
    // Each open list has its own flag, so a list nested inside an item does not disturb the comma
    // handling of the outer one.
    mFirstItem.push_back(true);
    take<OpenSquareBracketToken>();
}

bool JSONStreamingObjectInput::isObjectListAtEnd() {
    return at<CloseSquareBracketToken>();
}

void JSONStreamingObjectInput::endObjectList() {
    take<CloseSquareBracketToken>();
    popContext();
    if (!mFirstItem.empty())
        mFirstItem.pop_back();
}

// ---- maps ----

void JSONStreamingObjectInput::beginMap() {
    pushContext(MAP);
    take<OpenBraceToken>();
    // Catches the empty map, where no entry follows whose endObject could set the flag. The flag
    // is shared by nested maps and is set afresh when an object that is an entry of the outer map
    // closes.
    mMapAtEnd = at<CloseBraceToken>();
}

void JSONStreamingObjectInput::endMap() {
    // The first brace closes the entries, the second the typed wrapper whose head readTypeCode
    // consumed.
    take<CloseBraceToken>();
    take<CloseBraceToken>();
    popContext();
}

String JSONStreamingObjectInput::readMapKey() {
    String key = take<StringLiteralToken>()->getValue();
    take<ColonToken>();
    return key;
}

bool JSONStreamingObjectInput::isMapAtEnd() {
    // Reports the stored flag without looking at the scanner; beginMap and endObject are what set
    // it.
    return mMapAtEnd;
}

// ---- arrays ----

template <class T, class Value, class Convert>
void JSONStreamingObjectInput::readArray(std::vector<Value>& values, Convert convert) {
    take<OpenSquareBracketToken>();
    // Elements are appended, so whatever `values` already holds is kept. Commas are skipped when
    // present: `[1, 2]`, `[1 2]` and `[1, 2, ]` all give 1 and 2.
    while (!at<CloseSquareBracketToken>()) {
        // The pointer returned by take lives until the end of this statement, so the token
        // reference passed to `convert` stays valid.
        values.push_back(convert(*take<T>()));
        if (at<CommaToken>())
            advance();
    }
    take<CloseSquareBracketToken>();
    take<CloseBraceToken>();
}

void JSONStreamingObjectInput::readByteArray(std::vector<uint8>& values) {
    // Bytes travel as signed numbers: the writer puts 200 down as -56, and the cast back to uint8
    // gives 200 again.
    readArray<ByteLiteralToken>(values, [](ByteLiteralToken& token) { return static_cast<uint8>(token.int8Value()); });
}

void JSONStreamingObjectInput::readInt16Array(std::vector<int16>& values) {
    readArray<Int16LiteralToken>(values, [](Int16LiteralToken& token) { return token.int16Value(); });
}

void JSONStreamingObjectInput::readInt32Array(std::vector<int32>& values) {
    readArray<Int32LiteralToken>(values, [](Int32LiteralToken& token) { return token.int32Value(); });
}

void JSONStreamingObjectInput::readInt64Array(std::vector<int64>& values) {
    readArray<Int64LiteralToken>(values, [](Int64LiteralToken& token) { return token.int64Value(); });
}

void JSONStreamingObjectInput::readFloatArray(std::vector<float>& values) {
    // Asking for the general numeric kind lets an element such as `3`, written without a fraction,
    // stand in a float array.
    readArray<NumericLiteralToken>(values, [](NumericLiteralToken& token) { return token.floatValue(); });
}

void JSONStreamingObjectInput::readDoubleArray(std::vector<double>& values) {
    readArray<NumericLiteralToken>(values, [](NumericLiteralToken& token) { return token.doubleValue(); });
}

void JSONStreamingObjectInput::readStringArray(std::vector<String>& values) {
    readArray<StringLiteralToken>(values, [](StringLiteralToken& token) { return token.getValue(); });
}

void JSONStreamingObjectInput::readBoolArray(std::vector<bool>& values) {
    readArray<BooleanLiteralToken>(values, [](BooleanLiteralToken& token) { return token.getValue(); });
}

} // namespace solvane::json_io
