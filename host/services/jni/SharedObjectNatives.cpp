// JNI entry points of com.ostrel.host.services.SharedMemory, NamedSemaphore and MemoryMappedFile: the objects the
// application shares with the engine, and mapped files. Shared memory failures are logged and answer 0, semaphore
// failures raise java.io.IOException, mapping failures answer 0.

#include "host/services/MappedFile.h"
#include "host/services/jni/JniSupport.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/NamedSemaphore.h"
#include "base/core/OutputStream.h"
#include "base/core/SharedMemory.h"

#include <memory>

using base::core::Semaphore;
using base::core::SharedMemory;
using host::services::fromHandle;
using host::services::toHandle;

namespace {

constexpr const char* kIOException = "java/io/IOException";

// The temporary string behind c_str() lives until the end of the full expression, so the message
// stays valid throughout the throwJava call.
void throwIOException(JNIEnv* env, const base::core::Exception& e) {
    host::services::throwJava(env, kIOException, e.getMessage().toStdString().c_str());
}

/// A new section made by create or open; 0 after logging the failure.
template <typename Make>
jlong makeSharedMemory(JNIEnv* env, jstring name, jlong size, Make make) {
    // Tested before the cast below, which would turn -1 into the largest 64-bit size. No Java
    // exception is raised, so the caller has to test the answer for 0.
    if (size < 0) {
        base::core::standardErrorStream().writeLine("Shared memory with a negative size refused");
        return 0;
    }
    // The exception must be caught here, since a C++ exception may not travel through the Java
    // frames that called the native method.
    try {
        // The unique_ptr owns the object while make can still throw, so a failed create or open
        // deletes it. Ownership passes to the Java handle only with release(), after make has
        // succeeded.
        auto memory = std::make_unique<SharedMemory>();
        make(*memory, host::services::toString(env, name), static_cast<base::core::uint64>(size));
        return toHandle(memory.release());
    } catch (const base::core::Exception& e) {
        base::core::standardErrorStream().writeLine(e.getMessage());
        return 0;
    }
}

} // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_SharedMemory_createServerNative(JNIEnv* env, jclass,
                                                                                     jstring name, jlong size) {
    // The base library makes the section new and zero-filled (never one left by another process).
    return makeSharedMemory(env, name, size, [](SharedMemory& m, const auto& n, auto s) { m.create(n, s); });
}

// Differs from createServerNative only in calling open instead of create; sizes, failures and
// ownership are handled alike.
JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_SharedMemory_createClientNative(JNIEnv* env, jclass,
                                                                                     jstring name, jlong size) {
    return makeSharedMemory(env, name, size, [](SharedMemory& m, const auto& n, auto s) { m.open(n, s); });
}

// A handle of 0 is what a failed creation answers, so it is passed through as address 0 and not
// dereferenced. The address should no longer be used once destroy has deleted the object that gave
// it.
JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_SharedMemory_getSharedMemoryAddress(JNIEnv*, jclass,
                                                                                         jlong handle) {
    return handle == 0 ? 0 : toHandle(fromHandle<SharedMemory>(handle)->getData());
}

// Deleting null does nothing, so the 0 of a failed creation may be passed here too.
JNIEXPORT void JNICALL Java_com_ostrel_host_services_SharedMemory_destroy(JNIEnv*, jclass, jlong handle) {
    delete fromHandle<SharedMemory>(handle);
}

// A handle carries no type. The calls below read it back as Semaphore, so the same ones serve
// handles from createServerNative and createClientNative.
JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_NamedSemaphore_createServerNative(JNIEnv* env, jclass,
                                                                                       jstring name,
                                                                                       jint initialCount) {
    try {
        return toHandle(base::core::NamedSemaphore::create(host::services::toString(env, name), initialCount).release());
    } catch (const base::core::Exception& e) {
        throwIOException(env, e);
        // Java never sees this 0, because the pending IOException is thrown as soon as the native
        // method returns.
        return 0;
    }
}

JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_NamedSemaphore_createClientNative(JNIEnv* env, jclass,
                                                                                       jstring name) {
    try {
        return toHandle(base::core::NamedSemaphore::open(host::services::toString(env, name)).release());
    } catch (const base::core::Exception& e) {
        throwIOException(env, e);
        return 0;
    }
}

// The record is dereferenced without a test, here and in the other acquiring and releasing calls,
// so it must be a live handle.
JNIEXPORT void JNICALL Java_com_ostrel_host_services_NamedSemaphore_aquire(JNIEnv*, jclass, jlong record) {
    fromHandle<Semaphore>(record)->acquire();
}

JNIEXPORT jboolean JNICALL Java_com_ostrel_host_services_NamedSemaphore_tryAquire(JNIEnv*, jclass, jlong record) {
    // The same call as in timedAquire, with a time limit of 0 seconds.
    return fromHandle<Semaphore>(record)->tryAcquire(0.0);
}

JNIEXPORT jboolean JNICALL Java_com_ostrel_host_services_NamedSemaphore_timedAquire(JNIEnv*, jclass, jlong record,
                                                                                   jdouble seconds) {
    return fromHandle<Semaphore>(record)->tryAcquire(seconds);
}

// There is no return value: a refused release shows only as the IOException pending on return.
JNIEXPORT void JNICALL Java_com_ostrel_host_services_NamedSemaphore_release(JNIEnv* env, jclass, jlong record,
                                                                           jint count) {
    // The count comes from the application: a release the semaphore refuses is its error, not a fatal state.
    if (!fromHandle<Semaphore>(record)->tryRelease(count))
        host::services::throwJava(env, kIOException, "Failed to release semaphore");
}

// Must come after the last use of the record by any thread, as it deletes the object those calls
// work on.
JNIEXPORT void JNICALL Java_com_ostrel_host_services_NamedSemaphore_dispose(JNIEnv*, jclass, jlong record) {
    delete fromHandle<Semaphore>(record);
}

// A null pointer from map becomes the handle 0. The caller has to test for it before asking for
// address or length, since both dereference the record. Otherwise the Java side owns the mapping
// until unmap.
JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_MemoryMappedFile_mapFile(JNIEnv* env, jclass, jstring path,
                                                                              jboolean writable) {
    return toHandle(host::services::MappedFile::map(host::services::toString(env, path), writable).release());
}

// The address belongs to the mapping and must not be used after unmap.
JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_MemoryMappedFile_getAddress(JNIEnv*, jclass, jlong record) {
    return toHandle(fromHandle<host::services::MappedFile>(record)->getAddress());
}

JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_MemoryMappedFile_getLength(JNIEnv*, jclass, jlong record) {
    return static_cast<jlong>(fromHandle<host::services::MappedFile>(record)->getLength());
}

// The answer is the same in every case, even for a record of 0, where the delete does nothing. It
// therefore says nothing about whether a mapping existed.
JNIEXPORT jboolean JNICALL Java_com_ostrel_host_services_MemoryMappedFile_unmap(JNIEnv*, jclass, jlong record) {
    delete fromHandle<host::services::MappedFile>(record);
    return JNI_TRUE;
}

} // extern "C"
