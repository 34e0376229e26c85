#pragma once

// The nodes of a child list as the class the list holds, for range loops.

#include "engine/slave/model/NodeChildContainer.h"

namespace vnl::core {

/// A range over `list`'s nodes cast to T (the list holds only T).
template <typename T> class TypedChildren {
public:
    class Iterator {
    public:
        explicit Iterator(EngineObjectNode* const* at) noexcept : mAt(at) {}
        T* operator*() const noexcept { return static_cast<T*>(*mAt); }
        Iterator& operator++() noexcept {
            ++mAt;
            return *this;
        }
        bool operator!=(const Iterator& other) const noexcept { return mAt != other.mAt; }

    private:
        EngineObjectNode* const* mAt;
    };

    explicit TypedChildren(const NodeChildContainerBase& list) noexcept : mList(list) {}
    Iterator begin() const noexcept { return Iterator(mList.begin()); }
    Iterator end() const noexcept { return Iterator(mList.end()); }

private:
    const NodeChildContainerBase& mList;
};

template <typename T> TypedChildren<T> typedChildren(const NodeChildContainerBase& list) noexcept {
    return TypedChildren<T>(list);
}

} // namespace vnl::core
