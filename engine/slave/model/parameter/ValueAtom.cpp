/*
 * Carries a parameter's settings from the model to its engine node and the node's reports back.
 * Setters store the attribute first and then send an argument record, while modulation mappings
 * are published as children in one of the node's lists. Reports arrive in receiveNodeMessage by
 * id. Attaching below a track hands the node that track's node, unless the atom lies in a preview
 * session.
 */
#include "engine/slave/model/parameter/ValueAtom.h"

#include "base/core/StringBuilder.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/modulation/DeviceModulationMapping.h"
#include "engine/slave/model/track/Track.h"
#include "schema/vantel_core/DeviceChainPreviewSessionBase.h"
#include "schema/vantel_core/HardwareControlMappingsBase.h"

namespace vnl::core {

void ValueAtom::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    // The cast gives null for a missing payload or one of another type, and the flag then reads as
    // false. The touch messages need no payload, so a null message is not refused.
    const auto* message = dynamic_cast<const ValueAtomMessage*>(payload);
    const bool flag = message != nullptr && message->mValue != 0.0;
    switch (id) {
    case ValueAtomNode::kManualOverrideMessage:
        setIsManualOverrideAndPublish(flag);
        return;
    case ValueAtomNode::kClipAutomationMessage:
        setIsPlayingClipAutomationAndPublish(flag);
        return;
    case ValueAtomNode::kTouchBeganMessage:
        beginTouchByController();
        return;
    case ValueAtomNode::kTouchEndedMessage:
        endTouchByController();
        return;
    default:
        return;
    }
}

bool ValueAtom::createsProcessors() {
    // Goes through the virtual usesProcessors, so an atom type that overrides that one method
    // changes both answers.
    return usesProcessors();
}

bool ValueAtom::usesProcessors() {
    return false;
}

bool ValueAtom::isAutomationRecordable() {
    return true;
}

void ValueAtom::setHasTrackAutomation(bool value) {
    ValueAtomBase::setHasTrackAutomation(value);
    sendArgumentsToNode(TrackAutomationMessage::kKey, TrackAutomationMessage::pack(value));
}

void ValueAtom::setAutomationPlaybackTimeAlignmentDelay(int32 value) {
    ValueAtomBase::setAutomationPlaybackTimeAlignmentDelay(value);
    sendArgumentsToNode(ValueAlignmentDelayMessage::kKey, ValueAlignmentDelayMessage::pack(value));
}

void ValueAtom::setAllowAutomation(bool value) {
    ValueAtomBase::setAllowAutomation(value);
    sendArgumentsToNode(AllowAutomationMessage::kKey, AllowAutomationMessage::pack(value));
}

void ValueAtom::insertModulationMapping(DeviceModulationMapping* item, int32 index) {
    ValueAtomBase::insertModulationMapping(item, index);
    // Comes after the base call, so the atom already holds the mapping when its node joins the
    // list at the same index.
    EngineObject::publishChild(getNode(), ValueAtomNode::kModulationList, item, index);
}

void ValueAtom::removeModulationMapping(DeviceModulationMapping* item, int32 index) {
    // Reverses the order of insertion: the mapping leaves the node's list while the atom still
    // holds it.
    EngineObject::unpublishChild(getNode(), ValueAtomNode::kModulationList, item, index);
    ValueAtomBase::removeModulationMapping(item, index);
}

void ValueAtom::clearModulationMappings() {
    // One notice covers the whole list instead of one removal per mapping. Without a manager or a
    // node there is nobody to tell, and the mappings are cleared all the same.
    if (engine::NodeManager* manager = engine::currentNodeManager(); manager != nullptr && getNode() != nullptr) {
        manager->notifyChildrenChanged(getNode(), ValueAtomNode::kModulationList);
    }
    ValueAtomBase::clearModulationMappings();
}

void ValueAtom::notifyEngineStartedAdjusting() {
    sendArgumentsToNode(StartedAdjustingMessage::kKey, StartedAdjustingMessage::pack());
}

void ValueAtom::notifyEngineFinishedAdjusting() {
    sendArgumentsToNode(FinishedAdjustingMessage::kKey, FinishedAdjustingMessage::pack());
}

void ValueAtom::askEngineToRestoreAutomationControl() {
    sendArgumentsToNode(RestoreAutomationMessage::kKey, RestoreAutomationMessage::pack());
}

void ValueAtom::onAttachedToAncestor(solvane::core::ModelObject* ancestor) {
    ValueAtomBase::onAttachedToAncestor(ancestor);
    // The track branch compares the given ancestor with the nearest track. For an atom in track A,
    // itself inside track B, a call naming B finds A and sends nothing.
    if (ancestor->isInstanceOf(DeviceChainPreviewSessionBase::getStaticClassDefinition())) {
        mInPreviewSession = true;
    } else if (ancestor->isInstanceOf(TrackBase::getStaticClassDefinition()) &&
               findAncestor(TrackBase::getStaticClassDefinition()) == ancestor) {
        // Only the nearest track records the atom.
        attachToTrackNode(static_cast<Track*>(ancestor)->getNode());
    }
}

void ValueAtom::onDetachedFromAncestor(solvane::core::ModelObject* ancestor, bool deleted) {
    ValueAtomBase::onDetachedFromAncestor(ancestor, deleted);
    // Only the session flag is cleared here; a track node is sent again when the atom is next
    // attached below a track or attachToTrackNode is called.
    if (ancestor->isInstanceOf(DeviceChainPreviewSessionBase::getStaticClassDefinition()))
        mInPreviewSession = false;
}

void ValueAtom::attachToTrackNode(EngineObjectNode* trackNode) {
    // The flag is read at the moment of the call, so a preview session must be marked before the
    // track is attached for it to hold the record back.
    if (trackNode == nullptr || getNode() == nullptr || mInPreviewSession) {
        return;
    }
    // The record carries the node as a void pointer, so the cast fixes which type's address goes
    // in; a reader must cast back to that same type.
    sendArgumentsToNode(RecordingTrackNodeMessage::kKey,
                        RecordingTrackNodeMessage::pack(static_cast<engine::EngineObjectNode*>(trackNode)));
}

bool ValueAtom::assigningPreset() {
    return VantelDocument::isAssigningPreset();
}

HardwareControlMappings* ValueAtom::mappingOf(const ValueAtomMessage* message) {
    if (message == nullptr || message->mSource == nullptr) {
        return nullptr;
    }
    // The source may be the node of some other kind of object, which also gives null.
    return dynamic_cast<HardwareControlMappings*>(message->mSource->getObject());
}

void ValueAtom::logRefusedValue(const char* what, double value) const {
    // The number stands before the text, so what must read as the end of the sentence.
    base::core::standardErrorStream().writeLine(base::core::StringBuilder("Parameter value ")
                                                << value << " " << what);
}

} // namespace vnl::core
