// Parameter atoms and their nodes: each source (the application's value, user input with recording, an
// automation lane, the MIDI parameter, the settable input port) driven through the node on a real-time thread
// with the allocation trap armed, and the per-block output checked against hand-computed values.

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/AtomConfiguration.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/parameter/AutomationLaneChain.h"
#include "engine/slave/model/parameter/BooleanValueAtom.h"
#include "engine/slave/model/parameter/BooleanValueAtomNode.h"
#include "engine/slave/model/parameter/DecimalValueAtom.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/parameter/DecimalValueType.h"
#include "engine/slave/model/parameter/IndexedValueAtom.h"
#include "engine/slave/model/parameter/IndexedValueAtomNode.h"
#include "engine/slave/model/parameter/IndexedValueType.h"
#include "engine/slave/model/parameter/IntegerValueAtom.h"
#include "engine/slave/model/parameter/IntegerValueAtomNode.h"
#include "engine/slave/model/parameter/MidiParameterAtom.h"
#include "engine/slave/model/parameter/MidiParameterAtomNode.h"
#include "engine/slave/model/parameter/SettableDecimalValueAtom.h"
#include "engine/slave/model/parameter/SettableDecimalValueAtomNode.h"
#include "engine/slave/model/parameter/ValueProcessors.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/model/modulation/DeviceModulationMapping.h"
#include "schema/vantel_core/IndexedValueItemBase.h"
#include "schema/vantel_core/IntegerValueTypeBase.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ReadOptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace vnl::core::test {
namespace {

// The ramps below rely on this power of two: a signal of f / 128 is exact in float, so it reaches
// 0.5 at precisely frame 64. Changing the block length moves every hand-computed frame number,
// such as 32 and 96 in the integer test.
constexpr int32 kFrames = 128;
constexpr double kRate = 48000.0;

/// The core module registered once, so that class definitions (and the value-type relationships) exist.
void registerModules() {
    // The function-local static runs the lambda on the first call only, so every later make()
    // passes straight through. The hasInstance() test covers a process in which something else has
    // already registered the module.
    static const bool once = [] {
        if (!VantelCoreModule::hasInstance()) {
            auto* model = new solvane::core::Model();
            // This reference is never given back, so the model stays alive until the process ends
            // and the definitions registered in it outlast every single test.
            model->incrementRefCount();
            ensureCoreModules(*model);
        }
        return true;
    }();
    (void)once;
}

// The order matters here: the modules are registered before the constructor runs, and the
// relationships are bound before the caller sees the object. A plain new T() in a test would skip
// both steps, and giveType() could then find no definition to store through.
template <typename T> SmartPtr<T> make() {
    registerModules();
    SmartPtr<T> object(new T());
    object->bindRelationships();
    return object;
}

/// Gives `atom` its value type (the strong one-to-one the application fills when it creates the atom).
template <typename Atom, typename Type> void giveType(Atom& atom, Type& type) {
    // The target is stored through the relationship's definition rather than a setter of the atom.
    // Call it before nodeOf(), so that the node finds the range when it is created; the atom and
    // the type must both come from make().
    atom.getClassDefinition()->getValueTypeDefinition()->storeTarget(&atom, &type);
}

/// A decimal value type of [min, max], smoothing as given.
SmartPtr<DecimalValueType> decimalType(double min, double max, bool smoothing = true) {
    auto type = make<DecimalValueType>();
    // The qualified names call the base class's setters directly, so an override in
    // DecimalValueType does not run. The same form is used below wherever a test prepares an
    // object before its node exists.
    type->DecimalValueTypeBase::setMin(min);
    type->DecimalValueTypeBase::setMax(max);
    type->DecimalValueTypeBase::setParameterSmoothing(smoothing);
    return type;
}

/// A recorder with room for 16 records; more are dropped and counted.
struct FakeRecorder final : AutomationRecorder {
    struct Record {
        int32 time;
        double newValue;
        double oldValue;
        AutomationRecordKind kind;
    };
    void appendTimedRecord(ValueAtom*, int32 time, double newValue, double oldValue,
                           AutomationRecordKind kind) noexcept override {
        // The array has a fixed size because appendTimedRecord() can be called on the real-time
        // thread, where growing a container would set off the allocation trap. The 17th record
        // only raises dropped; the first 16 stay as they were.
        if (count == records.size()) {
            ++dropped;
            return;
        }
        records[count++] = Record{time, newValue, oldValue, kind};
    }
    std::array<Record, 16> records{};
    // Number of valid records and also the index of the next free one, so only records[0] to
    // records[count - 1] hold something a test may read.
    size_t count = 0;
    int dropped = 0;
};

/// The parent of the parameter nodes under test: the document's user-input buffer, a track's recorder and, when
/// set, the active-voice bytes of a polyphonic root module.
class HostNode final : public ComponentNode, public ValueAtomUserInputHost, public AutomationRecorderHost {
public:
    // The host stands for no engine object, hence the null. It serves as the parent that nodeOf()
    // gives each node, and through its three interfaces it supplies what the nodes ask of their
    // surroundings.
    HostNode() : ComponentNode(nullptr) {}
    ValueAtomUserInputBuffer& valueAtomUserInputBuffer() noexcept override { return mInput; }
    AutomationRecorder* automationRecorder() noexcept override { return &mRecorder; }
    const base::core::uint8* activeVoices() const override { return mActive; }
    ValueAtomUserInputBuffer mInput;
    FakeRecorder mRecorder;
    // Borrowed, one byte per voice, nonzero for an active voice. Whoever sets it must keep the
    // array alive for as long as blocks run, or set it back to null first.
    const base::core::uint8* mActive = nullptr;
};

/// The messages an atom received, as {id, value, had a source}.
struct Received {
    int32 id;
    double value;
    bool hasSource;
};

// Sits between an atom class and the test to log what the node sends. Since it derives from the
// atom itself, make<Observed<...>>() yields an object that nodeOf() and giveType() accept like the
// plain atom.
template <typename Base> class Observed : public Base {
public:
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override {
        // A payload of another type, or none, is logged as value 0.0 without a source, so messages
        // that carry no value still show up by id and in order. The message then goes on to the
        // atom, which keeps its normal reaction, such as storing the engine's value.
        const auto* message = dynamic_cast<const ValueAtomMessage*>(payload);
        mReceived.push_back({id, message == nullptr ? 0.0 : message->mValue, message != nullptr && message->mSource});
        Base::receiveNodeMessage(id, payload);
    }
    std::vector<Received> mReceived;
};

/// The node manager, the process context and the real-time thread of one test.
class ParameterWorld {
public:
    ParameterWorld() {
        mWorld.mContext.setFrames(kFrames);
        mWorld.mContext.setSampleRate(kRate);
    }
    /// The nodes belong to the graph, here to the world.
    ~ParameterWorld() {
        // The last tick runs while the nodes still exist, and the nodes are deleted in the
        // destructor's body, before the members mHost and mWorld go. Locals that a test declares
        // after its world are destroyed before this point, which is why lane chains, ports and
        // voice arrays have to be detached by the test itself.
        mWorld.tick();
        for (EngineObjectNode* node : mNodes) {
            delete node;
        }
    }

    /// Creates `atom`'s node below the host.
    template <typename NodeType> NodeType& nodeOf(ValueAtom& atom) {
        // The cast is unchecked, so NodeType must be the class this atom really creates. Call this
        // once per atom: the node is entered in mNodes, which owns it, and a node listed twice
        // would be deleted twice.
        auto* node = static_cast<NodeType*>(atom.getOrCreateNode());
        node->setParent(&mHost);
        // Runs after the parent is set and before the first block, because block() does not call
        // the node directly but invokes whatever processCallback() holds at that time.
        node->updateProcessCallback();
        mNodes.push_back(node);
        return *node;
    }
    /// A change set of the model thread.
    void change(const std::function<void()>& work) { mWorld.change(work); }
    /// One block on a real-time thread: batches applied, `before` (lane processing, user input), the user input
    /// applied, `node`'s callback, the input block ended. Returns whether the node ran.
    bool block(ValueAtomNode& node, const std::function<void()>& before = {}) {
        // The steps keep a fixed order. Batches come first, so `before` already sees the changes
        // of the model thread; user input is applied after `before`, so values queued there count
        // in this same block; endBlock() comes last, because the node still needs its pending
        // input while it runs.
        bool ran = false;
        std::thread audio([&] {
            // The scope covers `before` as well, so those lambdas must not allocate either. The
            // std::function itself is built by the caller before this thread starts, so storage
            // for its captures is taken outside the scope.
            base::core::RealtimeScope realtime;
            mWorld.mManager.applyBatches();
            if (before) {
                before();
            }
            mHost.mInput.applyUserInput();
            ran = node.processCallback().invoke(mWorld.mContext);
            mHost.mInput.endBlock();
        });
        // Joining makes everything the audio thread wrote, including `ran` and the output buffers,
        // visible to the test, which can then read the node without a lock. The counter advances
        // even when the node slept, so time passes for sleeping nodes too.
        audio.join();
        ++mWorld.mContext.mBlockCounter;
        mWorld.tick();
        return ran;
    }
    /// Skips `blocks` blocks (the node did not run).
    void skip(int blocks) { mWorld.mContext.mBlockCounter += blocks; }

