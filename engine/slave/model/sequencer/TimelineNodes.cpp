/*
 * Holds the playback side of timelines: child lists, the listeners that follow them, and a cue
 * timeline's loop. Before an insert, prepareChildInsert plans room and posts new storage if
 * needed; setArguments swaps it in, and the old storage leaves in the same record, so the later
 * addChild finds its room. Listener slots grow by the same exchange. List changes run through the
 * childAdded and childRemoved hooks, which the event timeline turns into listener calls. Once
 * removed from the graph, an event timeline tells its listeners and forgets them.
 */
#include "engine/slave/model/sequencer/TimelineNodes.h"

#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/transport/LoopRegion.h"

#include <algorithm>
#include <cstring>

namespace vnl::core {

namespace {

// Gives the storage record a plain void* function to free child storage with, so the record need
// not know the element type.
void freeChildStorage(void* storage) noexcept {
    NodeChildContainerBase::freeStorage(static_cast<EngineObjectNode**>(storage));
}

} // namespace

// ---- TimelineNode

void TimelineNode::initialize() {
    EngineObjectNode::initialize();
    // The clamp keeps the count within the fixed array of lists. If the count drops from 3 to 1,
    // lists 1 and 2 are emptied and their children deleted, since nothing would reach them
    // afterwards.
    const int32 count = std::clamp(childListCount(), 0, kMaxLists);
    for (int32 i = count; i < mListCount; ++i) {
        for (EngineObjectNode* child : mLists[static_cast<std::size_t>(i)])
            delete child;
        mLists[static_cast<std::size_t>(i)].clear();
    }
    mListCount = count;
}

int64 TimelineNode::childCount(int32 list) const noexcept {
    return list >= 0 && list < mListCount ? mLists[static_cast<std::size_t>(list)].size() : 0;
}

// A list or index out of range answers null, so callers may probe past the end.
EngineObjectNode* TimelineNode::childAt(int32 list, int64 index) const noexcept {
    if (list < 0 || list >= mListCount)
        return nullptr;
    const auto& children = mLists[static_cast<std::size_t>(list)];
    return index >= 0 && index < children.size() ? children[index] : nullptr;
}

const NodeChildContainer<EngineObjectNode>* TimelineNode::list(int32 list) const noexcept {
    return list >= 0 && list < mListCount ? &mLists[static_cast<std::size_t>(list)] : nullptr;
}

// For filling a node that is not in use yet: neither childAdded nor attachedToParent runs, so
// listeners hear nothing of these children.
void TimelineNode::appendWhileBuilding(int32 list, EngineObjectNode* child) {
    if (child == nullptr || list < 0 || list >= mListCount)
        return;
    auto& children = mLists[static_cast<std::size_t>(list)];
    children.insert(child, children.size());
    child->setParent(this);
}

void TimelineNode::addChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    auto* node = static_cast<EngineObjectNode*>(child);
    if (node == nullptr || list < 0 || list >= mListCount)
        return;
    auto& children = mLists[static_cast<std::size_t>(list)];
    // An index past the end appends: 9 in a list of 3 becomes 3, and childAdded reports the 3. The
    // child is in the list and has its parent before either hook runs.
    index = std::clamp<int64>(index, 0, children.size());
    children.insert(node, index);
    node->setParent(this);
    childAdded(list, node, index);
    node->attachedToParent(this);
}

void TimelineNode::removeChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    auto* node = static_cast<EngineObjectNode*>(child);
    if (node == nullptr || list < 0 || list >= mListCount)
        return;
    auto& children = mLists[static_cast<std::size_t>(list)];
    // The model's index names the entry; when it does not hold this node, the node's own entry does.
    if (index < 0 || index >= children.size() || children[index] != node)
        index = children.indexOf(node);
    if (index < 0)
        return;
    // The hooks run before the erase, so childRemoved still finds the child at the index it is
    // given, though its parent is already cleared.
    node->detachedFromParent(this);
    node->setParent(nullptr);
    childRemoved(list, node, index);
    children.erase(index);
}

