/*
 * Keeps a track's model and its audio node in step. Most setters store the value through the base
 * class and then post it to the node as packed arguments under a key; news from the node comes
 * back through receiveNodeMessage. Prerequisite tracks are borrowed: their nodes belong elsewhere,
 * so each entry is either listed in this track's node or awaited until the lender's node exists,
 * and the loan must be ended when the entry goes. The relationship hooks at the end tell the
 * track's recorder which owned objects enter or leave, before the base class makes the change.
 */
#include "engine/slave/model/track/Track.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/launcher/QueuedMatrixActions.h"
#include "engine/slave/model/mixer/MixerModule.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/recording/TrackRecorder.h"
#include "engine/slave/model/sequencer/NoteClipEvent.h"
#include "engine/slave/model/track/AutomationLane.h"
#include "engine/slave/model/track/TrackMessages.h"
#include "engine/slave/model/track/TrackNode.h"
#include "schema/vantel_core/ClipEventBase.h"
#include "schema/vantel_core/QueuedMatrixActionBase.h"

#include <algorithm>

namespace vnl::core {

// Channels 0 to 15 and -1 pass; anything else becomes -1, so 16 and -2 both give -1. The channel
// setters apply it to the posted value, while the base setter gets the value as it came.
int32 Track::checkedChannel(int32 channel) noexcept {
    return channel >= -1 && channel <= 15 ? channel : -1;
}

EngineObjectNode* Track::createNode() {
    return new TrackNode(this);
}

void Track::nodeCreated(EngineObjectNode* node) {
    TrackBase::nodeCreated(node);
    // The track's node made the nodes of its members before it knew its recorder.
    attachDescendantsTo(this);
}

bool Track::observesDescendants() const {
    return true;
}

// Both delays travel in one message, so a setter that changes one has to fill in the other from
// the model.
engine::Arguments* Track::delaysArguments(int32 atInput, int32 sequencer) {
    return TrackDelaysMessage{atInput, sequencer}.pack();
}

void Track::post(int32 key, engine::Arguments* arguments) {
    // Takes ownership at once, so the arguments are freed when there is no manager or node;
    // otherwise release hands them to the manager. Callers may therefore pack without checking
    // first.
    std::unique_ptr<engine::Arguments> owned(arguments);
    engine::NodeManager* manager = engine::currentNodeManager();
    if (manager != nullptr && getNode() != nullptr)
        manager->setArguments(getNode(), key, owned.release());
}

void Track::publish(int32 list, EngineObject* item, int32 index) {
    engine::NodeManager* manager = engine::currentNodeManager();
    EngineObjectNode* node = getNode();
    if (manager == nullptr || node == nullptr || item == nullptr)
        return;
    // Makes the child's node if it has none. A caller that must not cause that, as with
    // prerequisites, has to check getNode first.
    EngineObjectNode* child = item->getOrCreateNode();
    if (child == nullptr)
        return;
    node->prepareChildInsert(*manager, list, child);
    manager->addChild(node, list, child, index, node->ownsChildrenOf(list));
}

void Track::clipPlaced() {
    auto* node = dynamic_cast<TrackNode*>(getNode());
    // The note players are built here, when a clip is placed, and travel to the node as arguments.
    // The manager is tested before they are made, so none are built that could not be posted.
    if (node != nullptr && !node->sequencers().notePlayersMade() && engine::currentNodeManager() != nullptr)
        post(TrackNode::kNotePlayersKey, node->makeNotePlayersArguments());
}

void Track::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    const auto* message = dynamic_cast<const TrackMessage*>(payload);
    // A missing payload or one of another type reads as flag false and clip null, so each case
    // below must cope with a null clip.
    const bool flag = message != nullptr && message->mFlag;
    auto* clip = message == nullptr ? nullptr : dynamic_cast<ClipEvent*>(message->mObject);
    switch (id) {
    case TrackNode::kLaunchedMessage:
        // One message id covers both directions: a clip means it was launched, no clip means the
        // track stopped.
        if (clip != nullptr)
            launchedOnEngine(clip);
        else
            stoppedOnEngine();
        return;
    case TrackNode::kSlotRecordMessage:
        slotRecordOnEngine();
        return;
    case TrackNode::kReturnedMessage:
        returnToArrangementOnEngine();
        return;
    case TrackNode::kMonitorMessage:
        setMonitorAndPublish(flag);
        return;
    case TrackNode::kQueuedMessage:
        queuedOnEngine(clip);
        return;
    case TrackNode::kQueuedStopMessage:
        queuedStopOnEngine(flag);
        return;
    case TrackNode::kQueuedReturnMessage:
        queuedReturnToArrangementOnEngine(flag);
        return;
    case TrackNode::kQueuedActionLaunchedMessage:
        queuedMatrixActionLaunchedOnEngine();
        return;
    default:
        TrackBase::receiveNodeMessage(id, payload);
        return;
    }
}

