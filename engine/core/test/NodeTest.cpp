/*
 * Exercises the processing graph with GoogleTest: nodes publish a cached callback, parents collect
 * their children's callbacks, and processors link outports to inports. The helper nodes tie these
 * together: refresh() asks getProcessCallback() for the current callback, a changed result reaches
 * the parent through childChanged(), and the parent rebuilds its run list. Processors add
 * readiness, which depends on the required inputs and in Sink decides whether a callback is
 * published. The last graph test drives a source, a proxy router and a sink through one root
 * callback in a real-time scope, and the closing tests check the allocation counting and trapping
 * behind that scope.
 */
#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/EngineNode.h"
#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/core/ProcessCallback.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/test/AllocationCounter.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <tuple>

namespace engine {
namespace {

using test::AllocationCounter;
using test::layouts;

/// A leaf node whose callback a test switches on and off; counts its runs.
class CountingNode : public EngineNode {
public:
    Outport* getOutport(uint32) override { return nullptr; }
    bool connectInput(uint32, Outport*) override { return false; }
    void setArguments(int32, Arguments*) override {}
    ProcessCallback getProcessCallback() override {
        // Reads mRunning when asked, so a flip of the flag reaches the cached callback only after
        // a refresh.
        return mRunning ? ProcessCallback::bind<&CountingNode::process>(this) : ProcessCallback();
    }
    void process(ProcessContext&) { ++mRuns; }

    bool mRunning = true;
    int mRuns = 0;
};

/// A node that runs its children through their cached callbacks, as parents in the graph do.
class GroupNode : public EngineNode {
public:
    // Capacity of both arrays below; add() does no bounds check, so a group takes at most eight
    // children.
    static constexpr std::size_t kMaxChildren = 8;

    Outport* getOutport(uint32) override { return nullptr; }
    bool connectInput(uint32, Outport*) override { return false; }
    void setArguments(int32, Arguments*) override {}

    // Stores the child before refreshing, so the rebuild sees it. The explicit refresh is needed
    // because setParent() publishes the child's callback without telling the parent.
    void add(Processable& child) {
        mChildren[mChildCount++] = &child;
        child.setParent(this);
        refresh();
    }
    // Counts the notification, then hands it to the base class, which leads to the run list being
    // rebuilt.
    void childChanged(Processable* child) override {
        ++mChildChanges;
        EngineNode::childChanged(child);
    }
    // Rebuilds the run list from the children's cached callbacks, packing the non-empty ones to
    // the front in the order of adding. The returned callback names this node and process(), not
    // the children, so it compares equal as long as at least one child runs. With none left it is
    // empty, which lets a parent skip the whole group.
    ProcessCallback getProcessCallback() override {
        mRunCount = 0;
        for (std::size_t i = 0; i < mChildCount; ++i) {
            const ProcessCallback& callback = mChildren[i]->processCallback();
            if (!callback.isEmpty()) {
                mRun[mRunCount++] = callback;
            }
        }
        return mRunCount == 0 ? ProcessCallback() : ProcessCallback::bind<&GroupNode::process>(this);
    }
    // Reads the run list at call time, so a callback copied earlier by a parent still runs the
    // current set of children.
    void process(ProcessContext& context) {
        for (std::size_t i = 0; i < mRunCount; ++i) {
            mRun[i].invoke(context);
        }
    }

    int mChildChanges = 0;

private:
    std::array<Processable*, kMaxChildren> mChildren{};
    std::size_t mChildCount = 0;
    // Copies of the runnable children's callbacks; the first mRunCount entries are valid, and
    // later ones may be left over from a longer list.
    std::array<ProcessCallback, kMaxChildren> mRun{};
    std::size_t mRunCount = 0;
};

TEST(ProcessCallbackTest, EqualityComparesTargetAndOperation) {
    CountingNode a;
    CountingNode b;
    EXPECT_EQ(ProcessCallback(&a, nullptr), ProcessCallback(&a, nullptr));
    EXPECT_EQ(ProcessCallback(), ProcessCallback(nullptr, nullptr));
    EXPECT_EQ(ProcessCallback::bind<&CountingNode::process>(&a), ProcessCallback::bind<&CountingNode::process>(&a));
    EXPECT_NE(ProcessCallback::bind<&CountingNode::process>(&a), ProcessCallback::bind<&CountingNode::process>(&b));
    // The same target with a null operation differs from the bound one, so both parts take part in
    // the comparison.
    EXPECT_NE(ProcessCallback::bind<&CountingNode::process>(&a), ProcessCallback(&a, nullptr));
}

TEST(ProcessCallbackTest, InvokeRunsTheOperationUnlessEmpty) {
    CountingNode node;
    ProcessContext context;
    EXPECT_FALSE(test::invokeRealtime(ProcessCallback(), context));
    // A target without an operation counts as empty: invoke() returns false and runs nothing.
    EXPECT_FALSE(ProcessCallback(&node, nullptr).invoke(context));
    EXPECT_TRUE(ProcessCallback::bind<&CountingNode::process>(&node).invoke(context));
    EXPECT_EQ(node.mRuns, 1);
}

TEST(ProcessableTest, GraphObjectsLieOn64ByteBoundaries) {
    static_assert(alignof(CountingNode) == 64);
    auto heap = std::make_unique<CountingNode>();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(heap.get()) % 64, 0u);
    // The leading char forces the node off offset zero, so the check covers alignment as a member
    // as well as at the start of a heap block.
    struct Holder {
        char mPad;
        CountingNode mNode;
    };
    auto holder = std::make_unique<Holder>();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&holder->mNode) % 64, 0u);
}

