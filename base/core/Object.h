#pragma once

#include "base/core/Types.h"

#include <atomic>

namespace base::core {

class String;

/// Empty marker base at the root of every object class.
class ObjectBase {};

/// Marker base that forbids copy construction and copy assignment.
class NonCopyable {
public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;

protected:
    NonCopyable() = default;
    ~NonCopyable() = default;
};

/// Marker base that forbids move construction and move assignment.
class NonMovable {
public:
    NonMovable(NonMovable&&) = delete;
    NonMovable& operator=(NonMovable&&) = delete;

protected:
    NonMovable() = default;
    ~NonMovable() = default;
};

/// Polymorphic base with an intrusive, atomic reference count, owned through SmartPtr handles.
///
/// A new object has count 0; the first handle raises it to 1. When the last reference is released the object
/// is asked through canDestroyNow() whether it may go now; an override that answers false takes over the
/// destruction and must call deleteObject() later. The destructor leaves OBJECT_WAS_DELETED_MASK in the count so a
/// release on a dead object is recognised and reported instead of destroying twice.
class Object : public ObjectBase, public NonCopyable, public NonMovable {
public:
    /// Count bits that mark a destroyed object; a live object stays below 2^24 references.
    static constexpr int32 OBJECT_WAS_DELETED_MASK = static_cast<int32>(0xff000000u);

    /// A new object with count 0.
    Object() = default;
    /// Runs after the derived destructors and marks the count as deleted.
    virtual ~Object();

    /// The type name, "@" and the address in lower-case hexadecimal.
    virtual String toString() const;
    /// The object itself as an Object pointer.
    virtual Object* asObject();
    /// The object itself as an Object pointer.
    virtual Object* getObject();
    /// Asked when the count returns to 0; false defers destruction to the overriding class.
    virtual bool canDestroyNow();
    /// Destroys the object through its virtual destructor and frees its memory.
    virtual void deleteObject();

    /// Atomically adds one reference; returns the new count.
    int32 incrementRefCount() { return mRefCount.fetch_add(1) + 1; }
    /// Atomically releases one reference and destroys the object at 0 (unless canDestroyNow() refuses);
    /// returns the new count.
    int32 decrementRefCount();
    /// The current count (diagnostics and tests; it may change at once on other threads).
    int32 getRefCount() const { return mRefCount.load(); }

    /// The dynamic type's name as the run-time type information spells it.
    const char* getTypeName() const;

private:
    std::atomic<int32> mRefCount{0};
};

/// Lightweight counted base: a count and a virtual destructor, no deleted mask and no zero-references hook.
/// Serves string buffers, input streams and pool tasks.
class RefCountable {
public:
    RefCountable(const RefCountable&) = delete;
    RefCountable& operator=(const RefCountable&) = delete;

    /// Atomically adds one reference; returns the new count.
    int32 incrementRefCount() { return mRefCount.fetch_add(1) + 1; }
    /// Atomically releases one reference; at 0 the object is destroyed and freed at once. Returns the new count.
    int32 decrementRefCount();
    /// The current count (diagnostics and tests).
    int32 getRefCount() const { return mRefCount.load(); }

protected:
    /// A new object with count 0.
    RefCountable() = default;
    /// Destroyed through this when the last reference goes.
    virtual ~RefCountable();

private:
    std::atomic<int32> mRefCount{0};
};

} // namespace base::core

// Every Object can describe itself; bring String in so toString() is usable wherever Object is.
#include "base/core/String.h"
