#include "launcher/LauncherOptions.h"

#include "base/core/StringBuilder.h"

#include <algorithm>

namespace launcher {

using base::core::StringBuilder;

namespace {

bool contains(const std::vector<String>& arguments, const char* word) {
    return std::any_of(arguments.begin(), arguments.end(), [word](const String& a) { return a.equals(word); });
}

} // namespace

String getTestBotName(const std::vector<String>& arguments) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i].equals("--test-bot")) {
            return arguments[i + 1];
        }
    }
    return String();
}

bool hasAssertsOption(std::vector<String>& arguments) {
    auto it = std::find_if(arguments.begin(), arguments.end(), [](const String& a) { return a.equals("--asserts"); });
    if (it == arguments.end()) {
        return false;
    }
    arguments.erase(it);
    return true;
}

bool shouldShowSplash(const std::vector<String>& arguments) {
    return !contains(arguments, "--command-api") && !contains(arguments, "--headless");
}

const char* selectMainClass(const std::vector<String>& arguments) {
    return contains(arguments, "--headless") ? kHeadlessMainClass : kDesktopMainClass;
}

bool isSafeNameComponent(const String& name) {
    if (name.indexOf(String("..")) != String::NOT_FOUND) {
        return false;
    }
    for (int32_t i = 0; i < name.length(); ++i) {
        const base::core::char32 c = name.charAt(i);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

String getDebugPortVariable(const String& instanceName) {
    if (instanceName.isEmpty()) {
        return String("OSTREL_DEBUG_PORT");
    }
    StringBuilder name("OSTREL_");
    for (int32_t i = 0; i < instanceName.length(); ++i) {
        name.append(base::core::toLowerCase(instanceName.charAt(i)));
    }
    name.append("_DEBUG_PORT");
    return String(name);
}

std::string makeDebugAgentOption(const String& value, String& error) {
    error = String();
    if (value.isEmpty()) {
        return std::string();
    }
    String port = value;
    const char* suspend = "n";
    if (port.endsWith(String("w"))) {
        port = port.substring(0, port.length() - 1);
        suspend = "y";
    }
    // A debugger port open to the network gives anyone who reaches it the whole process: keep it on loopback.
    const int32_t colon = port.lastIndexOf(':');
    if (colon != String::NOT_FOUND) {
        port = port.substring(colon + 1);
    }
    int32_t number = 0;
    bool valid = port.length() > 0 && port.length() <= 5;
    for (int32_t i = 0; valid && i < port.length(); ++i) {
        const base::core::char32 c = port.charAt(i);
        valid = c >= '0' && c <= '9';
        number = number * 10 + static_cast<int32_t>(c - '0');
    }
    if (!valid || number < 1 || number > 65535) {
        error = String(StringBuilder("Ignoring debug port \"") << value << "\": not a port number from 1 to 65535");
        return std::string();
    }
    return std::string("-agentlib:jdwp=transport=dt_socket,server=y,suspend=") + suspend +
           ",address=127.0.0.1:" + std::to_string(number);
}

std::vector<std::string> makeJvmOptions(const JvmOptionSettings& settings) {
    std::vector<std::string> options;
    if (settings.mAsserts) {
        options.emplace_back("-ea");
    }
    if (!settings.mDebugAgentOption.empty()) {
        options.push_back(settings.mDebugAgentOption);
    }
    options.push_back("-Djava.library.path=" + settings.mBinFolder.toStdString());
    options.push_back(std::string("-Djava.class.path=") + kApplicationJar + ":bin/libs.jar:bin/lwjgl.jar");
    options.push_back("-XX:ErrorFile=" + settings.mCrashLogPath.toStdString());
    options.emplace_back("-Xms200m");
    options.emplace_back(settings.mHasInstanceName ? "-Xmx1024m" : "-Xmx2048m");
    return options;
}

std::vector<String> makeMainArgumentPrefix(const String& binFolder) {
    auto withBin = [&binFolder](const char* property, const char* suffix = "") {
        return String(StringBuilder(property) << binFolder << suffix);
    };
    return {
        withBin("-DexecutableDir="),
        withBin("-DexecutableDir64="),
        withBin("-DengineExecutable=", "/OstrelAudioEngine"),
        String("-DfactoryLibrary=library"),
        String("-DresourceLocation=resources"),
        String("-Dfulgor.include=resources/fulgor/std"),
        String("-Djava.awt.headless=true"),
    };
}

} // namespace launcher