TEST(ProcessableTest, SetParentPublishesWithoutNotifyingTheParent) {
    GroupNode parent;
    CountingNode child;
    // The child gets its callback cached here, yet the parent's counter stays at zero; a parent
    // that needs the child in its list must refresh itself.
    child.setParent(&parent);
    EXPECT_EQ(child.parent(), &parent);
    EXPECT_FALSE(child.processCallback().isEmpty());
    EXPECT_EQ(parent.mChildChanges, 0);
}

TEST(ProcessableTest, RefreshNotifiesTheParentOnlyOfChanges) {
    GroupNode root;
    CountingNode child;
    root.add(child);
    // Starts the count afresh, so whatever add() caused does not matter to the checks below.
    root.mChildChanges = 0;

    child.refresh();
    child.refresh();
    EXPECT_EQ(root.mChildChanges, 0);

    // The first refresh replaces the bound callback with the empty one and notifies the root; the
    // second finds the same empty callback and stays silent, giving one change in total.
    child.mRunning = false;
    child.refresh();
    child.refresh();
    EXPECT_EQ(root.mChildChanges, 1);
    EXPECT_TRUE(root.processCallback().isEmpty());
}

TEST(ProcessableTest, ChangesClimbToTheRootAndStopWhereNothingChanges) {
    GroupNode root;
    GroupNode middle;
    CountingNode first;
    CountingNode second;
    middle.add(first);
    middle.add(second);
    root.add(middle);
    ProcessContext context;

    ASSERT_TRUE(test::invokeRealtime(root.processCallback(), context));
    EXPECT_EQ(first.mRuns, 1);
    EXPECT_EQ(second.mRuns, 1);

    // The middle node's callback stays the same, so the root hears nothing but still runs the new set.
    root.mChildChanges = 0;
    // The middle list shrinks from two entries to one, but its own callback still names the middle
    // node and process(), so the climb ends there.
    first.mRunning = false;
    first.refresh();
    EXPECT_EQ(middle.mChildChanges, 1);
    EXPECT_EQ(root.mChildChanges, 0);
    test::invokeRealtime(root.processCallback(), context);
    EXPECT_EQ(first.mRuns, 1);
    EXPECT_EQ(second.mRuns, 2);

    // Once nothing runs below, the middle node publishes the empty callback and the root is told.
    second.setBypassed(true);
    EXPECT_EQ(root.mChildChanges, 1);
    EXPECT_FALSE(test::invokeRealtime(root.processCallback(), context));
}

TEST(ProcessableTest, BypassedNodePublishesTheEmptyCallback) {
    GroupNode root;
    CountingNode node;
    root.add(node);
    ProcessContext context;

    node.setBypassed(true);
    EXPECT_TRUE(node.isBypassed());
    EXPECT_TRUE(node.processCallback().isEmpty());
    EXPECT_FALSE(test::invokeRealtime(node.processCallback(), context));
    EXPECT_FALSE(test::invokeRealtime(root.processCallback(), context));
    EXPECT_EQ(node.mRuns, 0);

    node.setBypassed(false);
    EXPECT_TRUE(test::invokeRealtime(root.processCallback(), context));
    EXPECT_EQ(node.mRuns, 1);
    // One change came from bypassing and one from lifting the bypass.
    EXPECT_EQ(root.mChildChanges, 2);
}

TEST(ProcessableTest, ActivationIsANodeFlagButNotAProcessorOne) {
    CountingNode node;
    EXPECT_TRUE(node.isActive());
    node.deactivate();
    EXPECT_FALSE(node.isActive());
    node.activate();
    EXPECT_TRUE(node.isActive());
}

