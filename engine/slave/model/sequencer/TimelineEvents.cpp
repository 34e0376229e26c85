// The engine classes of timeline events: each change playback needs goes to the event's node as one keyed record.

#include "engine/slave/model/parameter/IndexedValueType.h"
#include "engine/slave/model/parameter/ValueAtom.h"
#include "engine/slave/model/sequencer/CueMarker.h"
#include "engine/slave/model/sequencer/DecimalValueEvent.h"
#include "engine/slave/model/sequencer/EnduringEvent.h"
#include "engine/slave/model/sequencer/EventTimeline.h"
#include "engine/slave/model/sequencer/NoteClipEvents.h"
#include "engine/slave/model/sequencer/SequencerModelSupport.h"
#include "engine/slave/model/sequencer/ValueEvents.h"
#include "engine/slave/model/track/Track.h"
#include "schema/vantel_core/AutomationTimelineBase.h"
#include "schema/vantel_core/TimelineBase.h"
#include "schema/vantel_core/ValueAtomBase.h"

namespace vnl::core {

namespace {

// Nodes keep positions in 32.32 beats while the model keeps a double: 1.5 beats becomes
// 6442450944.
BeatTime startOf(const TemporalEventBase& event) {
    return beatsToFixed(event.getTime());
}

// An unset enum goes to the node as 0, so the node cannot tell it from the constant whose ordinal
// is 0.
int32 ordinalOf(const solvane::core::EnumValue* value) {
    return value == nullptr ? 0 : value->getOrdinal();
}

} // namespace

// Stores the value, posts it, then tells the timeline, so whatever the notice sets off already
// finds the new time in the model. The record carries beats as a double, not fixed point.
void TemporalEvent::setTime(double value) {
    TemporalEventBase::setTime(value);
    postToNode(*this, EventNode::kTimeKey, engine::Arguments::ofDouble(value));
    notifyTimelineOfEvent(*this);
}

// The length goes to the node only; unlike a change of time, it sends the timeline no notice.
void EnduringEvent::setDuration(double value) {
    EnduringEventBase::setDuration(value);
    postToNode(*this, EventNode::kDurationKey, engine::Arguments::ofDouble(value));
}

// ---- Clips

void ClipEvent::setFollowAction(FollowAction* value) {
    // Like the other launch setters, this needs no node: postToNode then drops the record, and a
    // node made later gets the stored value through launchSettings().
    ClipEventBase::setFollowAction(value);
    postToNode(*this, ClipEventNode::kFollowActionKey, engine::Arguments::ofInt(ordinalOf(value)));
}

void ClipEvent::setFollowActionDelay(double value) {
    ClipEventBase::setFollowActionDelay(value);
    postToNode(*this, ClipEventNode::kFollowActionDelayKey, engine::Arguments::ofDouble(value));
}

void ClipEvent::setLaunchQuantization(LaunchQuantization* value) {
    ClipEventBase::setLaunchQuantization(value);
    postToNode(*this, ClipEventNode::kLaunchQuantizationKey, engine::Arguments::ofInt(ordinalOf(value)));
}

void ClipEvent::setUseLoopStartAsQuantizationReference(bool value) {
    ClipEventBase::setUseLoopStartAsQuantizationReference(value);
    postToNode(*this, ClipEventNode::kUseLoopStartKey, engine::Arguments::ofBool(value));
}

void ClipEvent::setLaunchMode(LaunchMode* value) {
    ClipEventBase::setLaunchMode(value);
    postToNode(*this, ClipEventNode::kLaunchModeKey, engine::Arguments::ofInt(ordinalOf(value)));
}

// Snapshot of the stored launch values for a node's constructor. It has to cover each setting that
// has a setter above, because changes made before the node existed were never delivered to it.
ClipLaunchSettings ClipEvent::launchSettings() const {
    ClipLaunchSettings settings;
    settings.mFollowAction = ordinalOf(getFollowAction());
    settings.mLaunchQuantization = ordinalOf(getLaunchQuantization());
    settings.mFollowActionDelay = getFollowActionDelay();
    settings.mUseLoopStartAsQuantizationReference = getUseLoopStartAsQuantizationReference();
    settings.mLaunchMode = ordinalOf(getLaunchMode());
    return settings;
}

// Runs for ancestors of other classes too, hence the class test, which also makes the static_cast
// valid. The second test lets only the track that findAncestor answers react, so a clip below
// nested tracks does not report to each of them.
void ClipEvent::onAttachedToAncestor(solvane::core::ModelObject* ancestor) {
    ClipEventBase::onAttachedToAncestor(ancestor);
    if (ancestor->isInstanceOf(TrackBase::getStaticClassDefinition()) &&
        findAncestor(TrackBase::getStaticClassDefinition()) == ancestor)
        static_cast<Track*>(ancestor)->clipPlaced();
}

// Fills a node that createNode has not returned yet, so it writes to it directly instead of
// posting records. The fade records are allocated here and handed over as a raw pointer.
void ClipEvent::completeNode(ClipEventNode& node) {
    if (const auto* clip = dynamic_cast<const NoteClipEventBase*>(this)) {
        const auto& bytes = clip->getEngineClipFadeEvents();
        node.setFadeRecords(
            new ClipEventNode::FadeRecords(recordsFromBytes(bytes.data(), static_cast<int64>(bytes.size()))));
    }
    // The cast of a null content timeline is null as well, so a clip without content skips this.
    // Otherwise nodeOf creates the content's node if it has none, and the clip's node starts out
    // linked to it.
    if (auto* content = dynamic_cast<EngineObject*>(getContentTimeline()))
        node.setContentTimelineNode(nodeOf(content));
}

void NoteClipEvent::setEngineClipFadeEvents(const std::vector<base::core::uint8>& value) {
    NoteClipEventBase::setEngineClipFadeEvents(value);
    // Without a node the bytes need no decoding now: completeNode reads them from the model when
    // the node is made.
    if (getNode() == nullptr)
        return;
    auto records =
        std::make_unique<ClipEventNode::FadeRecords>(recordsFromBytes(value.data(), static_cast<int64>(value.size())));
    postToNode(*this, ClipEventNode::kFadeEventsKey, new ClipEventNode::FadeRecordsArguments(records.release()));
}

// The fade-in time is a constructor argument here because launchSettings() does not carry it.
EngineObjectNode* AudioNoteClipEvent::createNode() {
    auto* node = new AudioNoteClipEventNode(this, startOf(*this), beatsToFixed(getDuration()), launchSettings(),
                                            getFadeInTime());
    completeNode(*node);
    return node;
}

void AudioNoteClipEvent::setFadeInTime(double value) {
    AudioNoteClipEventBase::setFadeInTime(value);
    postToNode(*this, AudioNoteClipEventNode::kFadeInTimeKey, engine::Arguments::ofDouble(value));
}

EngineObjectNode* InstrumentNoteClipEvent::createNode() {
    auto* node = new InstrumentNoteClipEventNode(this, startOf(*this), beatsToFixed(getDuration()), launchSettings());
    completeNode(*node);
    return node;
}

// ---- Points

EngineObjectNode* DecimalValueEvent::createNode() {
    return new DecimalValueEventNode(this, startOf(*this), getValue(), getCurvature());
}

// A point's value shapes what its timeline plays, so the timeline is told as well as the node; the
// notice comes last, after the model holds the new value.
void DecimalValueEvent::setValue(double value) {
    DecimalValueEventBase::setValue(value);
    postToNode(*this, DecimalValueEventNode::kValueKey, engine::Arguments::ofDouble(value));
    notifyTimelineOfEvent(*this);
}

void DecimalValueEvent::setCurvature(double value) {
    DecimalValueEventBase::setCurvature(value);
    postToNode(*this, DecimalValueEventNode::kCurvatureKey, engine::Arguments::ofDouble(value));
    notifyTimelineOfEvent(*this);
}

EngineObjectNode* BoolValueEvent::createNode() {
    return new BoolValueEventNode(this, startOf(*this), getValue());
}

void BoolValueEvent::setValue(bool value) {
    BoolValueEventBase::setValue(value);
    postToNode(*this, BoolValueEventNode::kValueKey, engine::Arguments::ofBool(value));
    notifyTimelineOfEvent(*this);
}

EngineObjectNode* IntegerValueEvent::createNode() {
    return new IntegerValueEventNode(this, startOf(*this), getValue());
}

void IntegerValueEvent::setValue(int32 value) {
    IntegerValueEventBase::setValue(value);
    postToNode(*this, IntegerValueEventNode::kValueKey, engine::Arguments::ofInt(value));
    notifyTimelineOfEvent(*this);
}

// Any missing link ends in -1. For an event outside a timeline getParent() is null, so the
// automation timeline, the atom and the type all become null in turn and no lookup takes place.
int32 IndexedValueEvent::itemIndex() const {
    // The point's event timeline, then the automation timeline holding it, its value atom and the atom's type.
    solvane::core::ModelObject* events = getParent();
    auto* automation = dynamic_cast<AutomationTimelineBase*>(events != nullptr ? events->getParent() : nullptr);
    ValueAtom* atom = automation != nullptr ? automation->getValueAtom() : nullptr;
    const auto* type = atom != nullptr ? dynamic_cast<const IndexedValueType*>(atom->getValueType()) : nullptr;
    return type != nullptr ? type->indexOfItemId(getValue()) : -1;
}

// The index is worked out at this moment from the event's place in the model, so the event should
// sit in its automation timeline before its node is made.
EngineObjectNode* IndexedValueEvent::createNode() {
    return new IndexedValueEventNode(this, startOf(*this), itemIndex());
}

// The node gets the item's index, not the id stored in the model. itemIndex() reads getValue(), so
// the base setter has to run first; the node test saves the walk up the parents when nobody would
// receive the result.
void IndexedValueEvent::setValue(int32 value) {
    IndexedValueEventBase::setValue(value);
    if (getNode() != nullptr)
        postToNode(*this, IndexedValueEventNode::kValueKey, engine::Arguments::ofInt(itemIndex()));
    notifyTimelineOfEvent(*this);
}

EngineObjectNode* TimeSignatureEvent::createNode() {
    return new TimeSignatureEventNode(this, startOf(*this), getValue(), getMeasure(), getTicks());
}

// Replaces the TemporalEvent route: the position travels already converted to 32.32 beats as an
// int64 under its own key, the same unit the constructor receives from startOf.
void TimeSignatureEvent::setTime(double value) {
    TimeSignatureEventBase::setTime(value);
    postToNode(*this, TimeSignatureEventNode::kPositionKey, engine::Arguments::ofInt64(beatsToFixed(value)));
}

void TimeSignatureEvent::setValue(int32 value) {
    TimeSignatureEventBase::setValue(value);
    postToNode(*this, TimeSignatureEventNode::kValueKey, engine::Arguments::ofInt(value));
}

// Measure and ticks are stored values that reach the node as they are; nothing here derives them
// from the event's time.
void TimeSignatureEvent::setMeasure(int32 value) {
    TimeSignatureEventBase::setMeasure(value);
    postToNode(*this, TimeSignatureEventNode::kMeasureKey, engine::Arguments::ofInt(value));
}

void TimeSignatureEvent::setTicks(int32 value) {
    TimeSignatureEventBase::setTicks(value);
    postToNode(*this, TimeSignatureEventNode::kTicksKey, engine::Arguments::ofInt(value));
}

// ---- Markers

EngineObjectNode* CueMarker::createNode() {
    return new CueMarkerNode(this, startOf(*this));
}

// A simple marker has nothing beyond its position, so the plain event node is enough.
EngineObjectNode* SimpleMarkerEvent::createNode() {
    return new EventNode(this, startOf(*this));
}

EngineObjectNode* OnsetEvent::createNode() {
    return new OnsetEventNode(this, startOf(*this));
}

} // namespace vnl::core