void TimelineNode::childrenChanged(int32 list) {
    if (list < 0 || list >= mListCount)
        return;
    auto& children = mLists[static_cast<std::size_t>(list)];
    // Goes from the back so that a listener mirroring the list can remove entries one by one:
    // three children are reported as 2, 1, 0, each index still right in the mirror. The children
    // are unlinked, not deleted.
    for (int64 i = children.size() - 1; i >= 0; --i) {
        EngineObjectNode* node = children[i];
        node->detachedFromParent(this);
        node->setParent(nullptr);
        childRemoved(list, node, i);
    }
    children.clear();
}

bool TimelineNode::forgetChild(EngineObjectNode* child) {
    bool found = false;
    for (int32 l = 0; l < mListCount; ++l) {
        auto& children = mLists[static_cast<std::size_t>(l)];
        // Searches again after each erase because the entries move up: forgetting A in A, B, A
        // erases index 0, then index 1. Unlike removeChild, this does not call detachedFromParent
        // on the child.
        for (int64 index = children.indexOf(child); index >= 0; index = children.indexOf(child)) {
            childRemoved(l, child, index);
            children.erase(index);
            found = true;
        }
    }
    if (found)
        child->setParent(nullptr);
    return found;
}

// Only passes the removal on; the children stay in their lists.
void TimelineNode::removedFromGraph() {
    for (int32 l = 0; l < mListCount; ++l) {
        for (EngineObjectNode* child : mLists[static_cast<std::size_t>(l)])
            child->removedFromGraph();
    }
}

void TimelineNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != ChildStorageArguments::kKey)
        return;
    auto* record = dynamic_cast<ChildStorageArguments*>(arguments);
    if (record == nullptr || record->list() < 0 || record->list() >= mListCount)
        return;
    int64 capacity = record->storageCapacity();
    EngineObjectNode** old = mLists[static_cast<std::size_t>(record->list())].adoptStorage(
        static_cast<EngineObjectNode**>(record->storage()), capacity);
    // The storage given up goes back into the record, so nothing is freed here.
    record->exchange(old, capacity);
}

void TimelineNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode*) {
    if (list < 0 || list >= mListCount)
        return;
    int64 capacity = 0;
    // planInsert answers storage only when the list has to grow; otherwise no record is posted.
    if (EngineObjectNode** storage = mLists[static_cast<std::size_t>(list)].planInsert(capacity))
        manager.setArguments(this, ChildStorageArguments::kKey,
                             new ChildStorageArguments(list, storage, capacity, &freeChildStorage));
}

void TimelineNode::prepareChildErase(engine::NodeManager&, int32 list, EngineObjectNode*) {
    if (list >= 0 && list < mListCount)
        mLists[static_cast<std::size_t>(list)].planErase();
}

// Empty hooks for timelines nobody listens to; EventTimelineNode turns them into listener calls.
void TimelineNode::childAdded(int32, EngineObjectNode*, int64) {}
void TimelineNode::childRemoved(int32, EngineObjectNode*, int64) {}
void TimelineNode::allEventsRemoved() {}

// ---- EventTimelineNode

namespace {

/// Listener storage from the model thread; the storage given up rides back in it.
class ListenerStorageArguments final : public engine::Arguments {
public:
    ListenerStorageArguments(EventTimelineListener** slots, int32 capacity) noexcept
        : mSlots(slots), mCapacity(capacity) {}
    // Frees whichever array the record holds at its end: the new one if it was turned down, the
    // old one after an exchange, or nothing for null.
    ~ListenerStorageArguments() override { delete[] mSlots; }
    EventTimelineListener** mSlots;
    int32 mCapacity;
};

} // namespace

// The one event list exists from construction, so events can be appended before initialize() runs.
EventTimelineNode::EventTimelineNode(EngineObject* object) noexcept : TimelineNode(object) {
    mListCount = 1;
}

EventTimelineNode::~EventTimelineNode() {
    // After removedFromGraph the listeners have already been told and must not hear it twice.
    if (!mReleased)
        releaseListeners();
    if (mListeners != mInlineListeners.data())
        delete[] mListeners;
}

// The helper sits outside the lists, so it is tried first; the lists are searched only if the
// child is not the helper.
bool EventTimelineNode::forgetChild(EngineObjectNode* child) {
    return mHelper.forget(child) || TimelineNode::forgetChild(child);
}

// kHelperSlot is no list index: the helper bypasses the lists and is never reported to listeners
// as an event.
void EventTimelineNode::addChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    if (list == kHelperSlot)
        setHelperNode(dynamic_cast<EngineSharedMemoryHelperNode*>(static_cast<EngineObjectNode*>(child)));
    else
        TimelineNode::addChild(list, child, index);
}

