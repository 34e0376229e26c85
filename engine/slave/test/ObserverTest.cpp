// Observers against hand-computed records: the trigger LED's hold and change-only writes, the boolean and integer
// observers, the note observer's key sets, expression values, delay against the context's offset and full ring,
// the polyphonic observer without voices, and the three port observers, run by the document's block and given a
// helper after their node was made. Every block runs with the allocation trap armed.

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/Component.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/analysis/ObserverAtoms.h"
#include "engine/slave/model/analysis/ObserverNodes.h"
#include "engine/slave/model/analysis/PortObserverNodes.h"
#include "engine/slave/model/analysis/PortObservers.h"
#include "engine/slave/model/sampling/SamplerResourceData.h"
#include "engine/slave/test/AnalysisTestSupport.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

// Stores a value where field(0, offset, at) reads it back: a slot's payload begins 8 bytes past
// its offset in chunk 0. The tests use it to plant a marker the observer would not write itself,
// so that a later read tells "written again" from "left alone".
template <typename T>
void put(ApplicationMemory& memory, uint32 offset, uint32 at, T value) {
    std::memcpy(memory.chunk(0) + offset + 8 + at, &value, sizeof(T));
}

// Event times count 256ths of a frame, so frame 10 is stored as 2560. The event is copied as raw
// bytes into the slot that append returns, and events must be pushed in time order by the caller.
void pushNote(engine::EventOutport& port, int32 frame, int32 key, int32 type, float value) {
    const engine::NoteEvent event(frame << 8, 0, key, type, value, 0);
    std::memcpy(port.append(), &event, sizeof(event));
}

TEST(ObserverTest, TriggerLedHoldsATenthOfASecondAfterTheLastTriggerAndWritesOnlyChanges) {
    ApplicationMemory memory;
    TestWorld world;
    SmartPtr<TriggerLedAtom> atom = makeAnalysisAtom<TriggerLedAtom>("trigger_led_atom", memory.slot(0, 0, 4));
    world.setRoot(atom.get());
    // The cast holds because the root atom is a TriggerLedAtom; the node exists only once setRoot
    // has run, so the input is connected after it.
    auto* node = static_cast<TriggerLedAtomNode*>(world.mRootNode);
    engine::EventOutport triggers(8, 8);
    node->connectInput(0, &triggers);
    EXPECT_EQ(node->inportLayoutCode(0), 8);

    triggers.pushEvent(engine::Event{28 << 8});
    world.runBlocks(1);
    // The port keeps its events between blocks. Left in place, the trigger would restart the hold
    // in each later block and the LED would never go out.
    triggers.clear();
    EXPECT_EQ(node->remaining(), 4800.0f - 100.0f); // the hold minus the 100 frames after the trigger
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 1);

    // 5 is neither the lit value 1 nor the dark value 0, so a needless write of either would show.
    put<int32>(memory, 0, 0, 5); // still lit: not written again
    world.runBlocks(36);         // 4,700 - 36 x 128 = 92 frames left
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 5);
    // The 37th block uses up the last 92 frames, the state changes from lit to dark, and that
    // change is what writes the 0 over the marker.
    world.runBlocks(1);
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 0);
}

