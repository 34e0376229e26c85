// Timeline events, timeline nodes and the clip content and automation timelines: the node state the sequencers
// read, the listener notifications they rely on, and the model operations that keep both in step.

#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/sequencer/AutomationEventTimelines.h"
#include "engine/slave/model/sequencer/ClipAutomationTimeline.h"
#include "engine/slave/model/sequencer/DecimalValueEvent.h"
#include "engine/slave/model/sequencer/FloatAutomationEventTimeline.h"
#include "engine/slave/model/sequencer/NoteClipContentTimelines.h"
#include "engine/slave/model/sequencer/ValueEvents.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "engine/slave/test/SequencerTestSupport.h"

#include "engine/slave/model/sequencer/Timelines.h"
#include "schema/vantel_core/AbsoluteClipAutomationTimelineBase.h"
#include "schema/vantel_core/DocumentStateBase.h"
#include "schema/vantel_core/SharedOnsetTimelinesBase.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>

namespace vnl::core::test {
namespace {

/// Records every notification it hears, as short text (kept in room reserved ahead, so hearing on the audio thread
/// allocates nothing).
class RecordingListener final : public EventTimelineListener {
public:
    // The reservation covers 64 entries; a 65th would reallocate the vector. The texts themselves
    // stay off the heap only while they fit the string's own small buffer, so keep new wordings
    // about as short as "all removed".
    RecordingListener() { mHeard.reserve(64); }
    void timelineReleased() override { mHeard.push_back("released"); }
    void eventAdded(int32 index, EventNode* event) override { mHeard.push_back("added " + name(event, index)); }
    void eventRemoved(int32 index, EventNode* event) override { mHeard.push_back("removed " + name(event, index)); }
    void allEventsRemoved() override { mHeard.push_back("all removed"); }
    // The flag tells the two kinds of change apart: true means what the event carries, false means
    // when it happens. No index is known here, so -1 makes name() leave the "@" part out.
    void eventChanged(EventNode* event, bool value) override {
        mHeard.push_back(std::string(value ? "value " : "timing ") + name(event, -1));
    }
    // A loop switch is kept apart from mHeard, so tests that compare the whole list of
    // notifications need not account for it.
    void setLoop(CueMarkerTimelineNode* loop) override { mLoop = loop; }

