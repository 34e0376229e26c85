#pragma once

// The Java side of the window shell: the classes, methods and fields looked up once by NativeWindowShell.init,
// and the small JNI helpers every native uses (Error throwing, exception clearing, strings).
//
// Notes: the lookup table is data (ShellJava.cpp) in the order the lookups run; a missing member ends the process,
// as the application cannot run without it.

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

namespace window_shell {

struct JavaCache {
    jclass error = nullptr;
    jclass runnable = nullptr;
    jmethodID runnableRun = nullptr;
    jclass display = nullptr;
    jmethodID beginScreenEditing = nullptr;
    jmethodID addScreen = nullptr;
    jmethodID endScreenEditing = nullptr;
    jclass win32Display = nullptr;
    jmethodID updateClipboardText = nullptr;
    jmethodID updateClipboardFiles = nullptr;
    jmethodID finishedDrop = nullptr;
    jmethodID deviceAdded = nullptr;
    jmethodID deviceRemoved = nullptr;
    jclass windowHandle = nullptr;
    jfieldID windowId = nullptr;
    jmethodID shown = nullptr;
    jmethodID hidden = nullptr;
    jmethodID interactionMode = nullptr;
    jclass topLevel = nullptr;
    jmethodID exposed = nullptr;
    jmethodID buttonPressed = nullptr;
    jmethodID buttonReleased = nullptr;
    jmethodID mouseMoved = nullptr;
    jmethodID mouseWheel = nullptr;
    jmethodID mouseEnter = nullptr;
    jmethodID mouseExit = nullptr;
    jmethodID touchPressed = nullptr;
    jmethodID touchReleased = nullptr;
    jmethodID touchUpdate = nullptr;
    jmethodID penPressed = nullptr;
    jmethodID penReleased = nullptr;
    jmethodID penUpdate = nullptr;
    jmethodID keyPressed = nullptr;
    jmethodID keyReleased = nullptr;
    jmethodID charTyped = nullptr;
    jmethodID moved = nullptr;
    jmethodID resized = nullptr;
    jmethodID dragEnter = nullptr;
    jmethodID externalDragText = nullptr;
    jmethodID externalDragFile = nullptr;
    jmethodID dragOver = nullptr;
    jmethodID dragExit = nullptr;
    jmethodID drop = nullptr;
    jmethodID activated = nullptr;
    jmethodID deactivated = nullptr;
    jmethodID closeRequest = nullptr;
    jmethodID iconified = nullptr;
    jmethodID maximised = nullptr;
    jmethodID fullscreen = nullptr;
    jmethodID restored = nullptr;
    jmethodID dpiChanged = nullptr;
    jclass cairoSurface = nullptr;
    jfieldID surfacePtr = nullptr;
    jclass win32CairoSurface = nullptr;
    jfieldID deviceContext = nullptr;
};

/// The cache; filled by initJavaCache before any other native runs.
const JavaCache& javaCache();

/// Looks up every class, method and field; a missing one prints its name and ends the process with code 1.
void initJavaCache(JNIEnv* env);

/// Throws java.lang.Error with the message.
void throwError(JNIEnv* env, const char* message);

/// Prints and clears a pending Java exception, so that a failing callback never stops the caller.
void describeAndClear(JNIEnv* env);

/// The Java string as UTF-8; empty for null.
std::string toUtf8(JNIEnv* env, jstring text);

/// The UTF-16 units of a Java string; empty for null.
std::u16string toUtf16(JNIEnv* env, jstring text);

/// A Java string from UTF-8 bytes; null (with a log line) when the bytes are not UTF-8.
jstring newJavaString(JNIEnv* env, const std::string& utf8);

/// A Java String[] from UTF-8 texts; texts that are not UTF-8 are left out.
jobjectArray newJavaStringArray(JNIEnv* env, const std::vector<std::string>& texts);

/// A Java long handle to a native object and back.
template <typename T>
T* fromHandle(jlong handle) {
    return reinterpret_cast<T*>(static_cast<std::intptr_t>(handle));
}
template <typename T>
jlong toHandle(T* pointer) {
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(pointer));
}

} // namespace window_shell
