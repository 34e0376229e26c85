#pragma once

// Aims: the engine class of "file_preview_player" and its node. A player owns a preview track group and a preview
// transport; while it is shown and its group has tracks, its node hands the group's runnable tracks to the
// document's ordered run, in the preview transport's timing (or the document's, when the preview follows it).
//
// Notes:
// - The node's two children are fixed at construction and owned; it has no child lists of its own.
// - Hiding a player stops collecting its tracks from the next block on; the nodes stay.

#include "engine/slave/model/ComponentNodeWithChildren.h"
#include "schema/vantel_core/FilePreviewPlayerBase.h"

namespace vnl::core {

class FilePreviewPlayer;
class PreviewTransportNode;
class TrackGroupNode;
class VantelDocumentNode;

/// The node of a FilePreviewPlayer.
class alignas(64) FilePreviewPlayerNode : public ComponentNodeWithChildren {
public:
    /// Takes the shown flag and the nodes of the player's track group and transport (created when missing).
    explicit FilePreviewPlayerNode(FilePreviewPlayer* player);
    /// Deletes the track group's and the transport's node.
    ~FilePreviewPlayerNode() override;

    /// Key 0 (one bool): shown; the voice count as every component node.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The own settings node, then the track group's children built once with their settings.
    void attachSettingsNode() override;
    /// Nothing while hidden or without main tracks; else the transport prepared and the group's tracks collected
    /// with the preview's context.
    void collectOrderedChildren(engine::ProcessContext& context, ComponentNodeWithChildren& array) override;
    bool usesOrderedChildren() override { return true; }
    /// The two children are fixed: nothing.
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    void rebuildChildList(int32 list) override;
    /// Takes the track group's or the transport's node out when it is `child`.
    bool forgetChild(EngineObjectNode* child) override;

    /// Hands the document node to the track group's node.
    void setDocumentNode(VantelDocumentNode* documentNode);

    bool isShown() const noexcept { return mIsShown; }
    TrackGroupNode* trackGroupNode() const noexcept { return mTrackGroupNode; }
    PreviewTransportNode* transportNode() const noexcept { return mTransportNode; }

private:
    TrackGroupNode* mTrackGroupNode = nullptr;
    PreviewTransportNode* mTransportNode = nullptr;
    bool mIsShown = false;
};

/// The engine class of "file_preview_player".
class FilePreviewPlayer : public FilePreviewPlayerBase {
public:
    FilePreviewPlayer() = default;

    EngineObjectNode* createNode() override;
    /// Stores the flag and queues it for the node (key 0).
    void setIsShown(bool value) override;
};

} // namespace vnl::core
