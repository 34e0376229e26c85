/*
 * Implements the end of life of intrusively counted objects. Releasing the last reference of an
 * Object goes through two virtual hooks, and its destructor stamps a mark into the count that
 * later releases check; RefCountable has neither and deletes itself at zero.
 */
#include "base/core/Object.h"

#include "base/core/Assert.h"
#include "base/core/StringBuilder.h"

#include <cstdint>
#include <typeinfo>

namespace base::core {

Object::~Object() {
    // Atomic so the store survives the end of the object's lifetime; a later release recognises the mark.
    mRefCount.store(OBJECT_WAS_DELETED_MASK);
}

String Object::toString() const {
    StringBuilder builder(getTypeName());
    builder << '@';
    builder.append(static_cast<uint64>(reinterpret_cast<std::uintptr_t>(this)), 16);
    return String(builder);
}

Object* Object::asObject() {
    return this;
}

Object* Object::getObject() {
    return this;
}

bool Object::canDestroyNow() {
    return true;
}

void Object::deleteObject() {
    delete this;
}

int32 Object::decrementRefCount() {
    BASE_ASSERT((mRefCount & OBJECT_WAS_DELETED_MASK) == 0,
                "Trying to call decrementRefCount() on an object which is already deleted (or junk)");
    // fetch_sub returns the old count, so of several threads releasing together exactly one sees 1
    // - 1 = 0 and goes on to destroy.
    const int32 count = mRefCount.fetch_sub(1) - 1;
    if (count != 0)
        return count;
    if (canDestroyNow())
        deleteObject();
    // A literal 0, because the object may be gone and mRefCount must not be read again.
    return 0;
}

const char* Object::getTypeName() const {
    return typeid(*this).name();
}

int32 RefCountable::decrementRefCount() {
    const int32 count = mRefCount.fetch_sub(1) - 1;
    if (count == 0)
        delete this;
    return count;
}

RefCountable::~RefCountable() = default;

} // namespace base::core
