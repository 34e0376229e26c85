#pragma once

// Small typed records that configure a graph node.
//
// A model object builds a record on the model thread and hands it, with an int key, to the node manager; the
// operation carrying it owns it until the audio thread has delivered it to the node's setArguments, and deleting the
// operation deletes the record. The record and the blocks it owns come from the lock-free block pools, so whichever
// thread deletes it never takes a lock or touches the heap.
//
// Entries are read by index without a type check: each node knows the layout of the keys it accepts. A record holds
// at most six entries; no builder pushes more than five.

#include "base/core/Types.h"

#include <cstddef>

namespace base::core {
class Object;
}

namespace engine {

using base::core::int32;
using base::core::int64;
using base::core::uint16;
using base::core::uint32;
using base::core::uint64;

/// The fields a range record travels with (see Arguments::ofRange).
struct ArgumentsRange {
    /// The 64-bit value.
    int64 mValue = 0;
    /// The first int.
    int32 mFirst = 0;
    /// The second int.
    int32 mSecond = 0;
    /// The third int.
    int32 mThird = 0;
    /// The flag.
    bool mFlag = false;
};

/// A fixed-size record of up to six typed values, allocated from the block pools.
class Arguments {
public:
    /// Most entries a record holds.
    static constexpr int32 kCapacity = 6;
    /// Bytes of the block a tag-6 entry owns.
    static constexpr std::size_t kOwnedBlockSize = 24;
    /// Alignment of the block a tag-6 entry owns.
    static constexpr std::size_t kOwnedBlockAlignment = 32;

    /// Reserved key: an atom's channel (voice) count, one int.
    static constexpr int32 kChannelCountKey = 0x10000000;
    /// Reserved key: an atom's new port-layout record (ownership passes to the node) and the information the node
    /// rebuilds its processor from, two borrowed pointers.
    static constexpr int32 kPortLayoutKey = 0x10000001;
    /// Keys from here on are reserved; node classes choose theirs freely below.
    static constexpr int32 kFirstReservedKey = 0x10000000;

    /// What an entry holds.
    enum Tag : uint16 {
        kNone = 0,       ///< no entry
        kInt = 1,        ///< int32
        kEnum = 2,       ///< enumeration ordinal, in 64 bits
        kBool = 3,       ///< bool
        kFloat = 4,      ///< float
        kDouble = 5,     ///< double
        kOwnedBlock = 6, ///< a 24-byte, 32-byte aligned block the record owns
        kPointer = 7,    ///< a borrowed pointer
        kObject = 8,     ///< a borrowed pointer to an object
        kInt64 = 10,     ///< int64
    };

    /// Takes a block from the pools.
    static void* operator new(std::size_t size);
    /// Gives the block back to its pool; lock-free on any thread.
    static void operator delete(void* memory, std::size_t size) noexcept;

    /// An empty record.
    Arguments() noexcept = default;
    /// Frees the block of every tag-6 entry.
    virtual ~Arguments();
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    /// A new record with one int.
    static Arguments* ofInt(int32 value);
    /// A new record with one bool.
    static Arguments* ofBool(bool value);
    /// A new record with one float.
    static Arguments* ofFloat(float value);
    /// A new record with one double.
    static Arguments* ofDouble(double value);
    /// A new record with one enumeration ordinal.
    static Arguments* ofEnum(int64 ordinal);
    /// A new record with one int64.
    static Arguments* ofInt64(int64 value);
    /// A new record with one borrowed pointer.
    static Arguments* ofPointer(void* pointer);
    /// A new record with one borrowed object pointer.
    static Arguments* ofObject(base::core::Object* object);
    /// A new record with two ints.
    static Arguments* ofTwoInts(int32 first, int32 second);
    /// A new record with an int and a bool.
    static Arguments* ofIntAndBool(int32 value, bool flag);
    /// A new record with the range's first int, its int64, its second and third ints and its flag, in that order.
    static Arguments* ofRange(const ArgumentsRange& range);

    /// Appends an int.
    void pushInt(int32 value) { push(kInt, static_cast<uint64>(static_cast<int64>(value))); }
    /// Appends a bool.
    void pushBool(bool value) { push(kBool, value ? 1u : 0u); }
    /// Appends a float.
    void pushFloat(float value);
    /// Appends a double.
    void pushDouble(double value);
    /// Appends an int64.
    void pushInt64(int64 value) { push(kInt64, static_cast<uint64>(value)); }
    /// Appends a borrowed pointer.
    void pushPointer(void* pointer) { push(kPointer, reinterpret_cast<uint64>(pointer)); }
    /// Appends a borrowed object pointer.
    void pushObject(base::core::Object* object) { push(kObject, reinterpret_cast<uint64>(object)); }
    /// Appends a new zero-filled 24-byte block, 32-byte aligned, that the record owns, and returns it to be filled.
    void* pushOwnedBlock();

    /// Number of entries.
    int32 count() const noexcept { return mCount; }
    /// The tag of entry `index`.
    Tag tagAt(int32 index) const noexcept { return static_cast<Tag>(mEntries[index].mTag); }
    /// Entry `index` as an int (ints, ordinals and bools).
    int32 intAt(int32 index) const noexcept { return static_cast<int32>(mEntries[index].mValue); }
    /// Entry `index` as a bool.
    bool boolAt(int32 index) const noexcept { return mEntries[index].mValue != 0; }
    /// Entry `index` as a float.
    float floatAt(int32 index) const noexcept;
    /// Entry `index` as a double.
    double doubleAt(int32 index) const noexcept;
    /// Entry `index` as an int64 (int64s, ordinals and sign-extended ints).
    int64 int64At(int32 index) const noexcept { return static_cast<int64>(mEntries[index].mValue); }
    /// Entry `index` as a pointer (borrowed pointers, objects and owned blocks).
    void* pointerAt(int32 index) const noexcept { return reinterpret_cast<void*>(mEntries[index].mValue); }
    /// The first entry as an int.
    int32 value() const noexcept { return intAt(0); }

private:
    /// One stored value: its 64 bits, its tag and, for an owned block, where the pool block starts before it.
    struct Entry {
        uint64 mValue;
        uint16 mTag;
        uint16 mOwnedBlockOffset;
    };

    /// Stores an entry at index count and counts it; a push into a full record is refused with an assertion.
    void push(Tag tag, uint64 value);

    Entry mEntries[kCapacity] = {};
    int32 mCount = 0;
};

} // namespace engine
