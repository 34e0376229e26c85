#pragma once

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "base/json-scanner/JSONScanner.h"
#include "solvane/lib/core/ClassKey.h"
#include "solvane/lib/core/MemberKey.h"
#include "solvane/lib/core/ObjectInput.h"
#include "solvane/lib/core/SerializationException.h"

#include <vector>

namespace solvane::json_io {

/// The reader of the JSON object form written by JSONStreamingObjectOutput, token by token through a JSONScanner.
///
/// Lenient about layout: whitespace is ignored, keys may be quoted or bare, members may come in any order, commas
/// between members and between array elements are optional and `object_id` values are decoration. Strict about
/// structure: an object head is `class`, optionally `object_id`, then `data`; list items are separated by commas.
/// Everything the text can hold is refused with an exception, never an assertion: class values and member keys
/// that name nothing (`"0"`, `""`), typed wrappers of a type that has no wrapped form, and nesting of objects,
/// lists and maps deeper than MAX_NESTING_DEPTH.
///
/// A reader that has thrown is not used again: its scanner stands where the failure was found.
class JSONStreamingObjectInput final : public io::ObjectInput {
public:
    /// The deepest nesting of objects, object lists and maps the reader accepts.
    static constexpr std::size_t MAX_NESTING_DEPTH = 512;

    /// A reader over a new scanner of the stream, which scans the first token at once; a scanning failure there is
    /// raised as ScannerException.
    static base::core::SmartPtr<JSONStreamingObjectInput> create(base::core::InputStream* stream);

    /// A reader of the scanner (held counted) from its current token.
    explicit JSONStreamingObjectInput(base::json_scanner::JSONScanner* scanner);
    /// Releases the scanner without closing its stream.
    ~JSONStreamingObjectInput() override;

    /// Closes the scanner's stream.
    void close() override;
    /// False.
    bool isBinary() const override;
    /// Classifies the next value by its literal kind; consumes `null` and the head of a typed array or map.
    const io::TypeIdentifier* readTypeCode() override;
    /// A byte literal; its 8 bits.
    base::core::int8 readByte() override;
    /// An int16 literal (a byte literal counts).
    base::core::int16 readInt16() override;
    /// An int32 literal (narrower ones count).
    base::core::int32 readInt32() override;
    /// Any integer literal.
    base::core::int64 readInt64() override;
    /// A boolean literal.
    bool readBool() override;
    /// A real literal, rounded to float.
    float readFloat() override;
    /// A real literal.
    double readDouble() override;
    /// A string literal.
    base::core::String readString() override;
    /// `{ object_ref : <n> }`.
    base::core::int32 readObjectReference() override;
    /// `{ ext_object_ref : "<text>" }`.
    base::core::String readExternalReference() override;
    /// A string literal holding a UUID's text.
    base::core::UUID readUUID() override;
    /// The object head up to the `{` of its members.
    core::ClassKey beginObject() override;
    /// The object's two closing braces; inside a map also the `,` after the entry.
    void endObject() override;
    /// The `{` of the map's entries.
    void beginMap() override;
    /// The `}` of the entries and of the typed wrapper.
    void endMap() override;
    /// A string literal and `:`.
    base::core::String readMapKey() override;
    bool isMapAtEnd() override;
    /// True at `}`.
    bool isAtEndOfMembers() override;
    /// The member key and `:`.
    core::MemberKey nextMember() override;
    /// A `,` if one is next.
    void endMember() override;
    /// `[`.
    void beginObjectList() override;
    /// True at `]`.
    bool isObjectListAtEnd() override;
    /// The `,` before every item but the first, then the item's classification; consumes a `null` item.
    const io::TypeIdentifier* readItemTypeCode() override;
    /// `]`.
    void endObjectList() override;
    void readByteArray(std::vector<base::core::uint8>& values) override;
    void readInt16Array(std::vector<base::core::int16>& values) override;
    void readInt32Array(std::vector<base::core::int32>& values) override;
    void readInt64Array(std::vector<base::core::int64>& values) override;
    /// Any numeric literal per element.
    void readFloatArray(std::vector<float>& values) override;
    /// Any numeric literal per element.
    void readDoubleArray(std::vector<double>& values) override;
    void readStringArray(std::vector<base::core::String>& values) override;
    void readBoolArray(std::vector<bool>& values) override;

private:
    /// What is open at the top of mContexts.
    enum Context : base::core::int32 { TOP_LEVEL = 0, OBJECT = 1, OBJECT_LIST = 2, MAP = 3 };