    // Names an event by the whole beat it starts at, dropping the 32 fraction bits: a start of 1.5
    // beats is 0x180000000 and gives "1". The start is read while the notification runs, so the
    // text also shows whether the node had stored its new time before telling its listeners.
    std::string name(EventNode* event, int32 index) {
        std::string text = std::to_string(event->start() >> 32);
        return index < 0 ? text : text + "@" + std::to_string(index);
    }
    std::vector<std::string> mHeard;
    // Stays null until the first setLoop call, so a null here also means that no loop has been
    // announced since the listener was made.
    CueMarkerTimelineNode* mLoop = nullptr;
};

// Wraps a beat or value the way the nodes receive it. Callers below pass the temporary's get(),
// which lives only to the end of that statement, so setArguments has to take what it needs before
// it returns.
std::unique_ptr<engine::Arguments> doubleRecord(double value) {
    return std::unique_ptr<engine::Arguments>(engine::Arguments::ofDouble(value));
}

// Six records are sent to the point but only four notifications are expected: time and duration
// count as timing, value and curvature as value, while an unknown key and a null record are both
// ignored silently.
TEST(SequencerEventNodes, TimesBecome32Dot32BeatsAndTellTheTimelineTheirKindOfChange) {
    auto timeline = makeTimeline();
    RecordingListener listener;
    timeline->addListener(&listener);
    auto* point = new DecimalValueEventNode(nullptr, 0, 0.0);
    append(*timeline, point);
    // Drops whatever appending the point reported, so that the comparison at the end sees the
    // records below and nothing else.
    listener.mHeard.clear();

    // 1.5 beats times 2^32 is 0x180000000. The notification reads "timing 1" rather than "timing
    // 0", which shows that the new start is in place before listeners are told.
    point->setArguments(EventNode::kTimeKey, doubleRecord(1.5).get());
    EXPECT_EQ(point->start(), 0x180000000);
    EXPECT_EQ(point->playbackStart(), 0x180000000);
    point->setArguments(EventNode::kDurationKey, doubleRecord(2.0).get());
    EXPECT_EQ(point->start(), 0x180000000) << "duration alone leaves start";
    EXPECT_EQ(point->length(), beats(2));
    point->setArguments(DecimalValueEventNode::kValueKey, doubleRecord(0.25).get());
    point->setArguments(DecimalValueEventNode::kCurvatureKey, doubleRecord(-0.5).get());
    // Neither this key nor the null record after it may change the point or reach a listener; the
    // values set just before must survive both.
    point->setArguments(99, doubleRecord(7.0).get());
    point->setArguments(DecimalValueEventNode::kValueKey, nullptr);
    EXPECT_EQ(point->value(), 0.25);
    EXPECT_EQ(point->curvature(), -0.5);
    EXPECT_EQ(listener.mHeard, (std::vector<std::string>{"timing 1", "timing 1", "value 1", "value 1"}));

    auto* signature = new TimeSignatureEventNode(nullptr, 0, 0, 0, 0);
    append(*timeline, signature);
    listener.mHeard.clear();
    signature->setArguments(EventNode::kTimeKey, doubleRecord(2.0).get());
    // Unlike the time, which travels as a double in beats, the position travels as a 64-bit
    // integer that is already 32.32. It counts as a value change even though it holds a place in
    // time.
    std::unique_ptr<engine::Arguments> position(engine::Arguments::ofInt64(beats(2)));
    signature->setArguments(TimeSignatureEventNode::kPositionKey, position.get());
    EXPECT_EQ(signature->signature().mStart, beats(2));
    EXPECT_EQ(listener.mHeard, (std::vector<std::string>{"timing 2", "value 2"}));
    // Locals are destroyed in reverse order, so the listener goes before the timeline. Taking it
    // out here keeps the timeline from holding the address of a dead object.
    timeline->removeListener(&listener);
}

// A signed 32.32 number reaches just under 2^31 beats, about 2.147e9, so 3e9 does not fit on
// either side. Note that a time that is too large does not saturate at the top: it becomes
// INT64_MIN like a NaN, and so sorts before every other position.
TEST(SequencerEventNodes, BeatsOutsideTheFixedPointRangeBecomeTheLowestPosition) {
    EXPECT_EQ(beatsToFixed(-0.5), -(kBeat / 2));
    EXPECT_EQ(beatsToFixed(3e9), INT64_MIN);
    EXPECT_EQ(beatsToFixed(-3e9), INT64_MIN);
    EXPECT_EQ(beatsToFixed(std::nan("")), INT64_MIN);
}

TEST(SequencerEventNodes, ANegativeFadeInStartsAnAudioClipEarlier) {
    AudioNoteClipEventNode early(nullptr, beats(4), beats(8), ClipLaunchSettings{}, -0.5);
    EXPECT_EQ(early.playbackStart(), 0x380000000);
    AudioNoteClipEventNode late(nullptr, beats(4), beats(8), ClipLaunchSettings{}, 0.5);
    EXPECT_EQ(late.playbackStart(), beats(4));
    late.setArguments(AudioNoteClipEventNode::kFadeInTimeKey, doubleRecord(-1.0).get());
    EXPECT_EQ(late.playbackStart(), beats(3));
    // The playback start has to be worked out again on a move: 6 beats with the fade-in of -1
    // gives 5. Updating the start alone would leave it at 3.
    late.setArguments(EventNode::kTimeKey, doubleRecord(6.0).get());
    EXPECT_EQ(late.playbackStart(), beats(5)) << "a move keeps the fade-in lead";
    EXPECT_FALSE(late.isInstrumentClip());
}

TEST(SequencerEventNodes, FadeRecordsAreSwappedAndTheOldOnesRideBackInTheRecord) {
    InstrumentNoteClipEventNode clip(nullptr, 0, beats(4), ClipLaunchSettings{});
    // A record takes 38 bytes, so 77 bytes hold two (76) and one byte over, which checks that an
    // incomplete tail makes no third record.
    const base::core::uint8 bytes[77] = {1};
    auto first = std::make_unique<ClipEventNode::FadeRecordsArguments>(
        new ClipEventNode::FadeRecords(recordsFromBytes(bytes, sizeof(bytes))));
    // The swap exchanges pointers, so the audio thread neither allocates nor frees. Whatever the
    // node held before is now owned by the argument record, here a null pointer.
    engine::test::runRealtime([&] { clip.setArguments(ClipEventNode::kFadeEventsKey, first.get()); });
    ASSERT_NE(clip.fadeRecords(), nullptr);
    EXPECT_EQ(clip.fadeRecords()->size(), 2u) << "77 bytes: two records, the last byte ignored";
    EXPECT_EQ(first->value(), nullptr) << "nothing was held before";

    auto second = std::make_unique<ClipEventNode::FadeRecordsArguments>(new ClipEventNode::FadeRecords(3));
    // Kept only to compare addresses. After the swap the object belongs to the second argument
    // record, so the pointer stays valid until that record is destroyed.
    const ClipEventNode::FadeRecords* old = clip.fadeRecords();
    engine::test::runRealtime([&] { clip.setArguments(ClipEventNode::kFadeEventsKey, second.get()); });
    EXPECT_EQ(clip.fadeRecords()->size(), 3u);
    EXPECT_EQ(second->value(), old) << "freed with the record, off the audio thread";
}

// The index given by the model decides the order, not the start times: a at 0, then b at 0, then c
// at 1 gives b, c, a, with starts of 2, 3 and 1 beats. The node must not sort them, or its indices
// would no longer match the model's.
TEST(SequencerTimelineNodes, ChildOperationsKeepTheModelsOrderAndTellEveryListener) {
    auto timeline = makeTimeline();
    RecordingListener listener;
    timeline->addListener(&listener);
    auto* a = new DecimalValueEventNode(nullptr, beats(1), 0.0);
    auto* b = new DecimalValueEventNode(nullptr, beats(2), 0.0);
    auto* c = new DecimalValueEventNode(nullptr, beats(3), 0.0);
    timeline->addChild(0, a, 0);
    timeline->addChild(0, b, 0);
    timeline->addChild(0, c, 1);
    EXPECT_EQ(timeline->eventAt(0), b);
    EXPECT_EQ(timeline->eventAt(1), c);
    EXPECT_EQ(timeline->eventAt(2), a);
    EXPECT_EQ(timeline->eventAt(3), nullptr) << "checked, not thrown";
    // A list number the timeline does not have is answered with null as well, just like an index
    // past the end.
    EXPECT_EQ(timeline->childAt(7, 0), nullptr);
    EXPECT_EQ(a->getParent(), timeline.get());

    timeline->removeChild(0, c, 1);
    EXPECT_EQ(c->getParent(), nullptr) << "detached, not deleted";
    // After the removal the list is b, a, so index 2 is its end. A detached node can be put back
    // as it is.
    timeline->addChild(0, c, 2);
    // Empties the list from the back: the last three notifications carry the indices 2, 1 and 0.
    // Each index is therefore still right for a listener that keeps its own copy of the list,
    // which would not hold when removing 0, 1, 2 from the front. The events are reported one by
    // one, not through allEventsRemoved.
    timeline->childrenChanged(0);
    EXPECT_EQ(timeline->eventCount(), 0);
    EXPECT_EQ(listener.mHeard, (std::vector<std::string>{"added 1@0", "added 2@0", "added 3@1", "removed 3@1",
                                                         "added 3@2", "removed 3@2", "removed 1@1", "removed 2@0"}));
    timeline->removeListener(&listener);
    // Emptying the list only detached the events, so the test has to delete them itself. They must
    // be out of the timeline by now.
    delete a;
    delete b;
    delete c;
}

// The timeline starts with four slots, and addListener may run on the audio thread, where it
// cannot make more. It returns false and counts the refusal instead; the larger slot array is
// prepared on the model thread and handed over in a batch.
TEST(SequencerTimelineNodes, AFifthListenerIsRefusedUntilTheModelThreadSendsMoreSlots) {
    TestWorld world;
    auto timeline = makeTimeline();
    RecordingListener listeners[6];
    for (int32 i = 0; i < 4; ++i)
        EXPECT_TRUE(timeline->addListener(&listeners[i]));
    EXPECT_FALSE(timeline->addListener(&listeners[4]));
    EXPECT_EQ(timeline->refusedListenerCount(), 1u);
    timeline->addChild(0, new DecimalValueEventNode(nullptr, 0, 0.0), 0);
    EXPECT_TRUE(listeners[4].mHeard.empty()) << "a refused listener is never written anywhere";

    world.mManager.beginBatch();
    // Only plans the change. The timeline has its eight slots once applyBatches has run on the
    // audio side, so a listener added before that could still be refused.
    timeline->planListenerCapacity(world.mManager, 8);
    world.mManager.commitBatch();
    engine::test::runRealtime([&] { world.mManager.applyBatches(); }); // adopting the slots never allocates
    world.tick();                                                         // the old slots come back
    EXPECT_EQ(timeline->listenerCapacity(), 8);
    EXPECT_EQ(timeline->listenerCount(), 4) << "the registered ones moved over";
    EXPECT_TRUE(timeline->addListener(&listeners[4]));
    EXPECT_TRUE(timeline->addListener(&listeners[5]));
    // The last two listeners missed the added event, so this is the first thing they hear. Without
    // it their lists would be empty, and calling back() on an empty vector is undefined.
    timeline->notifyEventChanged(timeline->eventAt(0), true);
    for (RecordingListener& listener : listeners)
        EXPECT_EQ(listener.mHeard.back(), "value 0");
    for (RecordingListener& listener : listeners)
        timeline->removeListener(&listener);
}

// Registrations are not checked for duplicates: each takes its own slot and needs its own removal.
// Code that registers twice and removes once is still called.
TEST(SequencerTimelineNodes, AListenerRegisteredTwiceHearsTwiceAndARemovalEmptiesOneSlot) {
    auto timeline = makeTimeline();
    RecordingListener listener;
    timeline->addListener(&listener);
    timeline->addListener(&listener);
    timeline->addChild(0, new DecimalValueEventNode(nullptr, 0, 0.0), 0);
    EXPECT_EQ(listener.mHeard.size(), 2u);
    timeline->removeListener(&listener);
    EXPECT_EQ(timeline->listenerCount(), 1);
    // One registration is left at this point. The release is sent to it first and the slots are
    // emptied afterwards, so the test needs no further removeListener.
    timeline->removedFromGraph();
    EXPECT_EQ(listener.mHeard.back(), "released");
    EXPECT_EQ(timeline->listenerCount(), 0) << "a released timeline forgets its listeners";
    timeline->setPlayPosition(beats(1)); // no helper: nothing written, nothing read
}

// Follows a change from the node through its listener to the output: starting the timeline makes
// the sequencer listen to it, a new value only marks work to do, and the next block sends that
// value at its first frame.
TEST(SequencerTimelineNodes, ASequencerHearsAChangedPointAndResendsTheValueAtTheNextBlock) {
    auto timeline = makeTimeline<IntegerAutomationEventTimelineNode>();
    auto* point = new IntegerValueEventNode(nullptr, 0, 3);
    append(*timeline, point);
    EnumAutomationEventSequencerProcessor sequencer;
    CommandPort commands;
    TestClock clock;
    sequencer.connectInput(0, commands.port());
    commands.start(0, timeline.get());
    engine::test::invokeRealtime(sequencer.getProcessCallback(), clock.block(64));
    // Takes the start command away before the next block. If it were read again, a value sent by
    // the restart could not be told from one sent because of the changed point.
    commands.clear();

    std::unique_ptr<engine::Arguments> value(engine::Arguments::ofInt(5));
    point->setArguments(IntegerValueEventNode::kValueKey, value.get());
    engine::test::invokeRealtime(sequencer.getProcessCallback(), clock.block(64));
    const engine::EventBufferBase* out = sequencer.output().buffer();
    // Stops the test when nothing was sent, since slot 0 would then hold no record to read.
    ASSERT_GE(out->count(), 1u);
    engine::AutomationEvent<int32> record;
    // The slots hold raw bytes, so the record is copied out instead of being read through a cast
    // pointer.
    std::memcpy(&record, out->slot(0), sizeof(record));
    EXPECT_EQ(record.mTime, 0);
    EXPECT_EQ(record.mValue, 5);

    timeline->childrenChanged(0); // every point gone
    engine::test::invokeRealtime(sequencer.getProcessCallback(), clock.block(64));
    EXPECT_EQ(sequencer.output().buffer()->count(), 0u) << "an emptied stepped timeline sends nothing";
    // The command port is declared after the sequencer and so is destroyed before it.
    // Disconnecting keeps the sequencer from holding a pointer to a port that is gone.
    sequencer.connectInput(0, nullptr);
    delete point;
}

// A lane follows the clip content's loop by default and its own markers while free run is on. It
// passes the choice to its event timeline, which tells its listeners through setLoop; that is the
// path a running sequencer hears.
TEST(SequencerClipTimelines, FreeRunSwitchesTheLoopOfTheLanesSequencers) {
    TestLoop content(0, beats(4));
    ClipAutomationTimelineNode lane(nullptr, false);
    auto* events = new FloatAutomationEventTimelineNode(nullptr);
    events->initialize();
    lane.setEventTimelineNode(events);
    auto* own = new CueMarkerTimelineNode(nullptr, true);
    own->initialize();
    lane.setOwnCueMarkers(own);
    lane.setContentCueMarkers(&content.mMarkers);
    RecordingListener listener;
    events->addListener(&listener);

    // Asked of the lane directly, because the listener joined after the markers were set and has
    // not been told of any loop yet.
    EXPECT_EQ(lane.effectiveLoopSource(), &content.mMarkers);
    std::unique_ptr<engine::Arguments> on(engine::Arguments::ofBool(true));
    lane.setArguments(ClipAutomationTimelineNode::kFreeRunKey, on.get());
    EXPECT_EQ(listener.mLoop, own);
    std::unique_ptr<engine::Arguments> off(engine::Arguments::ofBool(false));
    lane.setArguments(ClipAutomationTimelineNode::kFreeRunKey, off.get());
    EXPECT_EQ(listener.mLoop, &content.mMarkers);

    lane.removedFromGraph();
    EXPECT_EQ(listener.mHeard.back(), "released") << "a lane leaving the graph releases its points' timeline";
}

// Kind 1 searches the absolute list and kind 2 the additive one. The same parameter is used in
// both, so the lookup has to tell them apart by kind; an empty list, an unknown kind and a null
// parameter all give null.
TEST(SequencerClipTimelines, ClipAutomationIsFoundByParameterAndKind) {
    ClipContentTimelineNode content(nullptr, false, 0.0, -1);
    content.initialize();
    // The lookup only needs an address to compare with. The pointer does not stand for a real
    // parameter and must not be used as one.
    EngineObjectNode* parameter = reinterpret_cast<EngineObjectNode*>(&content); // any distinct address
    auto* absolute = new ClipAutomationTimelineNode(nullptr, false);
    auto* additive = new ClipAutomationTimelineNode(nullptr, false);
    additive->setValueAtomNode(parameter);
    absolute->setValueAtomNode(parameter);
    content.appendWhileBuilding(ClipContentTimelineNode::kAbsoluteList, absolute);
    content.appendWhileBuilding(ClipContentTimelineNode::kAdditiveList, additive);
    EXPECT_EQ(content.findClipAutomationTimeline(parameter, 1), absolute);
    EXPECT_EQ(content.findClipAutomationTimeline(parameter, 2), additive);
    EXPECT_EQ(content.findClipAutomationTimeline(parameter, 3), nullptr);
    EXPECT_EQ(content.findClipAutomationTimeline(parameter, 0), nullptr);
    EXPECT_EQ(content.findClipAutomationTimeline(parameter, 4), nullptr);
    EXPECT_EQ(content.findClipAutomationTimeline(nullptr, 1), nullptr);
    // Access by index is more lenient than the search above: kind 4 finds nothing there, while
    // kind 7 here falls back to the absolute list. Its index is still checked, as the next line
    // shows.
    EXPECT_EQ(content.clipAutomationTimeline(0, 7), absolute) << "other kinds read the absolute list";
    EXPECT_EQ(content.clipAutomationTimeline(1, 2), nullptr);

    // The code has to come out of the grid counter exactly as it went in, with the counter
    // starting at beat 0.
    std::unique_ptr<engine::Arguments> code(engine::Arguments::ofInt(0x10000024));
    content.setArguments(ClipContentTimelineNode::kTimeSignatureKey, code.get());
    EXPECT_EQ(content.gridCounter().mStart, 0);
    EXPECT_EQ(content.gridCounter().mCode.mCode, 0x10000024u);
}

TEST(SequencerClipTimelines, ReplacedPlaybackRecordsRaiseTheVersionAndResolvedFieldsAreReadOnlyForKind3) {
    InstrumentNoteClipContentTimelineNode content(nullptr, false, 0.0, -1);
    content.initialize();
    // Two rounds, so that the second set replaces records that are already there. The version
    // rises once per set and ends at 2, which is how a reader can notice new records even without
    // comparing pointers.
    for (int32 round = 0; round < 2; ++round) {
        auto* records = new PlaybackRecords();
        records->mRecords.resize(2);
        records->mRecords[0].mBytes[PlaybackRecord::kKindByte] = 3;
        records->mRecords[1].mBytes[PlaybackRecord::kKindByte] = 7;
        // A non-zero value that is no valid address. If the accessor ignored the kind, record 1
        // would hand it out as a media item; for kind 7 it has to return null instead.
        const base::core::uint64 pointerLike = 0x1234;
        std::memcpy(records->mRecords[1].mBytes.data() + PlaybackRecords::kSampleField, &pointerLike, 8);
        NoteClipContentTimelineNode::RecordsArguments record(records);
        engine::test::runRealtime(
            [&] { content.setArguments(ClipContentTimelineNode::kRecordsKey, &record); });
        // The node takes over the very object made on the model side rather than a copy, so
        // nothing has to be allocated while the argument is applied.
        EXPECT_EQ(content.records(), records);
    }
    EXPECT_EQ(content.recordsVersion(), 2);
    EXPECT_EQ(content.records()->sampleItem(0), nullptr) << "resolved to nothing";
    EXPECT_EQ(content.records()->sampleItem(1), nullptr) << "another kind's bytes are never a media item";
    // Index 5 is beyond the two records, and the accessor answers null instead of reading past
    // them.
    EXPECT_EQ(content.records()->onsetTimeline(5), nullptr);
}

// ---- The model

struct SequencerModelTest : ::testing::Test {
    // Runs before each test body makes its first model object. The member below is constructed
    // earlier than this, so nothing in its constructor may count on this call.
    SequencerModelTest() { registeredModel(); }
    TestWorld world;
};

// Covers both ways an event gets into a node: one already in the list when the node is created,
// and one inserted later, which travels in a batch and shows up only after a block has run.
TEST_F(SequencerModelTest, EventsInsertedIntoATimelineReachItsNodeInModelOrder) {
    auto timeline = makeCoreObject<FloatAutomationEventTimeline>("float_automation_event_timeline");
    ASSERT_NE(timeline.get(), nullptr);
    auto first = makeCoreObject<DecimalValueEvent>("decimal_value_event");
    first->setTime(2.0);
    timeline->insertEvent(first.get(), 0);
    auto* node = dynamic_cast<FloatAutomationEventTimelineNode*>(timeline->getOrCreateNode());
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->eventCount(), 1) << "built from the model";
    EXPECT_EQ(node->eventAt(0)->start(), beats(2));

