// The voice atoms over a root module's voice table: the allocator takes, steals and releases voices in it, reads
// its glide time and settings; the combiner fades released and closed voices out and frees them (every voice a
// root can hold); the sum adds the allocated voices.

#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/device/ModuleVoiceState.h"
#include "engine/slave/model/notes/LastVoiceAtoms.h"
#include "engine/slave/model/parameter/DecimalValueAtom.h"
#include "engine/slave/model/notes/VoiceAtoms.h"
#include "engine/slave/model/notes/VoiceProcessors.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "engine/slave/test/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <memory>
#include <utility>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::NoteEvent;
using engine::test::Signal;
using vnl::core::ModuleVoiceState;
using namespace vnl::common_atoms::test;

/// Counts the voice table's announcements.
struct Owner : vnl::core::VoiceStateOwner {
    void voiceStarted(int32) override { ++started; }
    void voiceStopped(int32) override { ++stopped; }
    int32 started = 0;
    int32 stopped = 0;
};

engine::ProcessorConstructionRecord voiceRecord() {
    const int32 gate = engine::NoteVoiceExpanderProcessor::kGateRecordCode;
    return record({engine::kNoteEventCode},
                  {gate, 0, 0, 0, 0, 0, 0, 0, engine::kNoteEventCode, engine::kIntParameterCode, 0});
}

void setArgument(engine::Processable& processor, int32 key, engine::Arguments* arguments) {
    std::unique_ptr<engine::Arguments> owned(arguments);
    processor.setArguments(key, owned.get());
}

struct AllocatorRig {
    explicit AllocatorRig(int32 voices) : mVoices(voiceRecord(), engine::ProcessorVoice{voices, 0}) {
        mState.reset(voices, &mOwner);
        mVoices.setVoiceState(&mState);
        mVoices.connectInput(0, &mNotes.mPort);
        setArgument(mVoices, PolyphonicNoteVoiceProcessor::kRequestedVoicesKey, engine::Arguments::ofInt(voices));
        setArgument(mVoices, PolyphonicNoteVoiceProcessor::kSoftVoiceLimitKey, engine::Arguments::ofInt(voices));
    }
    void run(std::initializer_list<NoteEvent> events) {
        mNotes.set(events);
        test::run(mVoices, mBlock);
    }
    /// The key of the note each voice plays, -1 for none.
    std::vector<int32> keys() {
        std::vector<int32> result;
        for (uint32 v = 0; v < mVoices.voiceCount(); ++v) {
            result.push_back(mVoices.voiceNoteKey(v));
        }
        return result;
    }
    PolyphonicNoteVoiceProcessor mVoices;
    ModuleVoiceState mState;
    Owner mOwner;
    EventSource<NoteEvent> mNotes{engine::kNoteEventCode};
    engine::ProcessContext mBlock = context();
};

NoteEvent on(int32 key, int32 frame) {
    return NoteEvent(frame * 256, 0, key, engine::NOTE_ON, 0.8f, 0);
}
NoteEvent off(int32 key, int32 frame) {
    return NoteEvent(frame * 256, 0, key, engine::NOTE_OFF, 0.5f, 0);
}