void EventTimelineNode::removeChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    if (list != kHelperSlot) {
        TimelineNode::removeChild(list, child, index);
        return;
    }
    auto* node = static_cast<EngineObjectNode*>(child);
    if (mHelper.forget(node))
        node->setParent(nullptr);
}

void EventTimelineNode::releaseListeners() {
    forEachListener([](EventTimelineListener& listener) { listener.timelineReleased(); });
    // Cleared after the call, so no later change reaches a listener that has been told the
    // timeline is gone.
    std::fill(mListeners, mListeners + mListenerCapacity, nullptr);
}

void EventTimelineNode::removedFromGraph() {
    TimelineNode::removedFromGraph();
    releaseListeners();
    mReleased = true;
}

// Takes the first free slot and allocates nothing. When all are taken the listener is refused and
// counted, so room has to be planned beforehand with planListenerCapacity.
bool EventTimelineNode::addListener(EventTimelineListener* listener) noexcept {
    if (listener == nullptr)
        return false;
    for (int32 i = 0; i < mListenerCapacity; ++i) {
        if (mListeners[i] == nullptr) {
            mListeners[i] = listener;
            return true;
        }
    }
    ++mRefusedListeners;
    return false;
}

void EventTimelineNode::removeListener(EventTimelineListener* listener) noexcept {
    for (int32 i = 0; i < mListenerCapacity; ++i) {
        if (mListeners[i] == listener) {
            // Leaves a gap instead of closing up; a later addListener fills it, and listenerCount
            // therefore counts the non-null slots.
            mListeners[i] = nullptr;
            return;
        }
    }
}

int32 EventTimelineNode::listenerCount() const noexcept {
    return static_cast<int32>(std::count_if(mListeners, mListeners + mListenerCapacity,
                                            [](const EventTimelineListener* l) { return l != nullptr; }));
}

void EventTimelineNode::planListenerCapacity(engine::NodeManager& manager, int32 capacity) {
    // Compares with the planned capacity, not the live one, which changes only when the record
    // arrives; repeated requests for the same size thus allocate once.
    if (capacity <= mPlannedListenerCapacity)
        return;
    mPlannedListenerCapacity = capacity;
    // The trailing parentheses set every slot to null, which is how a free slot is recognised.
    manager.setArguments(this, kListenerStorageKey,
                         new ListenerStorageArguments(new EventTimelineListener*[capacity](), capacity));
}

void EventTimelineNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kListenerStorageKey) {
        auto* record = dynamic_cast<ListenerStorageArguments*>(arguments);
        // Slots only grow. A record that brings no more room is left untouched and frees its own
        // array.
        if (record == nullptr || record->mCapacity <= mListenerCapacity)
            return;
        // Copies gaps too, so each listener keeps its slot; growing from 4 to 8 leaves the last
        // four free.
        std::copy(mListeners, mListeners + mListenerCapacity, record->mSlots);
        EventTimelineListener** old = mListeners;
        const bool inlineSlots = old == mInlineListeners.data();
        mListeners = record->mSlots;
        mListenerCapacity = record->mCapacity;
        // The record frees what it holds on the model thread; the inline slots are never freed.
        record->mSlots = inlineSlots ? nullptr : old;
        return;
    }
    TimelineNode::setArguments(key, arguments);
}

void EventTimelineNode::setLoop(CueMarkerTimelineNode* loop) {
    forEachListener([loop](EventTimelineListener& listener) { listener.setLoop(loop); });
}

void EventTimelineNode::notifyEventChanged(EventNode* event, bool valueChanged) {
    forEachListener([&](EventTimelineListener& listener) { listener.eventChanged(event, valueChanged); });
}

// Only event nodes in list 0 concern the listeners; other children pass silently.
void EventTimelineNode::childAdded(int32 list, EngineObjectNode* child, int64 index) {
    auto* event = dynamic_cast<EventNode*>(child);
    if (list != 0 || event == nullptr)
        return;
    forEachListener([&](EventTimelineListener& l) { l.eventAdded(static_cast<int32>(index), event); });
}