    auto second = makeCoreObject<DecimalValueEvent>("decimal_value_event");
    world.change([&] {
        // Inserted at 0 before it gets its time and value. All of it belongs to one change, so the
        // block that adds the event must also show the later setters' results.
        timeline->insertEvent(second.get(), 0);
        second->setTime(1.0);
        second->setValue(0.75);
        first->setCurvature(0.5);
    });
    EXPECT_EQ(node->eventCount(), 1) << "applied with the batch";
    world.runBlocks(1);
    ASSERT_EQ(node->eventCount(), 2);
    auto* added = dynamic_cast<DecimalValueEventNode*>(node->eventAt(0));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->start(), beats(1));
    EXPECT_EQ(added->value(), 0.75);
    EXPECT_EQ(static_cast<DecimalValueEventNode*>(node->eventAt(1))->curvature(), 0.5);

    // The addresses are taken before the list is cleared; afterwards eventAt returns null and the
    // nodes could not be found through the timeline any more.
    EngineObjectNode* detached[] = {node->eventAt(0), node->eventAt(1)};
    world.change([&] { timeline->clearEvents(); });
    world.runBlocks(1);
    world.tick();
    EXPECT_EQ(node->eventCount(), 0);
    for (EngineObjectNode* event : detached)
        EXPECT_TRUE(world.keepsRemovedNode(event)) << "their objects live on: the node manager keeps them";
    // The timeline's own node is in no list, so the test owns it and deletes it, after letting go
    // of the model object that refers to it.
    timeline = nullptr;
    delete node;
}

