/*
 * Builds the messages of the two lookup failures from a fixed prefix and the missing id or name,
 * which each exception also keeps for its handler.
 */
#include "solvane/lib/core/UnknownClassException.h"

#include "base/core/StringBuilder.h"

namespace solvane::core {

using base::core::String;
using base::core::StringBuilder;

namespace {

String withSuffix(const char* prefix, const String& suffix) {
    StringBuilder text(prefix);
    text << suffix;
    return String(text);
}

} // namespace

// An id of 42 gives the text "Unknown class id: 42".
UnknownClassIDException::UnknownClassIDException(base::core::int32 classId)
    : UnknownClassException(withSuffix("Unknown class id: ", String::valueOf(classId))), mClassId(classId) {}

UnknownClassNameException::UnknownClassNameException(const String& className)
    : ExpressionSemanticException(withSuffix("Unknown class name: ", className)), mClassName(className) {}

} // namespace solvane::core
