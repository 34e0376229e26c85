// One instrument class beside its controller class: the controller must not be listed. The component names its
// controller class, so the host creates the controller from the factory and connects the two.

#include "testing/vst3-kit/Vst3KitPlugin.h"

namespace {

using vst3kit::KitPlugin;

const vst3::uint32 kControllerCid[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};

const vst3kit::KitParam kParams[] = {
    {10, "Volume", 0, 1.0, vst3::ParameterInfo::kCanAutomate, 0},
    {11, "Cutoff", 0, 0.5, vst3::ParameterInfo::kCanAutomate, 0},
    {12, "Modwheel", 0, 0.0, vst3::ParameterInfo::kCanAutomate, 0},
};

const vst3kit::KitBus kBuses[] = {
    {vst3::kEvent, vst3::kInput, "Notes", 16, vst3::kMain, 0},
    {vst3::kEvent, vst3::kOutput, "Echo", 16, vst3::kMain, 0},
    {vst3::kAudio, vst3::kOutput, "Out", 2, vst3::kMain, vst3::SpeakerArr::kStereo},
};

const vst3kit::KitSpec kSpec = {kParams, 3, kBuses, 3, kControllerCid, 0, false, 0, 0, false, 0, 0, -1, 0, false};

const vst3kit::KitClass kClasses[] = {
    {{0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00}, "Component Controller Class", "Kit Synth Controller", "", "1.0",
     [](vst3::FIDString iid) { return KitPlugin::create(kSpec, KitPlugin::Role::Controller, iid); }},
    {{0x0A0B0C0D, 0x01020304, 0xF0E0D0C0, 0x00000001}, vst3::kVstAudioEffectClass, "Kit Synth", "Instrument|Synth",
     "1.2.3", [](vst3::FIDString iid) { return KitPlugin::create(kSpec, KitPlugin::Role::Component, iid); }},
};

vst3kit::KitFactory gFactory("Kit Vendor", kClasses, 2, true);

} // namespace

KIT_VST3_EXPORTS(&gFactory, true)
KIT_VST3_PROBE_EXPORT

/// Reads the host's containers through their interfaces, as a processor does in its process call: writes
/// {parameter id, sample offset} for every point, then {pitch, sample offset} for every note-on; returns the pairs.
KIT_VST3_EXPORT int kitReadBlock(vst3::IParameterChanges* changes, vst3::IEventList* events, int* out, int max) {
    int count = 0;
    for (vst3::int32 q = 0; q < changes->getParameterCount(); ++q) {
        vst3::IParamValueQueue* queue = changes->getParameterData(q);
        for (vst3::int32 p = 0; p < queue->getPointCount() && count < max; ++p) {
            vst3::int32 offset = 0;
            double value = 0;
            queue->getPoint(p, offset, value);
            out[2 * count] = static_cast<int>(queue->getParameterId());
            out[2 * count + 1] = offset;
            ++count;
        }
    }
    for (vst3::int32 i = 0; i < events->getEventCount() && count < max; ++i) {
        vst3::Event e{};
        if (events->getEvent(i, e) == vst3::kResultOk && e.type == vst3::Event::kNoteOnEvent) {
            out[2 * count] = e.noteOn.pitch;
            out[2 * count + 1] = e.sampleOffset;
            ++count;
        }
    }
    return count;
}
