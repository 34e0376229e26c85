/*
 * Checks the reference count built into objects and the SmartPtr handles that drive it. When the
 * last handle lets go, the object is asked through canDestroyNow, and if it agrees deleteObject
 * runs and leads to the destructor; Probe counts these steps in a Calls record that outlives it.
 * Further tests cover assignment, moves, threads and the mark a destroyed object leaves in its
 * count. Those on destroyed objects keep the memory in a DeadObject and switch the assertion mode
 * for their own duration.
 */
#include "base/core/Object.h"
#include "base/core/Assert.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace base::core;

namespace {

/// Records what the reference counting asked of it.
struct Calls {
    int canDestroyNow = 0;
    int deleteObject = 0;
    int destructor = 0;
};

class Probe : public Object {
public:
    // Passing false makes canDestroyNow refuse, so the last release leaves the probe alive.
    Probe(Calls& calls, bool allowDestroy = true) : mCalls(calls), mAllowDestroy(allowDestroy) {}
    ~Probe() override { ++mCalls.destructor; }

    bool canDestroyNow() override {
        ++mCalls.canDestroyNow;
        return mAllowDestroy;
    }
    void deleteObject() override {
        ++mCalls.deleteObject;
        // The base version does the actual deletion, so the probe's members must not be touched
        // after this call.
        Object::deleteObject();
    }

private:
    // Held by reference and written by the destructor, so the Calls must be declared before any
    // handle that may destroy the probe.
    Calls& mCalls;
    bool mAllowDestroy;
};

/// Selects the throwing assertion mode for one test.
class ThrowingAssertions {
public:
    // Under this mode a failed assertion throws AssertionFailedException, which a test can catch.
    // The destructor restores the previous mode even when the test leaves early.
    ThrowingAssertions() { pushAssertMode(1); }
    ~ThrowingAssertions() { popAssertMode(); }
};

/// Storage for an Object that is destroyed while its memory stays readable.
struct DeadObject {
    DeadObject() {
        // Built in the member array and destroyed by hand, so the lifetime ends but the bytes,
        // including the count, stay in place.
        object = new (storage) Object();
        object->~Object();
    }
    alignas(Object) unsigned char storage[sizeof(Object)];
    Object* object;
};

// Touching a destroyed object is exactly what is under test; the sanitizer's dead-vptr check would stop it first.
__attribute__((no_sanitize("vptr"))) int32 releaseDead(DeadObject& dead) {
    return dead.object->decrementRefCount();
}

__attribute__((no_sanitize("vptr"))) uint32 deadCount(const DeadObject& dead) {
    // The deleted mark sets the top bit, so the signed count would be negative; as unsigned it
    // compares directly with the hexadecimal values.
    return static_cast<uint32>(dead.object->getRefCount());
}

} // namespace

TEST(ObjectTest, ObjectNeverSharedIsDestroyedByItsScope) {
    Calls calls;
    {
        Probe probe(calls);
        // The count starts at 0 and no handle ever raises it, so leaving the scope runs the
        // destructor without the two hooks.
        EXPECT_EQ(probe.getRefCount(), 0);
    }
    EXPECT_EQ(calls.destructor, 1);
    EXPECT_EQ(calls.canDestroyNow, 0);
    EXPECT_EQ(calls.deleteObject, 0);
}

TEST(ObjectTest, LastReleaseAsksThenDeletes) {
    Calls calls;
    auto* probe = new Probe(calls);
    SmartPtr<Probe> handle(probe);
    EXPECT_EQ(probe->getRefCount(), 1);
    {
        SmartPtr<Probe> copy(handle);
        EXPECT_EQ(probe->getRefCount(), 2);
    }
    EXPECT_EQ(probe->getRefCount(), 1);
    handle.reset();
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_EQ(calls.canDestroyNow, 1);
    EXPECT_EQ(calls.deleteObject, 1);
    EXPECT_EQ(calls.destructor, 1);
}

TEST(ObjectTest, RefusedDestructionKeepsObjectUntilDeleteObject) {
    Calls calls;
    auto* probe = new Probe(calls, false);
    SmartPtr<Probe> handle(probe);
    handle.reset();
    EXPECT_EQ(calls.canDestroyNow, 1);
    EXPECT_EQ(calls.deleteObject, 0);
    EXPECT_EQ(calls.destructor, 0);
    // Reading through the raw pointer is valid because the refused probe still exists, now with a
    // count of 0 and no handle.
    EXPECT_EQ(probe->getRefCount(), 0);

    // Nothing else will free the probe now, so the test has to do it.
    probe->deleteObject();
    EXPECT_EQ(calls.destructor, 1);
}

