#pragma once

// The actions "test" and "test-local": the program plays the engine's part for every plug-in found at a path.
// Each device gets an instance through a host proxy, its editor opened and closed, a preset saved, its programs
// stepped through and half a second of audio rendered through its audio context on a thread of its own; then it
// is destroyed. "test" hosts each device in a child copy of this program (action "host", one per device), so the
// whole remote path runs; "test-local" hosts them in this process. The exit code is the number of failed devices.
//
// Aims
// - The run never touches an engine's plug-in audio memory: it creates a one-slot section of its own under the
//   name of this process's id, which its child hosts derive from their pipe base names.
// - Every wait is bounded: a reply that does not come within kReplySeconds fails the device, not the run.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin-host/PluginTestResults.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginHostProxy.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace engine {

/// Gives the proxy for the next device.
class TestProxyProvider {
public:
    virtual ~TestProxyProvider() = default;
    /// The proxy to test the next device with, on `host` when it hosts in process.
    virtual base::core::SmartPtr<PluginHostProxy> getProxy(PluginHost& host) = 0;
};

/// One in-process proxy on the run's host, made on first use.
class LocalTestProxyProvider : public TestProxyProvider {
public:
    base::core::SmartPtr<PluginHostProxy> getProxy(PluginHost& host) override;

private:
    base::core::SmartPtr<PluginHostProxy> mProxy;
};

/// A new host process (this program, action "host") for every device.
class SandboxedTestProxyProvider : public TestProxyProvider {
public:
    explicit SandboxedTestProxyProvider(const base::core::String& programPath) : mProgramPath(programPath) {}
    base::core::SmartPtr<PluginHostProxy> getProxy(PluginHost& host) override;

private:
    base::core::String mProgramPath;
};

/// The replies the run waits for, one at a time.
class TestReplyHandler : public PluginHostReplyHandler {
public:
    /// Most time one reply may take.
    static constexpr int kReplySeconds = 60;

    void onReply(const base::core::SmartPtr<PluginHostReply>& reply) override;
    void onError(const base::core::String& text) override;
    /// The next reply (null for a void one); PluginException with the error text, or when none came in time.
    base::core::SmartPtr<PluginHostReply> waitForReply();

private:
    std::mutex mLock;
    std::condition_variable mSignal;
    bool mDone = false;
    bool mError = false;
    base::core::SmartPtr<PluginHostReply> mReply;
    base::core::String mErrorText;
};

/// The devices at `path` (a module, or a folder searched recursively); modules that fail to load are recorded
/// in `results` instead.
std::vector<PluginTestEntry> collectPluginTests(const base::core::String& path, PluginHost& host,
                                                PluginTestResults& results);
/// The format a file name stands for, or null: ".vst3" VST 3; ".vst", ".dll" and (Linux modules) ".so" VST 2.4;
/// none for names that start with "." and for every other name. Suffixes are case-sensitive.
PluginApi* pluginApiForName(const base::core::String& name);
/// Tests one device.
void testPlugin(const PluginTestEntry& entry, TestProxyProvider& provider, PluginHost& host,
                const base::core::String& workingFolder, PluginTestResults& results, TestReplyHandler& replies);
/// The whole run for one action; returns the number of failed devices.
int32 runPluginTests(TestProxyProvider& provider, const base::core::String& path);
int32 runLocalPluginTests(const base::core::String& path);
int32 runSandboxedPluginTests(const base::core::String& programPath, const base::core::String& path);

} // namespace engine