TEST(ObserverTest, BooleanAndIntegerObserversWriteTheirInputs) {
    ApplicationMemory memory;
    TestWorld world;
    SmartPtr<BooleanObserverAtom> atom =
        makeAnalysisAtom<BooleanObserverAtom>("boolean_observer_atom", memory.slot(0, 0, 1));
    world.setRoot(atom.get());
    // The port is made with the same layout code, 25, that the observer's input reports. The
    // integer cases below use 24 for a parameter port and 13 for an event port.
    engine::DiscreteParameterOutport input(25, 8);
    world.mRootNode->asComponentNode()->connectInput(0, &input);
    EXPECT_EQ(world.mRootNode->asComponentNode()->inportLayoutCode(0), 25);
    input.pushEvent(engine::BoolEvent{0, true});
    input.pushEvent(engine::BoolEvent{64 << 8, false}); // only the first event of a block counts
    world.runBlocks(1);
    EXPECT_EQ(memory.field<uint8>(0, 0, 0), 1);
    input.clear();
    world.runBlocks(1); // a block without events leaves the record
    EXPECT_EQ(memory.field<uint8>(0, 0, 0), 1);
    // Deactivation resets the record to 0 itself. Without this the last observed value, here 1,
    // would stay visible after the observer stopped running.
    world.mRootNode->deactivate();
    EXPECT_EQ(memory.field<uint8>(0, 0, 0), 0);

    // The integer observer treats its two kinds of port differently: with 11 at frame 0 and 22 at
    // frame 5, an event port yields 22 and a parameter port 11. Unlike the boolean observer, it
    // writes 0 for a block without events.
    struct Case {
        const char* what;
        bool parameter;
        int32 events;
        int32 expected;
    };
    const Case cases[] = {
        {"event port: last event", false, 2, 22},
        {"event port without events", false, 0, 0},
        {"parameter port: first event", true, 2, 11},
        {"parameter port without events", true, 0, 0},
    };
    for (const Case& c : cases) {
        ApplicationMemory ints;
        TestWorld intWorld;
        SmartPtr<IntObserverAtom> observer = makeAnalysisAtom<IntObserverAtom>("int_observer_atom", ints.slot(0, 0, 4));
        intWorld.setRoot(observer.get());
        std::unique_ptr<engine::EventOutport> port(c.parameter ? new engine::DiscreteParameterOutport(24, 8)
                                                               : new engine::EventOutport(13, 8));
        intWorld.mRootNode->asComponentNode()->connectInput(0, port.get());
        // The table's count only selects between none and both events; a value of 1 would still
        // push two.
        if (c.events > 0) {
            port->pushEvent(engine::IntEvent{0, 11});
            port->pushEvent(engine::IntEvent{5 << 8, 22});
        }
        // Starting from -1 makes the expected 0 of the empty cases a real write and not just
        // untouched memory.
        put<int32>(ints, 0, 0, -1);
        intWorld.runBlocks(1);
        EXPECT_EQ(ints.field<int32>(0, 0, 0), c.expected) << c.what;
        intWorld.mRootNode->asComponentNode()->connectInput(0, nullptr); // no input: 0, no callback
        EXPECT_TRUE(intWorld.mRootNode->processCallback().isEmpty()) << c.what;
    }
}

// The 2080-byte record starts with four 64-bit words: held keys at 0 and 8, ended keys at 16 and
// 24. Four tables of 128 floats follow, 512 bytes apart: note-on value at 32, transpose at 544,
// timbre at 1056 and pressure at 1568, which ends at 32 + 4 * 512 = 2080.
struct NoteObserverFixture {
    explicit NoteObserverFixture(int32 delay = 0) {
        mAtom = makeAnalysisAtom<NoteObserverAtom>("note_observer_atom", mMemory.slot(0, 0, 2080));
        // The delay is set before setRoot makes the node, so the node is built with it already in
        // place.
        mAtom->setAbsoluteDelayRelativeToInput(delay);
        mWorld.setRoot(mAtom.get());
        node()->connectInput(0, &mNotes);
    }
    NoteObserverAtomNode* node() { return static_cast<NoteObserverAtomNode*>(mWorld.mRootNode); }
    uint64 word(uint32 at) { return mMemory.field<uint64>(0, 0, at); }
    // The table argument is the byte offset of a table in the record, not its index: key 70 of the
    // note-on table lies at 32 + 4 * 70 = 312.
    float value(uint32 table, int32 key) { return mMemory.field<float>(0, 0, table + 4 * static_cast<uint32>(key)); }

    // Members are destroyed in reverse order, so the shared memory, declared first, outlasts the
    // world and the atom that refer to it.
    ApplicationMemory mMemory;
    TestWorld mWorld;
    engine::EventOutport mNotes{12, 8192};
    SmartPtr<NoteObserverAtom> mAtom;
};