TEST(VoicePolyphonicTest, NotesTakeVoicesInTheTableAndTheOldestIsStolen) {
    AllocatorRig rig(4);
    rig.run({on(60, 0), on(62, 1), on(64, 2), on(65, 3)});
    EXPECT_EQ(rig.mOwner.started, 4);
    EXPECT_EQ(rig.mState.activeCount(), 4);
    for (int32 v = 0; v < 4; ++v) {
        EXPECT_EQ(rig.mState.state(v), ModuleVoiceState::kPlaying) << v;
    }
    EXPECT_EQ(rig.mVoices.voicesInUse(), 4);
    // A fifth note steals the voice of the oldest note (60): that voice is released in the table.
    const std::vector<int32> before = rig.keys();
    rig.run({on(67, 10)});
    const std::vector<int32> after = rig.keys();
    int32 stolen = -1;
    for (int32 v = 0; v < 4; ++v) {
        if (before[static_cast<size_t>(v)] == 60) {
            stolen = v;
        }
    }
    ASSERT_GE(stolen, 0);
    EXPECT_NE(after[static_cast<size_t>(stolen)], 60);
    EXPECT_EQ(std::count(after.begin(), after.end(), 67), 1);
    // A note off closes its voice's gate at its frame; the combiner reading the gate rows fades that voice and
    // frees it in the table (the stolen note, still held, is let go first so it does not take the voice back).
    AudioVoiceCombinerProcessor combiner(record({1, engine::NoteVoiceExpanderProcessor::kGateRecordCode}, {1}),
                                         engine::ProcessorVoice{4, 0});
    combiner.setVoiceState(&rig.mState);
    Signal tone(2);
    tone.setConstant(0.5f);
    for (uint32 v = 0; v < 4; ++v) {
        combiner.polyphonicInport(0, v)->connect(tone.port());
        combiner.polyphonicInport(1, v)->connect(
            rig.mVoices.polyphonicOutport(engine::NoteVoiceExpanderProcessor::kGateRow, v));
    }
    rig.run({off(60, 20), off(62, 40)});
    int32 released = -1;
    for (int32 v = 0; v < 4; ++v) {
        if (before[static_cast<size_t>(v)] == 62) {
            released = v;
        }
    }
    ASSERT_GE(released, 0);
    const auto* gates = static_cast<engine::EventOutport*>(
        rig.mVoices.polyphonicOutport(engine::NoteVoiceExpanderProcessor::kGateRow, static_cast<uint32>(released)))
                            ->buffer();
    ASSERT_GE(gates->count(), 1u);
    engine::GateRecord stop;
    std::memcpy(&stop, gates->slot(gates->count() - 1), sizeof(stop));
    EXPECT_EQ(stop.mOn, 0);
    EXPECT_EQ(stop.mTime, 40 * 256);
    for (int32 b = 0; b < 8 && rig.mState.state(released) != ModuleVoiceState::kFree; ++b) {
        test::run(combiner, rig.mBlock);
        rig.run({});
    }
    EXPECT_EQ(rig.mState.state(released), ModuleVoiceState::kFree);
    EXPECT_EQ(rig.mOwner.stopped, 1);
    EXPECT_EQ(rig.mState.activeCount(), 3);
}

TEST(VoicePolyphonicTest, VoiceGateOperationsOnTheTable) {
    PolyphonicNoteVoiceProcessor voices(voiceRecord(), engine::ProcessorVoice{8, 0});
    // Without a table every voice counts as in use, none as playing or released.
    EXPECT_TRUE(voices.isVoiceInUse(3));
    EXPECT_FALSE(voices.isVoicePlaying(3));
    EXPECT_FALSE(voices.isVoiceReleased(3));
    voices.releaseVoice(256, 3); // nothing to write: no effect, no crash
    ModuleVoiceState state;
    Owner owner;
    state.reset(8, &owner);
    voices.setVoiceState(&state);
    // Releasing a free voice allocates it (announced and listed) in the releasing state.
    voices.releaseVoice(100 * 256, 5);
    EXPECT_EQ(owner.started, 1);
    EXPECT_EQ(state.activeCount(), 1);
    EXPECT_TRUE(voices.isVoiceReleased(5));
    EXPECT_EQ(state.value(5), -100);
    // A second release keeps the first offset.
    voices.releaseVoice(7 * 256, 5);
    EXPECT_EQ(state.value(5), -100);
    voices.startVoice(2);
    EXPECT_TRUE(voices.isVoicePlaying(2));
    EXPECT_TRUE(voices.isVoiceInUse(2));
    EXPECT_FALSE(voices.isVoiceInUse(0));
    // Voices outside the table are refused.
    voices.startVoice(40);
    voices.releaseVoice(0, -1);
    EXPECT_EQ(state.activeCount(), 2);
}