void Track::aboutToRemoveLauncherClip(NoteClipEvent* clip) {
    // Sends the clip's node, not the clip, so this has to run while the clip can still be asked
    // for it. A null clip is packed as a null node.
    post(TrackForgetClipMessage::kKey, TrackForgetClipMessage::pack(clip == nullptr ? nullptr : clip->getNode()));
}

void Track::setQueuedMatrixAction(QueuedMatrixAction* value) {
    TrackBase::setQueuedMatrixAction(value);
    int32 key = 0;
    std::unique_ptr<engine::Arguments> arguments;
    // The helper chooses the key and fills the arguments together; when it returns false nothing
    // is posted.
    if (queuedMatrixActionArguments(value, key, arguments))
        post(key, arguments.release());
}

// There is no test for an unchanged value here, unlike in setArm, so setting the same value again
// posts again.
void Track::setActive(bool value) {
    TrackBase::setActive(value);
    post(TrackActiveMessage::kKey, TrackActiveMessage::pack(value));
}

void Track::setCompensationLatencyInSamples(int32 value) {
    TrackBase::setCompensationLatencyInSamples(value);
    post(TrackCompensationMessage::kKey, TrackCompensationMessage::pack(value));
    // The chain's input line is sized here, on the model thread, for the new latency.
    DeviceChain* chain = getDeviceChain();
    engine::NodeManager* manager = engine::currentNodeManager();
    // The device chain has its own node and key, so the latency is sent a second time. A chain
    // without a node is passed over.
    if (chain != nullptr && chain->getNode() != nullptr && manager != nullptr)
        manager->setArguments(chain->getNode(), DeviceChainNode::kInputDelayKey, makeDelayArguments(value, 1, 1));
}

void Track::setFilterNoteChannel(int32 value) {
    TrackBase::setFilterNoteChannel(value);
    post(TrackFilterChannelMessage::kKey, TrackFilterChannelMessage::pack(checkedChannel(value)));
}

void Track::setOverrideNoteChannel(int32 value) {
    TrackBase::setOverrideNoteChannel(value);
    post(TrackOverrideChannelMessage::kKey, TrackOverrideChannelMessage::pack(checkedChannel(value)));
}

void Track::setConvertPitchBendToPitchExpressions(bool value) {
    TrackBase::setConvertPitchBendToPitchExpressions(value);
    post(TrackConvertPitchBendMessage::kKey, TrackConvertPitchBendMessage::pack(value));
}

void Track::setPitchBendRangeUp(int32 value) {
    TrackBase::setPitchBendRangeUp(value);
    // Posts what the getter returns after the base setter has run, so the node gets the value the
    // model holds and not the raw argument. The downward range does the same.
    post(TrackPitchBendUpMessage::kKey, TrackPitchBendUpMessage::pack(getPitchBendRangeUp()));
}

void Track::setPitchBendRangeDown(int32 value) {
    TrackBase::setPitchBendRangeDown(value);
    post(TrackPitchBendDownMessage::kKey, TrackPitchBendDownMessage::pack(getPitchBendRangeDown()));
}

