#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <cstddef>

namespace solvane::core {

/// One value of one enumeration: a wire name and an explicit ordinal. Each enumeration of the schema has its own
/// subclass, and each value is one static instance of it, made during static initialisation and compared by
/// identity. A value holds one reference on itself that is never released, so no release destroys it; making or
/// deleting one on the heap ends the process.
class EnumValue : public base::core::Object {
public:
    /// The value's name.
    base::core::String toString() const override;
    /// The module's wire name, '.', and the enumeration's wire name ("vantel_core.follow_action").
    virtual base::core::String getQualifiedEnumName() const = 0;
    /// The enumeration's id.
    virtual base::core::int32 getEnumId() const = 0;

    /// The value's wire name.
    const base::core::String& getName() const { return mName; }
    /// The value's ordinal.
    base::core::int32 getOrdinal() const { return mOrdinal; }

    /// Ends the process: values are static.
    static void* operator new(std::size_t size);
    /// Ends the process: values are static.
    static void* operator new[](std::size_t size);
    /// Ends the process: values are static, so a deletion request is a fault.
    static void operator delete(void* memory);
    /// Ends the process: values are static.
    static void operator delete[](void* memory);

protected:
    /// A value with this name and ordinal; takes its own never-released reference.
    EnumValue(base::core::String name, base::core::int32 ordinal);

private:
    base::core::String mName;
    base::core::int32 mOrdinal;
};

} // namespace solvane::core
