/*
 * Forwards a MIDI parameter's three settings to its node. Each setter stores in the model first
 * and then posts a message, so a node created later reads the same settings from the atom in its
 * constructor. The parameter's value is not posted here.
 */
#include "engine/slave/model/parameter/MidiParameterAtom.h"

#include "engine/core/core/ProcessorCreator.h"
#include "engine/slave/model/parameter/MidiParameterAtomNode.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"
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
    // The node works with the plain ordinal, not the model's enum object. A null type is sent as
    // 0, the same fallback the node's constructor uses, which means pitch bend.
    sendArgumentsToNode(MidiParameterKindMessage::kKey,
                        MidiParameterKindMessage::pack(value == nullptr ? 0 : value->getOrdinal()));
}

void MidiParameterAtom::setMidiChannel(int32 value) {
    MidiParameterAtomBase::setMidiChannel(value);
    sendArgumentsToNode(MidiParameterChannelMessage::kKey, MidiParameterChannelMessage::pack(value));
}

void MidiParameterAtom::setTypeParameter(int32 value) {
    MidiParameterAtomBase::setTypeParameter(value);
    sendArgumentsToNode(MidiParameterControllerMessage::kKey, MidiParameterControllerMessage::pack(value));
}

} // namespace vnl::core
