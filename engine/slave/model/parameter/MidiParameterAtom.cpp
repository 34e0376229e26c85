#include "engine/slave/model/parameter/MidiParameterAtom.h"

#include "engine/core/core/ProcessorCreator.h"
#include "engine/slave/model/parameter/MidiParameterAtomNode.h"
#include "engine/slave/model/parameter/ValueProcessors.h"

namespace vnl::core {

EngineObjectNode* MidiParameterAtom::createNode() {
    return new MidiParameterAtomNode(this);
}

const engine::ProcessorCreatorSingletonBase* MidiParameterAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<MidiParameterAtomProcessor>::instance();
}

void MidiParameterAtom::setMidiValueType(MidiParameterType* value) {
    MidiParameterAtomBase::setMidiValueType(value);
    sendArgumentsToNode(MidiParameterAtomNode::kKindKey, engine::Arguments::ofInt(value == nullptr ? 0
                                                                                                    : value->getOrdinal()));
}

void MidiParameterAtom::setMidiChannel(int32 value) {
    MidiParameterAtomBase::setMidiChannel(value);
    sendArgumentsToNode(MidiParameterAtomNode::kChannelKey, engine::Arguments::ofInt(value));
}

void MidiParameterAtom::setTypeParameter(int32 value) {
    MidiParameterAtomBase::setTypeParameter(value);
    sendArgumentsToNode(MidiParameterAtomNode::kControllerKey, engine::Arguments::ofInt(value));
}

} // namespace vnl::core
