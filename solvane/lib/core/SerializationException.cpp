/*
 * Builds the message texts of the encoding exceptions before their base class is constructed, then
 * stores the offending values.
 */
#include "solvane/lib/core/SerializationException.h"

#include "base/core/StringBuilder.h"
#include "solvane/lib/core/TypeIdentifier.h"

namespace solvane::io {

using base::core::String;
using base::core::StringBuilder;

namespace {

String cannotConvertMessage(const TypeIdentifier* fromType, const TypeIdentifier* toType) {
    StringBuilder message("Cannot convert a value from type ");
    message << fromType->getName() << " to type " << toType->getName() << ".";
    return String(message);
}

String invalidUUIDMessage(const String& text) {
    StringBuilder message("Invalid UUID ");
    message << text << ".";
    return String(message);
}

} // namespace

// Both identifiers are dereferenced for the message, so neither may be null. The exception and its
// clones keep plain pointers, so the identifiers must outlive them.
CannotConvertTypeException::CannotConvertTypeException(const TypeIdentifier* fromType, const TypeIdentifier* toType)
    : SerializationException(cannotConvertMessage(fromType, toType)), mFromType(fromType), mToType(toType) {}

// Keeps its own String beside the message, so a handler can get the text without parsing it.
InvalidUUIDException::InvalidUUIDException(const String& text)
    : SerializationException(invalidUUIDMessage(text)), mText(text) {}

} // namespace solvane::io
