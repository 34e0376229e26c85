#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

namespace base::core {

/// Root of the recoverable failures: an Object thrown by value and caught by reference, always with an English
/// message. Because it is counted, a heap copy made by clone() can outlive the catch block as another exception's
/// cause.
///
/// Every class of the family overrides clone() so that a rethrown copy keeps its dynamic class.
class Exception : public Object {
public:
    /// Stores the message; no cause.
    explicit Exception(const String& message);
    /// Stores the message and a heap copy of `cause` (made by its clone()).
    Exception(const String& message, const Exception& cause);
    /// Shares message and cause; the copy's count starts at 0.
    Exception(const Exception& other);
    Exception& operator=(const Exception&) = delete;
    /// Releases the cause, then the message.
    ~Exception() override;

    /// A new heap object of the same dynamic class with the same message, cause and fields; count 0.
    virtual Exception* clone() const;
    /// The message (may be the null String).
    virtual String getMessage() const;

    /// The exception that caused this one, or null.
    const SmartPtr<Exception>& getCause() const { return mCause; }

private:
    String mMessage;
    SmartPtr<Exception> mCause;
};

/// Failures of input and output: streams, files, sockets, pipes, shared memory.
class IOException : public Exception {
public:
    /// Stores the message.
    explicit IOException(const String& message) : Exception(message) {}
    /// Stores the message and a copy of the cause.
    IOException(const String& message, const Exception& cause) : Exception(message, cause) {}
    IOException* clone() const override { return new IOException(*this); }
};

/// A read ran out of data.
class EOSException : public IOException {
public:
    /// "End of stream".
    EOSException();
    /// "End of stream: " followed by `text`.
    explicit EOSException(const String& text);
    EOSException* clone() const override { return new EOSException(*this); }
};

/// The peer closed the connection; the message is empty.
class ConnectionClosedException : public IOException {
public:
    /// An empty message.
    ConnectionClosedException() : IOException(String()) {}
    ConnectionClosedException* clone() const override { return new ConnectionClosedException(*this); }
};

/// A dynamic library could not be loaded.
class DynamicLibraryNotFoundException : public IOException {
public:
    /// Stores the message.
    explicit DynamicLibraryNotFoundException(const String& message) : IOException(message) {}
    DynamicLibraryNotFoundException* clone() const override { return new DynamicLibraryNotFoundException(*this); }
};

/// An encoder cannot represent a code point.
class TextEncodingException : public IOException {
public:
    /// Stores the message.
    explicit TextEncodingException(const String& message) : IOException(message) {}
    TextEncodingException* clone() const override { return new TextEncodingException(*this); }
};

/// A decoder was given malformed bytes.
class TextDecodingException : public IOException {
public:
    /// Stores the message.
    explicit TextDecodingException(const String& message) : IOException(message) {}
    TextDecodingException* clone() const override { return new TextDecodingException(*this); }
};

/// A number parse of a String failed; the message is "Invalid number: " followed by the text.
class NumberFormatException : public Exception {
public:
    /// The failure for `text`.
    explicit NumberFormatException(const String& text);
    /// The failure for `text`, with a cause.
    NumberFormatException(const String& text, const Exception& cause);
    NumberFormatException* clone() const override { return new NumberFormatException(*this); }

    /// The text that failed to parse.
    const String& getText() const { return mText; }

private:
    String mText;
};

/// A UUID parse failed; the message is "Invalid UUID: " followed by the text.
class InvalidUUIDException : public Exception {
public:
    /// The failure for `text`.
    explicit InvalidUUIDException(const String& text);
    /// The failure for `text`, with a cause.
    InvalidUUIDException(const String& text, const Exception& cause);
    InvalidUUIDException* clone() const override { return new InvalidUUIDException(*this); }
};

/// Starting a child process failed, or a run-time error check fired.
class ProcessException : public Exception {
public:
    /// Stores the message.
    explicit ProcessException(const String& message) : Exception(message) {}
    /// Stores the message and a copy of the cause.
    ProcessException(const String& message, const Exception& cause) : Exception(message, cause) {}
    ProcessException* clone() const override { return new ProcessException(*this); }
};

/// Base of the JSON scanner's exceptions.
class JSONException : public Exception {
public:
    /// Stores the message.
    explicit JSONException(const String& message) : Exception(message) {}
    /// Stores the message and a copy of the cause.
    JSONException(const String& message, const Exception& cause) : Exception(message, cause) {}
    JSONException* clone() const override { return new JSONException(*this); }
};

} // namespace base::core
