#pragma once

// The engine's decision where a plug-in runs: in the engine (the local provider) or in a host process shared by
// one sandbox group, bitness and DPI mode (a remote provider per key).

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "pluginhost/lib/PluginHostProxyProvider.h"

#include <functional>
#include <map>
#include <string>

namespace engine {

/// The process's plug-in manager (model thread).
class PluginManager {
public:
    /// Makes the proxy of a host process (installed by the host-process layer).
    using RemoteProxyFactory = std::function<base::core::SmartPtr<PluginHostProxy>(
        RemotePluginHostProxyProvider& provider, const RemoteHostSpec& spec)>;
    /// Runs work on the model thread; false when there is none (the report is dropped).
    using ModelThreadPoster = std::function<bool(std::function<void()>)>;

    PluginManager();
    /// The engine's manager, created on first use.
    static PluginManager& getInstance();

    void setHostExecutables(const base::core::String& path32, const base::core::String& path64);
    /// The host program of kind 0 (32-bit) or 1 (64-bit); any other kind ends the process.
    base::core::String getHostExecutable(int32 hostKind) const;
    /// group + "-32" for kind 0 + "-dpi-aware" when DPI aware.
    static std::string providerKey(int32 hostKind, bool dpiAware, const base::core::String& group);
    /// The local provider for a 64-bit plug-in allowed in the engine whose DPI mode is the engine host's, else
    /// the remote provider of its key.
    base::core::SmartPtr<PluginHostProxyProvider> getProxyProvider(int32 hostKind, bool dpiAware,
                                                                   const base::core::String& group,
                                                                   bool mayRunInEngine);
    base::core::SmartPtr<RemotePluginHostProxyProvider> getOrCreateRemoteProvider(int32 hostKind, bool dpiAware,
                                                                                   const base::core::String& group);
    void removeProvider(RemotePluginHostProxyProvider& provider);
    void shutdownAllProxies();
    void activateAppGUIForAll();
    void deactivateAppGUIForAll();

    void setRemoteProxyFactory(RemoteProxyFactory factory) { mRemoteFactory = std::move(factory); }
    const RemoteProxyFactory& remoteProxyFactory() const { return mRemoteFactory; }
    void setModelThreadPoster(ModelThreadPoster poster) { mPoster = std::move(poster); }
    const ModelThreadPoster& modelThreadPoster() const { return mPoster; }
    /// The DPI mode of the engine's host; the current host's when there is one.
    bool engineHostDpiAware() const;
    const base::core::SmartPtr<LocalPluginHostProxyProvider>& localProvider() const { return mLocal; }
    std::size_t remoteProviderCount() const { return mRemote.size(); }

private:
    base::core::String mExecutable32;
    base::core::String mExecutable64;
    base::core::SmartPtr<LocalPluginHostProxyProvider> mLocal;
    std::map<std::string, base::core::SmartPtr<RemotePluginHostProxyProvider>> mRemote;
    RemoteProxyFactory mRemoteFactory;
    ModelThreadPoster mPoster;
};

} // namespace engine
