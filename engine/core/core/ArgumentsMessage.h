#pragma once

// Named views of the commonest record: one value under one key.
//
// A model object packs the message with pack() and the node reads it back with read(), so both ends name the same
// message and neither counts entries by hand. The view writes exactly the record Arguments::ofBool() and its kin
// write, and read() is the same inline check and load a node did by hand.

#include "engine/core/core/Arguments.h"

#include <cmath>
#include <type_traits>

namespace engine {

/// A message whose record holds one value of type `T` (bool, int32, int64, double or a pointer), sent under `Key`.
template <int32 Key, typename T> struct OneValueMessage {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int32> || std::is_same_v<T, int64> ||
                      std::is_same_v<T, double> || std::is_same_v<T, void*>,
                  "a one-value message carries a bool, an int32, an int64, a double or a pointer");

    /// The key the message travels under.
    static constexpr int32 kKey = Key;

    /// A new record holding `value`.
    static Arguments* pack(T value) {
        if constexpr (std::is_same_v<T, bool>)
            return Arguments::ofBool(value);
        else if constexpr (std::is_same_v<T, int32>)
            return Arguments::ofInt(value);
        else if constexpr (std::is_same_v<T, int64>)
            return Arguments::ofInt64(value);
        else if constexpr (std::is_same_v<T, double>)
            return Arguments::ofDouble(value);
        else
            return Arguments::ofPointer(value);
    }

    /// The record's value in `value`; false, leaving `value` alone, for a null or empty record.
    static bool read(const Arguments* arguments, T& value) noexcept {
        if (arguments == nullptr || arguments->count() < 1)
            return false;
        if constexpr (std::is_same_v<T, bool>)
            value = arguments->boolAt(0);
        else if constexpr (std::is_same_v<T, int32>)
            value = arguments->intAt(0);
        else if constexpr (std::is_same_v<T, int64>)
            value = arguments->int64At(0);
        else if constexpr (std::is_same_v<T, double>)
            value = arguments->doubleAt(0);
        else
            value = arguments->pointerAt(0);
        return true;
    }
};

/// A one-double message whose node takes only a finite value.
template <int32 Key> struct FiniteDoubleMessage : OneValueMessage<Key, double> {
    /// The record's value in `value`; false, leaving `value` alone, for a null or empty record or a value that is
    /// not finite.
    static bool read(const Arguments* arguments, double& value) noexcept {
        if (arguments == nullptr || arguments->count() < 1 || !std::isfinite(arguments->doubleAt(0)))
            return false;
        value = arguments->doubleAt(0);
        return true;
    }
};

/// A message whose record is empty: only its key says something.
template <int32 Key> struct SignalMessage {
    /// The key the message travels under.
    static constexpr int32 kKey = Key;
    /// A new empty record.
    static Arguments* pack() { return new Arguments(); }
};

} // namespace engine