void EventTimelineNode::childRemoved(int32 list, EngineObjectNode* child, int64 index) {
    auto* event = dynamic_cast<EventNode*>(child);
    if (list != 0 || event == nullptr)
        return;
    forEachListener([&](EventTimelineListener& l) { l.eventRemoved(static_cast<int32>(index), event); });
}

void EventTimelineNode::allEventsRemoved() {
    forEachListener([](EventTimelineListener& l) { l.allEventsRemoved(); });
}

// The cast is unchecked, so list 0 may hold nothing but event nodes.
EventNode* EventTimelineNode::eventAt(int64 index) const noexcept {
    return static_cast<EventNode*>(childAt(0, index));
}

// Index of the first event that starts after the position; needs the list sorted by playbackStart.
// With starts 0, 4, 4, 8 and position 4 it answers 3, so events starting exactly there count as
// begun.
int64 EventTimelineNode::upperBoundPlaybackStart(BeatTime position) const noexcept {
    const auto& events = mLists[0];
    const auto* found = std::upper_bound(events.begin(), events.end(), position,
                                         [](BeatTime p, const EngineObjectNode* node) {
                                             return p < static_cast<const EventNode*>(node)->playbackStart();
                                         });
    return found - events.begin();
}

void EventTimelineNode::setPlayPosition(BeatTime position) noexcept {
    if (mHelper.get() == nullptr)
        return;
    if (base::core::uint8* record = mHelper.get()->record(sizeof(float))) {
        // Turns 32.32 fixed point back into beats: 6442450944 gives 1.5. The record is raw bytes,
        // hence the memcpy.
        const auto beats = static_cast<float>(static_cast<double>(position) * (1.0 / 4294967296.0));
        std::memcpy(record, &beats, sizeof(beats));
    }
}

void EventTimelineNode::clearPlayPosition() noexcept {
    if (mHelper.get() == nullptr)
        return;
    if (base::core::uint8* record = mHelper.get()->record(sizeof(float))) {
        // -1 stands for no play position, since 0 is a real one.
        const float none = -1.0f;
        std::memcpy(record, &none, sizeof(none));
    }
}

// ---- CueMarkerTimelineNode

CueMarkerTimelineNode::~CueMarkerTimelineNode() {
    if (mOwnsLoopRegion)
        delete mLoopRegion;
}

void CueMarkerTimelineNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kLoopEnabledKey) {
        // A missing or empty record leaves the flag as it was.
        if (arguments != nullptr && arguments->count() > 0)
            mLoopEnabled = arguments->boolAt(0);
        return;
    }
    EventTimelineNode::setArguments(key, arguments);
}

bool CueMarkerTimelineNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && child == static_cast<EngineObjectNode*>(mLoopRegion)) {
        mLoopRegion = nullptr;
        // Ownership is dropped with the pointer, so the destructor will not delete a region that
        // has been taken away.
        mOwnsLoopRegion = false;
        child->setParent(nullptr);
        return true;
    }
    return EventTimelineNode::forgetChild(child);
}

void CueMarkerTimelineNode::removedFromGraph() {
    // Owning implies a non-null region: setLoopRegionNode sets the flag only with a region, and
    // forgetChild clears both together.
    if (mOwnsLoopRegion)
        mLoopRegion->removedFromGraph();
    EventTimelineNode::removedFromGraph();
}

void CueMarkerTimelineNode::setLoopRegionNode(LoopRegionNode* region, bool owned) noexcept {
    // Deletes the owned region unless the same one is set again, which merely updates the
    // ownership. A borrowed region keeps its own parent.
    if (mOwnsLoopRegion && region != mLoopRegion)
        delete mLoopRegion;
    mLoopRegion = region;
    mOwnsLoopRegion = owned && region != nullptr;
    if (mOwnsLoopRegion)
        region->setParent(this);
}

BeatTime CueMarkerTimelineNode::loopStart() const noexcept {
    return mLoopRegion != nullptr ? mLoopRegion->region().mStart : 0;
}

// Start plus length: a loop from beat 4 of length 8 ends at 12. Without a region both ends are 0,
// an empty loop.
BeatTime CueMarkerTimelineNode::loopEnd() const noexcept {
    return mLoopRegion != nullptr ? mLoopRegion->region().mStart + mLoopRegion->region().mLength : 0;
}

} // namespace vnl::core
