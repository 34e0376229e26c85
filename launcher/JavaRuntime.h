#pragma once

// The Java runtime inside the launcher's process: finding libjvm.so, loading it, creating the virtual machine and
// running the application's main method on the calling thread.
//
// Aims / Notes
// - The runtime is looked up in a fixed order and never by scanning /usr/lib/jvm, where any vendor's JDK may sit:
//   a private runtime beside the program (jre/lib/server/libjvm.so), then $JAVA_HOME, then the distribution's
//   default-java.
// - Everything the JVM prints through its "vfprintf" hook is kept, so that a failed creation can show the JVM's
//   own reason instead of an empty box.

#include "base/core/String.h"

#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace launcher {

using base::core::String;

/// The invocation entry point of libjvm.so.
using CreateJavaVmFunction = jint(JNICALL*)(JavaVM** vm, void** environment, void* arguments);

/// installFolder + "/jre/lib/server/libjvm.so" when that file exists, else empty.
String findJvmInInstallFolder(const String& installFolder);
/// $JAVA_HOME + "/lib/server/libjvm.so" when JAVA_HOME is set, not empty and the file exists, else empty.
String findJvmInJavaHome();
/// "/usr/lib/jvm/default-java/lib/server/libjvm.so" when it exists, else empty.
String findJvmInDefaultLocation();

/// Loads the library and returns its JNI_CreateJavaVM; null after a message box when either step fails. The library
/// stays loaded for the life of the process.
CreateJavaVmFunction loadJvmLibrary(const String& path);

/// The JVM's "vfprintf" hook: formats into 1,024 bytes (longer output cut to 1,023) and appends the text to the
/// process-wide JVM output under a lock. The stream is not used. Returns 0.
jint JNICALL jvmVfprintfHook(FILE* stream, const char* format, va_list arguments);
/// Everything the hook received so far.
std::string getJvmOutputText();
/// The text shown when the JVM could not be created: its output (UTF-8, bytes that are not UTF-8 read as Latin-1),
/// or, when it printed nothing, a sentence with the creation's result code.
String makeJvmCreationFailureMessage(const std::string& output, jint result);

/// What runJavaMain needs: the entry point, the options without the hook, the main class and its arguments, and the
/// application's jar, named when the main class cannot be found because the jar is missing.
struct JavaMainCall {
    CreateJavaVmFunction mCreateJavaVm = nullptr;
    std::vector<std::string> mOptions;
    const char* mMainClass = nullptr;
    std::vector<String> mMainArguments;
    String mApplicationJar;
};

/// Creates the JVM (JNI 1.6, unrecognised options refused, the output hook as first option), calls the main class's
/// `main(String[])` and, when it returns without a pending exception, destroys the JVM (which waits for the last
/// non-daemon thread). 0 on that path; -1 after a message box on every failure.
int runJavaMain(const JavaMainCall& call);

} // namespace launcher
