#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <utility>
#include <vector>

namespace base::core {

/// An array boxed as an Object. The owner fills and reads `mElements` directly; each element type is its own
/// class with its own run-time type, which is how generic code tells the array kinds apart.
template <class T> class Vector final : public Object {
public:
    /// An empty vector; the new box has count 0.
    Vector() = default;
    /// A vector holding a copy of `elements` (or taking them over when moved in).
    explicit Vector(std::vector<T> elements) : mElements(std::move(elements)) {}

    /// The elements, owned by this box.
    std::vector<T> mElements;
};

// The element types of the base library are instantiated once, in Vector.cpp; the object model instantiates
// Vector<SmartPtr<ModelObject>> itself.
extern template class Vector<uint8>;
extern template class Vector<int16>;
extern template class Vector<int32>;
extern template class Vector<int64>;
extern template class Vector<float>;
extern template class Vector<double>;
extern template class Vector<bool>;
extern template class Vector<String>;
extern template class Vector<SmartPtr<Object>>;

} // namespace base::core
