#pragma once

// The graph node of a track group: three owning child lists (main tracks and groups, effect tracks, the master
// track), run in list order; an inactive group switches its whole subtree off by not flattening into its parent.
// A track or group taken out of the main or effect list without being deleted (a move the peer may complete later)
// leaves its node to the node manager until it is listed again or goes.

#include "engine/slave/model/ComponentNodeWithChildren.h"
#include "engine/slave/model/NodeChildContainer.h"

namespace vnl::core {

class PreviewTransportNode;
class TrackGroup;
class TrackNode;
class VantelDocumentNode;

/// The node of a TrackGroup.
class alignas(64) TrackGroupNode : public ComponentNodeWithChildren {
public:
    /// List keys.
    enum List : int32 { kMainTracks = 0, kEffectTracks = 1, kMasterTrack = 2 };

    explicit TrackGroupNode(TrackGroup* group) noexcept;

    /// refreshVoiceCount and the ordered array reserved for 1,024 entries.
    void initialize() override;
    /// Key 0 (one bool): the group's active flag, passed down the subtree.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The master track's output 0, or null.
    engine::Outport* getOutport(uint32 index) override;
    void attachSettingsNode() override;
    void clearBuffers() override;
    /// Also while switched off: its tracks then follow the transport without running (TrackNode::followTransport),
    /// so that their clips stand in place and let go of a clip that goes.
    bool isFlattenedIntoParent() override { return true; }
    bool collectsFromChildListsAlone() override { return true; }
    bool usesOrderedChildren() override { return true; }
    NodeChildContainerBase* getChildList(int32 index) override;
    /// Lists 0 to 2; any other key ends the process ("Unknown track type").
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    /// Lists 0 and 1; any other key ends the process ("verboten").
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    /// Empties list 0 or 1 without deleting the nodes; any other key ends the process ("verboten").
    void rebuildChildList(int32 list) override;
    /// The main and effect track lists own their nodes (the master track is never taken out).
    bool ownsChildrenOf(int32 list) const override { return list == kMainTracks || list == kEffectTracks; }
    /// Takes `child` out of every list; the master track follows.
    bool forgetChild(EngineObjectNode* child) override;

    /// Stores the document node once and hands it to the group nodes below.
    void setDocumentNode(VantelDocumentNode* documentNode);
    /// The transport of the file preview this group plays (model thread, before the tracks are built).
    void setPreviewTransport(const PreviewTransportNode* transport) noexcept { mPreviewTransport = transport; }
    /// The transport of the file preview this group or an enclosing group plays, or null.
    const PreviewTransportNode* previewTransport() const noexcept;
    /// Builds the three lists from the model once, on the not yet published node.
    void buildChildren(bool attachSettings);
    /// Whether every enclosing group is active; passed down.
    void setParentActive(bool active);
    /// The recording step of the subtree: the main tracks and groups, the effect tracks, then the master track
    /// (audio thread, after the outputs).
    void processRecording(engine::ProcessContext& context) noexcept;

    /// The master track's node, or null.
    EngineObjectNode* masterTrackNode() const { return mMaster.empty() ? nullptr : mMaster[0]; }
    /// The master track's node as a track node, or null (cast once when the master list changes).
    TrackNode* masterTrack() const noexcept { return mMasterTrack; }
    /// True when list 0 is not empty.
    bool hasMainTracks() const { return !mMain.empty(); }
    bool isActive() const { return mActive; }
    /// The document node, once set (model thread, before publication).
    VantelDocumentNode* documentNode() const { return mDocumentNode; }
    bool isParentActive() const { return mParentActive; }

private:
    /// Casts the master list's first node again.
    void refreshMasterTrack() noexcept;
    /// Every track of the subtree takes the document and the preview transport it now lies under (a moved track
    /// or group still holds those of where it was).
    void attachTracksBelow();

    VantelDocumentNode* mDocumentNode = nullptr;
    TrackNode* mMasterTrack = nullptr;
    const PreviewTransportNode* mPreviewTransport = nullptr;
    NodeChildContainer<EngineObjectNode> mMain;
    NodeChildContainer<EngineObjectNode> mEffects;
    NodeChildContainer<EngineObjectNode> mMaster;
    bool mActive;
    bool mParentActive = true;
    bool mSettingsAttached = false;
};

} // namespace vnl::core