    TestWorld mWorld;
    HostNode mHost;
    std::vector<EngineObjectNode*> mNodes;
};

// Copies channel 0 only. The vector grows while copying, so call it between blocks and not from a
// `before` lambda.
std::vector<float> samples(const engine::AudioBuffer& buffer, int32 frames = kFrames) {
    std::vector<float> out;
    for (int32 f = 0; f < frames; ++f) {
        out.push_back(buffer.sample(f, 0));
    }
    return out;
}

/// The smoothing curve by hand: per sample the gap closes by gap² · e^7 / (rate · range), at least by
/// 0.1 · range / rate, never past the target.
std::vector<double> smoothed(double from, double to, double range, int frames) {
    // Dividing the formula by the range leaves only gap / range in it, so the relative curve is
    // the same for every range. For 0 to 1 the first step is e^7 / 48000 = 0.0228. The minimum
    // step of about 0.0000021 takes over once the gap falls below roughly 0.0095. The range must
    // not be zero.
    std::vector<double> out;
    double current = from;
    for (int f = 0; f < frames; ++f) {
        const double gap = to - current;
        double step = std::fabs(gap) * std::fabs(gap) * std::exp(7.0) / (kRate * range);
        step = std::max(step, static_cast<double>(0.1f) * range / kRate);
        // When the remaining gap fits into one step the value becomes exactly `to`, so the curve
        // neither overshoots nor hovers around its target. A gap of zero takes this branch too and
        // stays put.
        current = std::fabs(gap) <= step ? to : current + (gap > 0 ? step : -step);
        out.push_back(current);
    }
    return out;
}

// Returns {time, value} pairs in buffer order. An event carried over from an earlier block appears
// with engine::kCarriedOverTime, so back().second is the value in force at the end of the block
// even if nothing changed in it. The cast is unchecked: pass only buffers of integer events.
std::vector<std::pair<int32, int32>> intEvents(const engine::EventBufferBase& buffer) {
    std::vector<std::pair<int32, int32>> out;
    for (base::core::uint32 i = 0; i < buffer.count(); ++i) {
        const auto& event = *static_cast<const engine::IntEvent*>(buffer.slot(i));
        out.emplace_back(event.mTime, event.mValue);
    }
    return out;
}

// ---- The application's value

TEST(ParameterNodes, DecimalPeerChangeFollowsTheSmoothingCurveThenSleeps) {
    // Walks through the node's whole cycle: run once and settle, sleep, be woken by a change set,
    // ramp over many blocks, settle again. The sleeping state is checked twice, by isIdle() and by
    // block() returning false, since only the latter shows that the callback really did nothing.
    ParameterWorld world;
    auto type = decimalType(0.0, 1.0);
    auto atom = make<Observed<DecimalValueAtom>>();
    giveType(*atom, *type);
    auto& node = world.nodeOf<DecimalValueAtomNode>(*atom);

    EXPECT_TRUE(world.block(node));
    EXPECT_TRUE(node.output().isConstantValue(0.0f)) << "the first block starts at the value";
    EXPECT_TRUE(node.isIdle()) << "a settled constant parameter sleeps";
    EXPECT_FALSE(world.block(node));

    world.change([&] { atom->setValue(1.0); });
    EXPECT_TRUE(world.block(node));
    const std::vector<double> expected = smoothed(0.0, 1.0, 1.0, kFrames);
    const std::vector<float> actual = samples(node.output());
    EXPECT_NEAR(actual[0], 0.0228, 0.0002) << "about 2.3 % of the distance in the first sample";
    for (int32 f = 0; f < kFrames; ++f) {
        ASSERT_NEAR(actual[static_cast<size_t>(f)], expected[static_cast<size_t>(f)], 1e-5) << "frame " << f;
    }
    EXPECT_FALSE(node.isIdle()) << "a ramping parameter keeps running";
    // Going from 0 to 1 takes about 35 blocks for the curved part and about as many again for the
    // last 0.0095 at the minimum step. The limit of 400 blocks therefore leaves ample room and
    // only keeps a node that never settles from looping forever.
    for (int i = 0; i < 400 && !node.isIdle(); ++i) { // the last stretch closes at 0.1 ranges per second
        world.block(node);
    }
    EXPECT_TRUE(node.output().isConstantValue(1.0f));
    EXPECT_TRUE(node.isIdle());
}

TEST(ParameterNodes, WithoutSmoothingAJumpTakesEffectInOneSample) {
    ParameterWorld world;
    auto type = decimalType(-1.0, 1.0, false);
    auto atom = make<DecimalValueAtom>();
    giveType(*atom, *type);
    auto& node = world.nodeOf<DecimalValueAtomNode>(*atom);
    world.block(node);
    world.change([&] { atom->setValue(0.5); });
    world.block(node);
    // Both ends of the block are checked: the first sample shows that there is no ramp, the last
    // that the value holds.
    EXPECT_EQ(node.output().sample(0, 0), 0.5f);
    EXPECT_EQ(node.output().sample(kFrames - 1, 0), 0.5f);
}

TEST(ParameterNodes, PeerValuesThatAreNotFiniteAreRefusedAndOutOfRangeOnesClamped) {
    ParameterWorld world;
    auto type = decimalType(0.0, 2.0);
    auto atom = make<DecimalValueAtom>();
    giveType(*atom, *type);
    auto& node = world.nodeOf<DecimalValueAtomNode>(*atom);
    world.change([&] { atom->setValue(1.5); });
    world.block(node);
    // A refused value leaves the previous one in place. That the atom still holds 1.5, and neither
    // bound, tells a refusal from clamping, which would have turned infinity into 2.0.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        world.change([&] { atom->setValue(bad); });
        EXPECT_EQ(atom->getValue(), 1.5);
    }
    world.change([&] { atom->setValue(7.0); });
    EXPECT_EQ(atom->getValue(), 2.0);
    world.block(node);
    // Smoothing is on in this test, yet current() is already 2.0 after one block. It gives the
    // value being aimed at, while the output needs many more blocks to get there.
    EXPECT_EQ(node.current(), 2.0f);
}

TEST(ParameterNodes, StoredValuesThatAreNotFiniteAreRefusedAsPeerValuesAre) {
    ParameterWorld world;
    auto type = decimalType(0.0, 2.0);
    // The default lies away from both ends of the range, so 0.75 can only come from the default.
    // Clamping would have given 2.0 for +infinity and 0.0 for -infinity.
    type->DecimalValueTypeBase::setDefaultValue(0.75);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        auto atom = make<DecimalValueAtom>();
        giveType(*atom, *type);
        // As the reader stores a member, without setValue's checks.
        atom->getClassDefinition()->getValueDefinition()->set(atom.get(), bad);
        // onRead() is what repairs the stored value, and it takes the default from the value type,
        // so the type must be attached by then. The node is created afterwards and so starts from
        // the repaired value.
        atom->onRead(solvane::core::messageReadOptions());
        EXPECT_EQ(atom->getValue(), 0.75) << bad;
        auto& node = world.nodeOf<DecimalValueAtomNode>(*atom);
        world.block(node);
        EXPECT_EQ(node.current(), 0.75f) << bad;
    }
    auto atom = make<DecimalValueAtom>();
    giveType(*atom, *type);
    atom->getClassDefinition()->getValueDefinition()->set(atom.get(), 1.5);
    atom->onRead(solvane::core::messageReadOptions());
    EXPECT_EQ(atom->getValue(), 1.5) << "a finite stored value is kept";
}

