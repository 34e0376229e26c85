/*
 * Resolves the Java classes, methods and fields that the shell calls from one ordered table, and
 * carries strings and exceptions between C++ and Java. initJavaCache walks the table and fills a
 * process-wide cache that callers then read through javaCache without a lock, so the filling has
 * to be over before another thread reads it. The string helpers pass through UTF-16 in both
 * directions, because JNI's own UTF functions use a modified form of UTF-8.
 */
#include "native-window-shell/ShellJava.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"

#include <cstdio>
#include <cstdlib>

namespace window_shell {
namespace {

// The class entries are global references, which keep the classes loaded and so the method and
// field ids beside them valid.
JavaCache gCache;

// One row per lookup, in lookup order: a class row makes the following rows members of that class.
struct Lookup {
    // A class row holds the name with slashes, as FindClass takes it; a member row holds the plain
    // member name.
    const char* name;
    const char* descriptor; // null for a class row
    // The cls, method and field helpers each set exactly one of these three slots, and
    // initJavaCache tells the kind of a row by the one that is set.
    jclass JavaCache::*classSlot;
    jmethodID JavaCache::*methodSlot;
    jfieldID JavaCache::*fieldSlot;
};

constexpr Lookup cls(const char* name, jclass JavaCache::*slot) { return {name, nullptr, slot, nullptr, nullptr}; }
constexpr Lookup method(const char* name, const char* d, jmethodID JavaCache::*slot) {
    return {name, d, nullptr, slot, nullptr};
}
constexpr Lookup field(const char* name, const char* d, jfieldID JavaCache::*slot) {
    return {name, d, nullptr, nullptr, slot};
}

// A new member row belongs below its own class row: under another class the lookup fails and the
// process ends at start. Each descriptor must also agree with the arguments at the call sites,
// since the variadic Call functions check nothing; "(IIII)V" needs four ints.
const Lookup kLookups[] = {
    cls("java/lang/Error", &JavaCache::error),
    cls("java/lang/Runnable", &JavaCache::runnable),
    method("run", "()V", &JavaCache::runnableRun),
    cls("com/ostrel/windowing_system/Display", &JavaCache::display),
    method("beginScreenEditing", "()V", &JavaCache::beginScreenEditing),
    method("addScreen", "(ZIIIIDDD)V", &JavaCache::addScreen),
    method("endScreenEditing", "()V", &JavaCache::endScreenEditing),
    cls("com/ostrel/native_window_shell/Win32Display", &JavaCache::win32Display),
    method("handleUpdateClipboardContentsWithText", "(Ljava/lang/String;)V", &JavaCache::updateClipboardText),
    method("handleUpdateClipboardContentsWithFile", "([Ljava/lang/String;)V", &JavaCache::updateClipboardFiles),
    method("finishedDrop", "(I)V", &JavaCache::finishedDrop),
    method("handleDeviceAdded", "(JJ)V", &JavaCache::deviceAdded),
    method("handleDeviceRemoved", "(JJ)V", &JavaCache::deviceRemoved),
    cls("com/ostrel/native_window_shell/Win32WindowHandle", &JavaCache::windowHandle),
    field("mWindowId", "J", &JavaCache::windowId),
    method("handleWindowShownEvent", "()V", &JavaCache::shown),
    method("handleWindowHiddenEvent", "()V", &JavaCache::hidden),
    method("handleWindowUserInteractionModeEvent", "(Z)V", &JavaCache::interactionMode),
    cls("com/ostrel/native_window_shell/Win32TopLevelWindowHandle", &JavaCache::topLevel),
    method("handleExposedEvent", "(IIII)V", &JavaCache::exposed),
    method("handleMouseButtonPressedEvent", "(IZIIIIIIZ)V", &JavaCache::buttonPressed),
    method("handleMouseButtonReleasedEvent", "(IZIIIIIIZ)V", &JavaCache::buttonReleased),
    method("handleMouseMovedEvent", "(IZIIIIZ)V", &JavaCache::mouseMoved),
    method("handleMouseWheelEvent", "(IZIIIIIZZ)V", &JavaCache::mouseWheel),
    method("handleMouseEnterEvent", "(IZIIIIZ)V", &JavaCache::mouseEnter),
    method("handleMouseExitEvent", "(IZIIIIZ)V", &JavaCache::mouseExit),
    method("handleTouchPressedEvent", "(IZIIIIIIIIIZI)V", &JavaCache::touchPressed),
    method("handleTouchReleasedEvent", "(IZIIIIIIIIIZI)V", &JavaCache::touchReleased),
    method("handleTouchUpdateEvent", "(IZIIIIIIIIIZI)V", &JavaCache::touchUpdate),
    method("handlePenPressedEvent", "(IZIIIIIIZI)V", &JavaCache::penPressed),
    method("handlePenReleasedEvent", "(IZIIIIIIZI)V", &JavaCache::penReleased),
    method("handlePenUpdateEvent", "(IZIIIIIIZI)V", &JavaCache::penUpdate),
    method("handleKeyPressedEvent", "(IZIIIIZZ)V", &JavaCache::keyPressed),
    method("handleKeyReleasedEvent", "(IZIIII)V", &JavaCache::keyReleased),
    method("handleCharEvent", "(III)V", &JavaCache::charTyped),
    method("handleWindowMovedEvent", "(II)V", &JavaCache::moved),
    method("handleWindowResizedEvent", "(II)V", &JavaCache::resized),
    method("handleDragEnterEvent", "()V", &JavaCache::dragEnter),
    method("startExternalDragText", "(Ljava/lang/String;)V", &JavaCache::externalDragText),
    method("startExternalDragFile", "(Ljava/lang/String;)V", &JavaCache::externalDragFile),
    method("handleDragOverEvent", "(IIIIZ)I", &JavaCache::dragOver),
    method("handleDragExitEvent", "()V", &JavaCache::dragExit),
    method("handleDropEvent", "(IIZ)I", &JavaCache::drop),
    method("handleActivatedEvent", "()V", &JavaCache::activated),
    method("handleDeactivatedEvent", "()V", &JavaCache::deactivated),
    method("handleWindowCloseRequestEvent", "()V", &JavaCache::closeRequest),
    method("handleWindowIconifiedEvent", "()V", &JavaCache::iconified),
    method("handleWindowMaximizedEvent", "()V", &JavaCache::maximised),
    method("handleWindowFullscreenEvent", "()V", &JavaCache::fullscreen),
    method("handleWindowRestoredEvent", "()V", &JavaCache::restored),
    method("handleDpiChanged", "(IIIIII)I", &JavaCache::dpiChanged),
    cls("com/ostrel/graphics/cairo/CairoSurface", &JavaCache::cairoSurface),
    field("mSurfacePtr", "J", &JavaCache::surfacePtr),
    cls("com/ostrel/native_window_shell/Win32CairoSurface", &JavaCache::win32CairoSurface),
    field("mDC", "J", &JavaCache::deviceContext),
};

// A class row passes an empty descriptor, which its one-placeholder format leaves unused; fprintf
// ignores surplus arguments.
[[noreturn]] void missing(const char* format, const char* name, const char* descriptor) {
    std::fprintf(stderr, format, name, descriptor);
    std::fflush(stderr);
    std::exit(1);
}

} // namespace

const JavaCache& javaCache() { return gCache; }

// Each run makes new global references and overwrites the old ones without deleting them, so one
// call per process is enough.
void initJavaCache(JNIEnv* env) {
    // The class of the latest class row, used by the member rows after it; the table therefore has
    // to begin with a class row.
    jclass current = nullptr;
    for (const Lookup& row : kLookups) {
        if (row.classSlot != nullptr) {
            jclass local = env->FindClass(row.name);
            // Printing the pending exception first puts Java's own reason on the error stream
            // ahead of the message from missing.
            if (env->ExceptionCheck())
                env->ExceptionDescribe();
            if (local == nullptr)
                missing("Could not find class %s\n", row.name, "");
            // The local reference ends when the native returns to Java, so the cache needs a
            // global one.
            current = static_cast<jclass>(env->NewGlobalRef(local));
            env->DeleteLocalRef(local);
            gCache.*row.classSlot = current;
        } else if (row.methodSlot != nullptr) {
            // GetMethodID finds instance methods, inherited ones included, so a method made static
            // on the Java side counts as missing.
            jmethodID id = env->GetMethodID(current, row.name, row.descriptor);
            if (env->ExceptionCheck())
                env->ExceptionDescribe();
            if (id == nullptr)
                missing("Could not find method %s with signature %s\n", row.name, row.descriptor);
            gCache.*row.methodSlot = id;
        } else {
            jfieldID id = env->GetFieldID(current, row.name, row.descriptor);
            if (env->ExceptionCheck())
                env->ExceptionDescribe();
            if (id == nullptr)
                missing("Could not find field %s with signature %s\n", row.name, row.descriptor);
            gCache.*row.fieldSlot = id;
        }
    }
}

// ThrowNew only leaves the exception pending and C++ runs on, so the caller should return to Java
// without further ordinary JNI calls.
void throwError(JNIEnv* env, const char* message) {
    // Before the cache is filled the class is looked up on the spot. If that fails too, FindClass
    // has left its own exception pending and Java still sees a failure.
    jclass error = gCache.error != nullptr ? gCache.error : env->FindClass("java/lang/Error");
    if (error != nullptr)
        env->ThrowNew(error, message);
}

// Few JNI calls are allowed while an exception is pending, so this runs straight after a callback
// and before the next JNI call.
void describeAndClear(JNIEnv* env) {
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
}

std::u16string toUtf16(JNIEnv* env, jstring text) {
    if (text == nullptr)
        return {};
    // The length counts UTF-16 units, not characters: a character outside the basic plane counts
    // as two.
    const jsize length = env->GetStringLength(text);
    std::u16string units(static_cast<std::size_t>(length), u'\0');
    env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(units.data()));
    return units;
}

