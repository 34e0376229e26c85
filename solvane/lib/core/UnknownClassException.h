#pragma once

#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/ExpressionException.h"
#include "solvane/lib/core/SerializationException.h"

namespace solvane::core {

/// A class named by an encoding is not in the model.
class UnknownClassException : public io::SerializationException {
public:
    /// Stores the message.
    explicit UnknownClassException(const base::core::String& message) : SerializationException(message) {}
    UnknownClassException(const UnknownClassException& other) = default;
    UnknownClassException* clone() const override { return new UnknownClassException(*this); }
};

/// No class has the id; "Unknown class id: " and the id in decimal.
class UnknownClassIDException : public UnknownClassException {
public:
    /// The failure for `classId`.
    explicit UnknownClassIDException(base::core::int32 classId);
    UnknownClassIDException(const UnknownClassIDException& other) = default;
    UnknownClassIDException* clone() const override { return new UnknownClassIDException(*this); }

    /// The id that was looked up.
    base::core::int32 getClassId() const { return mClassId; }

private:
    base::core::int32 mClassId;
};

/// No class has the qualified name; "Unknown class name: " and the name. Note that it is no UnknownClassException:
/// it belongs to the expression failures, so a handler of unknown classes does not catch it.
class UnknownClassNameException : public ExpressionSemanticException {
public:
    /// The failure for `className`.
    explicit UnknownClassNameException(const base::core::String& className);
    UnknownClassNameException(const UnknownClassNameException& other) = default;
    UnknownClassNameException* clone() const override { return new UnknownClassNameException(*this); }

    /// The name that was looked up.
    const base::core::String& getClassName() const { return mClassName; }

private:
    base::core::String mClassName;
};

} // namespace solvane::core
