// A plug-in with several audio buses: a stereo main input, a mono side-chain, a 5.1 main output (which the host
// restricts to stereo) and a centre-pair auxiliary output (kept); no sub-category, so its kind comes from its buses.

#include "testing/vst3-kit/Vst3KitPlugin.h"

namespace {

using vst3kit::KitPlugin;

const vst3kit::KitParam kParams[] = {
    {1, "Level", 0, 0.5, vst3::ParameterInfo::kCanAutomate, 0},
};

const vst3kit::KitBus kBuses[] = {
    {vst3::kAudio, vst3::kInput, "Main", 2, vst3::kMain, vst3::SpeakerArr::kStereo},
    {vst3::kAudio, vst3::kInput, "Side Chain", 1, vst3::kAux, vst3::SpeakerArr::kMono},
    {vst3::kAudio, vst3::kOutput, "Surround", 2, vst3::kMain, vst3::SpeakerArr::k51},
    {vst3::kAudio, vst3::kOutput, "Centre Pair", 2, vst3::kAux, 0xC0},
};

const vst3kit::KitSpec kSpec = {kParams, 1, kBuses, 4, nullptr, 0, false, 0, 0, false, 0, 0, -1, 0, false};

const vst3kit::KitClass kClasses[] = {
    {{0x3B05B005, 0, 0, 1}, vst3::kVstAudioEffectClass, "Kit Multi Bus", "", "1.0",
     [](vst3::FIDString iid) { return KitPlugin::create(kSpec, KitPlugin::Role::Combined, iid); }},
};

vst3kit::KitFactory gFactory("Kit Vendor", kClasses, 1, true);

} // namespace

KIT_VST3_EXPORTS(&gFactory, true)
KIT_VST3_PROBE_EXPORT
