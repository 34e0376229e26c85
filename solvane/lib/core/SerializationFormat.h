#pragma once

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/TextEncoding.h"
#include "solvane/lib/core/ObjectInput.h"
#include "solvane/lib/core/ObjectOutput.h"
#include "solvane/lib/core/SerializationException.h"

namespace solvane::io {

/// A factory of encoders for one encoding (compact binary, JSON).
class SerializationFormat : public base::core::Object {
public:
    /// A new reader over the stream.
    virtual base::core::SmartPtr<ObjectInput> createObjectInput(base::core::InputStream* stream) = 0;
    /// A new writer over the stream.
    virtual base::core::SmartPtr<ObjectOutput> createObjectOutput(base::core::OutputStream* stream) = 0;
    /// The text encoding to open files of this format with, or null.
    virtual const base::core::TextEncoding* getTextEncoding() const = 0;
};

/// Encoded data that no writer produces: a negative count, nesting beyond the readers' limit, a code that cannot
/// stand where it was found. Raised by the readers before they allocate or recurse on such data.
class CorruptEncodingException : public SerializationException {
public:
    /// The message says what was wrong.
    explicit CorruptEncodingException(const base::core::String& message) : SerializationException(message) {}
    CorruptEncodingException(const CorruptEncodingException& other) = default;
    CorruptEncodingException* clone() const override { return new CorruptEncodingException(*this); }
};

} // namespace solvane::io
