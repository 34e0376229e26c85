// Classes that misbehave on purpose, one fault set per class: failing set-up, an initialize that throws, a failing
// parameter query with duplicate ids and a negative bus size, a latency change on activation with a bad view size,
// no audio processor, a refusal of 32-bit samples, a process call that throws, one that uses the heap and one that
// calls the component handler.

#include "testing/vst3-kit/Vst3KitPlugin.h"

namespace {

using vst3kit::KitPlugin;
using vst3::ParameterInfo;

const vst3kit::KitParam kParams[] = {
    {7, "First", 0, 1.0, ParameterInfo::kCanAutomate, 0},
    {8, "Broken", 0, 0.0, ParameterInfo::kCanAutomate, 0},
    {7, "Again", 0, 0.0, ParameterInfo::kCanAutomate, 0},
    {9, "Wheel", 0, 0.0, ParameterInfo::kCanAutomate, 0},
};

const vst3kit::KitBus kBuses[] = {
    {vst3::kAudio, vst3::kInput, "In", 2, vst3::kMain, vst3::SpeakerArr::kStereo},
    {vst3::kAudio, vst3::kInput, "Bad", -4, vst3::kAux, vst3::SpeakerArr::kStereo},
    {vst3::kAudio, vst3::kOutput, "Out", 2, vst3::kMain, vst3::SpeakerArr::kStereo},
    {vst3::kEvent, vst3::kInput, "Notes", 16, vst3::kMain, 0},
};

template <vst3::uint32 Faults, vst3::int32 CcParam = -1>
const vst3kit::KitSpec kSpec = {kParams, 4, kBuses, 4, nullptr, 0, true, 300, 200, false, 0, 0, CcParam, Faults,
                                false};

template <vst3::uint32 Faults, vst3::int32 CcParam = -1> vst3::FUnknown* create(vst3::FIDString iid) {
    return KitPlugin::create(kSpec<Faults, CcParam>, KitPlugin::Role::Combined, iid);
}

const vst3kit::KitClass kClasses[] = {
    {{0xBAD00000, 0, 0, 1}, vst3::kVstAudioEffectClass, "Kit Bad Setup", "Fx", "1", create<vst3kit::kFaultSetupFails>},
    {{0xBAD00000, 0, 0, 2}, vst3::kVstAudioEffectClass, "Kit Throwing Init", "Fx", "1",
     create<vst3kit::kFaultInitializeThrows>},
    {{0xBAD00000, 0, 0, 3}, vst3::kVstAudioEffectClass, "Kit Bad Parameters", "Fx", "1",
     create<vst3kit::kFaultParameterInfoFails | vst3kit::kFaultLatencyOnActivate | vst3kit::kFaultBadViewSize, 3>},
    {{0xBAD00000, 0, 0, 4}, vst3::kVstAudioEffectClass, "Kit No Processor", "Fx", "1",
     create<vst3kit::kFaultNoProcessor>},
    {{0xBAD00000, 0, 0, 5}, vst3::kVstAudioEffectClass, "Kit No 32 Bit", "Fx", "1",
     create<vst3kit::kFaultRefuses32Bit>},
    {{0xBAD00000, 0, 0, 6}, vst3::kVstAudioEffectClass, "Kit Throwing Process", "Fx", "1",
     create<vst3kit::kFaultProcessThrows>},
    {{0xBAD00000, 0, 0, 7}, vst3::kVstAudioEffectClass, "Kit No Instance", "Fx", "1", nullptr},
    {{0xBAD00000, 0, 0, 8}, vst3::kVstAudioEffectClass, "Kit Allocating Process", "Fx", "1",
     create<vst3kit::kFaultProcessAllocates>},
    {{0xBAD00000, 0, 0, 9}, vst3::kVstAudioEffectClass, "Kit Calling Back", "Fx", "1",
     create<vst3kit::kFaultProcessCallsHost>},
};

vst3kit::KitFactory gFactory("Kit Bad Vendor", kClasses, 9, true);

} // namespace

KIT_VST3_EXPORTS(&gFactory, true)
KIT_VST3_PROBE_EXPORT
