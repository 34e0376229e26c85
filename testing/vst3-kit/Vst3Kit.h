#pragma once

// The kit for our own VST 3 test plug-ins: a class factory over a table of classes, and the Linux module entry
// points, on the host's own interface declarations.
//
// Aims
// - A test plug-in is one source file: a table of KitClass records, a factory object and KIT_VST3_EXPORTS. Hooks
//   let a test module misbehave on purpose (no second factory interface, a refused entry, a null factory).
// Notes
// - Header-only, so a plug-in module links nothing of the host.

#include "pluginhost/lib/vst3/Vst3Abi.h"

#include <atomic>
#include <cstring>

#define KIT_VST3_EXPORT extern "C" __attribute__((visibility("default")))

namespace vst3kit {

using namespace vst3;

/// One class the factory offers.
struct KitClass {
    uint32 cid[4];             ///< the class identifier as four words, stored big-endian like interface ids
    const char* category;      ///< kVstAudioEffectClass, "Component Controller Class", ...
    const char* name;
    const char* subCategories; ///< "Instrument|Synth", "Fx|Delay", ...
    const char* version;
    /// Creates an instance answering `iid`, or null; may be null itself (the class cannot be created).
    FUnknown* (*create)(FIDString iid);
};

template <std::size_t N> void copyText(char (&field)[N], const char* text) {
    std::strncpy(field, text ? text : "", N - 1);
    field[N - 1] = 0;
}

/// A factory over `count` classes; answers IPluginFactory2 and 3 only when `extended`.
class KitFactory : public IPluginFactory3 {
public:
    KitFactory(const char* vendor, const KitClass* classes, int32 count, bool extended)
        : mVendor(vendor), mClasses(classes), mCount(count), mExtended(extended) {}

    tresult queryInterface(const TUID iid, void** obj) override {
        const bool own = iidEquals(iid, FUnknown_iid) || iidEquals(iid, IPluginFactory_iid) ||
                         (mExtended && (iidEquals(iid, IPluginFactory2_iid) || iidEquals(iid, IPluginFactory3_iid)));
        if (!own) {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        *obj = this;
        return kResultOk;
    }
    // Static object: counting only shows that the host balances its references.
    uint32 addRef() override { return static_cast<uint32>(++mReferences); }
    uint32 release() override { return static_cast<uint32>(--mReferences); }
    int32 references() const { return mReferences; }

    tresult getFactoryInfo(PFactoryInfo* info) override {
        std::memset(info, 0, sizeof(*info));
        copyText(info->vendor, mVendor);
        copyText(info->url, "https://example.invalid/kit");
        return kResultOk;
    }
    int32 countClasses() override { return mCount; }
    tresult getClassInfo(int32 index, PClassInfo* info) override {
        if (index < 0 || index >= mCount) {
            return kInvalidArgument;
        }
        const KitClass& c = mClasses[index];
        writeCid(c, info->cid);
        info->cardinality = 0x7FFFFFFF;
        copyText(info->category, c.category);
        copyText(info->name, c.name);
        return kResultOk;
    }
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override {
        *obj = nullptr;
        for (int32 i = 0; i < mCount; ++i) {
            TUID own;
            writeCid(mClasses[i], own);
            if (cid && std::memcmp(cid, own, 16) == 0 && mClasses[i].create) {
                *obj = mClasses[i].create(iid);
                return *obj ? kResultOk : kNoInterface;
            }
        }
        return kResultFalse;
    }
    tresult getClassInfo2(int32 index, PClassInfo2* info) override {
        if (index < 0 || index >= mCount) {
            return kInvalidArgument;
        }
        const KitClass& c = mClasses[index];
        writeCid(c, info->cid);
        info->cardinality = 0x7FFFFFFF;
        copyText(info->category, c.category);
        copyText(info->name, c.name);
        copyText(info->subCategories, c.subCategories);
        copyText(info->vendor, mVendor);
        copyText(info->version, c.version);
        copyText(info->sdkVersion, "kit 1");
        return kResultOk;
    }
    tresult getClassInfoUnicode(int32, PClassInfoW*) override { return kNotImplemented; }
    tresult setHostContext(FUnknown* context) override {
        mHostContext = context;
        return kResultOk;
    }
    FUnknown* hostContext() const { return mHostContext; }

private:
    static void writeCid(const KitClass& c, char (&cid)[16]) {
        const Iid iid = makeIid(c.cid[0], c.cid[1], c.cid[2], c.cid[3]);
        std::memcpy(cid, iid.bytes, 16);
    }

    const char* mVendor;
    const KitClass* mClasses;
    int32 mCount;
    bool mExtended;
    std::atomic<int32> mReferences{0};
    FUnknown* mHostContext = nullptr;
};

} // namespace vst3kit

/// The module's entry points: GetPluginFactory hands out `factoryExpression` (a KitFactory* or null, taking one
/// reference), ModuleEntry answers `entryResult`, ModuleExit true.
#define KIT_VST3_EXPORTS(factoryExpression, entryResult)                                                               \
    KIT_VST3_EXPORT vst3::IPluginFactory* GetPluginFactory() {                                                         \
        vst3kit::KitFactory* factory = (factoryExpression);                                                            \
        if (factory) {                                                                                                 \
            factory->addRef();                                                                                         \
        }                                                                                                              \
        return factory;                                                                                                \
    }                                                                                                                  \
    KIT_VST3_EXPORT bool ModuleEntry(void*) { return (entryResult); }                                                  \
    KIT_VST3_EXPORT bool ModuleExit() { return true; }                                                                 \
    KIT_VST3_EXPORT int kitFactoryReferences() {                                                                       \
        vst3kit::KitFactory* factory = (factoryExpression);                                                            \
        return factory ? factory->references() : -1;                                                                   \
    }
