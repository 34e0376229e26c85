#include "plugin-host/PluginHostProgram.h"

#include "base/core/Assert.h"
#include "base/core/BlockPool.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "plugin-host/PluginMetadataCommandThread.h"
#include "plugin-host/PluginSelfTest.h"
#include "plugin-host/RemotePluginHostProxyHandler.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/appd/APPDListing.h"
#include "pluginhost/lib/protocol/HostLog.h"
#include "testing/plugin-format/TestPluginFormat.h"

#include <exception>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace engine {

using base::core::SmartPtr;
using base::core::String;

namespace {

using protocol::logLine;

/// The formats this program loads.
PluginFormatTable& hostFormats() {
    static PluginFormatTable& formats = [&]() -> PluginFormatTable& {
        PluginFormatTable& table = PluginFormatTable::standard();
        table.add(TestPluginApi::instance());
        return table;
    }();
    return formats;
}

bool pathExists(const String& path) {
    struct stat status {};
    return ::stat(path.toStdString().c_str(), &status) == 0;
}

[[noreturn]] void terminateCurrentProcess(int code) {
    base::core::standardOutputStream().flush();
    base::core::standardErrorStream().flush();
    ::_exit(code);
}

[[noreturn]] void runHostAction(const std::vector<String>& arguments) {
    const std::optional<HostArguments> parsed = parseHostArguments(arguments);
    if (!parsed) {
        base::core::standardErrorStream().writeLine("Expecting 10 arguments to the host action");
        terminateCurrentProcess(-1);
    }
    const HostArguments& host = *parsed;
    if (host.mDebug) {
        base::core::pushAssertMode(3);
    }
    base::core::setProcessName(hostProcessName(host));
    SmartPtr<PluginHost> pluginHost(new PluginHost(host.mDpiAware, hostFormats()));
    pluginHost->setSampleRateAndBlockSize(host.mSampleRate, host.mBlockSize);
    pluginHost->setAudioDevice(host.mAudioDeviceKind, host.mAudioDeviceText1, host.mAudioDeviceText2);
    pluginHost->setTrace(host.mTrace);
    SmartPtr<RemotePluginHostProxyHandler> handler;
    try {
        handler = SmartPtr<RemotePluginHostProxyHandler>(
            new RemotePluginHostProxyHandler(*pluginHost, host.mPipeBase, host.mWorkerCount));
    } catch (const base::core::Exception& failure) {
        base::core::standardErrorStream().writeLine(
            String("PluginHost: Could not connect to the engine: " + failure.getMessage().toStdString()));
        RemotePluginHostProxyHandler::exitPluginHostProcess(1);
    }
    try {
        PluginHost::runMessageLoop();
    } catch (...) {
        RemotePluginHostProxyHandler::exitPluginHostProcess(-1);
    }
    RemotePluginHostProxyHandler::exitPluginHostProcess(0);
}

int runMetadataAction(const std::vector<String>& arguments) {
    if (arguments.size() != 5) {
        base::core::standardErrorStream().writeLine(
            String("PluginHost: Expecting 3 arguments to the metadata action but got " +
                   std::to_string(arguments.size())));
        terminateCurrentProcess(-1);
    }
    int32 port = 0;
    int32 serviceId = 0;
    int32 clientId = 0;
    try {
        port = arguments[2].toInt32();
        serviceId = arguments[3].toInt32();
        clientId = arguments[4].toInt32();
    } catch (const base::core::Exception& failure) {
        base::core::standardErrorStream().writeLine(
            String("PluginHost: Invalid metadata action argument: " + failure.getMessage().toStdString()));
        return -1;
    }
    return runMetadataService(hostFormats(), port, serviceId, clientId);
}

int checkPluginDpiAwareness(const String& path, bool isVst3, const String& deviceId) {
    logLine("Checking if " + path.toStdString() + " is DPI aware for device with id " + deviceId.toStdString() +
            "...");
    try {
        SmartPtr<PluginHost> host(new PluginHost(true, hostFormats()));
        host->setSampleRateAndBlockSize(44100, 256);
        host->setAudioDevice(0, String("Dummy"), String("Dummy"));
        SmartPtr<PluginInstance> instance = host->createPluginInstance(1, isVst3 ? 1 : 0, path, deviceId);
        const bool aware = instance && instance->supportsViewDpiScaling();
        if (instance) {
            host->destroyPluginInstance(instance.get());
        }
        return aware ? 1 : 0;
    } catch (const base::core::Exception& failure) {
        logLine("Exception Thrown:" + failure.getMessage().toStdString());
        return -1;
    } catch (const std::exception& failure) {
        const std::string what = failure.what();
        logLine(what.empty() ? std::string("Unknown exception") : "Exception thrown: " + what);
        return -3;
    } catch (...) {
        logLine("Unknown exception thrown.");
        return -2;
    }
}

} // namespace

