#pragma once

// The graph nodes of timelines: ordered child lists of event (or timeline) nodes, and the listeners that play them.
//
// Aims
// - A timeline node owns its children in up to four ordered lists and applies the node manager's child operations
//   between blocks without allocating: list storage and listener storage only grow on the model thread, sent ahead
//   in the batch that needs them (NodeChildContainer.h).
// - An event timeline node tells the sequencers that play it (its listeners) about every insertion, removal and
//   change of its events, so they never read a stale list.
//
// Notes
// - List 0 of an event timeline node holds the event nodes in the model's order; the sequencers read it as ordered
//   by start (binary search on playback start).
// - Listener slots: four at first. A listener that finds every slot taken is refused (and counted), never stored
//   past the array; planListenerCapacity() on the model thread sends larger storage for more.
// - Everything but construction, initialize() and the plan* operations runs on the audio thread.

#include "engine/core/core/MusicalTime.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/OwnedNode.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/sequencer/EventNodes.h"

#include <array>

namespace vnl::core {

class CueMarkerTimelineNode;
class EngineSharedMemoryHelperNode;
class LoopRegionNode;

/// What an event timeline node tells the processors that play it (audio thread, between blocks).
class EventTimelineListener {
public:
    /// The timeline node left the graph: never touch it again.
    virtual void timelineReleased() = 0;
    /// `event` now stands at `index` of list 0.
    virtual void eventAdded(int32 index, EventNode* event) = 0;
    /// `event` left list 0.
    virtual void eventRemoved(int32 index, EventNode* event) = 0;
    /// Every listed event is to be treated as gone.
    virtual void allEventsRemoved() = 0;
    /// A listed event changed its timing (false) or its value (true).
    virtual void eventChanged(EventNode* event, bool valueChanged) = 0;
    /// The loop source to use from now on (null: none).
    virtual void setLoop(CueMarkerTimelineNode* loop) = 0;

protected:
    ~EventTimelineListener() = default;
};

/// A timeline's node: ordered, owned child lists.
class alignas(64) TimelineNode : public EngineObjectNode {
public:
    static constexpr int32 kMaxLists = 4;

    explicit TimelineNode(EngineObject* object) noexcept : EngineObjectNode(object) {}

    /// Sizes the lists to childListCount(); lists that go away delete their children.
    void initialize() override;
    /// Inserts `child` at `index` of `list`, parents it, then childAdded and attachedToParent.
    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// Every list owns its nodes.
    bool ownsChildrenOf(int32 list) const override { return list >= 0 && list < kMaxLists; }
    /// detachedFromParent, unparents, childRemoved, then erases the entry (the child is not deleted).
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// Takes every child out of `list`, last first, as removeChild does; deletes none.
    void childrenChanged(int32 list) override;
    /// Takes `child` out of every list, telling childRemoved; false when it was in none.
    bool forgetChild(EngineObjectNode* child) override;
    /// The subtree left the graph with this node: every child hears it too, so no sequencer keeps playing a
    /// timeline below a node that is about to be deleted.
    void removedFromGraph() override;
    /// Adopts list storage sent ahead (ChildStorageArguments::kKey); other keys go to the subclasses.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;

    /// The number of child lists the node has.
    virtual int32 childListCount() const { return 1; }

    /// Children in list `list` (0 when there is no such list).
    int64 childCount(int32 list) const noexcept;
    /// Child `index` of list `list`; null for a list or index that does not exist.
    EngineObjectNode* childAt(int32 list, int64 index) const noexcept;
    /// List `list`, or null.
    const NodeChildContainer<EngineObjectNode>* list(int32 list) const noexcept;
    /// Appends `child` to `list` directly, while the node is built (model thread, before publication).
    void appendWhileBuilding(int32 list, EngineObjectNode* child);

protected:
    /// Hooks after a child joined or left a list.
    virtual void childAdded(int32 list, EngineObjectNode* child, int64 index);
    virtual void childRemoved(int32 list, EngineObjectNode* child, int64 index);
    /// Every child is to be treated as gone; nothing here.
    virtual void allEventsRemoved();

    std::array<NodeChildContainer<EngineObjectNode>, kMaxLists> mLists;
    int32 mListCount = 0;
};

/// A timeline of events: list 0 holds the event nodes; listeners hear of every change.
class alignas(64) EventTimelineNode : public TimelineNode {
public:
    /// The member slot of the shared-memory helper node (beside the lists; it owns its node).
    static constexpr int32 kHelperSlot = kMaxLists;
    /// Argument keys.
    static constexpr int32 kListenerStorageKey = 0x10000004;
    static constexpr int32 kInitialListenerSlots = 4;

    explicit EventTimelineNode(EngineObject* object) noexcept;
    ~EventTimelineNode() override;

    /// Listener storage; list storage.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// kHelperSlot takes the helper node (one that held the slot left it earlier in the same batch); the lists as a
    /// timeline node.
    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// kHelperSlot lets go of the helper node when it is `child`; the lists as a timeline node.
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    bool ownsChildrenOf(int32 list) const override { return list == kHelperSlot || TimelineNode::ownsChildrenOf(list); }
    /// Tells every listener the timeline is released, then forgets them.
    void removedFromGraph() override;
    /// Lets go of the helper node when it is `child`, else as a timeline node.
    bool forgetChild(EngineObjectNode* child) override;

