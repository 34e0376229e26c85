#include "base/core/Exception.h"

#include "base/core/StringBuilder.h"

namespace base::core {

namespace {

/// `prefix` followed by `text`.
String prefixed(const char* prefix, const String& text) {
    StringBuilder builder(prefix);
    builder << text;
    return String(builder);
}

} // namespace

Exception::Exception(const String& message) : mMessage(message) {}

Exception::Exception(const String& message, const Exception& cause) : mMessage(message), mCause(cause.clone()) {}

Exception::Exception(const Exception& other) : Object(), mMessage(other.mMessage), mCause(other.mCause) {}

// Members go in reverse order: the cause first, then the message.
Exception::~Exception() = default;

Exception* Exception::clone() const {
    return new Exception(*this);
}

String Exception::getMessage() const {
    return mMessage;
}

EOSException::EOSException() : IOException(String("End of stream")) {}

EOSException::EOSException(const String& text) : IOException(prefixed("End of stream: ", text)) {}

NumberFormatException::NumberFormatException(const String& text)
    : Exception(prefixed("Invalid number: ", text)), mText(text) {}

NumberFormatException::NumberFormatException(const String& text, const Exception& cause)
    : Exception(prefixed("Invalid number: ", text), cause), mText(text) {}

InvalidUUIDException::InvalidUUIDException(const String& text) : Exception(prefixed("Invalid UUID: ", text)) {}

InvalidUUIDException::InvalidUUIDException(const String& text, const Exception& cause)
    : Exception(prefixed("Invalid UUID: ", text), cause) {}

} // namespace base::core