void Track::setDelayAtInputRelativeToSequencer(int32 value) {
    TrackBase::setDelayAtInputRelativeToSequencer(value);
    // The sequencer delay comes from the model unchanged, because the message replaces both
    // values.
    post(TrackDelaysMessage::kKey, delaysArguments(value, getTrackSequencerDelay()));
}

void Track::setTrackSequencerDelay(int32 value) {
    TrackBase::setTrackSequencerDelay(value);
    post(TrackDelaysMessage::kKey, delaysArguments(getDelayAtInputRelativeToSequencer(), value));
}

void Track::setNoteOutputCompensationDelay(int32 value) {
    TrackBase::setNoteOutputCompensationDelay(value);
    post(TrackNode::kNoteOutputDelayKey, new NoteOutputDelayArguments(value));
}

void Track::setIsArrangementActive(bool value) {
    TrackBase::setIsArrangementActive(value);
    // Only the change to true is posted from here; false changes the model alone.
    if (value)
        post(TrackArrangementActiveMessage::kKey, TrackArrangementActiveMessage::pack(true));
}

void Track::setArm(bool value) {
    // An unchanged value returns before the base setter, so neither the model nor the node sees a
    // repeat. Monitor and auto monitor follow the same rule.
    if (value == getArm())
        return;
    TrackBase::setArm(value);
    post(TrackArmMessage::kKey, TrackArmMessage::pack(value));
}

void Track::setMonitor(bool value) {
    if (value == getMonitor())
        return;
    TrackBase::setMonitor(value);
    post(TrackMonitorMessage::kKey, TrackMonitorMessage::pack(value));
}

void Track::setAutoMonitor(bool value) {
    if (value == getAutoMonitor())
        return;
    TrackBase::setAutoMonitor(value);
    post(TrackAutoMonitorMessage::kKey, TrackAutoMonitorMessage::pack(value));
}

void Track::insertAutomationLane(PermanentAutomationLane* item, int32 index) {
    TrackBase::insertAutomationLane(item, index);
    publish(TrackNode::kAutomationLanes, item, index);
}

void Track::removeAutomationLane(PermanentAutomationLane* item, int32 index, bool deleted) {
    // The node is taken out while the item still stands in the model's list at `index`; the base
    // call then removes it there.
    EngineObject::unpublishChild(getNode(), TrackNode::kAutomationLanes, item, index);
    TrackBase::removeAutomationLane(item, index, deleted);
}

void Track::clearAutomationLanes() {
    // Has to come before the base call, since it walks the lanes through getAutomationLane.
    EngineObject::unpublishAllChildren(getNode(), TrackNode::kAutomationLanes, getAutomationLanesCount(),
                                       [this](int32 i) { return getAutomationLane(i); });
    TrackBase::clearAutomationLanes();
}

void Track::insertPrerequisiteTrack(Track* item, int32 index) {
    // A null item still reaches the model's list, but it gets no loan and no entry.
    TrackBase::insertPrerequisiteTrack(item, index);
    if (item == nullptr)
        return;
    // The prerequisite's node belongs to its group: only an existing one is listed now, a later one when it is ready.
    item->lendNode(this);
    // Testing the item's node first keeps publish from creating it. Whichever branch runs, one
    // loan stands against one entry, and the removal code depends on that pairing.
    if (item->getNode() != nullptr && getNode() != nullptr && engine::currentNodeManager() != nullptr) {
        publish(TrackNode::kPrerequisites, item, index);
        mListedPrerequisites.push_back(item);
    } else {
        mAwaitedPrerequisites.push_back(item);
    }
}

void Track::attachPrerequisites(EngineObjectNode& node) {
    // Entries read with the project were never announced: the model's list as it stands now is the record.
    endPrerequisiteLoans();
    for (int32 i = 0; i < getPrerequisiteTracksCount(); ++i) {
        Track* item = getPrerequisiteTrack(i);
        if (item == nullptr)
            continue;
        item->lendNode(this);
        if (item->getNode() != nullptr) {
            // The position counts listed entries, not model entries: with A, B and C where B has
            // no node, A goes to 0, C to 1, and B waits.
            node.addChild(TrackNode::kPrerequisites, item->getNode(), static_cast<int64>(mListedPrerequisites.size()));
            mListedPrerequisites.push_back(item);
        } else {
            mAwaitedPrerequisites.push_back(item);
        }
    }
    // From now on lentNodeReady may add to the node; before this it returns at once, since this
    // pass reads the whole list anyway.
    mNodeListsPrerequisites = true;
    // This track can be a prerequisite too, so the tracks that borrow its node are told that it is
    // ready.
    tellBorrowersNodeReady();
}