TEST(VoicePolyphonicTest, GlideTimeBelowTheMinimumTurnsGlideOff) {
    AllocatorRig rig(2);
    Signal glide(1);
    rig.mVoices.setGlideSource(nullptr, glide.port());
    for (const auto& [seconds, rate] : {std::pair{0.0f, 1.0 / (0.001 * kRate)}, std::pair{-3.0f, 1.0 / (0.001 * kRate)},
                                        std::pair{0.1f, 1.0 / (0.1 * kRate)}}) {
        glide.setConstant(seconds);
        rig.run({});
        EXPECT_NEAR(rig.mVoices.glideRate(), rate, rate * 1e-5) << seconds;
    }
    // The voice count is published where a slot is given.
    int32 slot = -1;
    rig.mVoices.setVoiceCountSlot(&slot);
    rig.run({on(60, 0)});
    EXPECT_EQ(slot, 1);
}

TEST(VoicePolyphonicTest, SwitchingToTrueMonoWakesTheDevice) {
    AllocatorRig rig(4);
    int32 wakes = 0;
    rig.mVoices.setWakeHook([](void* count) { ++*static_cast<int32*>(count); }, &wakes);
    setArgument(rig.mVoices, PolyphonicNoteVoiceProcessor::kRequestedVoicesKey, engine::Arguments::ofInt(2));
    EXPECT_EQ(wakes, 0);
    setArgument(rig.mVoices, PolyphonicNoteVoiceProcessor::kRequestedVoicesKey, engine::Arguments::ofInt(1));
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(rig.mVoices.isTrueMono());
    setArgument(rig.mVoices, PolyphonicNoteVoiceProcessor::kAlternatingMonoKey, engine::Arguments::ofBool(true));
    EXPECT_FALSE(rig.mVoices.isTrueMono());
    EXPECT_EQ(wakes, 1);
    // Retrigger ordinals: never, on note on, always.
    struct Case {
        int32 ordinal;
        bool onNoteOn;
        bool always;
    };
    for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}}) {
        setArgument(rig.mVoices, PolyphonicNoteVoiceProcessor::kRetriggerModeKey, engine::Arguments::ofInt(c.ordinal));
        EXPECT_EQ(rig.mVoices.retriggers(false), c.onNoteOn) << c.ordinal;
        EXPECT_EQ(rig.mVoices.retriggers(true), c.always) << c.ordinal;
    }
}

TEST(VoicePolyphonicTest, TheRetriggerSettingDecidesWhichLegatoNotesReopenTheGate) {
    // One voice (true mono): a second key held over the first is legato, letting it go returns to the first.
    struct Case {
        int32 ordinal;
        std::vector<std::pair<int32, int32>> legato; // (on, key) of the gate records the legato note writes
        std::vector<std::pair<int32, int32>> back;   // and those of the return to the held key
    };
    const Case cases[] = {
        {0, {}, {}},
        {1, {{0, 60}, {1, 64}}, {}},
        {2, {{0, 60}, {1, 64}}, {{0, 0}, {1, 60}}},
    };
    for (const Case& c : cases) {
        AllocatorRig rig(1);
        setArgument(rig.mVoices, PolyphonicNoteVoiceProcessor::kRetriggerModeKey, engine::Arguments::ofInt(c.ordinal));
        ASSERT_TRUE(rig.mVoices.isTrueMono());
        const auto gates = [&] {
            const auto* buffer = static_cast<engine::EventOutport*>(
                                     rig.mVoices.polyphonicOutport(engine::NoteVoiceExpanderProcessor::kGateRow, 0))
                                     ->buffer();
            std::vector<std::pair<int32, int32>> seen;
            for (uint32 i = 0; i < buffer->count(); ++i) {
                engine::GateRecord gate;
                std::memcpy(&gate, buffer->slot(i), sizeof(gate));
                seen.emplace_back(gate.mOn, gate.mKey);
            }
            return seen;
        };
        rig.run({on(60, 0)});
        EXPECT_EQ(gates(), (std::vector<std::pair<int32, int32>>{{1, 60}})) << c.ordinal;
        rig.run({on(64, 10)});
        EXPECT_EQ(gates(), c.legato) << c.ordinal;
        rig.run({off(64, 20)});
        EXPECT_EQ(gates(), c.back) << c.ordinal;
        EXPECT_EQ(rig.mVoices.voiceNoteKey(0), 60) << c.ordinal;
    }
}

// ---- Combiner and sum