// Follows two keys in different words of the sets. The pressure sent at frame 0 must be gone by
// the end of the block because the note-on at frame 1 resets it, while the transpose and timbre
// that come after the note-on stay.
TEST(ObserverTest, NoteObserverKeepsHeldAndEndedKeysWithTheirValues) {
    NoteObserverFixture observer;
    pushNote(observer.mNotes, 0, 70, engine::PRESSURE, 0.3f);
    pushNote(observer.mNotes, 1, 70, engine::NOTE_ON, 0.75f); // clears the key's expression values
    pushNote(observer.mNotes, 2, 70, engine::TRANSPOSE, 2.0f);
    pushNote(observer.mNotes, 3, 70, engine::TIMBRE, -3.0f);
    pushNote(observer.mNotes, 4, 5, engine::NOTE_ON, 0.5f);
    observer.mWorld.runBlocks(1);
    observer.mNotes.clear();
    EXPECT_EQ(observer.word(0), uint64{1} << 5);
    EXPECT_EQ(observer.word(8), uint64{1} << 6); // key 70: second word, bit 6
    EXPECT_EQ(observer.value(32, 70), 0.75f);
    EXPECT_EQ(observer.value(544, 70), 2.0f);
    EXPECT_EQ(observer.value(1056, 70), -3.0f);
    EXPECT_EQ(observer.value(1568, 70), 0.0f);

    // Both events take their key out of the held set, but only ALL_NOTES_OFF, which acts on the
    // one key it carries, also puts it into the ended set.
    pushNote(observer.mNotes, 0, 70, engine::ALL_NOTES_OFF, 0.0f);
    pushNote(observer.mNotes, 0, 5, engine::NOTE_OFF, 0.0f);
    observer.mWorld.runBlocks(1);
    EXPECT_EQ(observer.word(0), 0u);
    EXPECT_EQ(observer.word(8), 0u);
    EXPECT_EQ(observer.word(24), uint64{1} << 6); // ended
    EXPECT_EQ(observer.word(16), 0u);             // a note-off does not end
    EXPECT_FALSE(observer.node()->isHeld(70));
}

// An event falls due at its own frame plus the context's offset less the atom's delay. With blocks
// of 128 frames, offset 256 and delay 0 move frame 10 to frame 266, in the third block and so two
// blocks later; a delay of 256 cancels the offset and the note shows at once.
TEST(ObserverTest, NoteObserverHoldsEventsBackByTheContextOffsetMinusItsDelay) {
    struct Case {
        int32 delay;
        int32 offset;
        int32 blocksLater;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{0, 256, 2}, Case{256, 256, 0}, Case{0, 128, 1}}) {
        NoteObserverFixture observer(c.delay);
        observer.mWorld.mContext.mProcessingDelay = c.offset;
        pushNote(observer.mNotes, 10, 60, engine::NOTE_ON, 1.0f);
        int32 blocks = 0;
        // Key 60 lies in the first word, so that word turns non-zero in the block that applies the
        // note. The limit of five blocks ends the loop if the note never arrives, and the
        // comparison below then fails.
        while (observer.word(0) == 0 && blocks < 5) {
            observer.mWorld.runBlocks(1);
            observer.mNotes.clear();
            ++blocks;
        }
        EXPECT_EQ(blocks - 1, c.blocksLater) << c.delay << " " << c.offset;
    }
}

TEST(ObserverTest, NoteObserverMasksKeysFromOutsideBeforeTheyIndexItsTables) {
    NoteObserverFixture observer;
    pushNote(observer.mNotes, 0, 0, engine::NOTE_ON, 0.5f);
    // The key is overwritten in the stored bytes, 12 bytes into the event, so the observer sees
    // 200 exactly as it stands, whatever NoteEvent's constructor does with a key. Only the low
    // seven bits count: 200 - 128 = 72, which is bit 8 of the second word.
    auto* slot = static_cast<uint8*>(observer.mNotes.buffer()->slot(0));
    const int32 key = 200; // as a peer might send it: masked to 72
    std::memcpy(slot + 12, &key, sizeof(key));
    observer.mWorld.runBlocks(1);
    EXPECT_EQ(observer.word(8), uint64{1} << (72 - 64));
    EXPECT_EQ(observer.value(32, 72), 0.5f);
    EXPECT_TRUE(observer.node()->isHeld(72));
}

// The ring takes at most kRingSize - 1 events. Every event pushed beyond that must show up in the
// dropped count, so pending and dropped together always account for all 5000.
TEST(ObserverTest, NoteObserverDropsAndCountsWhatAFullRingCannotHold) {
    NoteObserverFixture observer;
    // An offset of 1,048,576 frames lies far beyond the single block run here, so the ring can
    // only fill and never drains.
    observer.mWorld.mContext.mProcessingDelay = 1 << 20; // nothing falls due
    for (int32 i = 0; i < 5000; ++i) {
        pushNote(observer.mNotes, 0, i, engine::NOTE_ON, 1.0f);
    }
    observer.mWorld.runBlocks(1);
    EXPECT_EQ(observer.node()->pending(), NoteObserverAtomNode::kRingSize - 1);
    EXPECT_EQ(observer.node()->droppedEvents(), uint64{5000 - (NoteObserverAtomNode::kRingSize - 1)});

    // What was queued is applied in order once due.
    observer.mNotes.clear();
    // Whether an event is due is judged against the offset of the block being run, not one fixed
    // when it was queued. Lowering the offset to 0 therefore releases the whole backlog in one
    // block, and the keys in it, reduced to 0 to 127, fill both words of the held set.
    observer.mWorld.mContext.mProcessingDelay = 0;
    observer.mWorld.runBlocks(1);
    EXPECT_EQ(observer.node()->pending(), 0);
    EXPECT_EQ(observer.word(0), ~uint64{0});
    EXPECT_EQ(observer.word(8), ~uint64{0});
}