// A node needs exactly one keeper. While its event is out of the timeline that is the node
// manager, and on reinsertion the list takes it back; a node left with both would be deleted
// twice, and one left with neither would leak.
TEST_F(SequencerModelTest, AnEventTakenOutWithoutBeingDeletedStaysWithTheNodeManagerUntilListedAgain) {
    auto timeline = makeCoreObject<FloatAutomationEventTimeline>("float_automation_event_timeline");
    auto event = makeCoreObject<DecimalValueEvent>("decimal_value_event");
    timeline->insertEvent(event.get(), 0);
    EngineObjectNode* node = timeline->getOrCreateNode();
    EngineObjectNode* eventNode = event->getNode();
    ASSERT_NE(eventNode, nullptr);
    // The last argument, false, takes the event out of the list without deleting it, so both the
    // event and its node live on.
    world.change([&] { timeline->removeEvent(event.get(), 0, false); });
    world.runBlocks(1);
    EXPECT_TRUE(world.keepsRemovedNode(eventNode)) << "no list holds it while its object lives on";
    world.change([&] { timeline->insertEvent(event.get(), 0); });
    world.runBlocks(1);
    EXPECT_FALSE(world.keepsRemovedNode(eventNode)) << "its list owns it again";
    EXPECT_EQ(eventNode->getParent(), node);
    timeline = nullptr;
    delete node;
}

