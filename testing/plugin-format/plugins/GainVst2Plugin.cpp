// A VST 2 effect of our own: two channels in, two out, each output the input times one parameter ("Gain",
// 0.5 at load). Built for x86-64 and for i386, so that tests can compare a plug-in run in the engine, in the
// 64-bit host program and in the 32-bit one. Each block it asks the host for the time information and keeps the
// answer, which tests read through the "gainVst2LastTime" export.

#include "pluginhost/lib/vst2/Vst2Abi.h"

#include <cstdint>
#include <cstring>

namespace {

using namespace engine::vst2;

struct GainEffect {
    Effect effect{};
    float gain = 0.5f;
    HostCallback host = nullptr;
};

/// The time information of the last block.
TimeInfo gLastTime{};

GainEffect& self(Effect* effect) {
    return *static_cast<GainEffect*>(effect->mObject);
}

void copyText(void* destination, const char* text, std::size_t capacity) {
    std::strncpy(static_cast<char*>(destination), text, capacity - 1);
    static_cast<char*>(destination)[capacity - 1] = 0;
}

std::intptr_t dispatch(Effect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t, void* pointer,
                       float) {
    switch (opcode) {
    case kClose:
        delete &self(effect);
        return 1;
    case kGetParameterName:
        copyText(pointer, index == 0 ? "Gain" : "", 8);
        return 1;
    case kGetParameterLabel:
        copyText(pointer, "", 8);
        return 1;
    case kGetParameterDisplay:
        copyText(pointer, index == 0 && self(effect).gain >= 0.5f ? "half+" : "low", 8);
        return 1;
    case kCanBeAutomated:
        return index == 0 ? 1 : 0;
    case kGetEffectName:
        copyText(pointer, "Gain (test)", 32);
        return 1;
    case kGetVendorString:
        copyText(pointer, "Ostrel tests", 64);
        return 1;
    case kGetVendorVersion:
        return 1;
    case kGetVstVersion:
        return 2400;
    default:
        return 0;
    }
}

void processReplacing(Effect* effect, float** inputs, float** outputs, std::int32_t frames) {
    if (HostCallback host = self(effect).host) {
        if (const auto* time = reinterpret_cast<const TimeInfo*>(host(effect, kHostGetTime, 0, 0xFFFF, nullptr, 0.0f))) {
            gLastTime = *time;
        }
    }
    const float gain = self(effect).gain;
    for (int channel = 0; channel < 2; ++channel) {
        for (std::int32_t i = 0; i < frames; ++i) {
            outputs[channel][i] = inputs[channel][i] * gain;
        }
    }
}

void setParameter(Effect* effect, std::int32_t index, float value) {
    if (index == 0) {
        self(effect).gain = value;
    }
}

float getParameter(Effect* effect, std::int32_t index) {
    return index == 0 ? self(effect).gain : 0.0f;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const engine::vst2::TimeInfo* gainVst2LastTime() {
    return &gLastTime;
}

extern "C" __attribute__((visibility("default"))) engine::vst2::Effect* VSTPluginMain(engine::vst2::HostCallback host) {
    auto* plugin = new GainEffect();
    plugin->host = host;
    Effect& e = plugin->effect;
    e.mMagic = kEffectMagic;
    e.mDispatcher = &dispatch;
    e.mSetParameter = &setParameter;
    e.mGetParameter = &getParameter;
    e.mProgramCount = 1;
    e.mParameterCount = 1;
    e.mInputCount = 2;
    e.mOutputCount = 2;
    e.mFlags = kFlagCanReplace;
    e.mObject = plugin;
    e.mUniqueId = 0x4F47746E; // "OGtn"
    e.mVersion = 1;
    e.mProcessReplacing = &processReplacing;
    return &e;
}
