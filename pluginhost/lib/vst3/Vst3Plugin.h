#pragma once

// A loaded VST 3 module: its class factory and the audio-processor classes it offers.
//
// Aims
// - The constructor enters the module and scans its classes; afterwards everything is read-only, so no lock.
// - Linux modules come as bundles, <name>.vst3/Contents/x86_64-linux/<name>.so; the path may name the bundle or
//   the module file. "ModuleEntry" is called with the library handle when exported; "ModuleExit" never is, and the
//   library is never unloaded: objects of the module may outlive this one.
// Notes
// - Class ids are the 32 upper-case hexadecimal digits of the class identifier's bytes.

#include "pluginhost/lib/Plugin.h"
#include "pluginhost/lib/vst3/Vst3Abi.h"

#include <map>
#include <vector>

namespace engine {

class Vst3Plugin : public Plugin {
public:
    /// Loads the module at `path` and lists its classes. Throws PluginException "getImageFileMachineForBinary for
    /// VST3 plug-in " + path + " failed." for an unreadable header, WrongPluginArchitectureException for another
    /// machine, NotAPluginException without a module, a refused "ModuleEntry" or no "GetPluginFactory", and
    /// PluginException "VST 3 entry function returned a null factory".
    Vst3Plugin(PluginApi& api, PluginHost& host, const base::core::String& path);
    ~Vst3Plugin() override;

    /// A new instance of the class (the only class for an empty id), its component created; PluginException when
    /// the class cannot be created.
    base::core::SmartPtr<PluginInstance> createInstance(int32 instanceId, const base::core::String& classId) override;
    /// Appends every audio-processor class id; true.
    bool listSubPlugins(std::vector<base::core::String>& ids) override;
    /// Vendor, name, version, category and device kind of a class (the only class for an empty id).
    base::core::SmartPtr<PluginMetadata> createMetadata(const base::core::String& classId) override;
    void* moduleHandle() const override { return mModule; }

    /// The stored class description, or an all-zero one.
    vst3::PClassInfo findClassInfo(const base::core::String& classId) const;
    vst3::PClassInfo2 findClassInfo2(const base::core::String& classId) const;
    base::core::String getClassName(const base::core::String& classId) const;
    base::core::String getClassVersion(const base::core::String& classId) const;
    base::core::String getClassSubCategories(const base::core::String& classId) const;
    /// The first '|'-separated sub-category; empty without one.
    base::core::String getClassCategory(const base::core::String& classId) const;
    /// The sub-categories after the first joined with " / "; the whole text when that is empty.
    base::core::String getClassSubCategoryPath(const base::core::String& classId) const;
    base::core::String getFactoryVendor() const;
    const std::vector<base::core::String>& getClassIds() const noexcept { return mClassIds; }

    /// The factory (borrowed) and its extensions, null when not offered.
    vst3::IPluginFactory* factory() const noexcept { return mFactory; }
    vst3::IPluginFactory2* factory2() const noexcept { return mFactory2; }
    vst3::IPluginFactory3* factory3() const noexcept { return mFactory3; }

    /// The module file of a bundle folder (<name>.vst3/Contents/x86_64-linux/<name>.so); other paths unchanged.
    static base::core::String modulePathOf(const base::core::String& path);

private:
    void loadModule(const base::core::String& path);
    void scanClasses();
    /// The id itself, or the only class's id when `classId` is empty and there is exactly one.
    base::core::String resolve(const base::core::String& classId) const;

    vst3::IPluginFactory* mFactory = nullptr;
    vst3::IPluginFactory2* mFactory2 = nullptr;
    vst3::IPluginFactory3* mFactory3 = nullptr;
    void* mModule = nullptr;
    std::vector<base::core::String> mClassIds;
    std::map<base::core::String, vst3::PClassInfo> mClassInfos;
    std::map<base::core::String, vst3::PClassInfo2> mClassInfos2;
};

} // namespace engine