// The record is an int32 count followed by 12 bytes for each voice, room for three floats. Input i
// of entry v lies at 4 + 12 * v + 4 * i, so the one voice here has its inputs at 4, 8 and 12.
TEST(ObserverTest, PolyphonicObserverWritesItsInputsWithOneVoiceAndCountZeroWhenOff) {
    ApplicationMemory memory;
    TestWorld world;
    SmartPtr<PolyphonicObserverAtom> atom = makeAnalysisAtom<PolyphonicObserverAtom>(
        "polyphonic_observer_atom", memory.slot(0, 0, PolyphonicObserverAtomNode::kRecordBytes));
    atom->setDimensions(2);
    world.setRoot(atom.get());
    auto* node = static_cast<PolyphonicObserverAtomNode*>(world.mRootNode);
    EXPECT_EQ(node->inportLayoutCount(), 2);
    engine::AudioOutport first(1, 128);
    first.buffer()->samples()[0] = 0.25f;
    // A constant buffer needs only its first sample filled.
    first.buffer()->setConstant(true);
    node->connectInput(0, &first);
    // With two dimensions the inputs are 0 and 1; connecting any other index is refused and
    // reported by false.
    EXPECT_FALSE(node->connectInput(3, &first));
    // The same marker goes into the second and third floats to separate two cases: an input that
    // exists but is unconnected is written as 0, while one beyond the dimensions keeps its 9.
    put<float>(memory, 0, 8, 9.0f);
    put<float>(memory, 0, 12, 9.0f);
    world.runBlocks(1);
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 1);
    EXPECT_EQ(memory.field<float>(0, 0, 4), 0.25f);
    EXPECT_EQ(memory.field<float>(0, 0, 8), 0.0f);  // unconnected
    EXPECT_EQ(memory.field<float>(0, 0, 12), 9.0f); // beyond the dimensions: not written

    // The flag is changed on the model side through change and takes effect with the next block.
    // Only the count is checked, since a count of 0 tells a reader that no entry is valid.
    world.change([&] { atom->getEngineAnalysisHelper()->setShouldBeUpdatedByEngine(false); });
    world.runBlocks(1);
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 0);
}

/// A polyphonic root's stand-in: its voices' active bytes.
class VoicesNode : public ComponentNode {
public:
    using ComponentNode::ComponentNode;
    // The observer asks its parent node for these bytes, one for each voice, non-zero for a
    // sounding one. There are 200 of them to match the voice count that the test sets.
    const base::core::uint8* activeVoices() const override { return mActive.data(); }
    std::array<base::core::uint8, 200> mActive{};
};

