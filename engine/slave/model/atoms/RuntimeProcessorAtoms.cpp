/*
 * Lets four atoms run general engine processors instead of classes of their own. Amp-and-pan uses
 * the mixer module processor, the audio switcher a fading one, and the two boolean atoms one
 * processor each. Only the shared creator's address is returned, so no processor is constructed
 * here.
 */
#include "engine/slave/model/atoms/RuntimeProcessorAtoms.h"

#include "engine/core/processor/BoolExpressionProcessor.h"
#include "engine/core/processor/FadingAudioSwitcherProcessor.h"
#include "engine/core/processor/MixerModuleProcessor.h"

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* AmpAndPanAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<engine::MixerModuleProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* AudioSwitcherAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<engine::FadingAudioSwitcherProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* BoolAndAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<engine::BoolAndProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* BoolOrAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<engine::BoolOrProcessor>::instance();
}

} // namespace vnl::common_atoms
