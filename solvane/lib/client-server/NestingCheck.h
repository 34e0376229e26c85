#pragma once

// Messages from the peer that nest values of their own kind (composite requests, list values) are read with
// shared items, so the data can make one hold itself or hold one nested item many times. Before such a message is
// carried out its nesting is checked without recursion; a refused one is taken apart, so a message that holds
// itself is freed and a deep one is not freed by a recursion as deep.

#include "base/core/SmartPtr.h"
#include "base/core/Types.h"

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace solvane::protocol {

/// The deepest nesting of composite requests or list values that is carried out.
inline constexpr std::size_t MAX_MESSAGE_NESTING = 64;

/// What a nesting check found.
enum class Nesting {
    Fine,           ///< a tree of bounded depth
    ContainsItself, ///< an item holds one of its containers
    HoldsOneTwice,  ///< a nested item is reached twice
    TooDeep,        ///< nested deeper than MAX_MESSAGE_NESTING
};

/// The nesting of `top`: T is the nesting class, `count(T&)` the number of its items and `nested(T&, i)` item i
/// when it is a T, else null.
template <class T, class Count, class Nested> Nesting checkNesting(T& top, Count count, Nested nested) {
    struct Level {
        T* mContainer;
        base::core::int32 mNext;
    };
    std::vector<Level> path{{&top, 0}};
    std::unordered_set<T*> seen{&top};
    while (!path.empty()) {
        Level& level = path.back();
        if (level.mNext >= count(*level.mContainer)) {
            path.pop_back();
            continue;
        }
        T* item = nested(*level.mContainer, level.mNext++);
        if (item == nullptr)
            continue;
        if (!seen.insert(item).second) {
            for (const Level& outer : path) {
                if (outer.mContainer == item)
                    return Nesting::ContainsItself;
            }
            return Nesting::HoldsOneTwice;
        }
        if (path.size() >= MAX_MESSAGE_NESTING)
            return Nesting::TooDeep;
        path.push_back({item, 0});
    }
    return Nesting::Fine;
}

/// Empties every T reachable from a refused `top` with `clear(T&)`, holding each meanwhile.
template <class T, class Count, class Nested, class Clear>
void dismantleNesting(T& top, Count count, Nested nested, Clear clear) {
    std::vector<base::core::SmartPtr<T>> reached{base::core::SmartPtr<T>(&top)};
    std::unordered_set<T*> seen{&top};
    for (std::size_t i = 0; i < reached.size(); ++i) {
        T& container = *reached[i];
        for (base::core::int32 j = 0; j < count(container); ++j) {
            T* item = nested(container, j);
            if (item != nullptr && seen.insert(item).second)
                reached.emplace_back(item);
        }
    }
    for (const base::core::SmartPtr<T>& container : reached)
        clear(*container);
}

} // namespace solvane::protocol
