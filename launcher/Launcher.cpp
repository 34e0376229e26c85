#include "launcher/Launcher.h"

#include "launcher/CommandChannel.h"
#include "launcher/InstanceLock.h"
#include "launcher/JavaRuntime.h"
#include "launcher/LauncherError.h"
#include "launcher/LauncherFolders.h"
#include "launcher/LauncherOptions.h"
#include "launcher/SplashWindow.h"

#include "base/core/Environment.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

#include <unistd.h>

#include <vector>

namespace launcher {

using namespace base::core;

namespace {

/// Arguments that are not UTF-8 (the locale's own encoding) are taken byte for byte as Latin-1.
String decodeArgument(const char* argument) {
    try {
        return String(argument);
    } catch (const TextDecodingException&) {
        StringBuilder text;
        for (const char* c = argument; *c != 0; ++c) {
            text.append(static_cast<char32>(static_cast<unsigned char>(*c)));
        }
        return String(text);
    }
}

} // namespace

int runLauncher(int argc, char** argv) {
    std::vector<String> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(decodeArgument(argv[i]));
    }
    const String instanceName = getTestBotName(arguments);
    const bool asserts = hasAssertsOption(arguments);
    if (!isSafeNameComponent(instanceName)) {
        reportLauncherError(String(StringBuilder("The test bot name \"")
                                   << instanceName << "\" must not contain path separators or \"..\".\n"));
        return -1;
    }

    const String localData = getLocalApplicationDataFolder();
    if (localData.isEmpty()) {
        reportLauncherError(String("Couldn't get known folder path.\n"), String("no home folder is known"));
        return -1;
    }
    const String productFolder(StringBuilder(localData) << kProductFolderSuffix);
    createFolders(productFolder);

    InstanceLock lock;
    if (lock.acquire(InstanceLock::getLockFilePath(productFolder, instanceName)) == InstanceLock::HeldElsewhere) {
        forwardToRunningInstance(productFolder, arguments);
        return 0;
    }

    const String modulePath = getModulePath();
    if (modulePath.isEmpty()) {
        reportLauncherError(String("Couldn't get module filename.\n"), lastSystemError());
        return -1;
    }
    for (int32 i = 0; i < modulePath.length(); ++i) {
        if (modulePath.charAt(i) > 255) {
            reportLauncherError(String("The installation directory contains illegal characters.\n\n\nPlease "
                                       "reinstall in a directory containing only valid ANSI characters."));
        }
    }
    const String installFolder = getParentFolder(modulePath);
    if (installFolder.isEmpty()) {
        reportLauncherError(String("Couldn't get module parent directory.\n"));
        return -1;
    }
    const String binFolder(StringBuilder(installFolder) << "/bin");
    const String perUserFolder(StringBuilder(productFolder) << instanceName);
    createFolders(perUserFolder);
    const String crashLogPath(StringBuilder(productFolder) << "/ostrel-suite-jvm-crash.log");

    String jvmPath = findJvmInInstallFolder(installFolder);
    if (jvmPath.isEmpty()) {
        jvmPath = findJvmInJavaHome();
    }
    if (jvmPath.isEmpty()) {
        jvmPath = findJvmInDefaultLocation();
    }
    if (jvmPath.isEmpty()) {
        reportLauncherError(String("Couldn't locate JRE.\n"));
        return -1;
    }
    JavaMainCall call;
    call.mCreateJavaVm = loadJvmLibrary(jvmPath);
    if (call.mCreateJavaVm == nullptr) {
        return -1;
    }
    // The relative class path and resource locations resolve against the install folder.
    if (chdir(installFolder.toStdString().c_str()) != 0) {
        reportLauncherError(String("SetCurrentDirectory failed.\n"), lastSystemError());
        return -1;
    }

    call.mMainArguments = makeMainArgumentPrefix(binFolder);
    call.mMainArguments.insert(call.mMainArguments.end(), arguments.begin(), arguments.end());

    JvmOptionSettings settings;
    settings.mAsserts = asserts;
    if (asserts) {
        standardOutputStream().writeLine("Assertions enabled");
    }
    bool isSet = false;
    const String debugPort = getEnvironmentVariable(getDebugPortVariable(instanceName), isSet);
    String debugPortError;
    settings.mDebugAgentOption = makeDebugAgentOption(debugPort, debugPortError);
    if (!debugPortError.isEmpty()) {
        standardOutputStream().writeLine(debugPortError);
    }
    settings.mBinFolder = binFolder;
    settings.mCrashLogPath = crashLogPath;
    settings.mHasInstanceName = !instanceName.isEmpty();
    call.mOptions = makeJvmOptions(settings);

    if (shouldShowSplash(arguments)) {
        const String imagePath(StringBuilder(installFolder) << resolveSplashImagePath(perUserFolder));
        const uint64 handle = startSplashThread(imagePath, getPrimaryMonitorDpi());
        call.mMainArguments.push_back(String(StringBuilder("-DsplashHWND=").appendHex(handle, 8)));
    }

    call.mMainClass = selectMainClass(arguments);
    call.mApplicationJar = String(StringBuilder(installFolder) << "/" << kApplicationJar);
    return runJavaMain(call);
}

} // namespace launcher