    /// Stores `listener` in the first empty slot; false (and counted) when every slot is taken.
    bool addListener(EventTimelineListener* listener) noexcept;
    /// Empties the first slot that holds `listener`.
    void removeListener(EventTimelineListener* listener) noexcept;
    /// Tells every listener its new loop source.
    void setLoop(CueMarkerTimelineNode* loop);
    /// Tells every listener that `event` changed.
    void notifyEventChanged(EventNode* event, bool valueChanged);
    /// Writes `position` (32.32) as float beats to the helper's shared memory, when there is a helper with room.
    void setPlayPosition(BeatTime position) noexcept;
    /// Writes -1 where setPlayPosition writes: nothing is playing.
    void clearPlayPosition() noexcept;

    /// Model thread: makes sure `capacity` listener slots exist once the open batch is applied.
    void planListenerCapacity(engine::NodeManager& manager, int32 capacity);

    int64 eventCount() const noexcept { return mLists[0].size(); }
    /// Event `index` of list 0, or null outside the list.
    EventNode* eventAt(int64 index) const noexcept;
    /// The first index whose playback start lies after `position` (binary search; list 0 is ordered by start).
    int64 upperBoundPlaybackStart(BeatTime position) const noexcept;

    int32 listenerCapacity() const noexcept { return mListenerCapacity; }
    int32 listenerCount() const noexcept;
    base::core::uint64 refusedListenerCount() const noexcept { return mRefusedListeners; }
    EngineSharedMemoryHelperNode* helperNode() const noexcept { return mHelper.get(); }
    /// Takes the helper's node (no list holds it, so this node deletes it with itself).
    void setHelperNode(EngineSharedMemoryHelperNode* helper) { mHelper.adopt(helper, this); }

protected:
    void childAdded(int32 list, EngineObjectNode* child, int64 index) override;
    void childRemoved(int32 list, EngineObjectNode* child, int64 index) override;
    void allEventsRemoved() override;
    void releaseListeners();

    template <typename F> void forEachListener(F&& f) {
        for (int32 i = 0; i < mListenerCapacity; ++i) {
            if (EventTimelineListener* listener = mListeners[i])
                f(*listener);
        }
    }

private:
    std::array<EventTimelineListener*, kInitialListenerSlots> mInlineListeners{};
    EventTimelineListener** mListeners = mInlineListeners.data();
    int32 mListenerCapacity = kInitialListenerSlots;
    base::core::uint64 mRefusedListeners = 0;
    /// Model thread: the capacity once every queued batch is applied.
    int32 mPlannedListenerCapacity = kInitialListenerSlots;
    OwnedNode<EngineSharedMemoryHelperNode> mHelper;
    bool mReleased = false;
};

/// Automation event timelines: the run-time class tells the sequencers the kind of the points.
class alignas(64) ValueEventTimelineNode : public EventTimelineNode {
public:
    using EventTimelineNode::EventTimelineNode;
};
class alignas(64) AutomationEventTimelineNode : public ValueEventTimelineNode {
public:
    using ValueEventTimelineNode::ValueEventTimelineNode;
};
class alignas(64) BoolAutomationEventTimelineNode final : public AutomationEventTimelineNode {
public:
    using AutomationEventTimelineNode::AutomationEventTimelineNode;
};
class alignas(64) EnumAutomationEventTimelineNode final : public AutomationEventTimelineNode {
public:
    using AutomationEventTimelineNode::AutomationEventTimelineNode;
};
class alignas(64) FloatAutomationEventTimelineNode final : public AutomationEventTimelineNode {
public:
    using AutomationEventTimelineNode::AutomationEventTimelineNode;
};
class alignas(64) IntegerAutomationEventTimelineNode final : public AutomationEventTimelineNode {
public:
    using AutomationEventTimelineNode::AutomationEventTimelineNode;
};
class alignas(64) TimeSignatureTimelineNode final : public AutomationEventTimelineNode {
public:
    using AutomationEventTimelineNode::AutomationEventTimelineNode;
};

/// Cue markers with a loop region: the loop source of the sequencers that loop.
class alignas(64) CueMarkerTimelineNode : public EventTimelineNode {
public:
    static constexpr int32 kLoopEnabledKey = 1;

    CueMarkerTimelineNode(EngineObject* object, bool loopEnabled) noexcept
        : EventTimelineNode(object), mLoopEnabled(loopEnabled) {}
    ~CueMarkerTimelineNode() override;

    /// Key 1: the loop-enabled flag; the rest as an event timeline node.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    bool forgetChild(EngineObjectNode* child) override;
    void removedFromGraph() override;
    /// The loop-region node: `owned` when this node made it (then deleted with this node).
    void setLoopRegionNode(LoopRegionNode* region, bool owned) noexcept;
    bool isLoopEnabled() const noexcept { return mLoopEnabled; }
    void setLoopEnabled(bool enabled) noexcept { mLoopEnabled = enabled; }
    /// The region's start; 0 without a region.
    BeatTime loopStart() const noexcept;
    /// The region's start + length; 0 without a region.
    BeatTime loopEnd() const noexcept;

private:
    LoopRegionNode* mLoopRegion = nullptr;
    bool mOwnsLoopRegion = false;
    bool mLoopEnabled;
};

/// The onsets of an audio file, found by the engine lookup id.
class alignas(64) OnsetEventTimelineNode final : public EventTimelineNode {
public:
    OnsetEventTimelineNode(EngineObject* object, int32 lookupId) noexcept
        : EventTimelineNode(object), mLookupId(lookupId) {}
    int32 lookupId() const noexcept { return mLookupId; }

private:
    int32 mLookupId;
};

/// A track's timeline: one list holding the node of its clip timeline.
class alignas(64) TrackTimelineNode final : public TimelineNode {
public:
    using TimelineNode::TimelineNode;
    EngineObjectNode* clipTimelineNode() const noexcept { return childAt(0, 0); }
};

} // namespace vnl::core
