#pragma once

// The launcher's reading of its own command line, and the JVM settings derived from it and the environment.
//
// Option words are compared whole, exactly and with case. Everything but "--asserts" travels on to the Java
// application (or to a running instance), "--test-bot" and its value included.

#include "base/core/String.h"

#include <string>
#include <vector>

namespace launcher {

using base::core::String;

/// The main class of the desktop application.
inline constexpr const char* kDesktopMainClass = "com/ostrel/vnl/app/OstrelSuiteMain";
/// The main class selected by "--headless".
inline constexpr const char* kHeadlessMainClass = "com/ostrel/vnl/headless/OstrelSuiteHeadlessMain";

/// The argument after the first "--test-bot" that has one; empty otherwise.
String getTestBotName(const std::vector<String>& arguments);
/// Whether "--asserts" is present; the first one is removed from `arguments`.
bool hasAssertsOption(std::vector<String>& arguments);
/// False when "--command-api" or "--headless" is present.
bool shouldShowSplash(const std::vector<String>& arguments);
/// kHeadlessMainClass when "--headless" is present, else kDesktopMainClass.
const char* selectMainClass(const std::vector<String>& arguments);

/// Whether `name` may become part of a file name: no '/', '\\' or "..", no control character. The empty name is
/// allowed (it adds nothing).
bool isSafeNameComponent(const String& name);

/// The environment variable holding the debug port: "OSTREL_DEBUG_PORT", or with an instance name
/// "OSTREL_" + the name with A-Z made small + "_DEBUG_PORT".
String getDebugPortVariable(const String& instanceName);

/// The JDWP agent option for a debug-port value: a trailing "w" asks the JVM to wait for the debugger. The agent
/// listens on 127.0.0.1 only, whatever host the value names ("host:port" keeps just the port). Empty when the value
/// is empty or its port is not a number from 1 to 65535 (`error` then says why, for a non-empty value).
std::string makeDebugAgentOption(const String& value, String& error);

/// The application's jar, relative to the install folder: the class path's first entry.
inline constexpr const char* kApplicationJar = "bin/ostrel.jar";

/// The settings the JVM option list is made of.
struct JvmOptionSettings {
    /// "-ea" first, when set.
    bool mAsserts = false;
    /// The JDWP agent option, when not empty.
    std::string mDebugAgentOption;
    /// The folder of the native libraries and the jars.
    String mBinFolder;
    /// The JVM's crash log file.
    String mCrashLogPath;
    /// Selects the smaller heap limit of a test bot.
    bool mHasInstanceName = false;
};

/// The options handed to the JVM, in order, without the final "vfprintf" hook entry. Flags that current runtimes
/// refuse (the concurrent mark-sweep collector is gone since Java 14) are not passed.
std::vector<std::string> makeJvmOptions(const JvmOptionSettings& settings);

/// The arguments of the Java main method before the launcher's own arguments: the folders and fixed properties.
std::vector<String> makeMainArgumentPrefix(const String& binFolder);

} // namespace launcher
