/*
 * Holds the playback nodes of a clip's content: its settings, cue markers and automation timelines
 * and, for note clips, the records that lead to samples and onsets. Changes arrive through
 * setArguments(), where each node picks out its own keys. Children kept in raw pointers are
 * deleted by the destructors, so a setter deletes what it replaces, while forgetChild() gives a
 * child up undeleted. The content node's cue marker timeline may instead be borrowed, and a flag
 * tells which case holds.
 */
#include "engine/slave/model/sequencer/ClipTimelineNodes.h"

#include "engine/core/media/MediaItem.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/stretch/StretchSampleSource.h"

#include <cstring>

namespace vnl::core {

namespace {

// Copies eight bytes out instead of casting a pointer into the record, so the field needs no
// alignment. The offset is not checked and must leave eight bytes before the end of mBytes.
base::core::uint64 fieldOf(const PlaybackRecord& record, int32 offset) noexcept {
    base::core::uint64 value = 0;
    std::memcpy(&value, record.mBytes.data() + offset, sizeof(value));
    return value;
}

} // namespace

// ---- PlaybackRecords

PlaybackRecords::PlaybackRecords() = default;
PlaybackRecords::~PlaybackRecords() = default;

engine::SampleMediaItem* PlaybackRecords::sampleItem(int64 index) const noexcept {
    // Refusing negatives here keeps the cast to std::size_t below from turning -1 into a huge
    // index.
    if (index < 0 || index >= static_cast<int64>(mRecords.size()))
        return nullptr;
    const PlaybackRecord& record = mRecords[static_cast<std::size_t>(index)];
    // The field is read as an address only in a record of the resolved kind; another kind gives
    // null, which sampleSource() passes on.
    if (record.kind() != kResolvedKind)
        return nullptr;
    return reinterpret_cast<engine::SampleMediaItem*>(static_cast<std::uintptr_t>(fieldOf(record, kSampleField)));
}

engine::StretchSampleSource* PlaybackRecords::sampleSource(int64 index) const noexcept {
    const engine::SampleMediaItem* item = sampleItem(index);
    if (item == nullptr)
        return nullptr;
    // Sources are found by item, not by record index, so records naming the same item share one
    // source. The pointer returned stays owned by mSources.
    for (const SampleSource& source : mSources) {
        if (source.mItem == item)
            return source.mSource.get();
    }
    return nullptr;
}

OnsetEventTimelineNode* PlaybackRecords::onsetTimeline(int64 index) const noexcept {
    if (index < 0 || index >= static_cast<int64>(mRecords.size()))
        return nullptr;
    const PlaybackRecord& record = mRecords[static_cast<std::size_t>(index)];
    if (record.kind() != kResolvedKind)
        return nullptr;
    return reinterpret_cast<OnsetEventTimelineNode*>(static_cast<std::uintptr_t>(fieldOf(record, kOnsetField)));
}

// ---- ClipContentTimelineNode

ClipContentTimelineNode::ClipContentTimelineNode(EngineObject* object, bool shuffle, double accent,
                                                 int32 gridCode) noexcept
    : TimelineNode(object), mShuffle(shuffle), mAccent(accent) {
    mGridCounter.mCode = engine::GridCode(static_cast<base::core::uint32>(gridCode));
}

ClipContentTimelineNode::~ClipContentTimelineNode() {
    if (mOwnsCueMarkers)
        delete mCueMarkers;
}

void ClipContentTimelineNode::setCueMarkerTimelineNode(CueMarkerTimelineNode* node, bool owned) noexcept {
    // Setting the node already held must not delete it, since the same pointer is stored again
    // below; such a call may still change who owns it.
    if (mOwnsCueMarkers && node != mCueMarkers)
        delete mCueMarkers;
    mCueMarkers = node;
    // A null node never counts as owned, so a set flag implies a node; removedFromGraph() relies
    // on this when it calls through the pointer unchecked.
    mOwnsCueMarkers = owned && node != nullptr;
    if (mOwnsCueMarkers)
        node->setParent(this);
}

bool ClipContentTimelineNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && child == mCueMarkers) {
        // Pointer and flag are cleared together, so the destructor cannot delete a child that was
        // given up.
        mCueMarkers = nullptr;
        mOwnsCueMarkers = false;
        child->setParent(nullptr);
        return true;
    }
    return TimelineNode::forgetChild(child);
}

