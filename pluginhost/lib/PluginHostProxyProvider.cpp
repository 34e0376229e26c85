/*
 * Links devices to the proxy of one host and decides when that proxy ends. The first device to ask
 * causes the proxy to be created, later ones share it, and the set of devices works as a use
 * count. There are two ways out: the last release or an explicit shutdown ends a live host, while
 * a death report tells the devices and then forgets the proxy. A death seen off the model thread
 * is posted there first, because the device set has no lock.
 */
#include "pluginhost/lib/PluginHostProxyProvider.h"

#include "pluginhost/lib/LocalPluginHostProxy.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginManager.h"
#include "pluginhost/lib/protocol/PluginHostSenders.h"

#include <vector>

namespace engine {

using base::core::SmartPtr;
using base::core::String;

SmartPtr<PluginHostProxy> PluginHostProxyProvider::getProxy(PluginHostProxyUser& device) {
    if (!mProxy) {
        // When createProxy throws, the device has not been inserted yet, so a failed attempt
        // leaves neither a proxy nor a user behind.
        mProxy = createProxy();
    }
    mDevices.insert(&device);
    return mProxy;
}

void PluginHostProxyProvider::releaseProxy(PluginHostProxyUser& device) {
    // Erasing first makes a repeated or unknown release harmless: it removes nothing and returns
    // before it could end a proxy that others may use.
    if (mDevices.erase(&device) == 0 || !mDevices.empty() || keepsProxyWhenUnused()) {
        return;
    }
    // Leaving the manager may drop the last reference to this provider, so the local one keeps it
    // alive until the method returns.
    SmartPtr<PluginHostProxyProvider> keep(this);
    // The member is emptied before shutdown, so a death report arriving during it no longer
    // matches in onProxyDied and is ignored.
    SmartPtr<PluginHostProxy> proxy = std::exchange(mProxy, nullptr);
    if (proxy) {
        proxy->shutdown();
    }
    removeFromManager();
}

void PluginHostProxyProvider::shutdownProxy() {
    if (!mProxy) {
        return;
    }
    SmartPtr<PluginHostProxyProvider> keep(this);
    SmartPtr<PluginHostProxy> proxy = std::exchange(mProxy, nullptr);
    proxy->shutdown();
    removeFromManager();
}

void PluginHostProxyProvider::activateAppGUI() {
    if (mProxy) {
        mProxy->activateAppGUI();
    }
}

void PluginHostProxyProvider::deactivateAppGUI() {
    if (mProxy) {
        mProxy->deactivateAppGUI();
    }
}

void PluginHostProxyProvider::onProxyDied(PluginHostProxy& proxy) {
    if (mProxy.get() != &proxy) {
        return;
    }
    SmartPtr<PluginHostProxyProvider> keep(this);
    SmartPtr<PluginHostProxy> dead = mProxy;
    // The loop runs over a copy, since a device may call releaseProxy from its callback and so
    // change the set.
    const std::vector<PluginHostProxyUser*> devices(mDevices.begin(), mDevices.end());
    for (PluginHostProxyUser* device : devices) {
        device->onPluginHostDied(*dead);
    }
    mDevices.clear();
    mProxy = nullptr;
    removeFromManager();
}

SmartPtr<PluginHostProxy> LocalPluginHostProxyProvider::createProxy() {
    PluginHost* host = PluginHost::getInstance();
    if (host == nullptr) {
        throw PluginException(String("There is no plug-in host in this process"));
    }
    return SmartPtr<PluginHostProxy>(new LocalPluginHostProxy(*host));
}

RemotePluginHostProxyProvider::RemotePluginHostProxyProvider(PluginManager& manager, int32 hostKind, bool dpiAware,
                                                             String group)
    : mManager(manager), mHostKind(hostKind), mDpiAware(dpiAware), mGroup(std::move(group)) {}

SmartPtr<PluginHostProxy> RemotePluginHostProxyProvider::createProxy() {
    const RemoteHostSpec spec{mHostKind, mDpiAware, mGroup, mManager.getHostExecutable(mHostKind)};
    if (!mManager.remoteProxyFactory()) {
        throw PluginException(String("Plug-in host processes are not available"));
    }
    return mManager.remoteProxyFactory()(*this, spec);
}

void RemotePluginHostProxyProvider::activateAppGUI() {
    // A host that has just died refuses the request; its death report is on its way and the others still hear.
    try {
        if (currentProxy())
            protocol::activateAppGUI(*currentProxy());
    } catch (const PluginException&) {
    }
}

void RemotePluginHostProxyProvider::deactivateAppGUI() {
    try {
        if (currentProxy())
            protocol::deactivateAppGUI(*currentProxy());
    } catch (const PluginException&) {
    }
}

void RemotePluginHostProxyProvider::removeFromManager() {
    mManager.removeProvider(*this);
}

void RemotePluginHostProxyProvider::proxyDied(PluginHostProxy& proxy, const String&, bool onModelThread) {
    if (onModelThread) {
        onProxyDied(proxy);
        return;
    }
    if (mManager.modelThreadPoster()) {
        // The task holds both objects until it runs. By then the proxy may have been replaced,
        // which onProxyDied detects by comparing addresses.
        SmartPtr<RemotePluginHostProxyProvider> self(this);
        SmartPtr<PluginHostProxy> dead(&proxy);
        mManager.modelThreadPoster()([self, dead] { self->onProxyDied(*dead); });
    }
}

} // namespace engine