// Entries are packed: an inactive voice takes no entry and the voices after it move up, so an
// entry's position is not its voice number.
TEST(ObserverTest, PolyphonicObserverWritesTheActiveVoicesUpToItsInputs) {
    ApplicationMemory memory;
    TestWorld world;
    SmartPtr<PolyphonicObserverAtom> atom = makeAnalysisAtom<PolyphonicObserverAtom>(
        "polyphonic_observer_atom", memory.slot(0, 0, PolyphonicObserverAtomNode::kRecordBytes));
    atom->setDimensions(1);
    world.setRoot(atom.get());
    auto* node = static_cast<PolyphonicObserverAtomNode*>(world.mRootNode);
    SmartPtr<solvane::core::ModelObject> root = allocate("vantel_core", "trigger_led_atom");
    VoicesNode voices(dynamic_cast<Component*>(root.get()));
    node->setParent(&voices);
    node->setVoiceCount(200);
    std::vector<std::unique_ptr<engine::AudioOutport>> inputs;
    for (int32 v = 0; v < 200; ++v) {
        inputs.push_back(std::make_unique<engine::AudioOutport>(1, 128));
        inputs.back()->buffer()->samples()[0] = static_cast<float>(v);
        inputs.back()->buffer()->setConstant(true);
        node->connectVoiceInput(0, v, inputs.back().get()); // voices beyond 128 have no inputs
    }
    // The callback is invoked directly below and not through the world, so it is brought up to
    // date by hand once the parent, voice count and inputs are in place.
    node->updateProcessCallback();
    auto run = [&] { engine::test::runRealtime([&] { node->processCallback().invoke(world.mContext); }); };

    voices.mActive.fill(1);
    run();
    // All 200 voices are active but only the first 128 have inputs, so the count stops at 128. The
    // last entry starts at 4 + 12 * 127 = 1528 and carries voice 127's value.
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 128);
    EXPECT_EQ(memory.field<float>(0, 0, 4 + 12 * 127), 127.0f);

    // With voice 1 silent, 127 of the first 128 voices remain. Entry 1, at byte 16, now holds
    // voice 2's value, and the voices from 128 up do not fill the gap.
    voices.mActive[1] = 0;
    run();
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 127);
    EXPECT_EQ(memory.field<float>(0, 0, 4 + 12 * 1), 2.0f);
    node->setParent(nullptr);
}

/// An observed component node with one audio and one event output.
class OutputsNode : public ComponentNode {
public:
    explicit OutputsNode(Component* component) : ComponentNode(component) {}
    // Ports exist at 0 and 1 only; any other index gives null. A negative port index converted to
    // this unsigned parameter becomes a huge number and so ends there too.
    engine::Outport* getOutport(uint32 index) override {
        return index == 0 ? static_cast<engine::Outport*>(&mAudio) : index == 1 ? &mEvents : nullptr;
    }
    // Every index but 0 answers with the event code, so a code alone does not prove that a port
    // exists; getOutport does.
    int32 outportLayoutCode(int32 index) override { return index == 0 ? 1 : mEventCode; }

    engine::AudioOutport mAudio{2, 256};
    engine::DiscreteParameterOutport mEvents{24, 8};
    // Can be changed while a test runs: with 24 the event port is read as integers, with 25 as
    // booleans.
    int32 mEventCode = 24;
};

struct PortObserverFixture {
    // Builds an observed component and an observer pointing at it. Without makeNode the observer's
    // node is left for the document to create, mNode stays null and observe must not be called;
    // without withHelper the observer starts with no memory to write to.
    PortObserverFixture(const char* name, int32 port, uint32 recordBytes, bool makeNode = true,
                        bool withHelper = true) {
        mObserved = allocate("vantel_core", "trigger_led_atom");
        auto* observed = dynamic_cast<Component*>(mObserved.get());
        mOutputs = new OutputsNode(observed);
        observed->setNode(mOutputs);
        mObserver = SmartPtr<PortObserver>(dynamic_cast<PortObserver*>(allocate("vantel_core", name).get()));
        mHelper = makeHelper(mMemory.slot(0, 0, recordBytes));
        if (withHelper) {
            // Targets and port index are stored straight through their definitions, with no world
            // running, and before getOrCreateNode, so that the node finds them when it is made.
            mObserver->getEngineSharedMemoryHelperRelationship()->getDefinition()->storeTarget(mObserver.get(),
                                                                                              mHelper.get());
        }
        mObserver->getEngineObjectRelationship()->getDefinition()->storeTarget(mObserver.get(), mObserved.get());
        mObserver->getClassDefinition()->getPortIndexDefinition()->set(mObserver.get(), port);
        if (makeNode) {
            mNode.reset(mObserver->getOrCreateNode());
            mNode->updateProcessCallback();
        }
    }
    // The fixture made the outputs node itself and holds it as a raw pointer, so it frees it here,
    // before the members are destroyed.
    ~PortObserverFixture() { delete mOutputs; }
    static SmartPtr<EngineSharedMemoryHelper> makeHelper(int32 id) {
        SmartPtr<EngineSharedMemoryHelper> helper(
            dynamic_cast<EngineSharedMemoryHelper*>(allocate("vantel_core", "engine_shared_memory_helper").get()));
        helper->setSharedMemoryId(id);
        return helper;
    }
    // Runs the observer's own callback with the fixture's context, bypassing the world. Batched
    // model changes are therefore not applied here; they need a block of mWorld first.
    void observe(int32 blocks = 1) {
        for (int32 i = 0; i < blocks; ++i) {
            engine::test::runRealtime([&] { mNode->processCallback().invoke(mContext); });
        }
    }