// Setters work before any node exists and do not create one: getNode still returns null after the
// change. The value waits in the model until a node is built.
TEST_F(SequencerModelTest, AValueSetWithoutANodeOnlyChangesTheModel) {
    auto point = makeCoreObject<IntegerValueEvent>("integer_value_event");
    world.change([&] { point->setValue(4); });
    EXPECT_EQ(point->getValue(), 4);
    EXPECT_EQ(point->getNode(), nullptr);
    auto indexed = makeCoreObject<IndexedValueEvent>("indexed_value_event");
    indexed->setValue(12);
    EXPECT_EQ(indexed->itemIndex(), -1) << "not in a timeline: no item";
}

TEST_F(SequencerModelTest, ClearingAClipsAutomationListTakesTheTimelinesOutOfItsNode) {
    auto content = makeCoreObject<InstrumentNoteClipContentTimeline>("instrument_note_clip_content_timeline");
    ASSERT_NE(content.get(), nullptr);
    auto* node = dynamic_cast<InstrumentNoteClipContentTimelineNode*>(content->getOrCreateNode());
    ASSERT_NE(node, nullptr);
    auto lane = makeCoreObject<AbsoluteClipAutomationTimeline>("absolute_clip_automation_timeline");
    ASSERT_NE(lane.get(), nullptr);
    // The content's node exists already, so the lane has to reach it through the batch rather than
    // when the node is built.
    world.change([&] { content->insertAbsoluteAutomationTimeline(lane.get(), 0); });
    world.runBlocks(1);
    ASSERT_EQ(node->childCount(ClipContentTimelineNode::kAbsoluteList), 1);

    world.change([&] { content->clearAbsoluteAutomationTimelines(); });
    world.runBlocks(1);
    world.tick();
    EXPECT_EQ(node->childCount(ClipContentTimelineNode::kAbsoluteList), 0)
        << "the lane lives on (held here), yet the node no longer lists it";
    EXPECT_TRUE(world.keepsRemovedNode(lane->getNode())) << "the node manager keeps its node";
    content = nullptr;
    delete node;
}

