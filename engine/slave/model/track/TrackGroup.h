#pragma once

// The engine class of "track_group": its active flag and its main and effect track lists become node-manager
// operations on the group's node. Clearing a list queues the removal of every item's node first, so the node's
// lists never keep the node of an item the model let go.

#include "schema/vantel_core/TrackGroupBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "track_group".
class TrackGroup : public TrackGroupBase {
public:
    TrackGroup() = default;

    EngineObjectNode* createNode() override;
    void setActive(bool value) override;
    void insertOwnedMainTrack(TrackOrTrackGroup* item, base::core::int32 index) override;
    void removeOwnedMainTrack(TrackOrTrackGroup* item, base::core::int32 index, bool deleted) override;
    void clearOwnedMainTracks() override;
    void insertOwnedEffectTrack(Track* item, base::core::int32 index) override;
    void removeOwnedEffectTrack(Track* item, base::core::int32 index, bool deleted) override;
    void clearOwnedEffectTracks() override;

private:
    /// Node creation (with settings and subtree) and one queued insertion at the group's node.
    void publishTrack(int32 list, EngineObject* item, int32 index);
};

} // namespace vnl::core
