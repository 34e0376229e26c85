// One instrument class beside its controller class: the controller must not be listed.

#include "testing/vst3-kit/Vst3Kit.h"

namespace {

const vst3kit::KitClass kClasses[] = {
    {{0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00}, "Component Controller Class", "Kit Synth Controller", "", "1.0",
     nullptr},
    {{0x0A0B0C0D, 0x01020304, 0xF0E0D0C0, 0x00000001}, vst3::kVstAudioEffectClass, "Kit Synth", "Instrument|Synth",
     "1.2.3", nullptr},
};

vst3kit::KitFactory gFactory("Kit Vendor", kClasses, 2, true);

} // namespace

KIT_VST3_EXPORTS(&gFactory, true)