// With min equal to max, normalizing divides by max - min = 0 and the smoothing formula divides by
// the range, so each could yield inf or NaN. The test sends 0.9 from the application and 0.7 as
// normalized input, and both must end at 0.5 in every sample.
TEST(ParameterNodes, AnEmptyDecimalRangeSitsAtItsMinimumWithoutInfOrNaN) {
    ParameterWorld world;
    auto type = decimalType(0.5, 0.5);
    auto atom = make<DecimalValueAtom>();
    giveType(*atom, *type);
    auto& node = world.nodeOf<DecimalValueAtomNode>(*atom);
    world.change([&] { atom->setValue(0.9); });
    world.block(node, [&] { node.setFromNormalized(0.7, nullptr, 0); });
    EXPECT_EQ(node.normalize(0.9f), 0.0);
    EXPECT_EQ(node.normalizedValue(), 0.0);
    for (float value : samples(node.output())) {
        ASSERT_EQ(value, 0.5f);
    }
}

// ---- User input and recording

TEST(ParameterNodes, UserInputIsAppliedBeforeTheBlockRecordedAndReported) {
    ParameterWorld world;
    auto type = decimalType(0.0, 4.0, false);
    auto atom = make<Observed<DecimalValueAtom>>();
    giveType(*atom, *type);
    atom->ValueAtomBase::setAllowAutomation(true);
    auto& node = world.nodeOf<DecimalValueAtomNode>(*atom);
    world.change([&] { world.mWorld.mManager.setArguments(&node, ValueAtomNode::kTrackNodeKey,
                                                            engine::Arguments::ofPointer(
                                                                static_cast<engine::EngineObjectNode*>(&world.mHost))); });
    world.block(node);
    ASSERT_EQ(node.recorder(), &world.mHost.mRecorder);

    // One value: applied at the start of the block, the entry let go.
    world.block(node, [&] {
        // On the range 0 to 4 the normalized 0.5 becomes 0 + 0.5 * 4 = 2.0. The recorder gets
        // normalized values, 0.5 after 0.0, while the message to the atom carries the plain value
        // 2.0.
        node.setFromNormalized(0.5, nullptr, 0);
        EXPECT_EQ(node.normalizedValue(), 0.5) << "the queued value counts before it is applied";
    });
    EXPECT_EQ(node.current(), 2.0f);
    EXPECT_EQ(node.output().sample(0, 0), 2.0f);
    ASSERT_EQ(world.mHost.mRecorder.count, 1u);
    EXPECT_EQ(world.mHost.mRecorder.records[0].newValue, 0.5);
    EXPECT_EQ(world.mHost.mRecorder.records[0].oldValue, 0.0);
    EXPECT_EQ(world.mHost.mRecorder.records[0].kind, AutomationRecordKind::kChange);
    ASSERT_FALSE(atom->mReceived.empty());
    EXPECT_EQ(atom->mReceived.back().id, ValueAtomNode::kEngineValueMessage);
    EXPECT_EQ(atom->mReceived.back().value, 2.0);
    EXPECT_EQ(atom->getValue(), 2.0) << "message 1 stores the value";

    // Several values: the same time keeps the last, a repeat is dropped, the block follows them by the sample.
    bool pendingDuringBlock = false;
    // Four inputs leave two events. At frame 10 the 0.75 replaces the 0.25, at frame 20 the same
    // 0.75 changes nothing and is dropped, and at frame 64 comes 1.0. The output is thus 2.0 up to
    // frame 9, 3.0 from frame 10 and 4.0 from frame 64.
    world.block(node, [&] {
        node.setFromNormalized(0.25, nullptr, 10 * engine::kOneFrame);
        node.setFromNormalized(0.75, nullptr, 10 * engine::kOneFrame);
        node.setFromNormalized(0.75, nullptr, 20 * engine::kOneFrame);
        node.setFromNormalized(1.0, nullptr, 64 * engine::kOneFrame);
        // Applied here by hand so that the pending entry can be looked at before the node uses it
        // up. block() applies the input again right after this lambda, and the checks on the
        // output show that the second call neither repeats nor loses an event.
        world.mHost.mInput.applyUserInput();
        pendingDuringBlock = node.pendingInput() != nullptr;
        ASSERT_NE(node.pendingInput(), nullptr);
        EXPECT_EQ(node.pendingInput()->count(), 2u);
    });
    EXPECT_TRUE(pendingDuringBlock);
    EXPECT_EQ(node.pendingInput(), nullptr) << "the end of the block lets the entry go";
    EXPECT_EQ(node.output().sample(9, 0), 2.0f);
    EXPECT_EQ(node.output().sample(10, 0), 3.0f);
    EXPECT_EQ(node.output().sample(63, 0), 3.0f);
    EXPECT_EQ(node.output().sample(64, 0), 4.0f);
}

TEST(ParameterNodes, FullUserInputStorageDropsTheNewestAndCountsIt) {
    ParameterWorld world;
    std::vector<SmartPtr<IntegerValueAtom>> atoms;
    std::vector<IntegerValueAtomNode*> nodes;
    // The loop runs to kChunkEntries inclusive and so makes one node more than there are entries.
    // Every node that queues input takes one entry, which leaves none for the last.
    for (int32 i = 0; i <= ValueAtomUserInputBuffer::kChunkEntries; ++i) {
        atoms.push_back(make<IntegerValueAtom>());
        nodes.push_back(&world.nodeOf<IntegerValueAtomNode>(*atoms.back()));
    }
    auto& first = *nodes[0];
    world.block(first, [&] {
        // Each of the 70 inputs has its own time and its own value, so none is merged with its
        // neighbour or dropped as a repeat. What goes missing is down to the capacity of the entry
        // alone.
        for (int32 t = 0; t < 70; ++t) {
            first.queueUserInput(t + 1, nullptr, t);
        }
        // The first node already holds an entry, which is full, so its further input is lost as an
        // event. The last node gets no entry at all: that counts once in the buffer's
        // droppedEntries() and once in the node's own counter.
        for (IntegerValueAtomNode* node : nodes) {
            node->queueUserInput(1, nullptr, 0);
        }
    });
    EXPECT_EQ(world.mHost.mInput.droppedEntries(), 1u);
    EXPECT_EQ(first.droppedUserInput(), 7u) << "64 events fit an entry: 6 of the 70, then the 71st";
    EXPECT_EQ(nodes.back()->droppedUserInput(), 1u);
}

TEST(ParameterNodes, IntegerNormalizedInputAndSteps) {
    ParameterWorld world;
    auto type = make<IntegerValueType>();
    type->IntegerValueTypeBase::setMin(0);
    type->IntegerValueTypeBase::setMax(3);
    auto atom = make<IntegerValueAtom>();
    giveType(*atom, *type);
    auto& node = world.nodeOf<IntegerValueAtomNode>(*atom);
    struct Case {
        double x;
        int32 expected;
    };
    // With the range 0 to 3, the input 1.0 must give the maximum 3 and not a fourth step beyond
    // it, and -5.0 is held at 0. The last case leaves the value at 0, from which the steps below
    // start.
    for (const Case& c : {Case{1.0, 3}, Case{0.74, 2}, Case{0.0, 0}, Case{0.25, 1}, Case{-5.0, 0}}) {
        world.block(node, [&] { node.setFromNormalized(c.x, nullptr, 0); });
        EXPECT_EQ(node.current(), c.expected) << c.x;
    }
    // Steps count in whole values and stop at the range: 0 + 5 is held at 3, and the following -1
    // starts from that 3 and gives 2. No excess is remembered, or the second step would still be
    // at 3.
    world.block(node, [&] { node.step(5, 0.0, 1.0, nullptr, 0); });
    EXPECT_EQ(node.current(), 3);
    world.block(node, [&] { node.step(-1, 0.0, 1.0, nullptr, 0); });
    EXPECT_EQ(node.current(), 2);
    EXPECT_EQ(intEvents(node.output()).back().second, 2);
}

// ---- Automation lanes

