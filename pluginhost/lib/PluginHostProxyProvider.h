#pragma once

// Providers hand out the proxy of one host to the plug-in devices that use it: the in-process host (kept for the
// process's lifetime) or a host process per sandbox group, bitness and DPI mode (shut down when its last device
// lets go or when it dies).
//
// Notes
// - Model thread only, except RemotePluginHostProxyProviderManager::proxyDied, which only posts from elsewhere.
// - The remote proxy (host process) is made by a factory the host-process layer installs on the manager; without
//   one, asking for a remote proxy fails with a PluginException.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "pluginhost/lib/PluginHostProxy.h"

#include <set>

namespace engine {

class PluginManager;

/// A user of a proxy: the plug-in device.
class PluginHostProxyUser {
public:
    virtual ~PluginHostProxyUser() = default;
    /// The host behind `proxy` died: drop the proxy, the instance id and the audio context.
    virtual void onPluginHostDied(PluginHostProxy& proxy) = 0;
};

/// Hands out one proxy to the devices that use it.
class PluginHostProxyProvider : public base::core::Object {
public:
    /// The proxy, created for the first device; its failure propagates and nothing is recorded.
    virtual base::core::SmartPtr<PluginHostProxy> getProxy(PluginHostProxyUser& device);
    /// The device lets go; the last one shuts the proxy down unless the provider keeps it.
    virtual void releaseProxy(PluginHostProxyUser& device);
    /// Shuts the proxy down.
    virtual void shutdownProxy();
    virtual void activateAppGUI();
    virtual void deactivateAppGUI();
    /// The host of `proxy` died (model thread).
    virtual void onProxyDied(PluginHostProxy& proxy);
    /// True when the proxy stays after its last device.
    virtual bool keepsProxyWhenUnused() const { return false; }
    /// Makes the proxy.
    virtual base::core::SmartPtr<PluginHostProxy> createProxy() = 0;
    /// Leaves the manager (remote providers).
    virtual void removeFromManager() {}

    /// The current proxy or null.
    const base::core::SmartPtr<PluginHostProxy>& currentProxy() const { return mProxy; }
    /// The number of devices using it.
    std::size_t deviceCount() const { return mDevices.size(); }

private:
    base::core::SmartPtr<PluginHostProxy> mProxy;
    std::set<PluginHostProxyUser*> mDevices;
};

/// The in-process provider: a LocalPluginHostProxy on the engine's PluginHost, kept.
class LocalPluginHostProxyProvider : public PluginHostProxyProvider {
public:
    bool keepsProxyWhenUnused() const override { return true; }
    base::core::SmartPtr<PluginHostProxy> createProxy() override;
};

/// What a remote proxy is made for.
struct RemoteHostSpec {
    int32 mHostKind;                  ///< 0 32-bit, 1 64-bit
    bool mDpiAware;                   ///< DPI mode
    base::core::String mSandboxGroup; ///< group
    base::core::String mExecutable;   ///< host program
};

/// A provider of one host process.
class RemotePluginHostProxyProvider : public PluginHostProxyProvider {
public:
    RemotePluginHostProxyProvider(PluginManager& manager, int32 hostKind, bool dpiAware, base::core::String group);
    base::core::SmartPtr<PluginHostProxy> createProxy() override;
    void removeFromManager() override;
    /// Tells the host process, when there is one, that the application's window became active.
    void activateAppGUI() override;
    /// Tells the host process, when there is one, that the application's window became inactive.
    void deactivateAppGUI() override;
    /// Reported by the remote proxy: on the model thread handled at once, else posted to it.
    void proxyDied(PluginHostProxy& proxy, const base::core::String& reason, bool onModelThread);

    int32 hostKind() const { return mHostKind; }
    bool isDpiAware() const { return mDpiAware; }
    const base::core::String& sandboxGroup() const { return mGroup; }

private:
    PluginManager& mManager;
    int32 mHostKind;
    bool mDpiAware;
    base::core::String mGroup;
};

} // namespace engine
