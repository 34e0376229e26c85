// JNI entry points of com.ostrel.host.services.Platform, WindowsPlatform and WindowsRegistry. The Windows-only
// services answer what is true here: no DPI-awareness functions, no registry, no window to post to; documents and
// addresses open through the desktop's opener.

#include "host/services/PlatformServices.h"
#include "host/services/Registry.h"
#include "host/services/jni/JniSupport.h"

#include "base/core/Clock.h"

extern "C" {

JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_Platform_getHighResolutionClockTimeNanos(JNIEnv*, jclass) {
    return static_cast<jlong>(base::core::getTimeNanos(false));
}

JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_Platform_getProcessMemoryUsage(JNIEnv*, jclass) {
    return host::services::getProcessPrivateBytes();
}

JNIEXPORT void JNICALL Java_com_ostrel_host_services_Platform_initThreadForBackgroundIONative(JNIEnv*, jclass) {
    host::services::setThreadBackgroundIo();
}

JNIEXPORT jboolean JNICALL Java_com_ostrel_host_services_Platform_supportsWindowsDpiAwareFunctionality(JNIEnv*,
                                                                                                       jclass) {
    return JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_ostrel_host_services_Platform_getNativeComputerName(JNIEnv* env, jclass) {
    return env->NewStringUTF(host::services::getComputerName().c_str());
}

JNIEXPORT void JNICALL Java_com_ostrel_host_services_Platform_simulateCrashInNativeCode(JNIEnv*, jclass) {
    // A read of address 0, for testing the crash reporting.
    volatile int* nowhere = nullptr;
    (void)*nowhere;
}

JNIEXPORT jboolean JNICALL Java_com_ostrel_host_services_WindowsPlatform_closeWindowImpl(JNIEnv*, jclass, jlong) {
    return JNI_FALSE; // there is no system window here to post a close request to
}

JNIEXPORT jboolean JNICALL Java_com_ostrel_host_services_WindowsPlatform_ShellExecute(JNIEnv* env, jclass, jlong,
                                                                                     jstring operation, jstring file,
                                                                                     jstring, jstring, jint) {
    // Only opening is offered: the file (a document, folder or address) goes to the opener as one argument.
    // Parameters and a working folder would make the text a command line; they are not passed on.
    const base::core::String verb = host::services::toString(env, operation);
    const bool opens = verb.isEmpty() || verb.equals("open") || verb.equals("explore");
    const bool started = opens && host::services::openWithDesktop(host::services::toString(env, file).toStdString());
    return started ? JNI_FALSE : JNI_TRUE; // true reports a failure
}

JNIEXPORT jboolean JNICALL Java_com_ostrel_host_services_WindowsPlatform_SetProcessDpiAwareness(JNIEnv*, jclass) {
    return JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_ostrel_host_services_WindowsRegistry_readRegistryStringValue(JNIEnv* env, jclass,
                                                                                                jint root,
                                                                                                jstring subKey,
                                                                                                jstring name) {
    const auto value = host::services::readRegistryString(static_cast<base::core::int64>(root),
                                                          host::services::toString(env, subKey),
                                                          host::services::toString(env, name));
    if (!value)
        return nullptr;
    return env->NewString(reinterpret_cast<const jchar*>(value->data()), static_cast<jsize>(value->size()));
}

} // extern "C"