struct CombinerRig {
    explicit CombinerRig(int32 voices, int32 channels = 2)
        : mCombiner(record({channels == 2 ? 1 : 0, engine::kBoolParameterCode}, {channels == 2 ? 1 : 0}),
                    engine::ProcessorVoice{voices, 0}),
          mAudio(channels) {
        mState.reset(voices, &mOwner);
        mCombiner.setVoiceState(&mState);
        mAudio.setConstant(1.0f);
        for (int32 v = 0; v < voices; ++v) {
            mCombiner.polyphonicInport(0, static_cast<uint32>(v))->connect(mAudio.port());
        }
    }
    const engine::AudioBuffer& run() {
        test::run(mCombiner, mBlock);
        return *static_cast<engine::AudioOutport*>(mCombiner.getOutport(0))->buffer();
    }
    AudioVoiceCombinerProcessor mCombiner;
    ModuleVoiceState mState;
    Owner mOwner;
    Signal mAudio;
    engine::ProcessContext mBlock = context(256, 48000.0);
};

TEST(VoicePolyphonicTest, CombinerFadesAReleasedVoiceFromItsReleaseFrameAndFreesIt) {
    CombinerRig rig(4);
    rig.mState.take(1);
    rig.mState.release(1, 100 * 256); // released at frame 100, 10 ms at 48 kHz: step -1/480
    const engine::AudioBuffer& out = rig.run();
    ASSERT_FALSE(out.isConstant());
    for (int32 n = 0; n <= 96; ++n) {
        ASSERT_FLOAT_EQ(out.sample(n, 0), 1.0f) << n;
    }
    EXPECT_NEAR(out.sample(200, 1), 1.0f + (100.0f - 200.0f - 4.0f) / 480.0f, 1e-4f);
    int32 blocks = 1;
    while (rig.mState.state(1) != ModuleVoiceState::kFree && blocks < 10) {
        rig.run();
        ++blocks;
    }
    EXPECT_EQ(rig.mState.state(1), ModuleVoiceState::kFree);
    EXPECT_EQ(blocks, 3); // 100 + 480 frames: freed in the third 256-frame block
    EXPECT_EQ(rig.mOwner.stopped, 1);
    EXPECT_TRUE(rig.run().isConstantZero());
}

TEST(VoicePolyphonicTest, CombinerFadeTimeIsBoundedAndItsGainsCoverEveryVoice) {
    const int32 voices = ModuleVoiceState::kMaxVoices;
    CombinerRig rig(voices, 1);
    setArgument(rig.mCombiner, AudioVoiceCombinerProcessor::kFadeOutTimeKey, engine::Arguments::ofInt(0)); // 1 ms
    rig.mState.take(voices - 1);
    rig.mState.release(voices - 1, 0);
    rig.run();
    // 1 ms at 48 kHz is 48 frames: the last voice is faded and freed in the first block, mono output included.
    EXPECT_EQ(rig.mState.state(voices - 1), ModuleVoiceState::kFree);
    EXPECT_LE(rig.mCombiner.gain(voices - 1), 0.0f);
    setArgument(rig.mCombiner, AudioVoiceCombinerProcessor::kFadeOutTimeKey, engine::Arguments::ofInt(5000));
    rig.mState.take(400);
    rig.mState.release(400, 0);
    const engine::AudioBuffer& out = rig.run();
    // 1000 ms: after one block of 256 frames the gain is 1 - 260/48000.
    EXPECT_NEAR(out.sample(255, 0), 1.0f - 259.0f / 48000.0f, 1e-5f);
    EXPECT_EQ(rig.mState.state(400), ModuleVoiceState::kReleased);
}

