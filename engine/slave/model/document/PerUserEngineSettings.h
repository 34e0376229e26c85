#pragma once

// Aims: the engine class of "per_user_engine_settings" and its node: one user's file preview players. The node
// holds the players' nodes in the order of "file_preview_players" and hands their runnable tracks to the
// document's ordered run, after the document's own tracks.
//
// Notes:
// - The node's list is not a child list of the list-by-list mode (getChildList answers none): the players only
//   run through collectOrderedChildren.
// - Clearing the players queues the removal of every player's node first, so the node never keeps the node of a
//   player the model let go; a rebuild of the list is therefore never asked for.
// - A player removed without being deleted (a move the peer may complete later) leaves its node to the node
//   manager until it is listed again or goes.

#include "engine/slave/model/ComponentNodeWithChildren.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "schema/vantel_core/PerUserEngineSettingsBase.h"

namespace vnl::core {

class FilePreviewPlayerNode;
class PerUserEngineSettings;
class VantelDocumentNode;

/// The node of a PerUserEngineSettings.
class alignas(64) PerUserEngineSettingsNode : public ComponentNodeWithChildren {
public:
    /// The players' list.
    static constexpr int32 kPlayersList = 0;

    explicit PerUserEngineSettingsNode(PerUserEngineSettings* settings) noexcept;

    /// The ordered array reserved, then the players' nodes from the model (model thread, before publication).
    void initialize() override;
    /// Adopts storage sent ahead for the players' list; the voice count as every component node.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Forwarded to every player's node; the settings object's own node is not attached.
    void attachSettingsNode() override;
    /// Every player's tracks, in list order.
    void collectOrderedChildren(engine::ProcessContext& context, ComponentNodeWithChildren& array) override;
    bool usesOrderedChildren() override { return true; }
    /// This node and every player's subtree.
    int64 computeModelWeight() override;
    /// List 0 only: the player at `index`, which learns the document node; other lists are ignored.
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    /// List 0 only; other lists are ignored.
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    /// Not supported: a fatal "Not implemented" with engine assertions, else nothing.
    void rebuildChildList(int32 list) override;
    /// Takes `child` out of the players' list.
    bool forgetChild(EngineObjectNode* child) override;

    /// Model thread: storage for the players' list sent ahead of an insertion that would outgrow it.
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    /// The players' list owns its nodes.
    bool ownsChildrenOf(int32 list) const override { return list == kPlayersList; }

    /// Stores the document node and hands it to every player's track group.
    void setDocumentNode(VantelDocumentNode* documentNode);
    VantelDocumentNode* documentNode() const noexcept { return mDocumentNode; }
    /// The players' nodes, in model order.
    const NodeChildContainer<FilePreviewPlayerNode>& playerNodes() const noexcept { return mPlayerNodes; }

private:
    NodeChildContainer<FilePreviewPlayerNode> mPlayerNodes;
    VantelDocumentNode* mDocumentNode = nullptr;
};

/// The engine class of "per_user_engine_settings".
class PerUserEngineSettings : public PerUserEngineSettingsBase {
public:
    PerUserEngineSettings() = default;

    EngineObjectNode* createNode() override;
    void insertFilePreviewPlayer(FilePreviewPlayer* item, base::core::int32 index) override;
    void removeFilePreviewPlayer(FilePreviewPlayer* item, base::core::int32 index, bool deleted) override;
    /// Queues the removal of every player's node, then the generated clear.
    void clearFilePreviewPlayers() override;
};

} // namespace vnl::core