/// A processor built from layouts that records its ready changes and connections.
class RecordingProcessor : public DynamicPortsProcessor {
public:
    explicit RecordingProcessor(uint32 optionalInputs = 0) : mOptionalInputs(optionalInputs) {}
    // Bit i of the mask marks inport i as optional: 0b10 >> 1 & 1 is 1, so inport 1 is optional
    // and inport 0 is required. The index must stay below 32, the width of the mask.
    bool isInputOptional(uint32 index) const override { return (mOptionalInputs >> index & 1u) != 0; }
    bool inputConnected(uint32 index) override {
        ++mConnected;
        // The base class keeps its own handling of the connection; this override adds just the
        // count.
        return DynamicPortsProcessor::inputConnected(index);
    }
    void onReady() override { ++mReadyCalls; }
    void onNotReady() override { ++mNotReadyCalls; }

    uint32 mOptionalInputs;
    int mConnected = 0;
    int mReadyCalls = 0;
    int mNotReadyCalls = 0;
};

TEST(DynamicPortsProcessorTest, ProcessorWithoutInputsIsReadyAtOnce) {
    RecordingProcessor processor;
    EXPECT_FALSE(processor.isReady());
    // Readiness is settled while the layouts are set. With no inputs to wait for, onReady() runs
    // during this call, whereas a processor without layouts is not ready.
    processor.setPortLayouts(layouts({}, {kStereoAudioCode}));
    EXPECT_TRUE(processor.isReady());
    EXPECT_EQ(processor.mReadyCalls, 1);
    EXPECT_EQ(processor.inportCount(), 0u);
    EXPECT_EQ(processor.outportCount(), 1u);
    EXPECT_EQ(processor.inport(0), nullptr);
    EXPECT_EQ(processor.getOutport(1), nullptr);
}

TEST(DynamicPortsProcessorTest, ReadinessFollowsTheRequiredInputs) {
    RecordingProcessor source;
    source.setPortLayouts(layouts({}, {kStereoAudioCode, kNoteEventCode}));
    // The mask makes inport 1, the parameter, optional, so inport 0 alone decides readiness.
    RecordingProcessor sink(0b10);
    sink.setPortLayouts(layouts({kStereoAudioCode, kBoolParameterCode}, {}));
    EXPECT_FALSE(sink.isReady());
    EXPECT_FALSE(sink.allInputsConnected());

    // The false result does not mean that connecting failed: the sink becomes ready and records
    // one connection.
    EXPECT_FALSE(Processor::connect(source, 0, sink, 0));
    EXPECT_TRUE(sink.isReady());
    EXPECT_EQ(sink.mReadyCalls, 1);
    EXPECT_EQ(sink.mConnected, 1);

    // The same outport with the same buffer is no change.
    EXPECT_FALSE(Processor::connect(source, 0, sink, 0));
    EXPECT_EQ(sink.mConnected, 1);

    // Inport 1 is optional and was never connected, so readiness stays. Dropping the required
    // inport 0 ends it, and dropping it again must not repeat onNotReady().
    sink.disconnectInput(1);
    EXPECT_TRUE(sink.isReady());
    sink.disconnectInput(0);
    EXPECT_FALSE(sink.isReady());
    EXPECT_EQ(sink.mNotReadyCalls, 1);
    sink.disconnectInput(0);
    EXPECT_EQ(sink.mNotReadyCalls, 1);

    // Index 7 lies past the two inports: connecting is refused, and disconnecting must be
    // tolerated.
    EXPECT_FALSE(sink.connectInput(7, source.getOutport(0)));
    sink.disconnectInput(7);
}

TEST(DynamicPortsProcessorTest, OutportsAreSizedFromTheBlockSizeAndOversampling) {
    class Sized : public RecordingProcessor {
    public:
        // Halves the frames of output 1 alone, so the two audio buffers below differ in length.
        uint32 outportFrames(uint32 output, uint32 frames) override { return output == 1 ? frames / 2 : frames; }
    };
    // The block size is shared state that setPortLayouts() reads when it creates the buffers, so
    // it must be set first. It is raised again right after, so that later tests do not run with
    // 128; the buffers already built keep their sizes.
    setRunningInternalBlockSize(128);
    Sized processor;
    processor.setPortLayouts(layouts({}, {kMonoAudioCode, 5, kFloatEventCode, 1000}, 1));
    setRunningInternalBlockSize(kMaxInternalBlockSize);

    ASSERT_EQ(processor.outportCount(), 4u);
    // 128 frames become 256 with the last layout argument at 1; output 0 keeps 256 and the
    // override cuts output 1 to 128.
    EXPECT_EQ(static_cast<AudioOutport*>(processor.getOutport(0))->buffer()->maxFrames(), 256);
    EXPECT_EQ(static_cast<AudioOutport*>(processor.getOutport(1))->buffer()->maxFrames(), 128);
    EXPECT_EQ(static_cast<AudioOutport*>(processor.getOutport(1))->buffer()->bytesPerSample(), 8);
    EXPECT_EQ(static_cast<EventOutport*>(processor.getOutport(2))->buffer()->capacity(), 64u);
    // The code 1000 yields no port, but its slot still counts, so outportCount() is 4 while this
    // entry is null. Callers must check the pointer even for an index in range.
    EXPECT_EQ(processor.getOutport(3), nullptr);
}

