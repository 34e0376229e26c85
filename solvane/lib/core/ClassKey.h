#pragma once

#include "base/core/String.h"
#include "base/core/Types.h"

namespace solvane::core {

/// How an encoding names a class: a non-zero id identifies it; with id 0 the name is its qualified name.
/// Copies share the name.
struct ClassKey {
    /// The empty key: id 0, no name.
    ClassKey() = default;
    /// A key by id alone.
    explicit ClassKey(base::core::int32 id) : mId(id) {}
    /// A key by qualified name alone (id 0).
    explicit ClassKey(base::core::String name) : mName(std::move(name)) {}
    /// A key with both.
    ClassKey(base::core::int32 id, base::core::String name) : mId(id), mName(std::move(name)) {}

    /// The class id; 0 means the name identifies the class.
    base::core::int32 mId = 0;
    /// The qualified name, or the simple name in a class definition's own key.
    base::core::String mName;
};

} // namespace solvane::core
