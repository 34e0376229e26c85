// The engine classes of timelines: nodes built from the model, and the list and attribute changes that reach them.

#include "engine/core/media/MediaItem.h"
#include "engine/slave/model/MemberSlots.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/document/DocumentState.h"
#include "engine/slave/model/media/EngineAudioFileReference.h"
#include "engine/slave/model/media/StreamSampleSource.h"
#include "engine/slave/model/parameter/ValueAtom.h"
#include "engine/slave/model/sequencer/AutomationEventTimelines.h"
#include "engine/slave/model/sequencer/ClipAutomationTimeline.h"
#include "engine/slave/model/sequencer/ClipEventTimeline.h"
#include "engine/slave/model/sequencer/FloatAutomationEventTimeline.h"
#include "engine/slave/model/sequencer/NoteClipContentTimelines.h"
#include "engine/slave/model/sequencer/SequencerModelSupport.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/transport/LoopRegion.h"
#include "schema/vantel_core/AbsoluteClipAutomationTimelineBase.h"
#include "schema/vantel_core/AdditiveClipAutomationTimelineBase.h"
#include "schema/vantel_core/DocumentStateBase.h"
#include "schema/vantel_core/MediaManagerBase.h"
#include "schema/vantel_core/MultiplicativeClipAutomationTimelineBase.h"
#include "schema/vantel_core/NoteClipEventTimelineBase.h"
#include "schema/vantel_core/SharedOnsetTimelinesBase.h"
#include "schema/vantel_core/StartMarkerBase.h"
#include "schema/vantel_core/StopMarkerBase.h"

#include <algorithm>
#include <cstring>

