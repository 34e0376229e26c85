#pragma once

#include "base/core/String.h"
#include "base/core/Types.h"

namespace solvane::core {

/// How an encoding names a member of a class: a non-zero id identifies it, otherwise the name does.
struct MemberKey {
    /// The empty key.
    MemberKey() = default;
    /// A key with both name and id.
    MemberKey(base::core::String name, base::core::int32 id) : mName(std::move(name)), mId(id) {}

    /// The member's wire name.
    base::core::String mName;
    /// The member id; 0 means the name identifies the member.
    base::core::int32 mId = 0;
};

} // namespace solvane::core
