#pragma once

// The engine classes of the atoms whose processors are the graph runtime's own: amp and pan (the mixer module's
// gain and pan), the fading audio switcher, and boolean "and" / "or".

#include "schema/vantel_common_atoms/AmpAndPanAtomBase.h"
#include "schema/vantel_common_atoms/AudioSwitcherAtomBase.h"
#include "schema/vantel_common_atoms/BoolAndAtomBase.h"
#include "schema/vantel_common_atoms/BoolOrAtomBase.h"

namespace vnl::common_atoms {

/// "amp_and_pan_atom": runs an engine::MixerModuleProcessor.
class AmpAndPanAtom : public AmpAndPanAtomBase {
public:
    /// The MixerModuleProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "audio_switcher_atom": runs an engine::FadingAudioSwitcherProcessor.
class AudioSwitcherAtom : public AudioSwitcherAtomBase {
public:
    /// The FadingAudioSwitcherProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "bool_and_atom": runs an engine::BoolAndProcessor ("a&b").
class BoolAndAtom : public BoolAndAtomBase {
public:
    /// The BoolAndProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "bool_or_atom": runs an engine::BoolOrProcessor ("a|b").
class BoolOrAtom : public BoolOrAtomBase {
public:
    /// The BoolOrProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::common_atoms