TEST(ParameterNodes, DecimalLaneEventsJumpThenRampAndPublishOncePerChange) {
    ParameterWorld world;
    auto type = decimalType(0.0, 1.0, false);
    auto atom = make<Observed<DecimalValueAtom>>();
    giveType(*atom, *type);
    atom->ValueAtomBase::setAllowAutomation(true);
    auto& node = world.nodeOf<DecimalValueAtomNode>(*atom);
    // The node makes the chain but the test owns it, and the node is handed only a raw pointer. As
    // a local declared after the world, the chain is destroyed before the node, so each lane test
    // detaches it in its last block.
    std::unique_ptr<AutomationLaneChain> chain(node.createLaneChain());
    world.block(node, [&] { node.attachLaneChain(chain.get()); });
    world.mWorld.mContext.mAdvancing = true;
    // Builds the `before` step of one block: open the chain's block, set lane 0, push one event,
    // let the node evaluate the lane. The frame is converted into event time, while the ramp
    // length stays in frames. The values are captured by copy because the returned lambda outlives
    // this call; chain, node and world are captured by reference.
    auto lane = [&](double value, int32 frame, int32 ramp) {
        return [&, value, frame, ramp] {
            chain->beginBlock(true, true);
            chain->setLane(0, true, value);
            FloatAutomationEvent event{frame * engine::kOneFrame, static_cast<float>(value), 0, ramp};
            chain->pushEvent(&event, sizeof(event));
            node.runLaneBlock(world.mWorld.mContext);
        };
    };
    world.skip(3);
    world.block(node, lane(0.25, 0, 0));
    EXPECT_EQ(node.output().sample(0, 0), 0.25f) << "a first event after skipped blocks jumps";
    EXPECT_EQ(node.effective(), 0.25f);
    EXPECT_TRUE(node.playingClipAutomation());

    world.block(node, lane(0.75, 0, kFrames));
    for (int32 f = 0; f < kFrames; ++f) {
        // The ramp moves from its first frame on: frame 0 is already at 0.25 + 0.5 / 128 = 0.2539,
        // and frame 127 lands exactly on 0.75. Hence the f + 1.
        ASSERT_NEAR(node.output().sample(f, 0), 0.25 + 0.5 * (f + 1) / kFrames, 1e-6) << "frame " << f;
    }
    // The value is unchanged here, so this block must not publish anything. It is what makes the
    // count of 2 below meaningful.
    world.block(node, lane(0.75, 0, 0));
    int published = 0;
    for (const Received& r : atom->mReceived) {
        published += r.id == ValueAtomNode::kAutomationValueMessage ? 1 : 0;
    }
    EXPECT_EQ(published, 2) << "0.25 and 0.75, each once";
    EXPECT_EQ(atom->mReceived.front().id, ValueAtomNode::kClipAutomationMessage);

    // A value from the application while the lane plays changes current, not the output.
    world.change([&] { atom->setValue(0.1); });
    world.block(node, lane(0.75, 0, 0));
    EXPECT_EQ(node.current(), 0.1f);
    EXPECT_EQ(node.output().sample(0, 0), 0.75f);

    // Manual override: the lane's events are ignored, the value follows effective.
    world.block(node, [&] { node.setManualOverride(true); });
    world.block(node, lane(0.9, 0, 0));
    // The result 0.75 rules out both other candidates: 0.9 would mean that the lane still drives
    // the output, and 0.1 that the override fell back to the value set by the application.
    EXPECT_EQ(node.output().sample(kFrames - 1, 0), 0.75f);
    world.block(node, [&] { node.detachLaneChain(); });
}

TEST(ParameterNodes, BooleanLaneEventsAreWrittenAtTheirFrameOnlyOnChange) {
    ParameterWorld world;
    auto atom = make<BooleanValueAtom>();
    auto& node = world.nodeOf<BooleanValueAtomNode>(*atom);
    std::unique_ptr<AutomationLaneChain> chain(node.createLaneChain());
    world.block(node, [&] { node.attachLaneChain(chain.get()); });
    world.block(node, [&] {
        chain->beginBlock(true, false);
        chain->setLane(0, true, 1.0);
        for (auto [frame, value] : {std::pair{10, true}, std::pair{12, true}, std::pair{40, false}}) {
            // Each event lies 7 time units after its frame, yet the output times are exact
            // multiples of kOneFrame, so the position within a frame is dropped. The event at
            // frame 12 repeats `true` and writes nothing.
            BoolAutomationEvent event{frame * engine::kOneFrame + 7, value, 0};
            chain->pushEvent(&event, sizeof(event));
        }
        node.runLaneBlock(world.mWorld.mContext);
    });
    const engine::EventBufferBase& out = node.output();
    // Three events: the state carried over from the block before, on at frame 10 and off at frame
    // 40. The value 1.0 given to the lane adds no event at frame 0.
    ASSERT_EQ(out.count(), 3u);
    EXPECT_EQ(out.timeAt(0), engine::kCarriedOverTime);
    EXPECT_EQ(out.timeAt(1), 10 * engine::kOneFrame);
    EXPECT_TRUE(static_cast<const engine::BoolEvent*>(out.slot(1))->mValue);
    EXPECT_EQ(out.timeAt(2), 40 * engine::kOneFrame);
    EXPECT_FALSE(static_cast<const engine::BoolEvent*>(out.slot(2))->mValue);
    world.block(node, [&] { node.detachLaneChain(); });
}

// ---- Indexed items

TEST(ParameterNodes, IndexedNodesNeverReadOutsideTheirItemIds) {
    ParameterWorld world;
    auto type = make<IndexedValueType>();
    for (int32 id : {10, 20, 30}) {
        auto item = make<IndexedValueItem>();
        item->IndexedValueItemBase::setId(id);
        type->insertItem(item.get(), type->getItemsCount());
    }
    auto atom = make<Observed<IndexedValueAtom>>();
    giveType(*atom, *type);
    // Items have two numbers: the atom holds an id, here 20, while the node's current() is the
    // position in the item list, here 1. The output turns the position back into the id.
    atom->IndexedValueAtomBase::setValue(20);
    auto& node = world.nodeOf<IndexedValueAtomNode>(*atom);
    EXPECT_EQ(node.current(), 1);
    world.block(node);
    EXPECT_EQ(intEvents(node.output()).back().second, 20);

    world.change([&] { atom->setValue(99); }); // an id the items do not hold: index -1
    world.block(node);
    // The position -1 of an unknown id is not used as an index but held at 0, so the output falls
    // back to the first item's id, 10.
    EXPECT_EQ(node.current(), 0);
    EXPECT_EQ(intEvents(node.output()).back().second, 10);

    type->clearItems();
    // Clearing the items changes the value type only. Invalidating it inside a change set brings
    // the shorter list to the node, which must then answer every lookup with 0 instead of reading
    // an empty list.
    world.change([&] { atom->invalidateValueType(); });
    world.block(node);
    EXPECT_EQ(node.max(), 0);
    EXPECT_TRUE(node.itemIds().empty());
    EXPECT_EQ(node.outputValueForIndex(0), 0);
    EXPECT_EQ(node.outputValueForIndex(-1), 0);
    EXPECT_EQ(node.indexForOutputValue(20), 0);
}

// ---- MIDI and settable parameters

struct MidiSink final : MidiParameterSink {
    void sendMidiParameterMessage(engine::EventTime, base::core::uint8 status, base::core::uint8 data1,
                                  base::core::uint8 data2) noexcept override {
        // Messages after the eighth are discarded without being counted, and nothing here
        // allocates. The bytes are widened to int, which lets a whole message be compared with the
        // int arrays of the cases below.
        if (count < messages.size()) {
            messages[count++] = {status, data1, data2};
        }
    }
    std::array<std::array<int, 3>, 8> messages{};
    size_t count = 0;
};

