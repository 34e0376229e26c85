// An effect with parameters, a program list, a state and an editor view: component and controller in one object.
// Built also as KitPassThrough (one parameter, no editor), the plug-in of the adapter benchmark.

#include "testing/vst3-kit/Vst3KitPlugin.h"

namespace {

using vst3kit::KitPlugin;
using vst3::ParameterInfo;

const vst3kit::KitParam kParams[] = {
    {100, "Gain", 0, 1.0, ParameterInfo::kCanAutomate, 0},
    {101, "Meter", 0, 0.0, ParameterInfo::kIsReadOnly, 0},
    {102, "Mode", 3, 0.0, ParameterInfo::kCanAutomate | ParameterInfo::kIsList, 0},
    {103, "Program", 8, 0.0, ParameterInfo::kIsProgramChange, 0},
    {104, "Hidden", 0, 0.0, ParameterInfo::kCanAutomate | ParameterInfo::kIsHidden, 0},
    {105, "Mod Wheel", 0, 0.0, 0, 0},
};

const vst3kit::KitBus kBuses[] = {
    {vst3::kAudio, vst3::kInput, "Main In", 2, vst3::kMain, vst3::SpeakerArr::kStereo},
    {vst3::kAudio, vst3::kOutput, "Main Out", 2, vst3::kMain, vst3::SpeakerArr::kStereo},
};

#ifdef KIT_PASS_THROUGH
const vst3kit::KitSpec kSpec = {kParams, 1, kBuses, 2, nullptr, 0, false, 0, 0, false, 0, 0, -1, 0, false};
constexpr const char* kName = "Kit Pass Through";
#else
const vst3kit::KitSpec kSpec = {kParams, 6, kBuses, 2, nullptr, 8, true, 400, 300, true, 0, 1000, 5, 0, true};
constexpr const char* kName = "Kit Gain";
#endif

const vst3kit::KitClass kClasses[] = {
    {{0x6A17A100, 0x00000000, 0x00000000, 0x00000001}, vst3::kVstAudioEffectClass, kName, "Fx|Dynamics", "3.1",
     [](vst3::FIDString iid) { return KitPlugin::create(kSpec, KitPlugin::Role::Combined, iid); }},
};

vst3kit::KitFactory gFactory("Kit Vendor", kClasses, 1, true);

} // namespace

KIT_VST3_EXPORTS(&gFactory, true)
KIT_VST3_PROBE_EXPORT
