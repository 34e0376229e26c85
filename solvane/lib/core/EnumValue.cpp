#include "solvane/lib/core/EnumValue.h"

#include "base/core/Assert.h"

namespace solvane::core {

using base::core::int32;
using base::core::String;

EnumValue::EnumValue(String name, int32 ordinal) : mName(std::move(name)), mOrdinal(ordinal) {
    incrementRefCount();
}

String EnumValue::toString() const {
    return mName;
}

void* EnumValue::operator new(std::size_t) {
    BASE_ABORT("Illegal state: Never call new on solvane::core::EnumValue.");
}

void* EnumValue::operator new[](std::size_t) {
    BASE_ABORT("Illegal state: Never call new[] on solvane::core::EnumValue.");
}

void EnumValue::operator delete(void*) {
    BASE_ABORT("Illegal state: Never call delete on solvane::core::EnumValue.");
}

void EnumValue::operator delete[](void*) {
    BASE_ABORT("Illegal state: Never call delete[] on solvane::core::EnumValue.");
}

} // namespace solvane::core