// One setTime call on a time signature sends two records, first the time and then the position,
// and setMeasure sends a third. That gives "timing 3", "value 3", "value 3"; the number is the
// start beat, which is why the measure of 2 does not appear.
TEST_F(SequencerModelTest, ModelChangesReachTheNodesInTheirUnits) {
    auto timeline = makeCoreObject<TimeSignatureTimeline>("time_signature_timeline");
    auto signature = makeCoreObject<TimeSignatureEvent>("time_signature_event");
    timeline->insertEvent(signature.get(), 0);
    auto* node = dynamic_cast<TimeSignatureTimelineNode*>(timeline->getOrCreateNode());
    ASSERT_NE(node, nullptr);
    RecordingListener listener;
    node->addListener(&listener);
    world.change([&] {
        signature->setTime(3.0);
        signature->setMeasure(2);
    });
    world.runBlocks(1);
    auto* point = dynamic_cast<TimeSignatureEventNode*>(node->eventAt(0));
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->start(), beats(3));
    EXPECT_EQ(point->position(), beats(3)) << "key 5 carries the position as 32.32";
    EXPECT_EQ(point->measure(), 2);
    EXPECT_EQ(listener.mHeard, (std::vector<std::string>{"timing 3", "value 3", "value 3"}));
    node->removeListener(&listener);

    auto content = makeCoreObject<AudioNoteClipContentTimeline>("audio_note_clip_content_timeline");
    auto* clip = dynamic_cast<AudioNoteClipContentTimelineNode*>(content->getOrCreateNode());
    ASSERT_NE(clip, nullptr);
    // Exactly one record of 38 bytes. With every byte 1 its kind is 1, not 3, so no references
    // have to be resolved.
    const std::vector<base::core::uint8> bytes(38, 1);
    world.change([&] {
        content->setLoopFadeTime(0.25);
        content->setEnginePlaybackEvents(bytes);
        content->setEnginePlaybackEvents(bytes);
        content->setAccent(0.5);
    });
    world.runBlocks(1);
    world.tick();
    // A quarter of a beat in 32.32: 0.25 times 2^32 is 0x40000000. The accent below is not a time
    // and stays a plain double.
    EXPECT_EQ(clip->loopFadeTime(), 0x40000000);
    EXPECT_EQ(clip->recordsVersion(), 2) << "the same content twice still replaces the records twice";
    ASSERT_NE(clip->records(), nullptr);
    EXPECT_EQ(clip->records()->mRecords.size(), 1u);
    EXPECT_EQ(clip->accent(), 0.5);

    timeline = nullptr;
    delete node;
    content = nullptr;
    delete clip;
}