void ClipContentTimelineNode::setArguments(int32 key, engine::Arguments* arguments) {
    // A key handled here that comes without an argument is dropped and the old value stays; it is
    // not passed to the base class.
    const bool one = arguments != nullptr && arguments->count() > 0;
    switch (key) {
    case kShuffleKey:
        if (one)
            mShuffle = arguments->boolAt(0);
        return;
    case kAccentKey:
        if (one)
            mAccent = arguments->doubleAt(0);
        return;
    case kTimeSignatureKey:
        if (one) {
            // Starting from a fresh value keeps nothing of the previous signature besides the code
            // set next.
            mGridCounter = TimeSignature{};
            mGridCounter.mCode = engine::GridCode(static_cast<base::core::uint32>(arguments->intAt(0)));
        }
        return;
    default:
        TimelineNode::setArguments(key, arguments);
    }
}

void ClipContentTimelineNode::removedFromGraph() {
    if (mOwnsCueMarkers)
        mCueMarkers->removedFromGraph();
    TimelineNode::removedFromGraph();
}

ClipAutomationTimelineNode* ClipContentTimelineNode::clipAutomationTimeline(int64 index, int32 kind) const noexcept {
    // A kind other than 2 or 3 falls to the absolute list, so 0 or 7 reads like 1, whereas
    // findClipAutomationTimeline() returns null for those.
    const int32 list = kind == 2 ? kAdditiveList : kind == 3 ? kMultiplicativeList : kAbsoluteList;
    return dynamic_cast<ClipAutomationTimelineNode*>(childAt(list, index));
}

ClipAutomationTimelineNode* ClipContentTimelineNode::findClipAutomationTimeline(const EngineObjectNode* parameter,
                                                                                int32 kind) const noexcept {
    if (kind < 1 || kind > 3)
        return nullptr;
    // The kind serves directly as the list number, which is why it is limited to 1 to 3 above.
    const NodeChildContainer<EngineObjectNode>* automation = list(kind);
    if (automation == nullptr)
        return nullptr;
    for (EngineObjectNode* node : *automation) {
        auto* timeline = dynamic_cast<ClipAutomationTimelineNode*>(node);
        if (timeline != nullptr && timeline->valueAtomNode() == parameter)
            return timeline;
    }
    return nullptr;
}

// ---- NoteClipContentTimelineNode

NoteClipContentTimelineNode::~NoteClipContentTimelineNode() {
    delete mRecords;
}

void NoteClipContentTimelineNode::setRecords(PlaybackRecords* records) noexcept {
    // Takes ownership and deletes the old records on the calling thread. Unlike the exchange in
    // setArguments(), this leaves mRecordsVersion as it was.
    delete mRecords;
    mRecords = records;
}

void NoteClipContentTimelineNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kRecordsKey) {
        // The records given up go back to the model thread in the record that brought the new ones.
        if (auto* record = dynamic_cast<RecordsArguments*>(arguments)) {
            mRecords = record->exchange(mRecords);
            // Counted only when records really were exchanged; arguments of another type leave
            // both the records and the number alone.
            ++mRecordsVersion;
        }
        return;
    }
    // The key ends here even when acceptsLoopFade() refuses the value.
    if (key == kLoopFadeKey) {
        if (acceptsLoopFade() && arguments != nullptr && arguments->count() > 0)
            mLoopFadeTime = arguments->int64At(0);
        return;
    }
    ClipContentTimelineNode::setArguments(key, arguments);
}

void NoteClipContentTimelineNode::setHelperNode(EngineSharedMemoryHelperNode* helper) {
    mHelper.adopt(helper, this);
}

bool NoteClipContentTimelineNode::forgetChild(EngineObjectNode* child) {
    return mHelper.forget(child) || ClipContentTimelineNode::forgetChild(child);
}

void NoteClipContentTimelineNode::setPlayPosition(BeatTime position) noexcept {
    if (mHelper.get() == nullptr)
        return;
    if (base::core::uint8* record = mHelper.get()->record(sizeof(float))) {
        // A beat is 2^32 position units, so 6442450944 becomes 1.5. The scaling is done in double
        // and narrowed to float last, which keeps the loss of precision to one step.
        const auto beats = static_cast<float>(static_cast<double>(position) * (1.0 / 4294967296.0));
        std::memcpy(record, &beats, sizeof(beats));
    }
}

