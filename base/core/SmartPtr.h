#pragma once

#include <cstddef>
#include <utility>

namespace base::core {

/// Handle owning one reference on an Object or RefCountable; the null pointer is the empty handle.
///
/// Not synchronised itself: two threads must not assign or reset the same handle at once, while copies of a
/// handle may be made and released on any thread.
template <class T> class SmartPtr {
public:
    /// The empty handle.
    SmartPtr() noexcept = default;
    /// The empty handle.
    SmartPtr(std::nullptr_t) noexcept {}
    /// Takes a reference on `pointer` when it is not null.
    SmartPtr(T* pointer) : mPointer(pointer) {
        if (mPointer != nullptr)
            mPointer->incrementRefCount();
    }
    /// Shares the other handle's target.
    SmartPtr(const SmartPtr& other) : SmartPtr(other.mPointer) {}
    /// Shares a target of a derived class.
    template <class U> SmartPtr(const SmartPtr<U>& other) : SmartPtr(other.get()) {}
    /// Takes the target out of `other` without touching the count.
    SmartPtr(SmartPtr&& other) noexcept : mPointer(std::exchange(other.mPointer, nullptr)) {}
    /// Releases the target.
    ~SmartPtr() { reset(); }

    /// Holds `pointer` instead; nothing happens when it is already held.
    SmartPtr& operator=(T* pointer) {
        if (pointer != mPointer) {
            T* old = mPointer;
            mPointer = pointer;
            if (mPointer != nullptr)
                mPointer->incrementRefCount();
            if (old != nullptr)
                old->decrementRefCount();
        }
        return *this;
    }
    /// Holds the other handle's target instead.
    SmartPtr& operator=(const SmartPtr& other) { return *this = other.mPointer; }
    /// Takes the target out of `other`, releasing what this handle held before.
    SmartPtr& operator=(SmartPtr&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(mPointer, std::exchange(other.mPointer, nullptr));
            if (old != nullptr)
                old->decrementRefCount();
        }
        return *this;
    }

    /// Empties the handle first, then releases the old target, so the handle is null even when the release
    /// destroys objects that refer back to it.
    void reset() {
        T* old = std::exchange(mPointer, nullptr);
        if (old != nullptr)
            old->decrementRefCount();
    }

    /// The borrowed raw pointer; the count is not touched.
    T* get() const noexcept { return mPointer; }
    /// Member access on the target.
    T* operator->() const noexcept { return mPointer; }
    /// The target.
    T& operator*() const noexcept { return *mPointer; }
    /// True when the handle is not empty.
    explicit operator bool() const noexcept { return mPointer != nullptr; }

    /// Identity comparison of targets.
    friend bool operator==(const SmartPtr& a, const SmartPtr& b) noexcept { return a.mPointer == b.mPointer; }
    /// Identity comparison with a raw pointer.
    friend bool operator==(const SmartPtr& a, const T* b) noexcept { return a.mPointer == b; }
    /// True for the empty handle.
    friend bool operator==(const SmartPtr& a, std::nullptr_t) noexcept { return a.mPointer == nullptr; }

private:
    T* mPointer = nullptr;
};

} // namespace base::core
