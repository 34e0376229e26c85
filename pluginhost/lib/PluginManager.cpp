/*
 * Chooses the provider through which a plug-in is hosted and keeps the remote ones in a map by
 * key. getProxyProvider() answers with the single local provider or goes on to
 * getOrCreateRemoteProvider(), which makes an entry on first demand and returns the same one
 * afterwards. Entries leave through removeProvider(), which shutting a provider down can trigger,
 * so loops over the map have to allow for that.
 */
#include "pluginhost/lib/PluginManager.h"

#include "base/core/Assert.h"
#include "pluginhost/lib/PluginHost.h"

namespace engine {

using base::core::SmartPtr;
using base::core::String;

PluginManager::PluginManager() : mLocal(new LocalPluginHostProxyProvider()) {}

PluginManager& PluginManager::getInstance() {
    static PluginManager manager;
    return manager;
}

void PluginManager::setHostExecutables(const String& path32, const String& path64) {
    mExecutable32 = path32;
    mExecutable64 = path64;
}

String PluginManager::getHostExecutable(int32 hostKind) const {
    if (hostKind == 0) {
        return mExecutable32;
    }
    if (hostKind == 1) {
        return mExecutable64;
    }
    base::core::abortWithMessage(String("Illegal state: Unknow plugin host type"), "engine/slave/plugin/PluginManager",
                                 162);
}

// Group "fx" gives "fx-32-dpi-aware" for kind 0 with DPI awareness and plain "fx" for kind 1
// without it.
std::string PluginManager::providerKey(int32 hostKind, bool dpiAware, const String& group) {
    std::string key = group.toStdString();
    if (hostKind == 0) {
        key += "-32";
    }
    if (dpiAware) {
        key += "-dpi-aware";
    }
    return key;
}

bool PluginManager::engineHostDpiAware() const {
    const PluginHost* host = PluginHost::getInstance();
    // With no current host the engine counts as not DPI aware, so a DPI-aware request then goes to
    // a remote provider.
    return host != nullptr && host->isDpiAware();
}

SmartPtr<PluginHostProxyProvider> PluginManager::getProxyProvider(int32 hostKind, bool dpiAware, const String& group,
                                                                  bool mayRunInEngine) {
    // All three conditions must hold for the local provider; the group plays no part in that case.
    if (hostKind == 1 && mayRunInEngine && dpiAware == engineHostDpiAware()) {
        return mLocal;
    }
    return getOrCreateRemoteProvider(hostKind, dpiAware, group);
}

SmartPtr<RemotePluginHostProxyProvider> PluginManager::getOrCreateRemoteProvider(int32 hostKind, bool dpiAware,
                                                                                  const String& group) {
    const std::string key = providerKey(hostKind, dpiAware, group);
    // operator[] inserts a null pointer for a new key, and the reference lets the assignment below
    // fill that same slot.
    SmartPtr<RemotePluginHostProxyProvider>& provider = mRemote[key];
    if (!provider) {
        provider = SmartPtr<RemotePluginHostProxyProvider>(
            new RemotePluginHostProxyProvider(*this, hostKind, dpiAware, group));
    }
    return provider;
}

void PluginManager::removeProvider(RemotePluginHostProxyProvider& provider) {
    const auto found = mRemote.find(providerKey(provider.hostKind(), provider.isDpiAware(), provider.sandboxGroup()));
    // The key alone is not enough: the slot may by now hold another provider, which must stay.
    if (found != mRemote.end() && found->second.get() == &provider) {
        mRemote.erase(found);
    }
}

void PluginManager::shutdownAllProxies() {
    mLocal->shutdownProxy();
    // Shutting down removes providers from the map: walk a copy.
    const auto remote = mRemote;
    // The copied pointers also keep each provider alive while its own shutdown takes it out of
    // mRemote.
    for (const auto& entry : remote) {
        entry.second->shutdownProxy();
    }
}

void PluginManager::activateAppGUIForAll() {
    mLocal->activateAppGUI();
    // Walks mRemote itself, so activateAppGUI() must not remove a provider: erasing the current
    // entry would invalidate the iterator.
    for (const auto& entry : mRemote) {
        entry.second->activateAppGUI();
    }
}

void PluginManager::deactivateAppGUIForAll() {
    mLocal->deactivateAppGUI();
    for (const auto& entry : mRemote) {
        entry.second->deactivateAppGUI();
    }
}

} // namespace engine