void Track::lentNodeReady(EngineObject& lender) {
    if (!mNodeListsPrerequisites || engine::currentNodeManager() == nullptr)
        return;
    // Goes through the whole list, because a track entered twice waits twice. The item is copied
    // before erase, which invalidates the iterator.
    for (auto it = mAwaitedPrerequisites.begin(); it != mAwaitedPrerequisites.end();) {
        if (*it != &lender) {
            ++it;
            continue;
        }
        Track* item = *it;
        it = mAwaitedPrerequisites.erase(it);
        // Uses the position in the model's list, so an entry that had to wait goes in where the
        // model has it and not at the end.
        publish(TrackNode::kPrerequisites, item, prerequisiteIndex(*item));
        mListedPrerequisites.push_back(item);
    }
}

void Track::removePrerequisiteTrack(Track* item, int32 index) {
    // A prerequisite that already went is not touched (its entry was forgotten).
    if (const auto listed = std::find(mListedPrerequisites.begin(), mListedPrerequisites.end(), item);
        listed != mListedPrerequisites.end()) {
        mListedPrerequisites.erase(listed);
        item->endNodeLoan(this);
        EngineObject::unpublishChild(getNode(), TrackNode::kPrerequisites, item, index);
    } else if (const auto awaited = std::find(mAwaitedPrerequisites.begin(), mAwaitedPrerequisites.end(), item);
               awaited != mAwaitedPrerequisites.end()) {
        mAwaitedPrerequisites.erase(awaited);
        item->endNodeLoan(this);
    }
    TrackBase::removePrerequisiteTrack(item, index);
}

void Track::clearPrerequisiteTracks() {
    // The node's list is dropped as a whole through one notice, not entry by entry, and only if
    // the model's list has something in it.
    if (getPrerequisiteTracksCount() > 0 && getNode() != nullptr) {
        if (engine::NodeManager* manager = engine::currentNodeManager())
            manager->notifyChildrenChanged(getNode(), TrackNode::kPrerequisites);
    }
    endPrerequisiteLoans();
    TrackBase::clearPrerequisiteTracks();
}

// Gives back one loan per entry, then empties both lists, so a second call does nothing. Each
// entry must still point to a living track, which holds because nodeLenderGone erases those that
// go.
void Track::endPrerequisiteLoans() noexcept {
    for (const std::vector<Track*>* entries : {&mListedPrerequisites, &mAwaitedPrerequisites}) {
        for (Track* item : *entries)
            item->endNodeLoan(this);
    }
    mListedPrerequisites.clear();
    mAwaitedPrerequisites.clear();
}

Track::~Track() {
    // Without this the lenders would go on holding a borrower that no longer exists.
    endPrerequisiteLoans();
}

// Gives the first position of `item`, or the list's length if it is absent: 3 for a list of three,
// not -1.
int32 Track::prerequisiteIndex(const EngineObject& item) const {
    int32 index = 0;
    while (index < getPrerequisiteTracksCount() && getPrerequisiteTrack(index) != &item)
        ++index;
    return index;
}

// Takes the lender out of the node alone; the entry stays here until nodeLenderGone erases it.
void Track::lentNodeLeaving(EngineObject& lender, engine::NodeManager&) {
    // An entry still waiting for the node is not in this track's node. The position is the model's; the node takes
    // the entry out by its node.
    if (std::find(mListedPrerequisites.begin(), mListedPrerequisites.end(), &lender) != mListedPrerequisites.end())
        EngineObject::unpublishChild(getNode(), TrackNode::kPrerequisites, &lender, prerequisiteIndex(lender));
}

