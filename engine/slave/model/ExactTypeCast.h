#pragma once

// A dynamic_cast for pointers asked on the audio thread every block: an object of exactly the target class costs
// one comparison of type identities, where dynamic_cast walks the class's bases; any other object (a subclass, an
// unrelated class) goes through dynamic_cast, so the answer is always dynamic_cast's.

#include <typeinfo>

namespace vnl::core {

/// `object` as a T, or null: dynamic_cast<T*>(object), taken without the walk when T is `object`'s own class.
template <class T, class From>
T* exactTypeFirstCast(From* object) noexcept {
    if (object == nullptr)
        return nullptr;
    if (typeid(*object) == typeid(T))
        return static_cast<T*>(object);
    return dynamic_cast<T*>(object);
}

} // namespace vnl::core