// Null and the empty string both give an empty result, so a caller that must tell them apart has
// to test for null first.
std::string toUtf8(JNIEnv* env, jstring text) {
    const std::u16string units = toUtf16(env, text);
    if (units.empty())
        return {};
    return base::core::String(units.c_str()).toStdString();
}

jstring newJavaString(JNIEnv* env, const std::string& utf8) {
    std::u16string units;
    try {
        units = base::core::String(utf8).toStdU16String();
    } catch (const base::core::Exception&) {
        // The conversion error is caught here because a C++ exception must not unwind through Java
        // frames. No Java exception is pending afterwards; the null is the only sign.
        base::core::standardErrorStream().writeLine("native-window-shell: text that is not UTF-8 ignored");
        return nullptr;
    }
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

jobjectArray newJavaStringArray(JNIEnv* env, const std::vector<std::string>& texts) {
    // A Java array has a fixed size, so the texts are converted and counted first. Three texts of
    // which the second is bad give an array of two without a gap, and indexes then differ from the
    // input.
    std::vector<jstring> strings;
    for (const std::string& text : texts) {
        if (jstring s = newJavaString(env, text))
            strings.push_back(s);
    }
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(strings.size()), stringClass, nullptr);
    // When the array could not be allocated the loop is skipped and null is returned with the Java
    // exception still pending.
    for (std::size_t i = 0; array != nullptr && i < strings.size(); ++i)
        env->SetObjectArrayElement(array, static_cast<jsize>(i), strings[i]);
    // The event thread stays inside one native call for the life of the display, so local
    // references left behind would pile up until the loop ends.
    for (jstring s : strings)
        env->DeleteLocalRef(s);
    env->DeleteLocalRef(stringClass);
    return array;
}

} // namespace window_shell