void Track::nodeLenderGone(EngineObject& lender) {
    // Each registration is one entry: a listed one first, as lentNodeLeaving took the listed ones out first.
    std::vector<Track*>* entries = &mListedPrerequisites;
    auto found = std::find(entries->begin(), entries->end(), &lender);
    if (found == entries->end()) {
        entries = &mAwaitedPrerequisites;
        found = std::find(entries->begin(), entries->end(), &lender);
        if (found == entries->end())
            return;
    }
    // Saved before the erase, which makes `found` invalid. No loan is ended here, because the
    // lender itself is going; its pointer is also removed from the model's own list.
    const solvane::core::ModelObject* gone = *found;
    entries->erase(found);
    forgetListedInPlace(getClassDefinition()->getPrerequisiteTracksDefinition()->getItemsField(this), gone);
}

// ---- Objects leaving and entering the track while it may record

namespace {

/// The objects a strong relationship of `relationship`'s object holds now (none for a reference).
std::vector<solvane::core::ModelObject*> heldBy(solvane::core::Relationship* relationship) {
    // The targets are copied, so callers can walk them whatever happens to the relationship. A
    // null relationship gives an empty list.
    std::vector<solvane::core::ModelObject*> held;
    if (relationship != nullptr && relationship->getDefinition()->isStrongRelationship())
        relationship->getDefinition()->collectTargets(relationship->getObject(), held, false);
    return held;
}

} // namespace

void Track::oneToOneRelationshipChanging(solvane::core::Relationship* relationship,
                                         solvane::core::ModelObject* newValue, bool deleteOldValue) {
    if (auto* recorder = dynamic_cast<TrackRecorder*>(getTrackRecorder())) {
        // Read before the base call, while the relationship still holds the old value. Going from
        // A to B reports A removed and B entered; A to A reports nothing, and A to null reports
        // the removal alone.
        const std::vector<solvane::core::ModelObject*> held = heldBy(relationship);
        for (solvane::core::ModelObject* old : held) {
            if (old != newValue)
                recorder->objectRemoved(old);
        }
        if (newValue != nullptr && relationship != nullptr && relationship->getDefinition()->isStrongRelationship() &&
            std::find(held.begin(), held.end(), newValue) == held.end())
            recorder->postTakeEvent(newValue);
    }
    TrackBase::oneToOneRelationshipChanging(relationship, newValue, deleteOldValue);
}

void Track::itemInserting(solvane::core::Relationship* relationship, solvane::core::ModelObject* item, int32 index) {
    auto* recorder = dynamic_cast<TrackRecorder*>(getTrackRecorder());
    // An item of a reference relationship is owned elsewhere, so its coming is not reported to the
    // recorder.
    if (recorder != nullptr && item != nullptr && relationship != nullptr &&
        relationship->getDefinition()->isStrongRelationship())
        recorder->postTakeEvent(item);
    TrackBase::itemInserting(relationship, item, index);
}

void Track::itemRemoving(solvane::core::Relationship* relationship, solvane::core::ModelObject* item, int32 index,
                         bool deleted) {
    auto* recorder = dynamic_cast<TrackRecorder*>(getTrackRecorder());
    if (recorder != nullptr && item != nullptr && relationship != nullptr &&
        relationship->getDefinition()->isStrongRelationship())
        recorder->objectRemoved(item);
    // The base call comes last, so the recorder hears of the item before the base class acts on
    // the removal or on `deleted`.
    TrackBase::itemRemoving(relationship, item, index, deleted);
}

void Track::itemsClearing(solvane::core::Relationship* relationship) {
    if (auto* recorder = dynamic_cast<TrackRecorder*>(getTrackRecorder())) {
        // Each item is reported by itself, as if removed one at a time; after the base call the
        // list could no longer name them.
        for (solvane::core::ModelObject* item : heldBy(relationship))
            recorder->objectRemoved(item);
    }
    TrackBase::itemsClearing(relationship);
}

} // namespace vnl::core