TEST(ClipContentTimelines, ANoteClipsContentNodeOwnsTheNodeOfItsSharedMemoryHelper) {
    auto content = makeCoreObject<AudioNoteClipContentTimeline>("audio_note_clip_content_timeline");
    auto helper = allocateSchemaObject("vantel_core", "engine_shared_memory_helper");
    // The helper has to be linked before getOrCreateNode, because the content's node picks up the
    // helper's node while it is being built.
    storeMember(content->getEngineSharedMemoryHelperRelationship(), helper.get());
    // Declared last, so the node and the helper node it owns are destroyed before the two model
    // objects.
    std::unique_ptr<EngineObjectNode> clip(content->getOrCreateNode());
    auto* node = dynamic_cast<AudioNoteClipContentTimelineNode*>(clip.get());
    ASSERT_NE(node, nullptr);
    // No list holds the helper's node: the content's node deletes it with itself (a leak before).
    ASSERT_NE(node->helperNode(), nullptr);
    EXPECT_EQ(node->helperNode()->getParent(), node);
    EXPECT_EQ(static_cast<EngineObjectNode*>(node->helperNode()), dynamic_cast<EngineObject&>(*helper).getNode());
}

TEST(EventTimelines, AnEventTimelinesNodeOwnsTheNodeOfItsSharedMemoryHelper) {
    auto timeline = makeCoreObject<FloatAutomationEventTimeline>("float_automation_event_timeline");
    auto helper = allocateSchemaObject("vantel_core", "engine_shared_memory_helper");
    storeMember(timeline->getEngineSharedMemoryHelperRelationship(), helper.get());
    std::unique_ptr<EngineObjectNode> owner(timeline->getOrCreateNode());
    auto* node = dynamic_cast<EventTimelineNode*>(owner.get());
    ASSERT_NE(node, nullptr);
    // No list holds the helper's node: the timeline's node deletes it with itself (a leak before), and lets go
    // of it when the graph takes it out first.
    ASSERT_NE(node->helperNode(), nullptr);
    EXPECT_EQ(node->helperNode()->getParent(), node);
    EXPECT_EQ(static_cast<EngineObjectNode*>(node->helperNode()), dynamic_cast<EngineObject&>(*helper).getNode());
    // Takes over the helper's node for a moment while the timeline's node still owns it too. The
    // forgetChild call below settles that: without it the node would be deleted once here and
    // again with its owner.
    std::unique_ptr<EngineObjectNode> taken(node->helperNode());
    EXPECT_TRUE(node->forgetChild(taken.get()));
    EXPECT_EQ(node->helperNode(), nullptr);
}

TEST(EventTimelines, AReplacedHelperLeavesItsNodeToTheNodeManagerUntilItIsListedAgainOrGoes) {
    // The old helper's node leaves the timeline's node in the change that replaces it: an old helper that lives on
    // leaves it to the node manager (which deletes it at its end), one listed again takes it back, one released
    // with the change has it deleted with itself.
    enum class Then { kKept, kListedAgain, kReleased };
    for (const Then then : {Then::kKept, Then::kListedAgain, Then::kReleased}) {
        // Names the failing round by number: 0 is kept, 1 is listed again, 2 is released.
        SCOPED_TRACE(static_cast<int>(then));
        // A new world for every round, so that the checks for empty lists in the released case see
        // no leftovers from the earlier rounds.
        TestWorld world;
        auto timeline = makeCoreObject<FloatAutomationEventTimeline>("float_automation_event_timeline");
        auto old = makeCoreObject<EngineSharedMemoryHelper>("engine_shared_memory_helper");
        auto replacement = makeCoreObject<EngineSharedMemoryHelper>("engine_shared_memory_helper");
        storeMember(timeline->getEngineSharedMemoryHelperRelationship(), old.get());
        std::unique_ptr<EngineObjectNode> owner(timeline->getOrCreateNode());
        auto* node = dynamic_cast<EventTimelineNode*>(owner.get());
        ASSERT_NE(node, nullptr);
        EngineObjectNode* oldNode = old->getNode();
        ASSERT_EQ(static_cast<EngineObjectNode*>(node->helperNode()), oldNode);

        world.change([&] {
            timeline->setEngineSharedMemoryHelper(replacement.get());
            // The timeline has already let go of the old helper, so this drops the last reference
            // while the change is still open. From here on oldNode may point to a deleted node.
            if (then == Then::kReleased)
                old = nullptr;
        });
        world.runBlocks(1);
        world.tick();
        EngineObjectNode* newNode = replacement->getNode();
        ASSERT_NE(newNode, nullptr);
        EXPECT_EQ(static_cast<EngineObjectNode*>(node->helperNode()), newNode);
        EXPECT_EQ(newNode->getParent(), node);
        EXPECT_FALSE(world.keepsRemovedNode(newNode));
        if (then == Then::kReleased) {
            EXPECT_TRUE(world.mManager.removedNodes().empty()) << "deleted with its helper, not kept";
            EXPECT_TRUE(world.mManager.pendingDeletions().empty());
            // The checks below read oldNode, which no longer exists in this case.
            continue;
        }
        EXPECT_EQ(oldNode->getParent(), nullptr);
        EXPECT_TRUE(world.keepsRemovedNode(oldNode)) << "nothing else would delete it";
        if (then == Then::kListedAgain) {
            // Swaps the roles: the old helper's node returns to the timeline's node, and the
            // replacement's node goes to the node manager because its helper is still held here.
            world.change([&] { timeline->setEngineSharedMemoryHelper(old.get()); });
            world.runBlocks(1);
            EXPECT_EQ(static_cast<EngineObjectNode*>(node->helperNode()), oldNode);
            EXPECT_EQ(oldNode->getParent(), node);
            EXPECT_FALSE(world.keepsRemovedNode(oldNode));
            EXPECT_TRUE(world.keepsRemovedNode(newNode));
        }
    }
}