TEST(ParameterNodes, MidiParametersSendAutomationOnChangeAndIgnoreControllers) {
    struct Case {
        MidiParameterType* kind;
        int32 controller;
        float value;
        std::array<int, 3> message;
    };
    // The low half of the status byte is the channel, 3. Pitch bend is a 14-bit number sent with
    // the low seven bits first: 0.0 is 8192, sent as 00 40, and 1.0 is 16383, sent as 7F 7F. For
    // the controller 0.5 * 127 = 63.5 is cut to 63, and a pressure of 2.0 is held at 127, with 0
    // in the unused data byte.
    const Case cases[] = {
        {&MidiParameterType::PITCH_BEND, 0, 0.0f, {0xE3, 0x00, 0x40}},
        {&MidiParameterType::PITCH_BEND, 0, 1.0f, {0xE3, 0x7F, 0x7F}},
        {&MidiParameterType::PITCH_BEND, 0, -1.0f, {0xE3, 0x00, 0x00}},
        {&MidiParameterType::CHANNEL_CONTROLLER, 7, 0.5f, {0xB3, 7, 63}},
        {&MidiParameterType::CHANNEL_PRESSURE, 0, 2.0f, {0xD3, 127, 0}},
    };
    for (const Case& c : cases) {
        ParameterWorld world;
        auto atom = make<MidiParameterAtom>();
        atom->MidiParameterAtomBase::setMidiValueType(c.kind);
        atom->MidiParameterAtomBase::setMidiChannel(3);
        atom->MidiParameterAtomBase::setTypeParameter(c.controller);
        auto& node = world.nodeOf<MidiParameterAtomNode>(*atom);
        MidiSink sink;
        node.setContainer(&sink);
        std::unique_ptr<AutomationLaneChain> chain(node.createLaneChain());
        // No event is pushed: the lane's value alone makes the node send. Running the same lane in
        // two blocks must give one message, since the second block brings no change.
        auto lane = [&] {
            chain->beginBlock(true, false);
            chain->setLane(0, true, c.value);
            node.runLaneBlock(world.mWorld.mContext);
        };
        world.block(node, [&] { node.attachLaneChain(chain.get()); lane(); });
        world.block(node, lane);
        ASSERT_EQ(sink.count, 1u) << "sent once, then only on change";
        EXPECT_EQ(sink.messages[0], c.message);
        world.block(node, [&] { node.setFromNormalized(0.5, nullptr, 0); });
        EXPECT_EQ(node.ignoredControllerInput(), 1u);
        world.block(node, [&] { node.detachLaneChain(); });
    }
    auto sustain = make<MidiParameterAtom>();
    sustain->MidiParameterAtomBase::setMidiValueType(&MidiParameterType::CHANNEL_CONTROLLER);
    for (auto [controller, neutral] : {std::pair{64, true}, std::pair{70, false}}) {
        ParameterWorld world;
        sustain->MidiParameterAtomBase::setTypeParameter(controller);
        // Made on the stack and not through nodeOf(), so the world does not own it and it ends
        // with the iteration. A new node is made after each change of the controller number, so
        // its answer belongs to that number.
        MidiParameterAtomNode node(sustain.get());
        EXPECT_EQ(node.hasNeutralValue(), neutral) << controller;
    }
}

TEST(ParameterNodes, AMidiParametersRelativeLanesCombineOverItsOwnRange) {
    // A controller is unipolar (0 to 1), pitch bend bipolar (-1 to 1): the additive lane counts in the range's
    // width and the result stays inside the range.
    struct Case {
        MidiParameterType* kind;
        double absolute;
        double additive;
        float effective;
    };
    // For a controller 0.5 + 0.1 * 1 = 0.6, while 1.05 is held at 1 and -0.05 at 0. For pitch bend
    // the width is 2, so 0.5 + 0.1 * 2 = 0.7, and -0.5 - 0.4 * 2 = -1.3 is held at -1.
    const Case cases[] = {
        {&MidiParameterType::CHANNEL_CONTROLLER, 0.5, 0.1, 0.6f},
        {&MidiParameterType::CHANNEL_CONTROLLER, 0.95, 0.1, 1.0f},
        {&MidiParameterType::CHANNEL_CONTROLLER, 0.05, -0.1, 0.0f},
        {&MidiParameterType::PITCH_BEND, 0.5, 0.1, 0.7f},
        {&MidiParameterType::PITCH_BEND, -0.5, -0.4, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.absolute) + " + " + std::to_string(c.additive));
        ParameterWorld world;
        auto atom = make<MidiParameterAtom>();
        atom->MidiParameterAtomBase::setMidiValueType(c.kind);
        atom->MidiParameterAtomBase::setTypeParameter(7);
        auto& node = world.nodeOf<MidiParameterAtomNode>(*atom);
        std::unique_ptr<AutomationLaneChain> chain(node.createLaneChain());
        world.block(node, [&] {
            node.attachLaneChain(chain.get());
            chain->beginBlock(true, false);
            // Lane 0 carries the absolute value and lane 1 the additive one. Both have to be set
            // after beginBlock() and before runLaneBlock(), which combines them into effective().
            chain->setLane(0, true, c.absolute);
            chain->setLane(1, true, c.additive);
            node.runLaneBlock(world.mWorld.mContext);
        });
        EXPECT_FLOAT_EQ(node.effective(), c.effective);
        world.block(node, [&] { node.detachLaneChain(); });
    }
}

TEST(ParameterNodes, SettableInputPortSetsTheValueAndTellsTheApplication) {
    ParameterWorld world;
    auto type = decimalType(0.0, 1.0, false);
    auto atom = make<Observed<SettableDecimalValueAtom>>();
    giveType(*atom, *type);
    // The atom starts at 0.2 so that the 0.3 seen afterwards can only have come through the port.
    atom->DecimalValueAtomBase::setValue(0.2);
    auto& node = world.nodeOf<SettableDecimalValueAtomNode>(*atom);
    world.change([&] { world.mWorld.mManager.setArguments(&node, ValueAtomNode::kTrackNodeKey,
                                                            engine::Arguments::ofPointer(
                                                                static_cast<engine::EngineObjectNode*>(&world.mHost))); });
    engine::EventOutport port(engine::kFloatEventCode, 4);
    port.pushEvent(engine::FloatEvent{0, 0.3f});
    world.block(node, [&] { node.connectInput(0, &port); });
    EXPECT_EQ(node.current(), 0.3f);
    EXPECT_EQ(node.output().sample(0, 0), 0.3f);
    ASSERT_FALSE(atom->mReceived.empty());
    EXPECT_EQ(atom->mReceived.back().id, ValueAtomNode::kEngineValueMessage);
    EXPECT_FLOAT_EQ(static_cast<float>(atom->mReceived.back().value), 0.3f);
    EXPECT_FALSE(atom->mReceived.back().hasSource);
    EXPECT_EQ(world.mHost.mRecorder.count, 0u) << "no lane chain: nothing recorded";
    EXPECT_TRUE(world.block(node)) << "a connected input keeps the node awake";
    // The port is a local that ends before the world deletes the node, so the node has to let go
    // of it in a last block.
    world.block(node, [&] { node.connectInput(0, nullptr); });
}

// ---- Modulation

/// A modulation mapping as the parameter sees it: an amount, a polyphony flag, a signal and one per voice.
class TestMappingNode final : public ParameterModulationNode {
public:
    TestMappingNode() : ParameterModulationNode(nullptr) {}
    explicit TestMappingNode(EngineObject* mapping) : ParameterModulationNode(mapping) {}
    float modulationAmount() const noexcept override { return mAmount; }
    bool isPolyphonicModulation() const noexcept override { return mPolyphonic; }
    const engine::AudioBuffer* modulationSignal(engine::ProcessContext&) noexcept override { return mSignal.get(); }
    const engine::AudioBuffer* voiceModulationSignal(int32 voice) noexcept override {
        // Null tells the parameter that this voice has no signal of its own. That holds for a
        // voice outside 0 to 3 and for an entry of mVoices that no test has filled.
        return voice >= 0 && voice < 4 ? mVoices[static_cast<size_t>(voice)].get() : nullptr;
    }
    /// Makes `buffer` (made when null) the constant `value`.
    static void constant(engine::OwnedAudioBuffer& buffer, float value) {
        if (!buffer) {
            buffer.reset(engine::AudioBuffer::create(kFrames, 1));
        }
        // Clearing comes first because the scalar is added to what the buffer holds; a buffer
        // reused after fillRamp() would otherwise stay a ramp. The function may create the buffer,
        // so call it between blocks and never inside `before`.
        buffer->clear();
        engine::AudiobufferOperations::addScalarInPlace(*buffer, value, kFrames);
    }
    float mAmount = 1.0f;
    bool mPolyphonic = false;
    engine::OwnedAudioBuffer mSignal{engine::AudioBuffer::create(kFrames, 1)};
    std::array<engine::OwnedAudioBuffer, 4> mVoices;
};

