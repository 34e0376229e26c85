#pragma once

// The clip launcher's column of slots on one track, mirrored into the graph.
//
// Aims
// - The model's "slots" list of a track's "matrix_slots" becomes child list 0 of a MatrixTrackSlotsNode, in the
//   same order; each slot's "clip" becomes the borrowed content pointer of its MatrixSlotNode. The track sequencer
//   reads that list on the audio thread (LauncherSlots.h) to choose follow-action targets.
//
// Notes
// - The list changes only through queued child operations (insert, remove, and the children-changed notice that
//   clearing sends), applied on the audio thread between blocks; storage for an insertion is sent ahead, so the
//   audio thread never allocates.
// - A slot node borrows its clip's node: the clip's object owns it and queues its deletion after the slot has been
//   told (key 0 with none) that the clip left.
// - The slot's object borrows its clip's node too (EngineObject::lendNode): whenever that node is queued for
//   deletion (the clip replaced, emptied or deleted with its slot), the track's node forgets the clip in the same
//   batch, as the application's "about_to_remove_launcher_clip" asks it to. A clip that plays on after that would
//   read its freed content on the audio thread: memory safety does not wait for the peer's announcement.

#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "schema/vantel_core/MatrixSlotBase.h"
#include "schema/vantel_core/MatrixTrackSlotsBase.h"

namespace vnl::core {

class ClipEventNode;
class Track;

/// The engine class of "matrix_slot": forwards its clip's node to the slot's node.
class MatrixSlot : public MatrixSlotBase {
public:
    MatrixSlot() = default;

    EngineObjectNode* createNode() override;
    /// The generated set, then key 0 with the clip's node (made when missing) or none.
    void setClip(NoteClipEvent* value) override;
    /// The slot's node holds `clip`'s node (or none) from now on: the loan follows (model thread).
    void holdClipNode(NoteClipEvent* clip);
    /// The slot leaves `track`'s column for good, with its clip: the track's node forgets the clip in `manager`'s
    /// open batch (the slot no longer knows its track once the list gave it up).
    void leavingTrack(Track* track, engine::NodeManager& manager);

protected:
    ~MatrixSlot() override;
    /// The held clip's node is about to be queued for deletion: the track's node forgets the clip.
    void lentNodeLeaving(EngineObject& lender, engine::NodeManager& manager) override;
    void nodeLenderGone(EngineObject& lender) override;

private:
    /// The clip whose node the slot's node holds, borrowed (see the top of this header).
    NoteClipEvent* mHeldClip = nullptr;
};

/// The engine class of "matrix_track_slots": mirrors single inserts and removals into child list 0 of its node;
/// clearing the list tells the node, which then empties its list.
class MatrixTrackSlots : public MatrixTrackSlotsBase {
public:
    /// The node's one child list.
    static constexpr int32 kSlotsList = 0;

    MatrixTrackSlots() = default;

    EngineObjectNode* createNode() override;
    void insertSlot(MatrixSlot* item, int32 index) override;
    void removeSlot(MatrixSlot* item, int32 index, bool deleted) override;
    void clearSlots() override;

private:
    /// The track whose column this is, or null.
    Track* track() const;
};

/// The node of a MatrixSlot: the clip node it holds, or none.
class alignas(64) MatrixSlotNode final : public EngineObjectNode {
public:
    /// Argument keys.
    enum Key : int32 { kClipKey = 0 };

    explicit MatrixSlotNode(MatrixSlot* slot) noexcept : EngineObjectNode(slot) {}

    /// Takes the node of "clip" (made when missing); none without a clip.
    void initialize() override;
    /// Key 0: the content (a clip node, or none); other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    ClipEventNode* content() const noexcept { return mContent; }
    bool hasContent() const noexcept { return mContent != nullptr; }
    /// Sets the content directly (model thread, before the node is published; tests).
    void setContent(ClipEventNode* clip) noexcept { mContent = clip; }

private:
    ClipEventNode* mContent = nullptr;
};

/// The node of a MatrixTrackSlots: the slot nodes (owned) in launcher order. No process callback.
class alignas(64) MatrixTrackSlotsNode final : public EngineObjectNode {
public:
    explicit MatrixTrackSlotsNode(MatrixTrackSlots* slots) noexcept : EngineObjectNode(slots) {}

    /// Inserts the node of every slot of "slots", in order.
    void initialize() override;
    /// List 0: adopts the slot node and inserts it at `index`; any other list is an impossible state.
    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// The slot list owns its nodes.
    bool ownsChildrenOf(int32 list) const override { return list == 0; }
    /// List 0: removes the entry at `index`; any other list is an impossible state.
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// List 0 was cleared in the model: the list empties (the slot nodes go with their objects).
    void childrenChanged(int32 list) override;
    /// Adopts storage sent ahead of an insertion.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    bool forgetChild(EngineObjectNode* child) override;
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;

    /// The slot list.
    const NodeChildContainer<MatrixSlotNode>& slots() const noexcept { return mSlots; }
    /// Inserts `slot` directly (model thread, before the node is published; tests).
    void insertSlotNode(MatrixSlotNode* slot, int64 index);

private:
    /// `slot` leaves the list: the owning track's sequencer forgets it.
    void slotLeaving(const MatrixSlotNode* slot) noexcept;

    NodeChildContainer<MatrixSlotNode> mSlots;
};

} // namespace vnl::core