// ---- Cue markers and automation

ClipCueMarkerTimelineNode::~ClipCueMarkerTimelineNode() {
    delete mStartMarker;
    delete mStopMarker;
}

void ClipCueMarkerTimelineNode::setMarkers(EventNode* start, EventNode* stop) noexcept {
    // A marker passed again for the slot it already fills survives; only a replaced one is
    // deleted.
    if (start != mStartMarker)
        delete mStartMarker;
    if (stop != mStopMarker)
        delete mStopMarker;
    mStartMarker = start;
    mStopMarker = stop;
    for (EventNode* marker : {start, stop}) {
        if (marker != nullptr)
            marker->setParent(this);
    }
}

bool ClipCueMarkerTimelineNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && (child == mStartMarker || child == mStopMarker)) {
        (child == mStartMarker ? mStartMarker : mStopMarker) = nullptr;
        child->setParent(nullptr);
        return true;
    }
    return CueMarkerTimelineNode::forgetChild(child);
}

void ClipCueMarkerTimelineNode::removedFromGraph() {
    for (EventNode* marker : {mStartMarker, mStopMarker}) {
        if (marker != nullptr)
            marker->removedFromGraph();
    }
    CueMarkerTimelineNode::removedFromGraph();
}

namespace {

/// Takes `node` as a held child of `holder` in `slot`, deleting a node it replaces.
template <typename T> void hold(EngineObjectNode* holder, T*& slot, T* node) noexcept {
    // Holding the same node again must not delete it. A null node just empties the slot.
    if (slot != node)
        delete slot;
    slot = node;
    if (node != nullptr)
        node->setParent(holder);
}

/// Lets go of `child` when `slot` holds it.
template <typename T> bool release(T*& slot, EngineObjectNode* child) noexcept {
    // Null is refused first because it would otherwise match an empty slot and be called through
    // below.
    if (child == nullptr || child != slot)
        return false;
    slot = nullptr;
    child->setParent(nullptr);
    return true;
}

} // namespace

ArrangementAutomationTimelineNode::~ArrangementAutomationTimelineNode() {
    delete mEvents;
}

void ArrangementAutomationTimelineNode::setEventTimelineNode(EventTimelineNode* node) noexcept {
    hold(this, mEvents, node);
}

bool ArrangementAutomationTimelineNode::forgetChild(EngineObjectNode* child) {
    return release(mEvents, child) || AutomationTimelineNode::forgetChild(child);
}

void ArrangementAutomationTimelineNode::removedFromGraph() {
    if (mEvents != nullptr)
        mEvents->removedFromGraph();
}

void ClipAutomationTimelineNode::removedFromGraph() {
    if (mEvents != nullptr)
        mEvents->removedFromGraph();
    if (mOwnCueMarkers != nullptr)
        mOwnCueMarkers->removedFromGraph();
}

ClipAutomationTimelineNode::~ClipAutomationTimelineNode() {
    delete mEvents;
    delete mOwnCueMarkers;
}

void ClipAutomationTimelineNode::setEventTimelineNode(EventTimelineNode* node) noexcept {
    hold(this, mEvents, node);
}

void ClipAutomationTimelineNode::setOwnCueMarkers(CueMarkerTimelineNode* node) noexcept {
    hold(this, mOwnCueMarkers, node);
}

bool ClipAutomationTimelineNode::forgetChild(EngineObjectNode* child) {
    // A child released from one slot ends the search, and the base class is asked only when
    // neither slot held it.
    if (release(mEvents, child))
        return true;
    if (release(mOwnCueMarkers, child))
        return true;
    return AutomationTimelineNode::forgetChild(child);
}

void ClipAutomationTimelineNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() == 0)
        return;
    if (key == kFreeRunKey) {
        mFreeRun = arguments->boolAt(0);
        // The flag is stored before effectiveLoopSource() is called, so the loop handed to the
        // events is chosen with the new setting in place. Without an event timeline only the flag
        // changes.
        if (mEvents != nullptr)
            mEvents->setLoop(effectiveLoopSource());
    } else if (key == kValueAtomKey) {
        // The parameter's node is referenced, not held: it gets no parent here and the destructor
        // leaves it alone.
        mValueAtom = static_cast<EngineObjectNode*>(arguments->pointerAt(0));
    }
}

} // namespace vnl::core