/// A router whose ports are members: forwards one audio and one note signal through proxies.
class ProxyRouter : public FixedPortsProcessor<ProxyRouter> {
public:
    auto inports() { return std::tuple<>(); }
    // std::tie holds references, so lookups return the member ports themselves; the order in the
    // tuple is the port index.
    auto outports() { return std::tie(mAudio, mNotes); }
    bool connectInput(uint32, Outport*) override { return false; }

    ProxyAudioOutport mAudio;
    ProxyEventOutport mNotes;
};

/// A processor with member ports on both sides.
class FixedPair : public FixedPortsProcessor<FixedPair> {
public:
    FixedPair() : mIn(2), mOut(2, 16) {}
    auto inports() { return std::tie(mIn, mEvents); }
    auto outports() { return std::tie(mOut); }

    AudioInport mIn;
    EventInport mEvents;
    AudioOutport mOut;
};

TEST(FixedPortsProcessorTest, AnswersWithItsMemberPorts) {
    FixedPair pair;
    EXPECT_EQ(pair.inportCount(), 2u);
    EXPECT_EQ(pair.outportCount(), 1u);
    EXPECT_EQ(pair.inport(0), &pair.mIn);
    EXPECT_EQ(pair.inport(1), &pair.mEvents);
    EXPECT_EQ(pair.inport(2), nullptr);
    EXPECT_EQ(pair.getOutport(0), &pair.mOut);
    EXPECT_EQ(pair.getOutport(1), nullptr);

    ProxyRouter router;
    EXPECT_EQ(router.inportCount(), 0u);
    EXPECT_EQ(router.inport(0), nullptr);
    EXPECT_EQ(router.getOutport(1), &router.mNotes);
}

/// Writes a constant stereo signal and one note per block.
class ToneSource : public RecordingProcessor {
public:
    ProcessCallback getProcessCallback() override { return ProcessCallback::bind<&ToneSource::process>(this); }
    // The casts rely on the layout used in the graph test, with stereo audio at outport 0 and
    // notes at outport 1.
    void process(ProcessContext& context) {
        AudioBuffer* audio = static_cast<AudioOutport*>(getOutport(0))->buffer();
        audio->samples()[0] = 0.5f;
        audio->samples()[1] = -0.25f;
        // Only the first frame was written; the constant flag lets a reader get the same values at
        // any frame, such as frame 63 in the sink.
        audio->setConstant(true);
        auto* notes = static_cast<EventOutport*>(getOutport(1));
        // Without clearing, events would pile up over the blocks and the sink would count three
        // notes after three blocks instead of one.
        notes->clear();
        notes->pushEvent(NoteEvent(frameToEventTime(context.mFrames / 2), 0, 60, NOTE_ON, 0.8f, ++mNoteId));
    }
    int32 mNoteId = 0;
};

/// Reads audio, notes and an optional parameter.
class Sink : public RecordingProcessor {
public:
    // Bit 2 makes the parameter at inport 2 optional, so the sink gets ready with audio and notes
    // alone.
    Sink() : RecordingProcessor(0b100) {}
    ProcessCallback getProcessCallback() override {
        return isReady() ? ProcessCallback::bind<&Sink::process>(this) : ProcessCallback();
    }
    // Readiness decides the callback, so both changes must republish it; otherwise the parent
    // would keep the old one.
    void onReady() override { refresh(); }
    void onNotReady() override { refresh(); }
    void process(ProcessContext& context) {
        const AudioBuffer* audio = static_cast<AudioInport*>(inport(0))->buffer();
        mLeft = audio->sample(context.mFrames - 1, 0);
        mRight = audio->sample(context.mFrames - 1, 1);
        auto* notes = static_cast<EventInport*>(inport(1));
        mNotes = notes->eventCount();
        // lastEvent() is null for a block without events, and mLastNote then keeps the note from
        // an earlier block.
        if (const void* last = notes->lastEvent()) {
            mLastNote = *static_cast<const NoteEvent*>(last);
        }
        mParameterEvents = static_cast<EventInport*>(inport(2))->eventCount();
    }
    float mLeft = 0.0f;
    float mRight = 0.0f;
    uint32 mNotes = 0;
    // Starts at a value no block here produces, so reading 0 later proves that process() ran and
    // found the unconnected input empty.
    uint32 mParameterEvents = 99;
    NoteEvent mLastNote;
};

