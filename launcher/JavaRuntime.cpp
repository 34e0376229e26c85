#include "launcher/JavaRuntime.h"

#include "launcher/LauncherError.h"

#include "base/core/Environment.h"
#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

namespace launcher {

using base::core::StringBuilder;

namespace {

std::mutex gJvmOutputLock;
std::string gJvmOutput;

String existingFile(const String& path) {
    struct stat status {};
    return stat(path.toStdString().c_str(), &status) == 0 && S_ISREG(status.st_mode) ? path : String();
}

String latin1(const std::string& bytes) {
    StringBuilder text;
    for (const char c : bytes) {
        text.append(static_cast<base::core::char32>(static_cast<unsigned char>(c)));
    }
    return String(text);
}

} // namespace

String findJvmInInstallFolder(const String& installFolder) {
    return existingFile(String(StringBuilder(installFolder) << "/jre/lib/server/libjvm.so"));
}

String findJvmInJavaHome() {
    bool isSet = false;
    const String javaHome = base::core::getEnvironmentVariable(String("JAVA_HOME"), isSet);
    if (javaHome.isEmpty()) {
        return String();
    }
    return existingFile(String(StringBuilder(javaHome) << "/lib/server/libjvm.so"));
}

String findJvmInDefaultLocation() {
    return existingFile(String("/usr/lib/jvm/default-java/lib/server/libjvm.so"));
}

CreateJavaVmFunction loadJvmLibrary(const String& path) {
    void* library = dlopen(path.toStdString().c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        reportLauncherError(String(StringBuilder("Couldn't load DLL ") << path << "."), String(reason));
        return nullptr;
    }
    dlerror();
    void* entry = dlsym(library, "JNI_CreateJavaVM");
    if (entry == nullptr) {
        const char* reason = dlerror();
        reportLauncherError(String("Couldn't find JNI_CreateJavaVM.\n"), String(reason));
        return nullptr;
    }
    return reinterpret_cast<CreateJavaVmFunction>(entry);
}

jint JNICALL jvmVfprintfHook(FILE* /*stream*/, const char* format, va_list arguments) {
    char buffer[1024];
    const int written = vsnprintf(buffer, sizeof(buffer), format, arguments);
    if (written > 0) {
        const std::lock_guard<std::mutex> lock(gJvmOutputLock);
        gJvmOutput.append(buffer);
    }
    return 0;
}

std::string getJvmOutputText() {
    const std::lock_guard<std::mutex> lock(gJvmOutputLock);
    return gJvmOutput;
}

String makeJvmCreationFailureMessage(const std::string& output, jint result) {
    if (output.empty()) {
        return String(StringBuilder("The Java virtual machine could not be created (JNI_CreateJavaVM returned ")
                      << static_cast<base::core::int32>(result) << ").");
    }
    try {
        return String(output);
    } catch (const base::core::TextDecodingException&) {
        return latin1(output);
    }
}

int runJavaMain(const JavaMainCall& call) {
    // The JVM takes its options in order, and the hook only from where it stands: placed first, it also receives
    // the complaints about the options after it.
    std::vector<JavaVMOption> options(call.mOptions.size() + 1);
    options[0].optionString = const_cast<char*>("vfprintf");
    options[0].extraInfo = reinterpret_cast<void*>(&jvmVfprintfHook);
    for (size_t i = 0; i < call.mOptions.size(); ++i) {
        options[i + 1].optionString = const_cast<char*>(call.mOptions[i].c_str());
        options[i + 1].extraInfo = nullptr;
    }

    JavaVMInitArgs initArguments{};
    initArguments.version = JNI_VERSION_1_6;
    initArguments.nOptions = static_cast<jint>(options.size());
    initArguments.options = options.data();
    initArguments.ignoreUnrecognized = JNI_FALSE;

    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    try {
        const jint result = call.mCreateJavaVm(&vm, reinterpret_cast<void**>(&env), &initArguments);
        if (result < 0 || vm == nullptr || env == nullptr) {
            reportLauncherError(makeJvmCreationFailureMessage(getJvmOutputText(), result));
            return -1;
        }
    } catch (...) {
        reportLauncherError(String("exception"));
        return -1;
    }
    options.clear();

    jclass mainClass = env->FindClass(call.mMainClass);
    if (mainClass == nullptr) {
        env->ExceptionClear();
        StringBuilder message("Exception in thread \"main\" java.lang.NoClassDefFoundError: ");
        message << call.mMainClass;
        if (!call.mApplicationJar.isEmpty() && existingFile(call.mApplicationJar).isEmpty()) {
            message << "\nCouldn't find " << call.mApplicationJar << ".";
        }
        reportLauncherError(String(message));
        return -1;
    }
    jmethodID mainMethod = env->GetStaticMethodID(mainClass, "main", "([Ljava/lang/String;)V");
    if (mainMethod == nullptr) {
        env->ExceptionClear();
        reportLauncherError(String("Exception in thread \"main\" java.lang.NoSuchMethodError: main"));
        return -1;
    }
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray arguments = stringClass == nullptr
                                 ? nullptr
                                 : env->NewObjectArray(static_cast<jsize>(call.mMainArguments.size()), stringClass,
                                                       env->NewStringUTF(""));
    if (arguments == nullptr) {
        env->ExceptionClear();
        reportLauncherError(String("Error finding class java/lang/String"));
        return -1;
    }
    for (size_t k = 0; k < call.mMainArguments.size(); ++k) {
        const std::u16string units = call.mMainArguments[k].toStdU16String();
        jstring argument = env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
        env->SetObjectArrayElement(arguments, static_cast<jsize>(k), argument);
        env->DeleteLocalRef(argument);
    }

    env->CallStaticVoidMethod(mainClass, mainMethod, arguments);

    if (env->ExceptionCheck()) {
        reportLauncherError(String("Java Exception calling void"));
        env->ExceptionDescribe();
        return -1;
    }
    vm->DestroyJavaVM();
    return 0;
}

} // namespace launcher
