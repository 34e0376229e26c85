#pragma once

// A loaded VST 2.4 module: finds its entry, lists the plug-ins it holds (several for a shell), describes them and
// creates instances.
//
// Notes
// - A module stays loaded for the life of the process (a plug-in's threads may outlive its instances).
// - The effect made while listing is kept and handed to the next instance, so listing then creating calls the
//   entry once.

#include "pluginhost/lib/Plugin.h"
#include "pluginhost/lib/vst2/Vst2Abi.h"

namespace engine {

/// One module file.
class Vst2Plugin : public Plugin {
public:
    /// Loads `path`: the file must be an ELF object of this program's machine, load, and export "VSTPluginMain"
    /// or "main". Throws WrongPluginArchitectureException, NotAPluginException or PluginException.
    Vst2Plugin(PluginApi& api, PluginHost& host, base::core::String path);
    /// A module whose entry is already resolved (a plug-in linked into the program); `path` names it.
    Vst2Plugin(PluginApi& api, PluginHost& host, base::core::String path, vst2::EntryFunction entry);
    ~Vst2Plugin() override;

    base::core::SmartPtr<PluginInstance> createInstance(int32 instanceId,
                                                        const base::core::String& subPluginId) override;
    bool listSubPlugins(std::vector<base::core::String>& ids) override;
    base::core::SmartPtr<PluginMetadata> createMetadata(const base::core::String& subPluginId) override;
    void* moduleHandle() const override { return mModule; }

    /// Calls the entry with the host callback; null unless it answers an effect with the right magic.
    vst2::Effect* createEffect();
    /// The effect kept from listing (cleared).
    vst2::Effect* takeCachedEffect() { return std::exchange(mCachedEffect, nullptr); }

private:
    void* mModule = nullptr;
    vst2::EntryFunction mEntry = nullptr;
    vst2::Effect* mCachedEffect = nullptr;
};

} // namespace engine