TEST(GraphTest, ProcessorsConnectedThroughProxiesRunThroughCachedCallbacksWithoutAllocating) {
    GroupNode root;
    auto source = std::make_unique<ToneSource>();
    auto router = std::make_unique<ProxyRouter>();
    auto sink = std::make_unique<Sink>();
    source->setPortLayouts(layouts({}, {kStereoAudioCode, kNoteEventCode}));
    sink->setPortLayouts(layouts({kStereoAudioCode, kNoteEventCode, kBoolParameterCode}, {}));
    // Children run in the order of adding. The source comes before the sink, so the sink reads
    // what was written in the same block.
    root.add(*source);
    root.add(*router);
    root.add(*sink);
    EXPECT_TRUE(sink->processCallback().isEmpty());

    ASSERT_TRUE(router->mAudio.setTarget(static_cast<AudioOutport*>(source->getOutport(0))));
    ASSERT_TRUE(router->mNotes.setTarget(static_cast<EventOutport*>(source->getOutport(1))));
    // Once both required inputs are connected, the sink's onReady() refreshes it and the root
    // picks up its callback.
    Processor::connect(*router, 0, *sink, 0);
    Processor::connect(*router, 1, *sink, 1);
    ASSERT_TRUE(sink->isReady());
    EXPECT_FALSE(sink->processCallback().isEmpty());

    ProcessContext context;
    context.setFrames(64);
    ProcessCallback rootCallback = root.processCallback();
    bool ran = false;
    // Just the block loop runs inside the real-time scope, where heap use ends the program if the
    // trap is built in. The expectations stay outside, and ran keeps the result of the last block.
    test::runRealtime([&] {
        for (int block = 0; block < 3; ++block) {
            ran = rootCallback.invoke(context);
        }
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(sink->mLeft, 0.5f);
    EXPECT_EQ(sink->mRight, -0.25f);
    EXPECT_EQ(sink->mNotes, 1u);
    // The note id rises by one per block, so three blocks end at 3; the note sits at the middle of
    // 64 frames, which is frame 32.
    EXPECT_EQ(sink->mLastNote.getNoteId(), 3);
    EXPECT_EQ(sink->mLastNote.getTime(), 32 * kOneFrame);
    EXPECT_EQ(sink->mParameterEvents, 0u);

    // Redirecting the proxy to nothing leaves the sink reading silence and no notes.
    router->mAudio.setTarget(nullptr);
    router->mNotes.setTarget(nullptr);
    // The inputs stay connected to the router and the same root callback is used, so the sink must
    // follow the proxy's new target without being reconnected.
    test::invokeRealtime(rootCallback, context);
    EXPECT_EQ(sink->mLeft, 0.0f);
    EXPECT_EQ(sink->mNotes, 0u);
}

TEST(AllocationCounterTest, CountsEachAllocationOnTheProcessingPath) {
    if (!AllocationCounter::kObservesAllocations) {
        GTEST_SKIP() << "the real-time allocation trap is not built in";
    }
    // Held beyond the test's sight, so the compiler may not elide the allocations.
    static std::unique_ptr<int> escaped[2];
    EXPECT_EQ(AllocationCounter::count([&] {
                  escaped[0] = std::make_unique<int>(1);
                  escaped[1] = std::make_unique<int>(2);
              }),
              2u);
    // The pointers are static and would outlive the test, so they are freed here, outside the
    // counted callable.
    escaped[0].reset();
    escaped[1].reset();
}

TEST(RunRealtimeTest, HeapUseInsideEndsTheProgram) {
    if (!base::core::kRealtimeAllocationTrapEnabled) {
        GTEST_SKIP() << "the real-time allocation trap is not built in";
    }
    static std::unique_ptr<int> escaped;
    // The statement runs in a child process, so its death does not end the test run and the
    // pointer in this process stays empty. The text is matched against the child's error output.
    EXPECT_DEATH(test::runRealtime([&] { escaped = std::make_unique<int>(1); }), "Heap allocation on a real-time thread");
}

} // namespace
} // namespace engine