TEST(ObjectTest, HandleAssignmentAndMoveKeepCountsRight) {
    Calls callsA;
    Calls callsB;
    auto* a = new Probe(callsA);
    auto* b = new Probe(callsB);
    SmartPtr<Probe> handle(a);

    SmartPtr<Probe> empty;
    empty.reset();
    EXPECT_EQ(empty.get(), nullptr);

    // Assigns the pointer the handle already holds. Releasing the old target before taking the new
    // one would drop the count from 1 to 0 and destroy it midway.
    handle = a;
    EXPECT_EQ(a->getRefCount(), 1);
    const SmartPtr<Probe>& same = handle;
    handle = same;
    EXPECT_EQ(a->getRefCount(), 1);

    SmartPtr<Probe> other(b);
    SmartPtr<Probe> moved(std::move(other));
    EXPECT_EQ(other.get(), nullptr);
    EXPECT_EQ(b->getRefCount(), 1);

    handle = std::move(moved); // releases a, takes b without touching b's count
    EXPECT_EQ(callsA.destructor, 1);
    EXPECT_EQ(moved.get(), nullptr);
    EXPECT_EQ(b->getRefCount(), 1);

    // A handle to the base class shares the same count, so it rises to 2 and the probe goes when
    // both handles are cleared.
    SmartPtr<Object> base(handle);
    EXPECT_EQ(b->getRefCount(), 2);
    handle = nullptr;
    base = nullptr;
    EXPECT_EQ(callsB.destructor, 1);
}

TEST(ObjectTest, ResetEmptiesHandleBeforeTheTargetIsDestroyed) {
    struct BackReference : Object {
        explicit BackReference(SmartPtr<Object>& handle, Object*& seen) : mHandle(handle), mSeen(seen) {}
        // Looks at the handle from inside the destruction that its reset started; it must already
        // be null, or code running here could reach a dying object.
        ~BackReference() override { mSeen = mHandle.get(); }
        SmartPtr<Object>& mHandle;
        Object*& mSeen;
    };
    SmartPtr<Object> handle;
    // A non-null marker that is never dereferenced. Finding null afterwards proves that the
    // destructor ran and saw an empty handle.
    Object* seen = reinterpret_cast<Object*>(std::uintptr_t{1});
    handle = new BackReference(handle, seen);
    handle.reset();
    EXPECT_EQ(seen, nullptr);
}

TEST(ObjectTest, ConcurrentCopiesReleaseExactlyOnce) {
    Calls calls;
    SmartPtr<Probe> shared(new Probe(calls));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            // Eight threads with 20000 rounds of two copies make 320000 increments and as many
            // decrements. One lost update would leave the count different from 1.
            for (int i = 0; i < 20000; ++i) {
                SmartPtr<Probe> copy(shared);
                SmartPtr<Probe> another(copy);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared->getRefCount(), 1);
    // The shared handle holds its reference throughout, so no release in the threads may see zero.
    EXPECT_EQ(calls.canDestroyNow, 0);
    shared.reset();
    EXPECT_EQ(calls.canDestroyNow, 1);
    EXPECT_EQ(calls.destructor, 1);
}

TEST(ObjectTest, RefCountableIsDestroyedAtZero) {
    static int destroyed = 0;
    struct Counted : RefCountable {
        ~Counted() override { ++destroyed; }
    };
    // The static keeps its value when the tests are repeated in one process, so it starts over
    // here.
    destroyed = 0;
    {
        SmartPtr<Counted> first(new Counted());
        SmartPtr<Counted> second(first);
        EXPECT_EQ(first->getRefCount(), 2);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(ObjectTest, DestructorLeavesTheDeletedMark) {
    DeadObject dead;
    EXPECT_EQ(deadCount(dead), 0xff000000u);
}

TEST(ObjectTest, ReleaseOfDeletedObjectIsReported) {
    ThrowingAssertions throwing;
    DeadObject dead;
    try {
        releaseDead(dead);
        FAIL() << "no assertion reported";
    } catch (const AssertionFailedException& failure) {
        const std::string text = failure.getMessage().toStdString();
        EXPECT_NE(text.find("Condition: (mRefCount & OBJECT_WAS_DELETED_MASK) == 0"), std::string::npos) << text;
        EXPECT_NE(text.find("Trying to call decrementRefCount() on an object which is already deleted (or junk)"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("base/core/Object"), std::string::npos) << text;
    }
}

TEST(ObjectTest, ReleaseOfDeletedObjectWithoutAssertionsDecrementsOnly) {
    DeadObject dead;
    // A global switch, turned back on before the first check so that later tests run with
    // assertions again.
    gAssertionsEnabled = false;
    const int32 count = releaseDead(dead);
    gAssertionsEnabled = true;
    // The mark is decremented like any count: 0xff000000 minus 1 is 0xfeffffff.
    EXPECT_EQ(static_cast<uint32>(count), 0xfeffffffu);
    EXPECT_EQ(deadCount(dead), 0xfeffffffu);
}

TEST(ObjectTest, LiveObjectReleaseReportsNothing) {
    ThrowingAssertions throwing;
    Calls calls;
    SmartPtr<Probe> handle(new Probe(calls));
    EXPECT_NO_THROW(handle.reset());
    EXPECT_EQ(calls.destructor, 1);
}

TEST(ObjectTest, ToStringIsTypeNameAtHexAddress) {
    Object object;
    const std::string text = object.toString().toStdString();
    char address[32];
    // Lowercase digits without a 0x prefix or padding, the form toString has to match.
    std::snprintf(address, sizeof(address), "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&object)));
    EXPECT_EQ(text, std::string(object.getTypeName()) + "@" + address);
    EXPECT_EQ(object.asObject(), &object);
    EXPECT_EQ(object.getObject(), &object);
}
