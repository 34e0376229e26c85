/*
 * Turns each write of the toggle into an argument that arms the TriggerProcessor on the node side;
 * the value written makes no difference to the trigger.
 */
#include "engine/slave/model/atoms/TriggerAtom.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/atoms/TriggerProcessor.h"

namespace vnl::core {

const engine::ProcessorCreatorSingletonBase* TriggerAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<TriggerProcessor>::instance();
}

void TriggerAtom::setTriggerToggle(bool value) {
    TriggerAtomBase::setTriggerToggle(value);
    sendArgumentsToNode(TriggerProcessor::kArmKey, new engine::Arguments());
}

} // namespace vnl::core
