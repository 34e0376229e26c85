#pragma once

// Helpers of the VST 2 adapter tests: a host on the test thread, the creation sequence of an instance as the host
// core runs it, and a tiny reference host that drives an effect through the ABI directly.

#include "base/core/FlushDenormalsGuard.h"
#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/test/TestSupport.h"
#include "pluginhost/lib/vst2/Vst2Plugin.h"
#include "pluginhost/lib/vst2/Vst2PluginApi.h"
#include "pluginhost/lib/vst2/Vst2PluginInstance.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace engine::test {

constexpr int32 kVst2SampleRate = 48000;
constexpr int32 kVst2BlockSize = 256;

/// A host on the calling thread with the standard formats (VST 2.4 among them).
class Vst2HostFixture : public ::testing::Test {
protected:
    Vst2HostFixture() { host.setSampleRateAndBlockSize(kVst2SampleRate, kVst2BlockSize); }
    ~Vst2HostFixture() override { destroyInstances(); }
    /// Stops, closes and releases every registered instance.
    void destroyInstances() {
        while (!host.instances().empty()) {
            host.destroyPluginInstance(host.instances().front().get());
        }
        host.runDeferred();
    }
    /// Opens and registers `created` and finishes its creation as the create request does.
    Vst2PluginInstance& start(const base::core::SmartPtr<PluginInstance>& created) {
        {
            PluginCallScope call(*created);
            created->open();
        }
        host.registerInstance(created);
        created->suppressNotifications();
        created->activate();
        created->finishCreation(handler);
        created->resumeNotifications();
        created->startNotifying();
        return static_cast<Vst2PluginInstance&>(*created);
    }
    /// A module file through the host (format 0).
    Vst2PluginInstance& create(const std::string& path, int32 id = 1) {
        base::core::SmartPtr<Plugin> plugin = host.loadPlugin(0, base::core::String(path));
        return start(plugin->createInstance(id, base::core::String()));
    }
    static LocalPluginAudioContext& contextOf(PluginInstance& instance) {
        return static_cast<LocalPluginAudioContext&>(*instance.ioState()->mAudioContext);
    }

    PluginHost host{false};
    RecordingHandler handler;
};

/// The test signal: a sine on channel 0 and a different sine with a little pseudo-random noise on the others.
inline float testSignal(int32 channel, int64 frame) {
    std::uint32_t noise = static_cast<std::uint32_t>(frame * 1103515245 + 12345 + channel * 7919);
    noise ^= noise >> 13;
    const double phase = static_cast<double>(frame) * (channel == 0 ? 0.0261 : 0.0437);
    return static_cast<float>(0.5 * std::sin(phase) + (channel == 0 ? 0.0 : 1e-3 * ((noise & 0xFFFF) / 65536.0)));
}

/// A reference host: the effect of one module, driven through the ABI with no adapter in between.
class ReferenceHost {
public:
    explicit ReferenceHost(const std::string& path) {
        mModule = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (mModule == nullptr) {
            return;
        }
        auto entry = reinterpret_cast<vst2::EntryFunction>(::dlsym(mModule, "VSTPluginMain"));
        if (entry == nullptr) {
            entry = reinterpret_cast<vst2::EntryFunction>(::dlsym(mModule, "main"));
        }
        mEffect = entry != nullptr ? entry(&callback) : nullptr;
        if (mEffect == nullptr) {
            return;
        }
        call(vst2::kOpen);
        call(vst2::kSetSampleRate, 0, 0, nullptr, static_cast<float>(kVst2SampleRate));
        call(vst2::kSetBlockSize, 0, kVst2BlockSize);
        call(vst2::kMainsChanged, 0, 1);
        call(vst2::kStartProcess);
    }
    ~ReferenceHost() {
        if (mEffect != nullptr) {
            call(vst2::kStopProcess);
            call(vst2::kMainsChanged, 0, 0);
            call(vst2::kClose);
        }
    }
    vst2::Effect* effect() const { return mEffect; }
    std::intptr_t call(int32 opcode, int32 index = 0, std::intptr_t value = 0, void* pointer = nullptr,
                       float opt = 0.0f) {
        return mEffect->mDispatcher(mEffect, opcode, index, value, pointer, opt);
    }
    /// One block of processReplacing over `inputs` into `outputs` (one vector per declared channel).
    void process(std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs, int32 frames) {
        std::vector<float*> in;
        std::vector<float*> out;
        for (auto& channel : inputs) {
            in.push_back(channel.data());
        }
        for (auto& channel : outputs) {
            out.push_back(channel.data());
        }
        mEffect->mProcessReplacing(mEffect, in.data(), out.data(), frames);
    }

private:
    /// The least a plug-in needs: versions, rates, time information and yes to nothing.
    static std::intptr_t callback(vst2::Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
        static vst2::TimeInfo time{};
        switch (opcode) {
        case vst2::kHostVersion: return 2400;
        case vst2::kHostGetSampleRate: return kVst2SampleRate;
        case vst2::kHostGetBlockSize: return kVst2BlockSize;
        case vst2::kHostGetTime:
            time = {};
            time.mSampleRate = kVst2SampleRate;
            time.mTempo = 110.0;
            time.mTimeSignatureNumerator = 4;
            time.mTimeSignatureDenominator = 4;
            time.mFlags = 16256 & ~(vst2::kTimeTempoValid | vst2::kTimeSignatureValid);
            return reinterpret_cast<std::intptr_t>(&time);
        default: return 0;
        }
    }

    void* mModule = nullptr;
    vst2::Effect* mEffect = nullptr;
};

} // namespace engine::test
