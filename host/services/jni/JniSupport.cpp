/*
 * Turns Java strings and direct buffers into native values and native failures into Java
 * exceptions. A DirectBuffer only points at memory that the Java buffer keeps alive.
 */
#include "host/services/jni/JniSupport.h"

#include "base/core/TextEncoding.h"

namespace host::services {

base::core::String toString(JNIEnv* env, jstring text) {
    if (text == nullptr)
        return {};
    const jsize length = env->GetStringLength(text);
    const jchar* units = env->GetStringChars(text, nullptr);
    if (units == nullptr)
        return {};
    // The size is in bytes, two per UTF-16 unit: 5 units give 10. The units may be released only
    // after this.
    base::core::String result(units, length * 2, base::core::TextEncoding::utf16LittleEndian());
    env->ReleaseStringChars(text, units);
    return result;
}

void throwJava(JNIEnv* env, const char* className, const char* message) {
    // On failure FindClass leaves its own exception pending, so the caller still sees an error.
    jclass type = env->FindClass(className);
    if (type != nullptr)
        env->ThrowNew(type, message);
}

DirectBuffer::DirectBuffer(JNIEnv* env, jobject buffer) {
    if (buffer == nullptr)
        return;
    address = env->GetDirectBufferAddress(buffer);
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    // A capacity of -1 or 0 also clears the address, so a non-null address implies at least one
    // byte.
    if (address == nullptr || capacity <= 0)
        address = nullptr;
    else
        bytes = static_cast<std::size_t>(capacity);
}

} // namespace host::services
