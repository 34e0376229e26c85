#pragma once

// Aims: the engine class of a track. Every change the application makes to the track becomes a keyed
// node-manager operation for the track's node; the node's messages come back as the track's engine-to-application
// operations or as model changes.
//
// Notes
// - The overriding setters store like the generated ones and forward even an unchanged value; arm, monitor and
//   auto-monitor skip an unchanged one. Without a node (or an open batch) a record is freed at once.
// - The MIDI channels (filter and override) are -1 (none) or 0 to 15; a value outside that range from the peer is
//   stored as the peer sent it but forwarded as -1, so it never reaches the node's note settings.
// - "is_arrangement_active" is forwarded only when set to true (the arrangement takes over again).

#include "schema/vantel_core/TrackBase.h"

#include <vector>

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "track".
class Track : public TrackBase {
public:
    Track() = default;

    /// Lists in this track's new `node`, directly (it is not published yet), the node of every prerequisite that
    /// has one; the others are listed in the open batch once their nodes are ready. Then tells the tracks that
    /// wait for this track's node. Model thread.
    void attachPrerequisites(EngineObjectNode& node);
    /// A clip came below the track: its node gets the note lane's players, unless they were made already.
    void clipPlaced();

    EngineObjectNode* createNode() override;
    /// The objects below the track hear of it again now that it has a node: value atoms built before it take
    /// its recorder.
    void nodeCreated(EngineObjectNode* node) override;
    /// True: the value atoms below the track hear when they are placed there.
    bool observesDescendants() const override;
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
    void aboutToRemoveLauncherClip(NoteClipEvent* clip) override;

    /// The application's launcher command: handed to the node as its keyed record.
    void setQueuedMatrixAction(QueuedMatrixAction* value) override;
    void setActive(bool value) override;
    void setCompensationLatencyInSamples(int32 value) override;
    void setFilterNoteChannel(int32 value) override;
    void setOverrideNoteChannel(int32 value) override;
    void setConvertPitchBendToPitchExpressions(bool value) override;
    void setPitchBendRangeUp(int32 value) override;
    void setPitchBendRangeDown(int32 value) override;
    void setDelayAtInputRelativeToSequencer(int32 value) override;
    void setTrackSequencerDelay(int32 value) override;
    void setNoteOutputCompensationDelay(int32 value) override;
    void setIsArrangementActive(bool value) override;
    void setArm(bool value) override;
    void setMonitor(bool value) override;
    void setAutoMonitor(bool value) override;

    void insertAutomationLane(PermanentAutomationLane* item, int32 index) override;
    void removeAutomationLane(PermanentAutomationLane* item, int32 index, bool deleted) override;
    void clearAutomationLanes() override;
    void insertPrerequisiteTrack(Track* item, int32 index) override;
    void removePrerequisiteTrack(Track* item, int32 index) override;
    void clearPrerequisiteTracks() override;

    // Objects that leave a relationship of the track or of anything below it are handed to the track's recorder
    // first (TrackRecorder::objectRemoved), so that their automation stops being recorded at once; objects placed
    // there are handed to it too (TrackRecorder::postTakeEvent), so that one coming back records again.
    void oneToOneRelationshipChanging(solvane::core::Relationship* relationship, solvane::core::ModelObject* newValue,
                                      bool deleteOldValue) override;
    void itemInserting(solvane::core::Relationship* relationship, solvane::core::ModelObject* item,
                       int32 index) override;
    void itemRemoving(solvane::core::Relationship* relationship, solvane::core::ModelObject* item, int32 index,
                      bool deleted) override;
    void itemsClearing(solvane::core::Relationship* relationship) override;

    /// A MIDI channel from the peer: -1 or 0 to 15, anything else none (-1).
    static int32 checkedChannel(int32 channel) noexcept;

protected:
    /// Ends the loans of the prerequisites this track's node lists.
    ~Track() override;
    /// Queues the removal of `lender`'s node from this track's prerequisites.
    void lentNodeLeaving(EngineObject& lender, engine::NodeManager& manager) override;
    void nodeLenderGone(EngineObject& lender) override;
    /// Queues the listing of `lender`'s node for every entry that waited for it.
    void lentNodeReady(EngineObject& lender) override;

private:
    /// Queues `arguments` (owned) under `key` for the node; freed at once without node or batch.
    void post(int32 key, engine::Arguments* arguments);
    /// Key 20: the two delays with the storage of the node's delays (model thread).
    static engine::Arguments* delaysArguments(int32 atInput, int32 sequencer);
    /// The node of `item` (created, with its subtree, when missing) queued into list `list` at `index`.
    void publish(int32 list, EngineObject* item, int32 index);

    /// The model's position of `item` among the prerequisites (the count when it is not listed).
    int32 prerequisiteIndex(const EngineObject& item) const;
    /// Ends the loans of every prerequisite entry and forgets them.
    void endPrerequisiteLoans() noexcept;

    /// The prerequisites whose nodes this track's node lists, and those it does not list yet (one of them, or this
    /// track's, had no node yet), once per entry each. Each is borrowed: it tells this track when its node is ready
    /// and before it goes. Only these are ever touched through the model's list, whose items may have gone.
    std::vector<Track*> mListedPrerequisites;
    std::vector<Track*> mAwaitedPrerequisites;
    /// This track's node lists its prerequisites: from now on a prerequisite's node made later is queued to it.
    bool mNodeListsPrerequisites = false;
};

} // namespace vnl::core