/// Adds `mapping` to list 0 of `node` through the node manager, storage sent ahead as the model does it.
void addMapping(ParameterWorld& world, ValueAtomNode& node, TestMappingNode& mapping, int64 index) {
    world.change([&] {
        // The storage must be sent before addChild(), since the list would otherwise have to grow
        // on the real-time thread. The change set takes effect when the next block applies its
        // batches, so look at hasModulation() or the output only after a block has run.
        node.prepareChildInsert(world.mWorld.mManager, ValueAtomNode::kModulationList, &mapping);
        world.mWorld.mManager.addChild(&node, ValueAtomNode::kModulationList, &mapping, index);
    });
}

// The index is the mapping's position at the time of removal, not the one it was added at. After
// the mapping at 0 has left, the one added at 1 is itself at 0.
void removeMapping(ParameterWorld& world, ValueAtomNode& node, TestMappingNode& mapping, int64 index) {
    world.change([&] {
        node.prepareChildErase(world.mWorld.mManager, ValueAtomNode::kModulationList, &mapping);
        world.mWorld.mManager.removeChild(&node, ValueAtomNode::kModulationList, &mapping, index);
    });
}

/// Gives `node` one processor per voice for `voices` voices, as the atom sends them.
void giveVoices(ParameterWorld& world, Atom& atom, ValueAtomNode& node, int32 voices) {
    world.change([&] {
        auto layouts = atom.buildPortLayouts();
        // A failed ASSERT leaves only this lambda, not the test, which then goes on with a node
        // that has no processors.
        ASSERT_NE(layouts->mCreator, nullptr);
        auto processors = std::make_unique<ProcessorArray>(voices);
        for (int32 v = 0; v < voices; ++v) {
            // All processors are created here on the model thread, so the block only has to take
            // them over. The layouts are still needed for each of them, which is why their release
            // into the arguments comes after the loop.
            processors->push(layouts->mCreator->create(*layouts, engine::ProcessorVoice{voices, v}));
        }
        world.mWorld.mManager.setArguments(&node, engine::Arguments::kChannelCountKey,
                                           new AtomVoiceCountArguments(voices, voices));
        // The voice count is sent first and the configuration second. Both release() calls hand
        // ownership to the arguments object, so neither pointer may be used afterwards.
        world.mWorld.mManager.setArguments(&node, engine::Arguments::kPortLayoutKey,
                                           new AtomConfigurationArguments(layouts.release(), processors.release()));
    });
}

/// The audio a reader of `voice` gets.
const engine::AudioBuffer& voiceSignal(ValueAtomNode& node, int32 voice) {
    // Follows the voice's port to the end of its chain. A voice without modulation of its own is
    // chained to the node's port, so the result is then the node's own buffer, and the tests
    // compare addresses rather than samples to prove it. The cast requires a node with an audio
    // output.
    return *static_cast<engine::AudioOutport*>(node.getVoiceOutport(0, voice))->chainEndAudioBuffer();
}

/// The events a reader of `voice` gets.
const engine::EventBufferBase& voiceEvents(ValueAtomNode& node, int32 voice) {
    return *static_cast<engine::EventOutport*>(node.getVoiceOutport(0, voice))->chainEndEventBuffer();
}

TEST(ParameterModulation, DecimalMonophonicMappingsAddBeforeTheClampAndLeaveWithTheLastMapping) {
    ParameterWorld world;
    auto type = decimalType(0.0, 1.0, false);
    auto atom = make<DecimalValueAtom>();
    giveType(*atom, *type);
    atom->DecimalValueAtomBase::setValue(0.25);
    auto& node = world.nodeOf<DecimalValueAtomNode>(*atom);
    world.block(node);
    // The node has to be asleep first, or the next block would run anyway and prove nothing about
    // the mapping waking it.
    ASSERT_TRUE(node.isIdle());

    TestMappingNode ramp;
    ramp.mAmount = 2.0f;
    ramp.mSignal->fillRamp(0.0f, 1.0f / kFrames, kFrames); // s(f) = f / 128
    addMapping(world, node, ramp, 0);
    EXPECT_TRUE(world.block(node)) << "a new mapping wakes the node";
    EXPECT_TRUE(node.hasModulation());
    EXPECT_FALSE(node.hasPolyphonicModulation());
    EXPECT_EQ(ramp.getParent(), &node);
    for (int32 f = 0; f < kFrames; ++f) {
        // The sum climbs by 2 / 128 per frame and reaches the maximum at frame 48, as 0.25 + 96 /
        // 128 = 1.0. From there on the clamp holds the output at 1.0.
        ASSERT_FLOAT_EQ(node.output().sample(f, 0), std::min(1.0f, 0.25f + 2.0f * f / kFrames)) << "frame " << f;
    }

    TestMappingNode offset;
    TestMappingNode::constant(offset.mSignal, -0.3f);
    addMapping(world, node, offset, 1);
    TestMappingNode::constant(ramp.mSignal, 0.05f);
    world.block(node);
    EXPECT_TRUE(node.output().isConstant()) << "constant signals keep the output constant";
    // Each signal is scaled by its mapping's amount before it is added: 0.25 + 2 * 0.05 - 1 * 0.3
    // = 0.05.
    EXPECT_FLOAT_EQ(node.output().sample(0, 0), 0.25f + 0.1f - 0.3f);
    EXPECT_TRUE(world.block(node)) << "a modulated parameter keeps running";

    removeMapping(world, node, ramp, 0);
    removeMapping(world, node, offset, 0);
    world.block(node);
    EXPECT_FALSE(node.hasModulation());
    EXPECT_EQ(ramp.getParent(), nullptr);
    EXPECT_TRUE(node.output().isConstantValue(0.25f));
    EXPECT_TRUE(node.isIdle()) << "back to the plain routine, which sleeps";
}

/// A boolean parameter that switches at ±0.0001.
class FineBooleanValueAtom : public BooleanValueAtom {
public:
    bool usesFineModulationThreshold() override { return true; }
};

TEST(ParameterModulation, BooleanSwitchingRuleStartsFromTheValue) {
    struct Case {
        bool fine;
        bool value;
        float sum;
        bool expected;
    };
    // The threshold is 0.5, or 0.0001 in the fine variant, and it counts as reached when the sum
    // equals it. Off needs a sum of at least +threshold to turn on, on needs at most -threshold to
    // turn off, and in between the parameter keeps its own value.
    const Case cases[] = {
        {false, false, 0.49f, false}, {false, false, 0.5f, true},    {false, true, -0.49f, true},
        {false, true, -0.5f, false},  {true, false, 0.9e-4f, false}, {true, false, 1e-4f, true},
        {true, true, -0.9e-4f, true}, {true, true, -1e-4f, false},
    };
    for (const Case& c : cases) {
        ParameterWorld world;
        // The two branches make different classes, so the first is converted to the base pointer
        // to give the conditional expression one type.
        SmartPtr<BooleanValueAtom> atom = c.fine ? SmartPtr<BooleanValueAtom>(make<FineBooleanValueAtom>())
                                                 : make<BooleanValueAtom>();
        atom->BooleanValueAtomBase::setValue(c.value);
        auto& node = world.nodeOf<BooleanValueAtomNode>(*atom);
        TestMappingNode mapping;
        TestMappingNode::constant(mapping.mSignal, c.sum);
        addMapping(world, node, mapping, 0);
        world.block(node);
        world.block(node);
        const engine::EventBufferBase& out = node.output();
        ASSERT_FALSE(out.isEmpty());
        EXPECT_EQ(static_cast<const engine::BoolEvent*>(out.lastSlot())->mValue, c.expected)
            << "fine " << c.fine << " from " << c.value << " sum " << c.sum;
        EXPECT_EQ(node.effective(), c.value) << "modulation never changes the value itself";
    }

    // A varying sum switches at its frame: s(f) = f / 128 reaches 0.5 at frame 64.
    ParameterWorld world;
    auto atom = make<BooleanValueAtom>();
    auto& node = world.nodeOf<BooleanValueAtomNode>(*atom);
    // This block without modulation writes `false`, which the next block then carries over as its
    // first event. The count of 2 below depends on it.
    world.block(node);
    TestMappingNode ramp;
    ramp.mSignal->fillRamp(0.0f, 1.0f / kFrames, kFrames);
    addMapping(world, node, ramp, 0);
    world.block(node);
    const engine::EventBufferBase& out = node.output();
    ASSERT_EQ(out.count(), 2u);
    EXPECT_EQ(out.timeAt(0), engine::kCarriedOverTime);
    EXPECT_FALSE(static_cast<const engine::BoolEvent*>(out.slot(0))->mValue);
    EXPECT_EQ(out.timeAt(1), 64 * engine::kOneFrame);
    EXPECT_TRUE(static_cast<const engine::BoolEvent*>(out.slot(1))->mValue);
}