    /// The current token; a scanner that failed before raises its failure again.
    base::core::SmartPtr<base::json_scanner::Token> current();
    /// True when the current token is a T.
    template <class T> bool at();
    /// Moves to the next token; a scanning failure becomes ScannerException.
    void advance();
    /// Takes the current token, which must be a T (else UnexpectedTokenException naming T's kind).
    template <class T> base::core::SmartPtr<T> take();
    /// Takes a string literal whose value must be `key` (else UnexpectedIdentifierException).
    void takeKey(const base::core::String& key);
    /// The name and id of a class value or member key; refuses a text that names nothing.
    static core::MemberKey parseKey(base::json_scanner::StringLiteralToken* token);
    /// The `[` ... `]` of a typed array and the wrapper's `}`, each element a T converted by `convert`.
    template <class T, class Value, class Convert> void readArray(std::vector<Value>& values, Convert convert);
    /// Enters a context, refusing nesting beyond MAX_NESTING_DEPTH.
    void pushContext(Context context);
    /// Leaves the innermost context; the top level stays.
    void popContext();

    base::core::int32 mClassId = 0;
    base::core::String mClassName;
    base::core::SmartPtr<base::json_scanner::JSONScanner> mScanner;
    std::vector<base::core::int32> mContexts{TOP_LEVEL};
    bool mMapAtEnd = false;
    std::vector<bool> mFirstItem;
    /// The scanner's failure, raised again by every later read.
    base::core::SmartPtr<base::core::Exception> mScannerFailure;
};

/// The scanner could not form a token; the cause is a copy of the scanner's exception.
class ScannerException : public io::SerializationException {
public:
    /// "Scanner error", with `cause`.
    explicit ScannerException(const base::core::Exception& cause);
    ScannerException(const ScannerException& other) = default;
    ScannerException* clone() const override { return new ScannerException(*this); }
};

/// The current token is not of the kind required.
class UnexpectedTokenException : public io::SerializationException {
public:
    /// "Unexpected <kind> token with text "<text>" at <position>."; `expected` is the kind's name, empty when no
    /// single kind was expected.
    UnexpectedTokenException(base::json_scanner::Token* token, const base::core::String& expected);
    UnexpectedTokenException(const UnexpectedTokenException& other) = default;
    UnexpectedTokenException* clone() const override { return new UnexpectedTokenException(*this); }

    /// The token found.
    base::json_scanner::Token* getToken() const { return mToken.get(); }
    /// The name of the kind expected; empty when no single kind was.
    const base::core::String& getExpectedTypeName() const { return mExpected; }

private:
    base::core::SmartPtr<base::json_scanner::Token> mToken;
    base::core::String mExpected;
};

/// A failure that names the token where it was found.
class TokenSerializationException : public io::SerializationException {
public:
    TokenSerializationException(const TokenSerializationException& other) = default;
    TokenSerializationException* clone() const override = 0;

    /// The token.
    base::json_scanner::Token* getToken() const { return mToken.get(); }

protected:
    /// The message and the token.
    TokenSerializationException(const char* message, base::json_scanner::Token* token)
        : SerializationException(base::core::String(message)), mToken(token) {}

private:
    base::core::SmartPtr<base::json_scanner::Token> mToken;
};

/// `type :` names no type that has a typed wrapper.
class UnknownTypeIdentifierException : public TokenSerializationException {
public:
    /// "Unknown type identifier"; the token holds the name.
    explicit UnknownTypeIdentifierException(base::json_scanner::Token* token)
        : TokenSerializationException("Unknown type identifier", token) {}
    UnknownTypeIdentifierException* clone() const override { return new UnknownTypeIdentifierException(*this); }
};

/// A key other than the one required, or a class value or member key that names nothing.
class UnexpectedIdentifierException : public TokenSerializationException {
public:
    /// "Unexpected identifier"; the token holds the key.
    explicit UnexpectedIdentifierException(base::json_scanner::Token* token)
        : TokenSerializationException("Unexpected identifier", token) {}
    UnexpectedIdentifierException* clone() const override { return new UnexpectedIdentifierException(*this); }
};

/// An object-list item that is no object, reference, external reference or `null`.
class InvalidItemFoundInObjectListException : public TokenSerializationException {
public:
    /// "Invalid item found in object list"; the token is where classification failed.
    explicit InvalidItemFoundInObjectListException(base::json_scanner::Token* token)
        : TokenSerializationException("Invalid item found in object list", token) {}
    InvalidItemFoundInObjectListException* clone() const override {
        return new InvalidItemFoundInObjectListException(*this);
    }
};

} // namespace solvane::json_io
