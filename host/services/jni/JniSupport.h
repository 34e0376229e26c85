#pragma once

// What the host-services natives share: Java strings as base-library Strings, Java exceptions, direct buffers.

#include "base/core/String.h"

#include <jni.h>

#include <cstddef>
#include <cstdint>

namespace host::services {

/// The Java string's UTF-16 units as a String (the null String for null or ""); a lone surrogate stays a code point.
base::core::String toString(JNIEnv* env, jstring text);

/// Throws a new Java exception of `className` with the UTF-8 `message`; nothing more when the class is missing.
void throwJava(JNIEnv* env, const char* className, const char* message);

/// A Java long handle to a native pointer and back.
template <typename T>
T* fromHandle(jlong handle) {
    return reinterpret_cast<T*>(static_cast<std::intptr_t>(handle));
}
template <typename T>
jlong toHandle(T* pointer) {
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(pointer));
}

/// A direct buffer's memory and size in bytes; null and 0 for null, heap or empty buffers.
struct DirectBuffer {
    void* address = nullptr;
    std::size_t bytes = 0;
    DirectBuffer(JNIEnv* env, jobject buffer);
};

} // namespace host::services