namespace vnl::core {

namespace {

/// A node made for `object`; held by the builder when nothing holds it yet, else borrowed.
struct BuiltNode {
    // Whatever nodeOf gives for the object, or null. Callers cast it to the node class they need,
    // and a mismatch also ends as null.
    EngineObjectNode* mNode = nullptr;
    // True only for a node that exists and has no parent yet. The caller must then hand it to an
    // owner; a false value means the pointer may be used but not owned.
    bool mHeld = false;
};

// The parent pointer decides ownership. A node that already hangs below another node comes back as
// borrowed, and a null node is never reported as held, so testing mHeld alone also rules out null.
BuiltNode buildNode(EngineObject* object) {
    EngineObjectNode* node = nodeOf(object);
    return {node, node != nullptr && node->getParent() == nullptr};
}

// Hands the item's engine side to the timeline's current node. The cast gives null for an item
// that is no EngineObject, and that null is passed on as it is.
void publishEvent(EngineObject& timeline, int32 list, solvane::core::ModelObject* item, int64 index) {
    EngineObject::publishChild(timeline.getNode(), list, dynamic_cast<EngineObject*>(item), index);
}

// Counterpart of publishEvent. Callers run it before the model's own removal, while the item still
// exists and `index` still names its place.
void unpublishEvent(EngineObject& timeline, int32 list, solvane::core::ModelObject* item, int64 index) {
    EngineObject::unpublishChild(timeline.getNode(), list, dynamic_cast<EngineObject*>(item), index);
}

// `at` reads the model list while the children are being taken out, so the list must stay complete
// until this returns. Clear the model only afterwards.
template <typename At> void unpublishAllEvents(EngineObject& timeline, int32 list, int32 count, At at) {
    EngineObject::unpublishAllChildren(timeline.getNode(), list, count,
                                       [&](int32 i) { return dynamic_cast<EngineObject*>(at(i)); });
}

} // namespace

// ---- Event timelines

EventTimeline::~EventTimeline() {
    // An observer may remove itself while hearing of the end.
    const std::vector<EventTimelineObserver*> observers = std::move(mObservers);
    // The move left mObservers empty, so a removeObserver call from inside the loop works on the
    // empty member and leaves this iteration alone. The subclass parts of the timeline are already
    // destroyed here; observers can rely only on the EventTimeline part and its bases.
    for (EventTimelineObserver* observer : observers)
        observer->timelineDestroyed(this);
}

// The model list changes first, then the node is told, then the observers, so an observer that
// reads the timeline already finds the item at `index`.
void EventTimeline::insertEvent(TemporalEvent* item, int32 index) {
    EventTimelineBase::insertEvent(item, index);
    publishEvent(*this, 0, item, index);
    notifyEventsChanged();
}

// Runs in the opposite order to insertEvent. The node side needs the item while it is still
// listed, and the item is not touched again after the base call, which receives the `deleted`
// flag. Observers then see the shortened list.
void EventTimeline::removeEvent(TemporalEvent* item, int32 index, bool deleted) {
    unpublishEvent(*this, 0, item, index);
    EventTimelineBase::removeEvent(item, index, deleted);
    notifyEventsChanged();
}

// The count and the getter are read before the model is emptied, since both would have nothing to
// offer afterwards.
void EventTimeline::clearEvents() {
    unpublishAllEvents(*this, 0, getEventsCount(), [this](int32 i) { return getEvent(i); });
    if (getEventsCount() > 0)
        EventTimelineBase::clearEvents();
    // Observers hear of the clear even when the list was already empty and the base call was
    // skipped.
    notifyEventsChanged();
}

// Null and repeated observers are ignored. Each observer is thus stored once, hears each change
// once and needs a single removeObserver call. The list holds plain pointers and owns none of
// them.
void EventTimeline::addObserver(EventTimelineObserver* observer) {
    if (observer != nullptr && std::find(mObservers.begin(), mObservers.end(), observer) == mObservers.end())
        mObservers.push_back(observer);
}

// Keeps the order of the remaining observers; an observer that was not registered changes nothing.
void EventTimeline::removeObserver(EventTimelineObserver* observer) {
    mObservers.erase(std::remove(mObservers.begin(), mObservers.end(), observer), mObservers.end());
}

// Works on a snapshot. An observer added during the round is first called at the next change, and
// one removed during the round is still called in this one if its turn is yet to come, so it has
// to stay alive until the round ends.
void EventTimeline::notifyEventsChanged() {
    // Copied: an observer may add or remove observers while it hears of the change.
    const std::vector<EventTimelineObserver*> observers = mObservers;
    for (EventTimelineObserver* observer : observers)
        observer->eventsChanged(this);
}

// Looks at the direct parent only. An event without a parent, or one held by something other than
// an EventTimeline, notifies nobody.
void notifyTimelineOfEvent(solvane::core::ModelObject& event) {
    if (auto* timeline = dynamic_cast<EventTimeline*>(event.getParent()))
        timeline->notifyEventsChanged();
}

// Swaps the helper in three steps: old node out of the slot, model change, new node into the slot.
void EventTimeline::setEngineSharedMemoryHelper(EngineSharedMemoryHelper* value) {
    EngineSharedMemoryHelper* old = getEngineSharedMemoryHelper();
    // With an unchanged helper the slot is left alone, because taking the node out and putting it
    // back would be needless traffic; the base setter still gets the call.
    if (value == old) {
        EventTimelineBase::setEngineSharedMemoryHelper(value);
        return;
    }
    // The old helper's node leaves the slot before the model lets go of the helper, so a deletion of that node
    // follows its removal in the batch; one that lives on is kept by the node manager.
    unpublishMember(getNode(), EventTimelineNode::kHelperSlot, old);
    EventTimelineBase::setEngineSharedMemoryHelper(value);
    // Without a node there is no slot to fill, and nodeCreated picks the helper up from the model
    // later. The new node is published only while a node manager is current.
    if (getNode() != nullptr && engine::currentNodeManager() != nullptr)
        publishMember(getNode(), EventTimelineNode::kHelperSlot, nodeOf(value));
}

// Fills a freshly made node from the model. A node that is no EventTimelineNode gets only the base
// treatment.
void EventTimeline::nodeCreated(EngineObjectNode* node) {
    EventTimelineBase::nodeCreated(node);
    auto* timeline = dynamic_cast<EventTimelineNode*>(node);
    if (timeline == nullptr)
        return;
    // Appending in model order makes index i of list 0 the model's event i. Later insertEvent and
    // removeEvent calls pass model indices straight to the node and depend on this match.
    for (int32 i = 0; i < getEventsCount(); ++i)
        timeline->appendWhileBuilding(0, nodeOf(getEvent(i)));
    // The helper goes to its own slot and not into list 0, so it does not shift the event indices.
    timeline->setHelperNode(dynamic_cast<EngineSharedMemoryHelperNode*>(nodeOf(getEngineSharedMemoryHelper())));
}

// The node's class carries the kind of the points, so each automation timeline must create its
// matching class. Nothing is added to the node here.
EngineObjectNode* FloatAutomationEventTimeline::createNode() {
    return new FloatAutomationEventTimelineNode(this);
}
EngineObjectNode* BoolAutomationEventTimeline::createNode() {
    return new BoolAutomationEventTimelineNode(this);
}
EngineObjectNode* EnumAutomationEventTimeline::createNode() {
    return new EnumAutomationEventTimelineNode(this);
}
EngineObjectNode* IntegerAutomationEventTimeline::createNode() {
    return new IntegerAutomationEventTimelineNode(this);
}
// This node class derives from AutomationEventTimelineNode, so code that tests for automation
// timelines matches it too.
EngineObjectNode* TimeSignatureTimeline::createNode() {
    return new TimeSignatureTimelineNode(this);
}
EngineObjectNode* ClipEventTimeline::createNode() {
    return new ClipEventTimelineNode(this);
}
// The node copies the lookup id when it is built and has no setter for it, so an id changed later
// in the model does not reach an existing node.
EngineObjectNode* OnsetEventTimeline::createNode() {
    return new OnsetEventTimelineNode(this, getEngineLookupId());
}

// ---- Cue markers

EngineObjectNode* CueMarkerTimeline::createNode() {
    // Passes the starting value of the flag; later changes arrive through setIsLoopEnabled.
    return new CueMarkerTimelineNode(this, getIsLoopEnabled());
}

void CueMarkerTimeline::nodeCreated(EngineObjectNode* node) {
    CueMarkerTimelineBase::nodeCreated(node);
    auto* markers = dynamic_cast<CueMarkerTimelineNode*>(node);
    if (markers == nullptr)
        return;
    // The region's node is handed over in both cases, with mHeld as the ownership flag. With no
    // parent it is deleted together with the marker node; with a parent it is only read for the
    // loop bounds.
    const BuiltNode region = buildNode(getLoopRegion());
    markers->setLoopRegionNode(dynamic_cast<LoopRegionNode*>(region.mNode), region.mHeld);
}

// The flag travels as an argument and not through the node's own setter, because the node is used
// on the audio thread once it is in the graph.
void CueMarkerTimeline::setIsLoopEnabled(bool value) {
    CueMarkerTimelineBase::setIsLoopEnabled(value);
    postToNode(*this, CueMarkerTimelineNode::kLoopEnabledKey, engine::Arguments::ofBool(value));
}

EngineObjectNode* ClipCueMarkerTimeline::createNode() {
    return new ClipCueMarkerTimelineNode(this, getIsLoopEnabled());
}

// Adds the start and stop marker nodes after the base class has done its share of the set-up.
void ClipCueMarkerTimeline::nodeCreated(EngineObjectNode* node) {
    ClipCueMarkerTimelineBase::nodeCreated(node);
    auto* markers = dynamic_cast<ClipCueMarkerTimelineNode*>(node);
    if (markers == nullptr)
        return;
    const BuiltNode start = buildNode(getStartMarker());
    const BuiltNode stop = buildNode(getStopMarker());
    // The two markers are judged separately. One whose node already has a parent is passed as
    // null, unlike the loop region, which is passed as borrowed.
    markers->setMarkers(start.mHeld ? dynamic_cast<EventNode*>(start.mNode) : nullptr,
                        stop.mHeld ? dynamic_cast<EventNode*>(stop.mNode) : nullptr);
}

// ---- Track and arrangement automation

EngineObjectNode* TrackTimeline::createNode() {
    return new TrackTimelineNode(this);
}

// The track node owns what is in its list, so only a clip-timeline node without a parent is
// appended. Otherwise list 0 stays empty here and clipTimelineNode() returns null.
void TrackTimeline::nodeCreated(EngineObjectNode* node) {
    TrackTimelineBase::nodeCreated(node);
    auto* track = dynamic_cast<TrackTimelineNode*>(node);
    const BuiltNode clips = buildNode(getClipTimeline());
    if (track != nullptr && clips.mHeld)
        track->appendWhileBuilding(0, clips.mNode);
}

EngineObjectNode* ArrangementAutomationTimeline::createNode() {
    auto* node = new ArrangementAutomationTimelineNode(this);
    const BuiltNode events = buildNode(getAutomationEventTimeline());
    // Only a parentless event-timeline node is attached; one that belongs elsewhere is left where
    // it is.
    if (events.mHeld)
        node->setEventTimelineNode(dynamic_cast<EventTimelineNode*>(events.mNode));
    return node;
}

// ---- Clip automation

EngineObjectNode* ClipAutomationTimeline::createNode() {
    auto* node = new ClipAutomationTimelineNode(this, getFreeRun());
    const BuiltNode events = buildNode(getAutomationEventTimeline());
    if (events.mHeld)
        node->setEventTimelineNode(dynamic_cast<EventTimelineNode*>(events.mNode));
    // Takes the node the atom has at this moment. An atom assigned later reaches this node through
    // setValueAtom.
    if (ValueAtom* atom = getValueAtom())
        node->setValueAtomNode(atom->getNode());
    // The cue markers of the enclosing clip content are looked up through the model parent. With a
    // parent of another type, or one without cue markers, setContentCueMarkers is not called.
    if (auto* content = dynamic_cast<ClipContentTimelineBase*>(getParent())) {
        if (auto* contentMarkers = dynamic_cast<EngineObject*>(content->getCueMarkerTimeline()))
            node->setContentCueMarkers(dynamic_cast<CueMarkerTimelineNode*>(contentMarkers->getNode()));
    }
    const BuiltNode own = buildNode(getCueMarkerTimeline());
    if (own.mHeld)
        node->setOwnCueMarkers(dynamic_cast<CueMarkerTimelineNode*>(own.mNode));
    return node;
}

// Updates the model first, so a node created later reads the new value in createNode, while an
// existing one gets it by key.
void ClipAutomationTimeline::setFreeRun(bool value) {
    ClipAutomationTimelineBase::setFreeRun(value);
    postToNode(*this, ClipAutomationTimelineNode::kFreeRunKey, engine::Arguments::ofBool(value));
}

void ClipAutomationTimeline::setValueAtom(ValueAtom* value) {
    ClipAutomationTimelineBase::setValueAtom(value);
    // Nothing to post without a node: createNode reads the atom from the model when the node is
    // made.
    if (getNode() == nullptr)
        return;
    // Removing the atom is posted as well, as a null pointer, so the node does not go on using the
    // previous one.
    postToNode(*this, ClipAutomationTimelineNode::kValueAtomKey,
               engine::Arguments::ofPointer(value != nullptr ? value->getNode() : nullptr));
}

// ---- Clip content

void ClipContentTimeline::setShuffle(bool value) {
    // Shuffle, accent and time signature follow one pattern: the note clip nodes get them as
    // constructor arguments, and later changes are posted under a key of their own. The argument
    // type, here bool, has to match what the node reads for that key.
    ClipContentTimelineBase::setShuffle(value);
    postToNode(*this, ClipContentTimelineNode::kShuffleKey, engine::Arguments::ofBool(value));
}

void ClipContentTimeline::setAccent(double value) {
    ClipContentTimelineBase::setAccent(value);
    postToNode(*this, ClipContentTimelineNode::kAccentKey, engine::Arguments::ofDouble(value));
}

void ClipContentTimeline::setTimeSignature(int32 value) {
    ClipContentTimelineBase::setTimeSignature(value);
    postToNode(*this, ClipContentTimelineNode::kTimeSignatureKey, engine::Arguments::ofInt(value));
}

// `index` counts within the absolute list alone. The additive and multiplicative timelines have
// lists of their own, so the same index may be in use in all three.
void ClipContentTimeline::insertAbsoluteAutomationTimeline(AbsoluteClipAutomationTimeline* item, int32 index) {
    ClipContentTimelineBase::insertAbsoluteAutomationTimeline(item, index);
    publishEvent(*this, ClipContentTimelineNode::kAbsoluteList, item, index);
}

// The node lets go first, for the same reason as in EventTimeline::removeEvent: the item must
// still be there to find its node.
void ClipContentTimeline::removeAbsoluteAutomationTimeline(AbsoluteClipAutomationTimeline* item, int32 index,
                                                           bool deleted) {
    unpublishEvent(*this, ClipContentTimelineNode::kAbsoluteList, item, index);
    ClipContentTimelineBase::removeAbsoluteAutomationTimeline(item, index, deleted);
}

void ClipContentTimeline::clearAbsoluteAutomationTimelines() {
    unpublishAllEvents(*this, ClipContentTimelineNode::kAbsoluteList, getAbsoluteAutomationTimelinesCount(),
                       [this](int32 i) { return getAbsoluteAutomationTimeline(i); });
    // Unlike EventTimeline::clearEvents, the base call is made for an empty list too.
    ClipContentTimelineBase::clearAbsoluteAutomationTimelines();
}

// Follows the absolute variant, with the model first and the node second. The list constant must
// be the one nodeCreated uses, or later removals would address the wrong list.
void ClipContentTimeline::insertAdditiveAutomationTimeline(AdditiveClipAutomationTimeline* item, int32 index) {
    ClipContentTimelineBase::insertAdditiveAutomationTimeline(item, index);
    publishEvent(*this, ClipContentTimelineNode::kAdditiveList, item, index);
}

void ClipContentTimeline::removeAdditiveAutomationTimeline(AdditiveClipAutomationTimeline* item, int32 index,
                                                           bool deleted) {
    unpublishEvent(*this, ClipContentTimelineNode::kAdditiveList, item, index);
    ClipContentTimelineBase::removeAdditiveAutomationTimeline(item, index, deleted);
}

// The model's list is emptied last, since the lambda still reads from it during the unpublishing.
void ClipContentTimeline::clearAdditiveAutomationTimelines() {
    unpublishAllEvents(*this, ClipContentTimelineNode::kAdditiveList, getAdditiveAutomationTimelinesCount(),
                       [this](int32 i) { return getAdditiveAutomationTimeline(i); });
    ClipContentTimelineBase::clearAdditiveAutomationTimelines();
}

void ClipContentTimeline::insertMultiplicativeAutomationTimeline(MultiplicativeClipAutomationTimeline* item,
                                                                 int32 index) {
    ClipContentTimelineBase::insertMultiplicativeAutomationTimeline(item, index);
    publishEvent(*this, ClipContentTimelineNode::kMultiplicativeList, item, index);
}

// `item` and `index` must describe the model's state before the removal, which is why the base
// call comes second.
void ClipContentTimeline::removeMultiplicativeAutomationTimeline(MultiplicativeClipAutomationTimeline* item,
                                                                 int32 index, bool deleted) {
    unpublishEvent(*this, ClipContentTimelineNode::kMultiplicativeList, item, index);
    ClipContentTimelineBase::removeMultiplicativeAutomationTimeline(item, index, deleted);
}

void ClipContentTimeline::clearMultiplicativeAutomationTimelines() {
    unpublishAllEvents(*this, ClipContentTimelineNode::kMultiplicativeList, getMultiplicativeAutomationTimelinesCount(),
                       [this](int32 i) { return getMultiplicativeAutomationTimeline(i); });
    ClipContentTimelineBase::clearMultiplicativeAutomationTimelines();
}

// Attaches the cue markers, as owned or borrowed depending on whether their node had a parent. The
// note clip timelines call this from createNode, so the markers are asked for before nodeCreated
// goes through the automation timelines, whose createNode reads the content's marker node.
void ClipContentTimeline::completeNode(ClipContentTimelineNode& node) {
    const BuiltNode markers = buildNode(dynamic_cast<EngineObject*>(getCueMarkerTimeline()));
    node.setCueMarkerTimelineNode(dynamic_cast<CueMarkerTimelineNode*>(markers.mNode), markers.mHeld);
}

// Fills the three automation lists from the model, each in model order, so that an index used
// later by an insert or remove means the same place in the node.
void ClipContentTimeline::nodeCreated(EngineObjectNode* node) {
    ClipContentTimelineBase::nodeCreated(node);
    auto* content = dynamic_cast<ClipContentTimelineNode*>(node);
    if (content == nullptr)
        return;
    for (int32 i = 0; i < getAbsoluteAutomationTimelinesCount(); ++i)
        content->appendWhileBuilding(ClipContentTimelineNode::kAbsoluteList,
                                     nodeOf(getAbsoluteAutomationTimeline(i)));
    for (int32 i = 0; i < getAdditiveAutomationTimelinesCount(); ++i)
        content->appendWhileBuilding(ClipContentTimelineNode::kAdditiveList,
                                     nodeOf(getAdditiveAutomationTimeline(i)));
    for (int32 i = 0; i < getMultiplicativeAutomationTimelinesCount(); ++i)
        content->appendWhileBuilding(ClipContentTimelineNode::kMultiplicativeList,
                                     nodeOf(getMultiplicativeAutomationTimeline(i)));
}

// ---- Note clip content

namespace {

/// The first reference of `manager` whose lookup id is `id`.
EngineAudioFileReference* referenceById(MediaManager* manager, base::core::uint32 id) {
    auto* media = dynamic_cast<MediaManagerBase*>(manager);
    if (media == nullptr)
        return nullptr;
    for (int32 i = 0; i < media->getEngineAudioFileReferencesCount(); ++i) {
        EngineAudioFileReference* reference = media->getEngineAudioFileReference(i);
        // The model's id is cast to unsigned to match the 32 bits read from the record; an id of
        // -1 therefore matches 4294967295. Empty entries are skipped.
        if (reference != nullptr && static_cast<base::core::uint32>(reference->getEngineLookupId()) == id)
            return reference;
    }
    return nullptr;
}

/// The first onset timeline under `state`'s shared onset timelines whose lookup id is `id`.
OnsetEventTimeline* onsetTimelineById(DocumentState* state, base::core::uint32 id) {
    // A null state and a state without shared onset timelines both end in a null result, so
    // callers need no check of their own.
    auto* shared = state != nullptr ? dynamic_cast<SharedOnsetTimelinesBase*>(state->getSharedOnsetTimelines())
                                    : nullptr;
    if (shared == nullptr)
        return nullptr;
    for (int32 i = 0; i < shared->getTimelinesCount(); ++i) {
        // Entries of another timeline type become null here and are passed over.
        auto* onsets = dynamic_cast<OnsetEventTimeline*>(shared->getTimeline(i));
        if (onsets != nullptr && static_cast<base::core::uint32>(onsets->getEngineLookupId()) == id)
            return onsets;
    }
    return nullptr;
}

// Copies four bytes in the machine's byte order. memcpy is used because the offset into the byte
// array need not be aligned for an integer. The caller must keep offset + 4 within the record.
base::core::uint32 readId(const PlaybackRecord& record, int32 offset) {
    base::core::uint32 id = 0;
    std::memcpy(&id, record.mBytes.data() + offset, sizeof(id));
    return id;
}

// Writes a full eight bytes whatever the pointer size, and a null pointer overwrites the field
// too. This replaces the four-byte id read from the same offset, so ids have to be read first.
void writeField(PlaybackRecord& record, int32 offset, const void* pointer) {
    const auto value = static_cast<base::core::uint64>(reinterpret_cast<std::uintptr_t>(pointer));
    std::memcpy(record.mBytes.data() + offset, &value, sizeof(value));
}

} // namespace

// Turns the model's playback bytes into records the node can use without looking anything up: ids
// in records of the resolved kind become pointers, and the result also holds what keeps those
// pointers valid. Pointers and holders must therefore stay together in one object.
std::unique_ptr<PlaybackRecords> NoteClipContentTimeline::resolveRecords() {
    auto records = std::make_unique<PlaybackRecords>();
    const auto& bytes = getEnginePlaybackEvents();
    records->mRecords = recordsFromBytes(bytes.data(), static_cast<int64>(bytes.size()));
    VantelDocumentBase* document = nullptr;
    // Climbs from the parent to the nearest enclosing document. If there is none, the records are
    // still returned, but both fields of each resolved-kind record become null.
    for (solvane::core::ModelObject* up = getParent(); up != nullptr && document == nullptr; up = up->getParent())
        document = dynamic_cast<VantelDocumentBase*>(up);
    for (PlaybackRecord& record : records->mRecords) {
        // Records of other kinds keep their bytes unchanged, because these offsets hold ids only
        // in the resolved kind.
        if (record.kind() != PlaybackRecords::kResolvedKind)
            continue;
        // Both ids are read before either field is written, as writing destroys them.
        const base::core::uint32 sampleId = readId(record, PlaybackRecords::kSampleField);
        const base::core::uint32 onsetId = readId(record, PlaybackRecords::kOnsetField);
        engine::SampleMediaItem* item = nullptr;
        OnsetEventTimelineNode* onsetNode = nullptr;
        if (document != nullptr) {
            // The document's own media come first, and the preview media are searched only when
            // the id is not found there. The onset lookup below uses the same order.
            EngineAudioFileReference* reference = referenceById(document->getMediaManager(), sampleId);
            if (reference == nullptr)
                reference = referenceById(document->getPreviewMediaManager(), sampleId);
            item = reference != nullptr ? reference->getMediaItem() : nullptr;
            OnsetEventTimeline* onsets = onsetTimelineById(document->getDocumentState(), onsetId);
            if (onsets == nullptr)
                onsets = onsetTimelineById(document->getPreviewDocumentState(), onsetId);
            if (onsets != nullptr) {
                // Uses the node the timeline already has. If it has none, the field becomes null
                // and no reference to the timeline is kept.
                onsetNode = dynamic_cast<OnsetEventTimelineNode*>(onsets->getNode());
                // The records keep the timeline (and so its node) alive for as long as they point at it.
                if (onsetNode != nullptr)
                    records->mOnsetTimelines.emplace_back(onsets);
            }
        }
        // Each media item the records name keeps a handle, so it stays loaded while the records live.
        if (item != nullptr)
            records->mMediaHandles.push_back(std::make_unique<engine::MediaHandle>(item));
        // The clip players read the sample through a source of its stream, one per item.
        if (item != nullptr && item->sampleStream() != nullptr) {
            // A plain search keeps one source per item, while handles are added per record.
            // Records naming items A, B and A, all with streams, yield three handles but two
            // sources. An item without a stream gets a handle and no source.
            bool known = false;
            for (const PlaybackRecords::SampleSource& source : records->mSources)
                known = known || source.mItem == item;
            if (!known) {
                // The frame count is read once, when the source is made for the item's first
                // record.
                engine::SampleStream& stream = *item->sampleStream();
                records->mSources.push_back(
                    {item, std::make_unique<engine::StreamSampleSource>(stream, 0, stream.getFrameCount())});
            }
        }
        // Both fields are written even when a lookup failed, so a leftover id can never be read as
        // a pointer.
        writeField(record, PlaybackRecords::kSampleField, item);
        writeField(record, PlaybackRecords::kOnsetField, onsetNode);
    }
    return records;
}

// The base setter must run first, since resolveRecords reads the bytes back from the model.
void NoteClipContentTimeline::setEnginePlaybackEvents(const std::vector<base::core::uint8>& value) {
    NoteClipContentTimelineBase::setEnginePlaybackEvents(value);
    // Skips the resolving when there is no node; completeNoteNode does it when one is made.
    if (getNode() == nullptr)
        return;
    // Sends a complete new set, not a change to the old one. release() gives up ownership here, so
    // the arguments object carries the only pointer to the records.
    postToNode(*this, ClipContentTimelineNode::kRecordsKey,
               new NoteClipContentTimelineNode::RecordsArguments(resolveRecords().release()));
}

// Shared last step of both note clip createNode methods: cue markers, records, then the helper
// node. resolveRecords always returns an object, so the node gets a record set even when the model
// has no playback bytes.
void NoteClipContentTimeline::completeNoteNode(NoteClipContentTimelineNode& node) {
    completeNode(node);
    node.setRecords(resolveRecords().release());
    node.setHelperNode(dynamic_cast<EngineSharedMemoryHelperNode*>(nodeOf(getEngineSharedMemoryHelper())));
}

// Shuffle, accent and time signature are fixed at construction, while the loop fade has a separate
// setter and is set before the shared completion step.
EngineObjectNode* AudioNoteClipContentTimeline::createNode() {
    auto* node = new AudioNoteClipContentTimelineNode(this, getShuffle(), getAccent(), getTimeSignature());
    node->setLoopFadeTime(beatsToFixed(getLoopFadeTime()));
    completeNoteNode(*node);
    return node;
}

void AudioNoteClipContentTimeline::setLoopFadeTime(double value) {
    AudioNoteClipContentTimelineBase::setLoopFadeTime(value);
    // The model keeps the fade in beats as a double, the node as a fixed-point integer. The
    // conversion is the same one createNode uses, so a fade set before or after the node was made
    // gives the same value.
    postToNode(*this, ClipContentTimelineNode::kLoopFadeKey, engine::Arguments::ofInt64(beatsToFixed(value)));
}

// Same steps as the audio variant, without a loop fade.
EngineObjectNode* InstrumentNoteClipContentTimeline::createNode() {
    auto* node = new InstrumentNoteClipContentTimelineNode(this, getShuffle(), getAccent(), getTimeSignature());
    completeNoteNode(*node);
    return node;
}

} // namespace vnl::core
