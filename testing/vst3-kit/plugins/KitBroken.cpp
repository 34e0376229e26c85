// A module that refuses its entry, or one whose entry function hands out no factory.

#include "testing/vst3-kit/Vst3Kit.h"

#ifdef KIT_REFUSE_ENTRY
constexpr bool kEntryResult = false;
#else
constexpr bool kEntryResult = true;
#endif

KIT_VST3_EXPORTS(static_cast<vst3kit::KitFactory*>(nullptr), kEntryResult)