int32 parseAudioDeviceKind(const String& text) {
    int32 kind = -1;
    try {
        kind = text.toInt32();
    } catch (const base::core::Exception&) {
    }
    if (kind < 0 || kind > 8) {
        // The kind comes from the command line: an unknown one is not passed to plug-ins instead of ending the host.
        base::core::standardErrorStream().writeLine(
            String("PluginHost: unknown audio device kind " + text.toStdString() + ", not passed to plug-ins"));
        return -1;
    }
    return kind;
}

std::optional<HostArguments> parseHostArguments(const std::vector<String>& arguments) {
    if (arguments.size() != 11 && arguments.size() != 12) {
        return std::nullopt;
    }
    HostArguments host;
    host.mSandboxGroup = arguments[2];
    host.mSampleRate = arguments[3].toInt32();
    host.mBlockSize = arguments[4].toInt32();
    host.mPipeBase = arguments[5];
    host.mWorkerCount = arguments[6].toInt32();
    host.mDpiAware = arguments[7].equals("dpi-aware");
    host.mAudioDeviceKind = parseAudioDeviceKind(arguments[8]);
    host.mAudioDeviceText1 = arguments[9];
    host.mAudioDeviceText2 = arguments[10];
    if (arguments.size() == 12) {
        const std::string option = arguments[11].toStdString();
        host.mTrace = option.find("trace") != std::string::npos;
        host.mDebug = option.find("debug") != std::string::npos;
    }
    return host;
}

String hostProcessName(const HostArguments& arguments) {
    return String("OstrelPluginHost32-" + arguments.mSandboxGroup.toStdString() +
                  (arguments.mDpiAware ? "-dpi-aware" : ""));
}

void printPluginHostUsage() {
    static const char* const kLines[] = {
        "",
        "Usage:",
        "  plugin-host <action> <vstpath>",
        "",
        "  <action>  is one of test|test-local|host|metadata|appd-list|appd-scan",
        "  <vstpath> is either ...",
        "  ... the path to a VST directory for the action debug and list.",
        "  ... the path to a VST file for the actions info and host.",
        "",
        "Examples:",
        "  plugin-host debug /path/to/vstdir",
        "  plugin-host list /path/to/vstdir",
        "  plugin-host metadata port service-id id",
        "  plugin-host host sample-rate block-size num-worker-threads inputpipe outputpipe",
        "",
    };
    for (const char* line : kLines) {
        base::core::standardOutputStream().writeLine(line);
    }
    base::core::standardOutputStream().flush();
}

int runPluginHostProgram(const std::vector<String>& arguments) {
    base::core::setProcessName(String("OSTREL_PLUGIN_HOST"));
    base::core::BlockPool::initializeAll();
    if (arguments.size() < 3) {
        printPluginHostUsage();
        return -1;
    }
    const String& action = arguments[1];
    if (action.equals("host")) {
        runHostAction(arguments);
    }
    if (action.equals("metadata")) {
        return runMetadataAction(arguments);
    }
    const String& path = arguments.back();
    if (!pathExists(path)) {
        logLine("Error: file does not exists.");
        printPluginHostUsage();
        return -1;
    }
    if (action.equals("check-dpi-aware")) {
        terminateCurrentProcess(checkPluginDpiAwareness(path, path.endsWith(String("vst3")), arguments[2]));
    }
    if (action.equals("appd-list") || action.equals("appd-scan")) {
        return listAPPDLibrary(path, action.equals("appd-scan"));
    }
    if (action.equals("test") || action.equals("test-local")) {
        hostFormats();
        try {
            return action.equals("test") ? runSandboxedPluginTests(arguments[0], path) : runLocalPluginTests(path);
        } catch (const base::core::Exception& failure) {
            base::core::standardErrorStream().writeLine(
                String("PluginHost: The plug-in test could not run: " + failure.getMessage().toStdString()));
            return -1;
        }
    }
    printPluginHostUsage();
    terminateCurrentProcess(-1);
}

} // namespace engine
