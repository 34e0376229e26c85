/*
 * Loads one VST 2.4 shared object, finds its entry function and turns the effects that entry makes
 * into ids, instances and metadata. Listing may leave one effect in mCachedEffect; createInstance
 * takes it out and passes it to openEffect, and the destructor closes it if no instance took it.
 * createMetadata goes through createInstance as well, so it uses up a kept effect too.
 */
#include "pluginhost/lib/vst2/Vst2Plugin.h"

#include "base/core/Exception.h"
#include "base/core/ModuleMachineType.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/vst2/Vst2PluginInstance.h"
#include "pluginhost/lib/vst2/Vst2PluginMetadata.h"

#include <dlfcn.h>

#include <string>

namespace engine {

using base::core::SmartPtr;
using base::core::String;

namespace {

/// The ELF machine of this program.
constexpr base::core::uint16 kOwnMachine =
    sizeof(void*) == 8 ? base::core::ELF_MACHINE_X86_64 : base::core::ELF_MACHINE_386;

} // namespace

Vst2Plugin::Vst2Plugin(PluginApi& api, PluginHost& host, String path) : Plugin(api, host, std::move(path)) {
    const String& file = getPath();
    base::core::uint16 machine = 0;
    try {
        machine = base::core::getELFMachineType(file);
    } catch (const base::core::Exception&) {
        throw PluginException(String("getImageFileMachineForBinary for VST plug-in " + file.toStdString() + " failed."));
    }
    // Tested before dlopen, so a module for another machine gets its own exception instead of the
    // loader's general failure text.
    if (machine != kOwnMachine) {
        throw WrongPluginArchitectureException();
    }
    // Never closed: a plug-in's threads and atexit handlers may outlive its instances.
    mModule = ::dlopen(file.toStdString().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mModule == nullptr) {
        // dlerror clears its message as it returns it, so it is called once, and it may answer
        // null.
        const char* reason = ::dlerror();
        const std::string text = reason != nullptr ? reason : "unknown reason";
        // The file itself was read above, so a shared object that cannot be opened is one it depends on.
        if (text.find("cannot open shared object file") != std::string::npos) {
            throw PluginException(String("VST plug-in " + file.toStdString() +
                                         " could not be loaded because a library it depends on is missing.\n\n"
                                         "Check that the plug-in is properly installed."));
        }
        throw PluginException(String("LoadLibrary for VST plug-in " + file.toStdString() +
                                     " return NULL. Error code: 0. " + text));
    }
    void* entry = ::dlsym(mModule, "VSTPluginMain");
    // The second name is tried only when the first is absent.
    if (entry == nullptr) {
        entry = ::dlsym(mModule, "main");
    }
    if (entry == nullptr) {
        throw NotAPluginException();
    }
    mEntry = reinterpret_cast<vst2::EntryFunction>(entry);
}

Vst2Plugin::Vst2Plugin(PluginApi& api, PluginHost& host, String path, vst2::EntryFunction entry)
    : Plugin(api, host, std::move(path)), mEntry(entry) {}

Vst2Plugin::~Vst2Plugin() {
    // An effect that listing kept and no instance took is still owned here.
    if (mCachedEffect != nullptr && mCachedEffect->mDispatcher != nullptr) {
        mCachedEffect->mDispatcher(mCachedEffect, vst2::kClose, 0, 0, nullptr, 0.0f);
    }
}

vst2::Effect* Vst2Plugin::createEffect() {
    if (mEntry == nullptr) {
        return nullptr;
    }
    vst2::Effect* effect = mEntry(&Vst2PluginInstance::hostCallback);
    if (effect == nullptr || effect->mMagic != vst2::kEffectMagic) {
        return nullptr;
    }
    return effect;
}

// Returns true for a shell, with one decimal id for each plug-in inside, and false for a plain
// plug-in, with its own id. Only the plain case keeps the effect: a shell learns which plug-in to
// build while its entry runs, so an instance from a shell needs a fresh effect.
bool Vst2Plugin::listSubPlugins(std::vector<String>& ids) {
    vst2::Effect* effect = mCachedEffect != nullptr ? mCachedEffect : createEffect();
    if (effect == nullptr) {
        throw PluginException(String("createAEffectInstance returned NULL"));
    }
    if (effect->mDispatcher(effect, vst2::kGetCategory, 0, 0, nullptr, 0.0f) == vst2::kCategoryShell) {
        char name[256] = {};
        for (;;) {
            // Each call moves the shell on to its next plug-in and 0 ends the list; the name it
            // writes is not used.
            const std::intptr_t id = effect->mDispatcher(effect, vst2::kShellGetNextPlugin, 0, 0, name, 0.0f);
            if (id == 0) {
                break;
            }
            ids.push_back(String(std::to_string(static_cast<base::core::int32>(id))));
        }
        if (effect != mCachedEffect) {
            effect->mDispatcher(effect, vst2::kClose, 0, 0, nullptr, 0.0f);
        }
        return true;
    }
    ids.push_back(String(std::to_string(effect->mUniqueId)));
    mCachedEffect = effect;
    return false;
}

SmartPtr<PluginInstance> Vst2Plugin::createInstance(int32 instanceId, const String& subPluginId) {
    // Reads back the decimal text from listing, so "1234" gives 1234; an empty id gives 0.
    const int32 shellId = subPluginId.isEmpty() ? 0 : subPluginId.toInt32();
    // Held by a SmartPtr before openEffect runs, so an exception there still releases the
    // instance.
    SmartPtr<Vst2PluginInstance> instance(new Vst2PluginInstance(host(), instanceId, *this, shellId));
    instance->openEffect(takeCachedEffect());
    return SmartPtr<PluginInstance>(instance.get());
}

// Describes the plug-in through a temporary instance that gets openEffect but not open(), and
// releases it on return.
SmartPtr<PluginMetadata> Vst2Plugin::createMetadata(const String& subPluginId) {
    SmartPtr<PluginInstance> created = createInstance(1, subPluginId);
    auto* instance = static_cast<Vst2PluginInstance*>(created.get());
    std::vector<int32> kinds;
    instance->getDeviceKinds(kinds);
    const bool scaling = instance->supportsViewDpiScaling();
    String category = instance->getCategory();
    String version = instance->getVersion();
    String id = instance->getPluginId();
    String name = instance->getName();
    String vendor = instance->getVendor();
    return SmartPtr<PluginMetadata>(new Vst2PluginMetadata(
        vendor, name, getApi(), id, version, category, kinds, instance->effect()->mInputCount,
        instance->effect()->mOutputCount, scaling));
}

} // namespace engine