TEST(VoicePolyphonicTest, CombinerMixesHeldVoicesWithOpenGatesAtFullLevel) {
    CombinerRig rig(3);
    std::vector<std::unique_ptr<EventSource<engine::BoolEvent>>> gates;
    for (uint32 v = 0; v < 3; ++v) {
        gates.push_back(std::make_unique<EventSource<engine::BoolEvent>>(engine::kBoolParameterCode));
        gates.back()->set({engine::BoolEvent{0, true}});
        rig.mCombiner.polyphonicInport(1, v)->connect(&gates.back()->mPort);
    }
    EXPECT_TRUE(rig.run().isConstantZero()); // nothing allocated
    rig.mState.take(0);
    rig.mState.take(2);
    const engine::AudioBuffer& out = rig.run();
    EXPECT_FLOAT_EQ(out.sample(10, 0), 2.0f);
    // A closed gate fades the voice although it is held; in true mono the gate is ignored.
    gates[2]->set({engine::BoolEvent{0, false}});
    rig.run();
    EXPECT_LT(rig.mCombiner.gain(2), 1.0f);
    rig.mCombiner.setTrueMono(true);
    EXPECT_FLOAT_EQ(rig.run().sample(100, 1), 2.0f);
    EXPECT_EQ(rig.mCombiner.gain(2), 1.0f);
}

TEST(VoicePolyphonicTest, CombinerRefusesAGateRowOfTheWrongKind) {
    // Without an atom "gate_is_audio" is false: the gate row must carry events.
    EXPECT_THROW(AudioVoiceCombinerProcessor(record({0, 0}, {0}), engine::ProcessorVoice{2, 0}), std::invalid_argument);
    EXPECT_THROW(AudioVoiceCombinerProcessor(record({0}, {0}), engine::ProcessorVoice{2, 0}), std::invalid_argument);
}

TEST(VoicePolyphonicTest, SumCopiesOneVoiceAndAddsAllocatedVoices) {
    AudioVoiceSumProcessor single(record({1}, {1}), engine::ProcessorVoice{1, 0});
    Signal audio(2);
    single.polyphonicInport(0, 0)->connect(audio.port());
    audio.setConstant({0.25f, -0.5f});
    auto block = context();
    run(single, block);
    const auto& copied = *static_cast<engine::AudioOutport*>(single.getOutport(0))->buffer();
    EXPECT_TRUE(copied.isConstant());
    EXPECT_EQ(copied.sample(0, 1), -0.5f);

    AudioVoiceSumProcessor sum(record({1}, {1}), engine::ProcessorVoice{3, 0});
    ModuleVoiceState state;
    state.reset(3, nullptr);
    sum.setVoiceState(&state);
    for (uint32 v = 0; v < 3; ++v) {
        sum.polyphonicInport(0, v)->connect(audio.port());
    }
    run(sum, block);
    EXPECT_TRUE(static_cast<engine::AudioOutport*>(sum.getOutport(0))->buffer()->isConstantZero());
    state.take(0);
    state.take(2);
    run(sum, block);
    EXPECT_FLOAT_EQ(static_cast<engine::AudioOutport*>(sum.getOutport(0))->buffer()->sample(7, 0), 0.5f);
}

TEST(VoicePolyphonicTest, LastVoiceFollowsTheNewestAllocatedVoice) {
    LastVoiceAtomNode node(nullptr, engine::kStereoAudioCode);
    EXPECT_EQ(node.inportLayoutCode(0), engine::kStereoAudioCode);
    EXPECT_EQ(node.outportLayoutCode(1), LastVoiceAtomNode::kNoPortCode);
    ModuleVoiceState state;
    state.reset(3, nullptr);
    node.setVoiceState(&state);
    Signal voices[3] = {Signal(2), Signal(2), Signal(2)};
    for (int32 v = 0; v < 3; ++v) {
        voices[v].setConstant(static_cast<float>(v + 1));
        node.connectVoiceInput(0, v, voices[v].port());
    }
    const auto output = [&] {
        return static_cast<engine::AudioOutport*>(node.getOutport(0))->chainEndAudioBuffer();
    };
    for (int32 v = 0; v < 3; ++v) {
        state.take(v);
        node.activateVoice(v);
    }
    auto block = context();
    run(node, block);
    EXPECT_EQ(node.lastVoice(), 2);
    EXPECT_EQ(output(), voices[2].port()->buffer());
    EXPECT_TRUE(node.isBypassed()); // switched once
    // The last voice stops while 0 and 1 are allocated: the newer of them takes over.
    state.free(2);
    node.deactivateVoice(2);
    EXPECT_EQ(node.lastVoice(), 1);
    EXPECT_FALSE(node.isBypassed());
    run(node, block);
    EXPECT_EQ(output(), voices[1].port()->buffer());
    // Another voice stopping changes nothing; the last allocated one stopping leaves no voice.
    node.deactivateVoice(0);
    EXPECT_EQ(node.lastVoice(), 1);
    state.free(0);
    state.free(1);
    node.deactivateVoice(1);
    EXPECT_EQ(node.lastVoice(), -1);
}

