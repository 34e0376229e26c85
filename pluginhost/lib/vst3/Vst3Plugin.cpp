/*
 * Loads a VST 3 module, lists its audio effect classes and answers questions about them from the
 * copied records. Construction does the work in order: find the binary, check its architecture,
 * open it, get the factory, then scan. Later lookups go by class id text and yield blank records
 * for unknown ids, so a missing name or version comes out as an empty string. Instances and
 * metadata first pass their id through resolve(), which fills in an empty id when the module has a
 * single class.
 */
#include "pluginhost/lib/vst3/Vst3Plugin.h"

#include "base/core/Exception.h"
#include "base/core/ModuleMachineType.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginMetadata.h"
#include "pluginhost/lib/vst3/Vst3PluginInstance.h"
#include "pluginhost/lib/vst3/Vst3Text.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace engine {

using base::core::SmartPtr;
using base::core::String;

namespace {

/// A fixed-size UTF-8 field of a plug-in record.
template <std::size_t N> String textOf(const char (&field)[N]) { return vst3TextOf(field, N); }

String classIdText(const char (&cid)[16]) {
    // Two characters for each of the 16 bytes, and a terminating zero.
    char text[33];
    vst3::classIdToText(cid, text);
    return String(text);
}

// Gives a record whose text fields all read as empty, so a factory call that fails or fills only
// some fields leaves no stray bytes. Record must be a plain struct for the memset to be valid.
template <typename Record> Record zeroed() {
    Record record;
    std::memset(&record, 0, sizeof(record));
    return record;
}

// Asks the factory for a newer interface; null means it has none. A non-null result carries its
// own reference, which the destructor releases apart from mFactory.
template <typename Interface> Interface* queryFactory(vst3::IPluginFactory* factory, const vst3::Iid& iid) {
    void* obj = nullptr;
    if (factory->queryInterface(reinterpret_cast<const char*>(iid.bytes), &obj) != vst3::kResultOk) {
        return nullptr;
    }
    return static_cast<Interface*>(obj);
}

} // namespace

Vst3Plugin::Vst3Plugin(PluginApi& api, PluginHost& host, const String& path) : Plugin(api, host, path) {
    // Must come first: scanClasses() uses the factories this sets, and a module without a factory
    // ends here with an exception.
    loadModule(path);
    scanClasses();
}

Vst3Plugin::~Vst3Plugin() {
    // The library stays loaded: the module's objects may still be held elsewhere.
    if (mFactory2) {
        mFactory2->release();
    }
    if (mFactory3) {
        mFactory3->release();
    }
    if (mFactory) {
        mFactory->release();
    }
}

// Maps a bundle folder to the binary inside it: on 64-bit, /plugins/Foo.vst3 becomes
// /plugins/Foo.vst3/Contents/x86_64-linux/Foo.so. A path that is not a directory is taken as the
// module itself. The error_code overloads keep file system errors from throwing.
String Vst3Plugin::modulePathOf(const String& path) {
    const std::filesystem::path bundle(path.toStdString());
    std::error_code error;
    if (!std::filesystem::is_directory(bundle, error)) {
        return path;
    }
    // A trailing slash leaves the filename empty, so the name then comes from the parent path:
    // both Foo.vst3 and Foo.vst3/ give Foo.
    const std::filesystem::path name = bundle.filename().empty() ? bundle.parent_path().stem() : bundle.stem();
    // The folder of this build's architecture; 32-bit bundles name theirs either way.
    const std::vector<const char*> folders = sizeof(void*) == 8 ? std::vector<const char*>{"x86_64-linux"}
                                                                : std::vector<const char*>{"i386-linux", "i686-linux"};
    for (const char* folder : folders) {
        const std::filesystem::path module = bundle / "Contents" / folder / (name.string() + ".so");
        if (std::filesystem::exists(module, error)) {
            return String(module.string());
        }
    }
    // With no candidate on disk the first one is returned all the same, leaving the failure to
    // loadModule().
    return String((bundle / "Contents" / folders.front() / (name.string() + ".so")).string());
}

void Vst3Plugin::loadModule(const String& path) {
    const String modulePath = modulePathOf(path);
    base::core::uint16 machine = 0;
    try {
        // Reads the file's header before dlopen(), which would refuse a foreign architecture
        // without telling it apart from other load errors. The caller can thus distinguish a wrong
        // architecture from a file that is no plug-in.
        machine = base::core::getELFMachineType(modulePath);
    } catch (const base::core::Exception&) {
        throw PluginException(String("getImageFileMachineForBinary for VST3 plug-in " + path.toStdString() +
                                     " failed."));
    }
    const base::core::uint16 ownMachine =
        sizeof(void*) == 8 ? base::core::ELF_MACHINE_X86_64 : base::core::ELF_MACHINE_386;
    if (machine != ownMachine) {
        throw WrongPluginArchitectureException();
    }

    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a later call;
    // RTLD_LOCAL keeps the module's symbols from being used to resolve those of libraries loaded
    // after it.
    void* module = dlopen(modulePath.toStdString().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module) {
        // ModuleEntry has to run before the factory is asked for. A module without it is accepted,
        // but one whose entry returns false is closed and ends as NotAPluginException, just like a
        // failed dlopen().
        if (auto entry = reinterpret_cast<vst3::ModuleEntryProc>(dlsym(module, "ModuleEntry"))) {
            if (!entry(module)) {
                dlclose(module);
                module = nullptr;
            }
        }
    }
    auto getFactory = module ? reinterpret_cast<vst3::GetFactoryProc>(dlsym(module, "GetPluginFactory")) : nullptr;
    mModule = module;
    if (!getFactory) {
        throw NotAPluginException();
    }
    mFactory = getFactory();
    if (!mFactory) {
        throw PluginException(String("VST 3 entry function returned a null factory"));
    }
    // Either may stay null with an older factory, so users of mFactory2 and mFactory3 check first.
    mFactory2 = queryFactory<vst3::IPluginFactory2>(mFactory, vst3::IPluginFactory2_iid);
    mFactory3 = queryFactory<vst3::IPluginFactory3>(mFactory, vst3::IPluginFactory3_iid);
}