TEST(ParameterModulation, IntegerModulationRoundsTheSumOntoTheValue) {
    // The atom and its type are handed back through the caller's pointers, so they live as long as
    // the caller's scope. As locals of the lambda they would be released on return, while the node
    // is still in use.
    auto integerNode = [](ParameterWorld& world, SmartPtr<IntegerValueAtom>& atom,
                          SmartPtr<IntegerValueType>& type) -> IntegerValueAtomNode& {
        type = make<IntegerValueType>();
        type->IntegerValueTypeBase::setMin(0);
        type->IntegerValueTypeBase::setMax(5);
        atom = make<IntegerValueAtom>();
        giveType(*atom, *type);
        atom->IntegerValueAtomBase::setValue(2);
        return world.nodeOf<IntegerValueAtomNode>(*atom);
    };
    struct Case {
        float sum;
        int32 expected;
    };
    // The result is floor(2 + sum + 0.5), held to 0 to 5. A sum of 0.6 gives floor(3.1) = 3, -0.5
    // gives floor(2.0) = 2 and -0.51 gives floor(1.99) = 1, so an exact half rounds up.
    for (const Case& c : {Case{0.6f, 3}, Case{-0.5f, 2}, Case{-0.51f, 1}, Case{9.0f, 5}, Case{-9.0f, 0}}) {
        ParameterWorld world;
        SmartPtr<IntegerValueAtom> atom;
        SmartPtr<IntegerValueType> type;
        auto& node = integerNode(world, atom, type);
        TestMappingNode mapping;
        TestMappingNode::constant(mapping.mSignal, c.sum);
        addMapping(world, node, mapping, 0);
        world.block(node);
        EXPECT_EQ(intEvents(node.output()).back().second, c.expected) << c.sum;
    }

    // s(f) = 2 f / 128: floor(2 + f / 64 + 0.5) is 3 from frame 32 and 4 from frame 96.
    ParameterWorld world;
    SmartPtr<IntegerValueAtom> atom;
    SmartPtr<IntegerValueType> type;
    auto& node = integerNode(world, atom, type);
    world.block(node);
    TestMappingNode ramp;
    ramp.mAmount = 2.0f;
    ramp.mSignal->fillRamp(0.0f, 1.0f / kFrames, kFrames);
    addMapping(world, node, ramp, 0);
    world.block(node);
    const std::vector<std::pair<int32, int32>> expected = {
        {engine::kCarriedOverTime, 2}, {32 * engine::kOneFrame, 3}, {96 * engine::kOneFrame, 4}};
    EXPECT_EQ(intEvents(node.output()), expected);
}

TEST(ParameterModulation, DecimalVoicesAddTheirOwnSignalForActiveVoicesOnly) {
    ParameterWorld world;
    auto type = decimalType(0.0, 1.0, false);
    auto atom = make<DecimalValueAtom>();
    giveType(*atom, *type);
    atom->DecimalValueAtomBase::setValue(0.5);
    auto& node = world.nodeOf<DecimalValueAtomNode>(*atom);
    giveVoices(world, *atom, node, 4);
    const base::core::uint8 active[4] = {1, 1, 0, 1};
    world.mHost.mActive = active;
    float display = -1.0f;
    // The node is given the address of a local float to write its display value to. The starting
    // value of -1 lies outside the range, so a slot that was never written would be noticed.
    node.setDisplaySlot(&display);
    world.change([&] {
        world.mWorld.mManager.setArguments(&node, ValueAtomNode::kObservedKey, engine::Arguments::ofBool(true));
    });

    TestMappingNode mono;
    TestMappingNode::constant(mono.mSignal, 0.1f);
    TestMappingNode poly;
    poly.mPolyphonic = true;
    TestMappingNode::constant(poly.mVoices[0], 0.25f);
    // Voice 2 has a signal although it is inactive. That is what shows that the activity byte, and
    // not a missing signal, keeps the voice from being processed.
    TestMappingNode::constant(poly.mVoices[2], 0.3f);
    TestMappingNode::constant(poly.mVoices[3], -0.75f); // voice 1 has no signal
    addMapping(world, node, mono, 0);
    addMapping(world, node, poly, 1);
    world.block(node);
    ASSERT_TRUE(node.hasPolyphonicModulation());
    const float base = 0.5f + 0.1f;
    EXPECT_FLOAT_EQ(node.output().sample(0, 0), base) << "the node's output carries the monophonic mappings only";
    EXPECT_FLOAT_EQ(voiceSignal(node, 0).sample(0, 0), base + 0.25f);
    EXPECT_EQ(&voiceSignal(node, 1), &node.output()) << "a voice without polyphonic signal reads the node";
    EXPECT_EQ(&voiceSignal(node, 2), &node.output()) << "an inactive voice is not processed";
    // 0.5 + 0.1 - 0.75 = -0.15, which is below the minimum of 0. The monophonic part is contained
    // in the voice's sum, since each voice adds its signal to the node's modulated value.
    EXPECT_FLOAT_EQ(voiceSignal(node, 3).sample(0, 0), 0.0f) << "clamped to the range";

    world.block(node);
    EXPECT_FLOAT_EQ(display, (base + 0.25f + 0.0f + 0.0f) / 3.0f) << "the mean over the active voices";

    // The last polyphonic mapping leaves: every voice reads the node again.
    removeMapping(world, node, poly, 1);
    world.block(node);
    EXPECT_FALSE(node.hasPolyphonicModulation());
    for (int32 v = 0; v < 4; ++v) {
        EXPECT_EQ(&voiceSignal(node, v), &node.output()) << "voice " << v;
    }
    // The array is a local declared after the world and ends before it, so the host must not keep
    // pointing at it.
    world.mHost.mActive = nullptr;
}

TEST(ParameterModulation, IntegerVoicesFollowTheNodeEventsPlusTheirSum) {
    ParameterWorld world;
    auto type = make<IntegerValueType>();
    type->IntegerValueTypeBase::setMin(0);
    type->IntegerValueTypeBase::setMax(3);
    auto atom = make<IntegerValueAtom>();
    giveType(*atom, *type);
    atom->IntegerValueAtomBase::setValue(1);
    auto& node = world.nodeOf<IntegerValueAtomNode>(*atom);
    giveVoices(world, *atom, node, 2);
    TestMappingNode poly;
    poly.mPolyphonic = true;
    TestMappingNode::constant(poly.mVoices[0], 1.4f);
    addMapping(world, node, poly, 0);
    world.block(node);
    EXPECT_EQ(intEvents(voiceEvents(node, 0)).back().second, 2) << "floor(1 + 1.4 + 0.5)";
    EXPECT_EQ(&voiceEvents(node, 1), &node.output());

    // The application moves the value: the voice follows the node's event.
    world.change([&] { atom->setValue(3); });
    world.block(node);
    EXPECT_EQ(intEvents(node.output()).back().second, 3);
    // The voice's signal still adds 1.4, so the sum is floor(3 + 1.4 + 0.5) = 4, held at the
    // maximum 3.
    EXPECT_EQ(intEvents(voiceEvents(node, 0)).back().second, 3) << "clamped to the range";
    // Voice 1 has no signal and its readers use the node's buffer, yet its processor has followed
    // the node's change to 3, so its remembered output is up to date.
    EXPECT_EQ(static_cast<AbstractIntegerValueAtomProcessor*>(node.processorAt(1))->lastOutput(), 3);

    // Without a polyphonic mapping the processors no longer run: their readers go back to the node's events.
    removeMapping(world, node, poly, 0);
    // Removal and new value arrive in the same block. A voice left on its processor's buffer would
    // still show the old 3, so reading 0 proves that the port was led back to the node.
    world.change([&] { atom->setValue(0); });
    world.block(node);
    EXPECT_EQ(&voiceEvents(node, 0), &node.output());
    EXPECT_EQ(intEvents(voiceEvents(node, 0)).back().second, 0);
}

