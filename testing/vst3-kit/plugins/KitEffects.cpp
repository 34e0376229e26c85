// Three effect classes with different sub-category texts; built also without the extended factory interfaces.

#include "testing/vst3-kit/Vst3Kit.h"

namespace {

const vst3kit::KitClass kClasses[] = {
    {{0xE0000001, 0, 0, 1}, vst3::kVstAudioEffectClass, "Kit Delay", "Fx|Delay|Stereo", "2.0", nullptr},
    {{0xE0000002, 0, 0, 2}, vst3::kVstAudioEffectClass, "Kit Fx", "Fx", "2.1", nullptr},
    {{0xE0000003, 0, 0, 3}, vst3::kVstAudioEffectClass, "Kit Bare", "", "", nullptr},
};

#ifdef KIT_PLAIN_FACTORY
constexpr bool kExtended = false;
#else
constexpr bool kExtended = true;
#endif

vst3kit::KitFactory gFactory("Kit Effects Vendor", kClasses, 3, kExtended);

} // namespace

KIT_VST3_EXPORTS(&gFactory, true)
