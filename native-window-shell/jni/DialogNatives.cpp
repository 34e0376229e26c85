// JNI entry point of Win32FileDialog: the dialog runs on the event thread and answers with one callback.

#include "native-window-shell/FileDialog.h"
#include "native-window-shell/ShellDisplay.h"
#include "native-window-shell/jni/NativeNames.h"

using namespace window_shell;

namespace {

void answer(JNIEnv* env, jobject dialog, bool chosen, const std::vector<std::string>& paths) {
    jclass type = env->GetObjectClass(dialog);
    if (chosen) {
        jmethodID method = env->GetMethodID(type, "handleFileSelection", "([Ljava/lang/String;)V");
        jobjectArray array = method != nullptr ? newJavaStringArray(env, paths) : nullptr;
        if (array != nullptr)
            env->CallVoidMethod(dialog, method, array);
    } else if (jmethodID method = env->GetMethodID(type, "handleCancel", "()V")) {
        env->CallVoidMethod(dialog, method);
    }
    if (env->ExceptionCheck())
        env->ExceptionDescribe();
    env->DeleteLocalRef(type);
}

} // namespace

SHELL_NATIVE(void, Win32FileDialog, showNative)(JNIEnv* env, jobject self, jlong, jlong, jstring title,
                                                 jboolean save, jboolean multiple, jboolean folders,
                                                 jstring startFolder, jstring fileName, jstring extension,
                                                 jobjectArray filters, jobjectArray) {
    jobject dialog = env->NewGlobalRef(self);
    FileDialogRequest request;
    request.title = toUtf8(env, title);
    request.save = save;
    request.multiple = multiple;
    request.folders = folders;
    request.startFolder = toUtf8(env, startFolder);
    request.fileName = toUtf8(env, fileName);
    request.defaultExtension = toUtf8(env, extension);
    const jsize filterCount = filters != nullptr ? env->GetArrayLength(filters) / 2 : 0; // an odd last is ignored
    for (jsize i = 0; i < filterCount; ++i) {
        auto name = static_cast<jstring>(env->GetObjectArrayElement(filters, 2 * i));
        auto patterns = static_cast<jstring>(env->GetObjectArrayElement(filters, 2 * i + 1));
        request.filters.emplace_back(toUtf8(env, name), toUtf8(env, patterns));
        env->DeleteLocalRef(name);
        env->DeleteLocalRef(patterns);
    }
    std::vector<std::string> paths;
    ShellDisplay* display = ShellDisplay::current();
    const bool chosen = display != nullptr && runFileDialog(*display, request, paths);
    answer(env, dialog, chosen, paths);
    env->DeleteGlobalRef(dialog);
}