TEST(VoicePolyphonicTest, ACopyWithoutGlideSpreadOrHelperStillGetsANode) {
    base::core::SmartPtr<solvane::core::ModelObject> object =
        vnl::core::test::allocateSchemaObject("vantel_common_atoms", "polyphonic_note_voice_atom");
    ASSERT_NE(object.get(), nullptr);
    base::core::SmartPtr<solvane::core::ModelObject> copy = object->clone();
    auto* atom = dynamic_cast<PolyphonicNoteVoiceAtom*>(copy.get());
    ASSERT_NE(atom, nullptr);
    EXPECT_EQ(atom->getGlideTime(), nullptr);
    EXPECT_EQ(atom->getVoiceStackSpread(), nullptr);
    EXPECT_EQ(atom->getEngineSharedMemoryHelper(), nullptr);
    std::unique_ptr<vnl::core::EngineObjectNode> node(atom->createNode());
    ASSERT_NE(node, nullptr);
    // Adopting a processor reads the missing objects as "none": no glide, no table outside a root.
    auto* voiceNode = dynamic_cast<PolyphonicNoteVoiceNode*>(node.get());
    ASSERT_NE(voiceNode, nullptr);
    PolyphonicNoteVoiceProcessor processor(voiceRecord(), engine::ProcessorVoice{2, 0});
    voiceNode->processorAdded(&processor);
    EventSource<NoteEvent> notes(engine::kNoteEventCode);
    processor.connectInput(0, &notes.mPort);
    notes.set({on(60, 0)});
    auto block = context();
    run(processor, block);
    EXPECT_EQ(processor.voiceNoteKey(0) == 60 || processor.voiceNoteKey(1) == 60, true);
}

TEST(VoicePolyphonicTest, TheNodeOwnsAndRunsTheGlideValueAtomsNode) {
    base::core::SmartPtr<solvane::core::ModelObject> object =
        vnl::core::test::allocateSchemaObject("vantel_common_atoms", "polyphonic_note_voice_atom");
    auto* atom = dynamic_cast<PolyphonicNoteVoiceAtom*>(object.get());
    ASSERT_NE(atom, nullptr);
    base::core::SmartPtr<vnl::core::DecimalValueAtom> glide =
        vnl::core::test::makeCoreObject<vnl::core::DecimalValueAtom>("decimal_value_atom");
    ASSERT_NE(glide.get(), nullptr);
    vnl::core::test::storeMember(atom->getGlideTimeRelationship(), glide.get());
    ASSERT_EQ(atom->getGlideTime(), glide.get());
    std::unique_ptr<vnl::core::EngineObjectNode> node(atom->createNode());
    auto* voiceNode = dynamic_cast<PolyphonicNoteVoiceNode*>(node.get());
    ASSERT_NE(voiceNode, nullptr);
    ASSERT_NE(voiceNode->glideNode(), nullptr);
    EXPECT_EQ(voiceNode->glideNode(), glide->getNode());
    PolyphonicNoteVoiceProcessor processor(voiceRecord(), engine::ProcessorVoice{2, 0});
    voiceNode->processorAdded(&processor);
    EventSource<NoteEvent> notes(engine::kNoteEventCode);
    processor.connectInput(0, &notes.mPort);
    auto block = context();
    run(processor, block);
    // The value atom's output (0 s here) is this block's glide time: below the minimum, glide is off.
    EXPECT_NEAR(processor.glideRate(), 1.0 / (0.001 * kRate), 1e-2);
    node.reset();
    glide->setNode(nullptr); // the node went with the voice atom's node
}

} // namespace
} // namespace vnl::common_atoms
