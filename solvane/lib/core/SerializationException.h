#pragma once

#include "base/core/Exception.h"
#include "base/core/String.h"

namespace solvane::io {

class TypeIdentifier;

/// Abstract root of every failure of the object encodings and of property validation.
class SerializationException : public base::core::Exception {
public:
    /// Shares message and cause.
    SerializationException(const SerializationException& other) = default;
    SerializationException* clone() const override = 0;

protected:
    /// Stores the message; no cause.
    explicit SerializationException(const base::core::String& message) : Exception(message) {}
    /// Stores the message and a heap copy of `cause`.
    SerializationException(const base::core::String& message, const base::core::Exception& cause)
        : Exception(message, cause) {}
};

/// A value encoded under one type identifier was asked for as a kind that identifier cannot give.
class CannotConvertTypeException : public SerializationException {
public:
    /// "Cannot convert a value from type " + from + " to type " + to + ".".
    CannotConvertTypeException(const TypeIdentifier* fromType, const TypeIdentifier* toType);
    CannotConvertTypeException(const CannotConvertTypeException& other) = default;
    CannotConvertTypeException* clone() const override { return new CannotConvertTypeException(*this); }

    /// The identifier of the encoded value.
    const TypeIdentifier* getFromType() const { return mFromType; }
    /// The identifier of the kind that was asked for.
    const TypeIdentifier* getToType() const { return mToType; }

private:
    const TypeIdentifier* mFromType;
    const TypeIdentifier* mToType;
};

/// An encoded string that was read as a UUID is no UUID. Unlike base::core::InvalidUUIDException this one belongs
/// to the encodings' family; the base library's exception is not kept as its cause.
class InvalidUUIDException : public SerializationException {
public:
    /// "Invalid UUID " + text + ".".
    explicit InvalidUUIDException(const base::core::String& text);
    InvalidUUIDException(const InvalidUUIDException& other) = default;
    InvalidUUIDException* clone() const override { return new InvalidUUIDException(*this); }

    /// The text that failed to parse.
    const base::core::String& getText() const { return mText; }

private:
    base::core::String mText;
};

} // namespace solvane::io