// The arrangement takes part in the model tree without a counterpart on the engine side, so
// getOrCreateNode may return null and callers have to expect it. What counts as inside is a matter
// of the model, not of nodes.
TEST_F(SequencerModelTest, TheArrangementHasNoNodeAndWhatItHoldsIsInsideIt) {
    TestProject project = makeTestProject(120.0);
    auto* arrangement = dynamic_cast<ArrangementTimeline*>(project.cueTimeline->getParent());
    ASSERT_NE(arrangement, nullptr);
    EXPECT_EQ(arrangement->getOrCreateNode(), nullptr);
    EXPECT_FALSE(project.cueTimeline->isOutsideArrangement());
    EXPECT_FALSE(project.loopRegion->isOutsideArrangement());
    EXPECT_TRUE(project.trackGroup->isOutsideArrangement());
}

// In a 38-byte record, the kind is at byte 8, the sample reference at 22 to 29 and the onset
// timeline reference at 30 to 37. For kind 3, resolving replaces the stored ids with node
// pointers; other kinds keep their bytes.
TEST_F(SequencerModelTest, Kind3RecordsResolveTheirOnsetTimelineAndKeepItAlive) {
    // A document whose shared timelines hold an onset timeline (lookup id 5) and the clip content itself.
    auto document = makeCoreObject<VantelDocument>("vantel_document");
    auto state = allocateSchemaObject("vantel_core", "document_state");
    auto shared = allocateSchemaObject("vantel_core", "shared_onset_timelines");
    storeMember(document->getDocumentStateRelationship(), state.get());
    storeMember(static_cast<DocumentStateBase*>(state.get())->getSharedOnsetTimelinesRelationship(), shared.get());
    auto* timelines = dynamic_cast<SharedOnsetTimelinesBase*>(shared.get());
    ASSERT_NE(timelines, nullptr);
    auto onsets = makeCoreObject<OnsetEventTimeline>("onset_event_timeline");
    // Has to equal the id written at byte 30 of the first record below, since that is how the
    // record finds this timeline.
    onsets->setEngineLookupId(5);
    EngineObjectNode* onsetNode = onsets->getOrCreateNode();
    timelines->insertTimeline(onsets.get(), 0);
    auto content = makeCoreObject<InstrumentNoteClipContentTimeline>("instrument_note_clip_content_timeline");
    timelines->insertTimeline(content.get(), 1);

    std::vector<base::core::uint8> bytes(77, 0);
    bytes[8] = 3;                                   // record 0: kind 3 ...
    bytes[22] = 99;                                 // ... a sample reference nobody lists
    bytes[30] = 5;                                  // ... and the onset timeline
    bytes[38 + 8] = 2;                              // record 1: kind 2, passed on as it came
    // Fills bytes 60 to 75, both reference fields of record 1. Resolving them by mistake would
    // show, because an id that matches nothing turns into 0, as in record 0.
    std::fill(bytes.begin() + 38 + 22, bytes.begin() + 38 + 38, base::core::uint8{0xAB});
    content->setEnginePlaybackEvents(bytes);
    std::unique_ptr<PlaybackRecords> records = content->resolveRecords();
    ASSERT_EQ(records->mRecords.size(), 2u) << "77 bytes: two records";
    EXPECT_EQ(records->sampleItem(0), nullptr) << "an id that matches nothing resolves to 0";
    EXPECT_EQ(records->onsetTimeline(0), onsetNode);
    for (int32 i = 22; i < 38; ++i)
        EXPECT_EQ(records->mRecords[1].mBytes[static_cast<std::size_t>(i)], 0xAB) << i;
    // Two records but one held timeline: only the kind 3 record adds a reference. It keeps the
    // model object, and with it the node pointer in the bytes, valid after the document has gone.
    ASSERT_EQ(records->mOnsetTimelines.size(), 1u);
    EXPECT_EQ(records->mOnsetTimelines[0].get(), onsets.get()) << "the records hold the timeline they point at";

    content = nullptr;
    document = nullptr;
    onsets = nullptr;
    state = nullptr;
    shared = nullptr;
    records.reset(); // the last reference: the timeline goes only now
    // Deleted last, because the records contain a bare pointer to this node and the model timeline
    // refers to it as well.
    delete onsetNode;
}

} // namespace
} // namespace vnl::core::test