    ApplicationMemory mMemory;
    TestWorld mWorld;
    SmartPtr<solvane::core::ModelObject> mObserved;
    OutputsNode* mOutputs;
    SmartPtr<PortObserver> mObserver;
    SmartPtr<EngineSharedMemoryHelper> mHelper;
    std::unique_ptr<EngineObjectNode> mNode;
    // The context is set up by calls, hence the lambda: blocks of 128 frames at 48 kHz.
    engine::ProcessContext mContext = [] {
        engine::ProcessContext context;
        context.setFrames(128);
        context.setSampleRate(48000.0);
        return context;
    }();
};

// The record holds signed means at 0 and 4, absolute peaks at 8 and 12, the index of the newest
// waveform byte at 16, the bytes themselves from 18, and at 1042 whether the buffer was constant.
TEST(ObserverTest, AudioPortObserverWritesMeansPeaksAndAWaveformByteEveryHundredFrames) {
    PortObserverFixture fixture("audio_port_observer", 0, AudioPortObserverNode::kRecordBytes);
    ASSERT_NE(dynamic_cast<AudioPortObserverNode*>(fixture.mNode.get()), nullptr);
    engine::AudioBuffer* buffer = fixture.mOutputs->mAudio.buffer();
    buffer->setConstant(false);
    for (int32 f = 0; f < 128; ++f) {
        // The samples of the two channels alternate. The spikes sit on frames 0 and 100, where
        // waveform bytes are taken, and exceed full scale on both sides to show clamping to -128
        // and 127. In the mean they cancel, leaving 126 samples of 0.5.
        buffer->samples()[2 * f] = f == 0 ? -1.5f : (f == 100 ? 1.5f : 0.5f);
        buffer->samples()[2 * f + 1] = -0.25f;
    }
    fixture.observe();
    auto& memory = fixture.mMemory;
    EXPECT_FLOAT_EQ(memory.field<float>(0, 0, 0), (126 * 0.5f) / 128.0f);
    EXPECT_FLOAT_EQ(memory.field<float>(0, 0, 4), -0.25f);
    EXPECT_EQ(memory.field<float>(0, 0, 8), 1.5f);
    EXPECT_EQ(memory.field<float>(0, 0, 12), 0.25f);
    EXPECT_EQ(memory.field<uint16>(0, 0, 16), 1); // frames 0 and 100
    EXPECT_EQ(memory.field<base::core::int8>(0, 0, 18), -128);
    EXPECT_EQ(memory.field<base::core::int8>(0, 0, 19), 127);
    EXPECT_EQ(memory.field<uint8>(0, 0, 1042), 0);

    // Only frame 0 is rewritten; the 1.5 at frame 100 is still in the buffer. A mean of exactly
    // 0.5 thus shows that a constant buffer is read from its first frame alone.
    buffer->samples()[0] = 0.5f;
    buffer->samples()[1] = 0.5f;
    buffer->setConstant(true);
    fixture.observe(); // the next byte falls at frame 200, frame 72 of this block
    EXPECT_EQ(memory.field<uint16>(0, 0, 16), 2);
    // The count of 100 frames runs on across blocks: 128 + 72 = 200. The byte of index 2 lies at
    // 18 + 2, and 0.5 scales to 63, half of 127 with the fraction dropped.
    EXPECT_EQ(memory.field<base::core::int8>(0, 0, 20), 63);
    EXPECT_EQ(memory.field<float>(0, 0, 0), 0.5f);
    EXPECT_EQ(memory.field<uint8>(0, 0, 1042), 1);
}