void Vst3Plugin::scanClasses() {
    // The index counts all classes of the factory, skipped ones included, so it must serve both
    // info calls and cannot stand for a position in mClassIds.
    for (vst3::int32 i = 0; i < mFactory->countClasses(); ++i) {
        auto info = zeroed<vst3::PClassInfo>();
        mFactory->getClassInfo(i, &info);
        // Bounded by the field's size, as a full category field may have no terminator.
        if (std::strncmp(info.category, vst3::kVstAudioEffectClass, sizeof(info.category)) != 0) {
            continue;
        }
        const String id = classIdText(info.cid);
        mClassIds.push_back(id);
        mClassInfos[id] = info;
        if (mFactory2) {
            auto info2 = zeroed<vst3::PClassInfo2>();
            mFactory2->getClassInfo2(i, &info2);
            mClassInfos2[id] = info2;
        }
    }
}

SmartPtr<PluginInstance> Vst3Plugin::createInstance(int32 instanceId, const String& classId) {
    // Held by a smart pointer before createComponent() runs, so an exception from there would not
    // leak the instance.
    SmartPtr<Vst3PluginInstance> instance(new Vst3PluginInstance(host(), *this, instanceId, resolve(classId)));
    instance->createComponent();
    return SmartPtr<PluginInstance>(instance.get());
}

// Appends to the caller's list without clearing it.
bool Vst3Plugin::listSubPlugins(std::vector<String>& ids) {
    ids.insert(ids.end(), mClassIds.begin(), mClassIds.end());
    return true;
}

String Vst3Plugin::resolve(const String& classId) const {
    // An empty id stands for the only class. With two or more classes it stays empty, and the
    // lookups then find nothing.
    return classId.isEmpty() && mClassIds.size() == 1 ? mClassIds.front() : classId;
}

vst3::PClassInfo Vst3Plugin::findClassInfo(const String& classId) const {
    const auto it = mClassInfos.find(classId);
    return it == mClassInfos.end() ? zeroed<vst3::PClassInfo>() : it->second;
}

// Also blank for a known class when the factory has no IPluginFactory2, so version and
// subcategories are empty there.
vst3::PClassInfo2 Vst3Plugin::findClassInfo2(const String& classId) const {
    const auto it = mClassInfos2.find(classId);
    return it == mClassInfos2.end() ? zeroed<vst3::PClassInfo2>() : it->second;
}

String Vst3Plugin::getClassName(const String& classId) const { return textOf(findClassInfo(classId).name); }

String Vst3Plugin::getClassVersion(const String& classId) const { return textOf(findClassInfo2(classId).version); }

String Vst3Plugin::getClassSubCategories(const String& classId) const {
    return textOf(findClassInfo2(classId).subCategories);
}

// The first part of the subcategories: "Fx|Delay|Stereo" gives "Fx".
String Vst3Plugin::getClassCategory(const String& classId) const {
    std::vector<String> parts;
    getClassSubCategories(classId).split('|', parts);
    return parts.empty() ? String() : parts.front();
}

String Vst3Plugin::getClassSubCategoryPath(const String& classId) const {
    const String whole = getClassSubCategories(classId);
    std::vector<String> parts;
    whole.split('|', parts);
    std::string joined;
    // Starts at 1 to leave out the category: "Fx|Delay|Stereo" gives "Delay / Stereo". A lone
    // "Instrument" has nothing after it, so the whole text is returned instead.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        joined += (i > 1 ? " / " : "") + parts[i].toStdString();
    }
    return joined.empty() ? whole : String(joined);
}

String Vst3Plugin::getFactoryVendor() const {
    auto info = zeroed<vst3::PFactoryInfo>();
    mFactory->getFactoryInfo(&info);
    return textOf(info.vendor);
}

SmartPtr<PluginMetadata> Vst3Plugin::createMetadata(const String& classId) {
    // Resolved up front so that the metadata stores the real id even when the caller passed an
    // empty one.
    const String id = resolve(classId);
    // Ignores case: "Instrument|Synth" puts 1 in the metadata's list and "Fx|Delay" puts 0, as
    // does a class without subcategories.
    const bool instrument = getClassCategory(id).compareToIgnoreCase("instrument") == 0;
    return SmartPtr<PluginMetadata>(new PluginMetadata(getFactoryVendor(), getClassName(id), getApi(), id,
                                                       getClassVersion(id), getClassSubCategoryPath(id),
                                                       std::vector<int32>{instrument ? 1 : 0}));
}

} // namespace engine