TEST(ParameterModulation, BooleanVoicesSwitchByTheirOwnSumFromTheNodesState) {
    ParameterWorld world;
    auto atom = make<BooleanValueAtom>();
    atom->BooleanValueAtomBase::setValue(false);
    auto& node = world.nodeOf<BooleanValueAtomNode>(*atom);
    giveVoices(world, *atom, node, 3);
    TestMappingNode poly;
    poly.mPolyphonic = true;
    TestMappingNode::constant(poly.mVoices[0], 0.5f);
    TestMappingNode::constant(poly.mVoices[1], 0.49f);
    poly.mVoices[2].reset(engine::AudioBuffer::create(kFrames, 1));
    poly.mVoices[2]->fillRamp(0.0f, 1.0f / kFrames, kFrames);
    addMapping(world, node, poly, 0);
    world.block(node);
    auto last = [&](int32 voice) {
        // Gives the voice's state at the end of the block and needs a buffer with at least one
        // event, since the last slot is read unchecked.
        return static_cast<const engine::BoolEvent*>(voiceEvents(node, voice).lastSlot())->mValue;
    };
    EXPECT_TRUE(last(0)) << "off, and a sum of 0.5 switches on";
    EXPECT_FALSE(last(1)) << "0.49 stays under the threshold";
    const engine::EventBufferBase& ramp = voiceEvents(node, 2);
    ASSERT_EQ(ramp.count(), 2u) << "the voice's value at frame 0, then where its sum reaches 0.5";
    EXPECT_FALSE(static_cast<const engine::BoolEvent*>(ramp.slot(0))->mValue);
    EXPECT_EQ(ramp.timeAt(1), 64 * engine::kOneFrame);
    EXPECT_TRUE(static_cast<const engine::BoolEvent*>(ramp.slot(1))->mValue);
    EXPECT_FALSE(static_cast<const engine::BoolEvent*>(node.output().lastSlot())->mValue)
        << "the node's own output has no polyphonic modulation";

    // The node turns on: a voice keeps it on while its sum stays above -0.5.
    TestMappingNode::constant(poly.mVoices[1], -0.49f);
    world.change([&] { atom->setValue(true); });
    world.block(node);
    EXPECT_TRUE(last(1));
    EXPECT_TRUE(static_cast<BooleanValueAtomProcessor*>(node.processorAt(1))->lastOutput());

    removeMapping(world, node, poly, 0);
    world.block(node);
    for (int32 v = 0; v < 3; ++v) {
        EXPECT_EQ(&voiceEvents(node, v), &node.output()) << "voice " << v;
    }
}

TEST(ParameterModulation, DecimalOutputIsConvertedIntoTheEngineDomainAfterModulation) {
    ParameterWorld world;
    auto type = decimalType(-60.0, 0.0, false);
    auto atom = make<DecimalValueAtom>();
    giveType(*atom, *type);
    atom->DecimalValueAtomBase::setValue(-6.0);
    auto& node = world.nodeOf<DecimalValueAtomNode>(*atom);
    giveVoices(world, *atom, node, 3);
    world.change([&] {
        // In this test 1 behaves as decibels and 0 as linear gain: with both keys at 1, further
        // down, the -6 comes out unconverted.
        world.mWorld.mManager.setArguments(&node, ValueAtomNode::kDomainKey, engine::Arguments::ofInt(1));
        world.mWorld.mManager.setArguments(&node, ValueAtomNode::kEngineDomainKey, engine::Arguments::ofInt(0));
    });
    TestMappingNode poly;
    poly.mPolyphonic = true;
    TestMappingNode::constant(poly.mVoices[0], 3.0f);
    TestMappingNode::constant(poly.mVoices[2], 12.0f);
    TestMappingNode::constant(poly.mVoices[1], -100.0f);
    addMapping(world, node, poly, 0);
    world.block(node);
    // The order is add, clamp, convert. The node gives 10^(-6 / 20) = 0.501. Voice 0 gives -6 + 3
    // = -3 dB, or 0.708; converting first and adding 3 to the linear value would give something
    // quite different. Voice 1 falls to -106 dB and is held at -60 dB, which is 0.001.
    EXPECT_NEAR(node.output().sample(0, 0), std::pow(10.0, -6.0 / 20.0), 1e-5) << "decibels to linear";
    EXPECT_EQ(node.domainSignal().sample(0, 0), -6.0f) << "the parameter's domain stays beside it";
    EXPECT_NEAR(voiceSignal(node, 0).sample(0, 0), std::pow(10.0, -3.0 / 20.0), 1e-5) << "added in decibels";
    EXPECT_NEAR(voiceSignal(node, 2).sample(0, 0), 1.0, 1e-5) << "-6 + 12 dB, clamped at 0 dB";
    EXPECT_NEAR(voiceSignal(node, 1).sample(0, 0), 0.001, 1e-7) << "clamped at -60 dB";

    world.change([&] {
        world.mWorld.mManager.setArguments(&node, ValueAtomNode::kEngineDomainKey, engine::Arguments::ofInt(1));
    });
    world.block(node);
    EXPECT_EQ(node.output().sample(0, 0), -6.0f) << "the same domain: no conversion";
}

/// A modulation mapping object whose node is a TestMappingNode.
class TestModulationMapping : public DeviceModulationMapping {
public:
    // Passes itself to the node, unlike the mappings above, which have no object behind them.
    // Nothing here deletes the node, so the test below enters it in the world's mNodes.
    EngineObjectNode* createNode() override { return new TestMappingNode(this); }
};

TEST(ParameterModulation, TheAtomsMappingsReachItsNodeThroughTheNodeManager) {
    ParameterWorld world;
    auto type = decimalType(0.0, 1.0, false);
    auto atom = make<DecimalValueAtom>();
    giveType(*atom, *type);
    std::vector<SmartPtr<TestModulationMapping>> mappings;
    mappings.push_back(make<TestModulationMapping>());
    atom->ValueAtomBase::insertModulationMapping(mappings.back().get(), 0); // before the node: read at creation
    auto& node = world.nodeOf<DecimalValueAtomNode>(*atom);
    world.mNodes.push_back(mappings[0]->getNode());
    // No block has run yet: this mapping was there before the node, so it reaches the list during
    // creation and not through a batch.
    EXPECT_EQ(node.modulations().size(), 1);
    EXPECT_TRUE(node.hasModulation());

    // Three separate change sets wait for a single block, which applies them all in order. The
    // checks below compare each position with the mapping inserted there, so a batch applied out
    // of turn would show.
    for (int32 i = 1; i < 4; ++i) {
        mappings.push_back(make<TestModulationMapping>());
        world.change([&] { atom->insertModulationMapping(mappings.back().get(), i); });
        world.mNodes.push_back(mappings.back()->getNode());
    }
    world.block(node); // the list grew with storage the model sent ahead: the trap sees no allocation
    ASSERT_EQ(node.modulations().size(), 4);
    for (int32 i = 0; i < 4; ++i) {
        EXPECT_EQ(node.modulations()[i], mappings[static_cast<size_t>(i)]->getNode());
    }
    world.change([&] { atom->removeModulationMapping(mappings[1].get(), 1); });
    world.block(node);
    ASSERT_EQ(node.modulations().size(), 3);
    // Removing position 1 closes the gap and keeps the order, so the mapping that was third is now
    // second. The atom's own count has to agree with the node's list.
    EXPECT_EQ(node.modulations()[1], mappings[2]->getNode());
    EXPECT_EQ(atom->getModulationMappingsCount(), 3);

    world.change([&] { atom->clearModulationMappings(); });
    world.block(node);
    EXPECT_TRUE(node.modulations().empty());
    EXPECT_FALSE(node.hasModulation());
    EXPECT_EQ(atom->getModulationMappingsCount(), 0);
}

} // namespace
} // namespace vnl::core::test