TEST(ObserverTest, DiscreteAndEventPortObserversFollowTheirPorts) {
    {
        PortObserverFixture fixture("discrete_parameter_port_observer", 1, 4);
        fixture.mOutputs->mEvents.pushEvent(engine::IntEvent{0, 42});
        fixture.observe();
        EXPECT_EQ(fixture.mMemory.field<int32>(0, 0, 0), 42);
        fixture.mOutputs->mEvents.clear();
        // A discrete port without events in the block is written as 0; the earlier 42 is not kept.
        fixture.observe();
        EXPECT_EQ(fixture.mMemory.field<int32>(0, 0, 0), 0);
        // The code changes after the node was made, so the observer has to go by the port's
        // present layout code to read the event as a boolean.
        fixture.mOutputs->mEventCode = 25;
        fixture.mOutputs->mEvents.pushEvent(engine::BoolEvent{0, true});
        fixture.observe();
        EXPECT_EQ(fixture.mMemory.field<int32>(0, 0, 0), 1);
    }
    {
        PortObserverFixture fixture("event_port_observer", 1, 4);
        fixture.mOutputs->mEvents.pushEvent(engine::IntEvent{0, 1});
        fixture.observe();
        // A block with an event sets the record to 10, and each block without one takes 1 off. A
        // reader that polls less often than blocks run can still notice a single event.
        EXPECT_EQ(fixture.mMemory.field<int32>(0, 0, 0), 10);
        fixture.mOutputs->mEvents.clear();
        for (int32 expected = 9; expected >= 0; --expected) {
            fixture.observe();
            EXPECT_EQ(fixture.mMemory.field<int32>(0, 0, 0), expected);
        }
        // One block more than the countdown needs: the value rests at 0 and does not go negative.
        fixture.observe();
        EXPECT_EQ(fixture.mMemory.field<int32>(0, 0, 0), 0);
    }
    {
        // An observer from a synchronisation message gets its helper after its node was made.
        PortObserverFixture fixture("event_port_observer", 1, 4, true, false);
        fixture.mOutputs->mEvents.pushEvent(engine::IntEvent{0, 1});
        fixture.observe();
        // Without a helper there is no memory to write to, and the block passes without effect.
        // The event stays in the port, so the same event gives the 10 below once the helper has
        // arrived.
        EXPECT_EQ(fixture.mMemory.field<int32>(0, 0, 0), 0);
        fixture.mWorld.change([&] { fixture.mObserver->setEngineSharedMemoryHelper(fixture.mHelper.get()); });
        fixture.mWorld.runBlocks(1); // the batch hands the helper's node over
        fixture.observe();
        EXPECT_EQ(fixture.mMemory.field<int32>(0, 0, 0), 10);

        // A new helper replaces it; the old helper node is freed on the model thread.
        SmartPtr<EngineSharedMemoryHelper> other = PortObserverFixture::makeHelper(fixture.mMemory.slot(0, 64, 4));
        // The second helper has its slot at offset 64 of the same chunk, so a 10 found there can
        // only have come through the new helper.
        fixture.mWorld.change([&] { fixture.mObserver->setEngineSharedMemoryHelper(other.get()); });
        fixture.mWorld.runBlocks(1);
        fixture.observe();
        EXPECT_EQ(fixture.mMemory.field<int32>(0, 64, 0), 10);
        // The replaced node was set aside rather than freed during the block; this call frees what
        // is waiting and returns how many there were.
        EXPECT_GE(common_atoms::releaseRetiredSamplerData(), 1);
    }
    {
        // The document's root runs its port observers after its graph, every block; one added while the project
        // runs gets its list's room from the model thread.
        PortObserverFixture fixture("event_port_observer", 1, 4, false);
        TestProject project = makeTestProject(120.0);
        fixture.mWorld.setRoot(project.document.get());
        fixture.mWorld.change([&] { project.document->insertPortObserver(fixture.mObserver.get(), 0); });
        fixture.mOutputs->mEvents.pushEvent(engine::IntEvent{0, 1});
        // No observe call here: the 10, and the 7 after three empty blocks, show that the document
        // runs the observer exactly once per block.
        fixture.mWorld.runBlocks(1);
        EXPECT_EQ(fixture.mMemory.field<int32>(0, 0, 0), 10);
        fixture.mOutputs->mEvents.clear();
        fixture.mWorld.runBlocks(3);
        EXPECT_EQ(fixture.mMemory.field<int32>(0, 0, 0), 7);
        fixture.mWorld.tick();
    }
    {
        // A port index the observed node does not have: nothing written, nothing read out of bounds.
        PortObserverFixture fixture("event_port_observer", -3, 4);
        // An event observer with a valid port would write a value from 0 to 10, so an unchanged 77
        // proves that the record was not touched.
        put<int32>(fixture.mMemory, 0, 0, 77);
        fixture.observe();
        EXPECT_EQ(fixture.mMemory.field<int32>(0, 0, 0), 77);
    }
}

} // namespace
} // namespace vnl::core::test
