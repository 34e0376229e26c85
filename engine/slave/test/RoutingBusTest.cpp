// The IO bus family on its own: a destination's source list as the model and its node keep it (growth, unknown
// entries), the sums of the audio destinations by bus type, selectable sources, the audio routing components and
// the note routing components (merge and release of held notes, the MIDI out's channel input), and owned nodes
// deleted before their owners.

#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/ThreadPool.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/ParallelComponentExecutor.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/routing/AudioDestinationNodes.h"
#include "engine/slave/model/routing/AudioInRoutingComponent.h"
#include "engine/slave/model/routing/AudioOutRoutingComponent.h"
#include "engine/slave/model/routing/AudioSidechainRoutingComponent.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/routing/ChannelAudioDestination.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/routing/MidiOutRoutingComponent.h"
#include "engine/slave/model/routing/NoteDestinationNodes.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/NoteSidechainRoutingComponent.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/model/routing/SourceSelectorNode.h"
#include "engine/slave/model/routing/RoutingComponentNodes.h"
#include "engine/slave/model/routing/SelectableAudioSource.h"
#include "engine/slave/model/routing/SendAudioSource.h"
#include "engine/slave/model/routing/SourceRoutingComponent.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_core/SourceSelectorBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using base::core::int32;
using engine::test::invokeRealtime;
using engine::test::runRealtime;
using engine::test::Signal;

// Tests that compare whole blocks give the context this length, so signals, sums and references
// cover the same frames. A stereo block of it is 2 * 128 = 256 interleaved floats.
constexpr int32 kFrames = 128;

/// Deletes the nodes of objects a test made without a graph to own them; holds the objects until then, whatever
/// the order in which the test declared them.
struct NodeOwner {
    // The body runs before `objects` is destroyed, so each object is still held while its node is
    // deleted. Declare an owner after the sources feeding its objects: locals go in reverse order,
    // so a destination's node then goes while the source nodes it lists still exist.
    ~NodeOwner() {
        for (const SmartPtr<EngineObject>& object : objects)
            delete object->getNode();
    }
    // An object may be listed before it has a node, since getNode() is asked for only at
    // destruction. Objects whose nodes are deleted elsewhere, such as the source of a FedSource,
    // must not be listed, or their nodes would be deleted twice.
    std::vector<SmartPtr<EngineObject>> objects;
};

// Sets the bus type before any caller asks for the node. Whoever then creates the node has to see
// that it is deleted, through FedSource, NodeOwner or the node that owns it.
SmartPtr<SelectableAudioSource> selectable(AudioBusType* type) {
    auto source = makeCoreObject<SelectableAudioSource>("selectable_audio_source");
    source->setAudioBusType(type);
    return source;
}

SmartPtr<ChannelAudioDestination> channelDestination(AudioBusType* type) {
    auto destination = makeCoreObject<ChannelAudioDestination>("channel_audio_destination");
    destination->setAudioBusType(type);
    return destination;
}

/// A selectable source whose node publishes `signal`.
struct FedSource {
    // `channels` has to agree with `type`, as nothing here derives one from the other. With one
    // channel `right` is never used.
    FedSource(AudioBusType* type, int32 channels, float left, float right) : signal(channels) {
        source = selectable(type);
        // The ramp makes each frame different, so a sum that reads the wrong frame shows: with
        // left 0.1, frame 17 holds 0.117. Tests that want another signal overwrite this one
        // through `signal`.
        signal.setFrames(kFrames, [=](int32 f, int32 c) { return (c == 0 ? left : right) + 0.001F * f; });
        source->getOrCreateNode()->connectInput(0, signal.port());
    }
    // The node is connected to the port of `signal`, and members are destroyed after this body, so
    // the node goes while that port still exists.
    ~FedSource() { delete source->getNode(); }
    SmartPtr<SelectableAudioSource> source;
    Signal signal;
};

struct SumCase {
    const char* name;
    AudioBusType* destinationType;
    std::vector<int32> sourceChannels; // one source each, of that many channels
    // Deactivates the source at index 1, so a case that sets it needs at least two entries in
    // `sourceChannels`.
    bool secondInactive;
};

// Each case builds its destination in a fresh world, runs the node's callback once and compares
// the output with a sum worked out here from the source signals. The expected values come from the
// buffers themselves, so the frame ramp is included.
TEST(RoutingBus, AudioDestinationsSumTheirSourcesByBusType) {
    const std::vector<SumCase> cases = {
        {"stereo, one stereo source", &AudioBusType::STEREO, {2}, false},
        {"stereo, two stereo sources", &AudioBusType::STEREO, {2, 2}, false},
        {"stereo, an inactive second source", &AudioBusType::STEREO, {2, 2}, true},
        {"stereo, a mono source duplicated", &AudioBusType::STEREO, {1}, false},
        {"mono, one stereo source: the mean", &AudioBusType::MONO, {2}, false},
        {"mono, two stereo sources: the sum of the means", &AudioBusType::MONO, {2, 2}, false},
        {"mono, a mono and a stereo source", &AudioBusType::MONO, {1, 2}, false},
    };
    for (const SumCase& c : cases) {
        TestWorld world;
        std::vector<std::unique_ptr<FedSource>> sources;
        auto destination = channelDestination(c.destinationType);
        for (size_t i = 0; i < c.sourceChannels.size(); ++i) {
            // Each source gets its own level, so a missing or doubled one changes the sum. At
            // frame 0 the first source is 0.1 / 0.05 and the second 0.2 / 0.1: together 0.3 / 0.15
            // in stereo, and 0.075 + 0.15 = 0.225 in mono.
            const float left = 0.1F * static_cast<float>(i + 1);
            sources.push_back(std::make_unique<FedSource>(
                c.sourceChannels[i] == 1 ? &AudioBusType::MONO : &AudioBusType::STEREO, c.sourceChannels[i], left,
                left * 0.5F));
            // The destination has no node yet, so the node is later built over the finished list.
            // Inserting under a node that already exists goes through TestWorld::change, as other
            // tests here do.
            destination->insertSource(sources.back()->source.get(), static_cast<int32>(i));
        }
        if (c.secondInactive)
            sources[1]->source->getNode()->deactivate();
        auto* node = static_cast<AudioDestinationNode*>(destination->getOrCreateNode());
        // Declared after `sources`, so the destination's node is deleted before the nodes of its
        // sources.
        NodeOwner owner{{destination.get()}};
        node->updateProcessCallback();
        world.mContext.setFrames(kFrames);
        invokeRealtime(node->processCallback(), world.mContext);

        const engine::AudioBuffer& out = node->outputBuffer();
        const bool mono = c.destinationType == &AudioBusType::MONO;
        ASSERT_EQ(out.channels(), mono ? 1 : 2) << c.name;
        // A step of 17 checks eight frames spread over the block, from 0 to 119.
        for (int32 f = 0; f < kFrames; f += 17) {
            float expected[2] = {0.0F, 0.0F};
            for (size_t i = 0; i < sources.size(); ++i) {
                if (c.secondInactive && i == 1)
                    continue;
                const engine::AudioBuffer& in = sources[i]->signal.buffer();
                const float l = in.sample(f, 0);
                // A mono source stands for both sides, so in a stereo destination it is added at
                // full level to left and right.
                const float r = in.channels() == 2 ? in.sample(f, 1) : l;
                if (mono) {
                    // Only a stereo source is halved. A mono source enters a mono destination
                    // unchanged, so mono 0.1 with stereo 0.2 / 0.1 gives 0.1 + 0.15 = 0.25 at
                    // frame 0.
                    expected[0] += in.channels() == 1 ? l : (l + r) * 0.5F;
                } else {
                    expected[0] += l;
                    expected[1] += r;
                }
            }
            for (int32 ch = 0; ch < out.channels(); ++ch)
                ASSERT_NEAR(out.sample(f, ch), expected[ch], 1e-6) << c.name << " frame " << f << " channel " << ch;
        }
    }
}

/// One source of a split sum: its channels, full (frame-varying) or constant values, and whether it is active.
struct SplitSource {
    // Either 1 or 2. With 1 the signal has no second channel and `right` is ignored.
    int32 channels;
    bool constant;
    float left;
    float right;
    bool active = true;
};

/// Runs a process callback as a component of an executor block.
class CallbackComponent final : public engine::ExecutableComponent {
public:
    // Keeps its own copy of the callback, so the node's callback has to be settled with
    // updateProcessCallback() before this is made; a later update would not reach the copy.
    explicit CallbackComponent(engine::ProcessCallback callback) : mCallback(callback) {}
    const engine::ProcessCallback& executableCallback() const override { return mCallback; }
    // Without dependencies nothing orders this component behind another of its block, so the sum
    // can run at the same time as the idle components.
    int32 dependencyCount() const override { return 0; }
    const engine::ExecutableComponent* dependency(int32) const override { return nullptr; }

private:
    engine::ProcessCallback mCallback;
};

/// A component with nothing to do.
struct Idle {
    void process(engine::ProcessContext&) {}
};

/// A stereo destination fed by one source per SplitSource (made inside a TestWorld): a full source varies by frame from
/// its values (flat when its left value is zero).
struct FedDestination {
    // The order matters: sources are inserted first, then the destination's node is built over the
    // complete list, then the inactive ones are switched off, and the process callback is chosen
    // last, when list and activity are as the test wants them.
    explicit FedDestination(const std::vector<SplitSource>& described) {
        for (const SplitSource& wanted : described) {
            // Taken before the push, so it is the position the new source gets both in `sources`
            // and in the destination's list. Tests rely on the two agreeing when they go from a
            // description to its signal.
            const auto index = static_cast<int32>(sources.size());
            sources.push_back(
                std::make_unique<FedSource>(wanted.channels == 1 ? &AudioBusType::MONO : &AudioBusType::STEREO,
                                            wanted.channels, wanted.left, wanted.right));
            engine::test::Signal& signal = sources.back()->signal;
            // Replaces the ramp that FedSource set. A constant is marked as such in the buffer,
            // while a flat signal written by setFrames has equal values in every frame without
            // that mark, which lets a case tell the two forms apart. The test for a zero left
            // value also takes minus zero.
            if (wanted.constant && wanted.channels == 1)
                signal.setConstant(wanted.left);
            else if (wanted.constant)
                signal.setConstant({wanted.left, wanted.right});
            else if (wanted.left == 0.0F)
                signal.setFrames(kFrames, [&](int32, int32 ch) { return ch == 0 ? wanted.left : wanted.right; });
            else
                signal.setFrames(kFrames, [&](int32 f, int32 ch) {
                    // Scales both channels alike, from the described value at frame 0 up to 1 +
                    // 0.013 * 127 = 2.651 times it at frame 127, so the sign and the rough
                    // magnitude of a source hold over the block.
                    return (ch == 0 ? wanted.left : wanted.right) * (1.0F + 0.013F * static_cast<float>(f));
                });
            destination->insertSource(sources.back()->source.get(), index);
        }
        node = static_cast<AudioDestinationNode*>(destination->getOrCreateNode());
        owner.objects.push_back(destination.get());
        for (size_t i = 0; i < described.size(); ++i) {
            if (!described[i].active)
                sources[i]->source->getNode()->deactivate();
        }
        node->updateProcessCallback();
    }

    SmartPtr<ChannelAudioDestination> destination = channelDestination(&AudioBusType::STEREO);
    std::vector<std::unique_ptr<FedSource>> sources;
    AudioDestinationNode* node = nullptr;
    // Last member, so first destroyed: the destination's node is deleted while `sources` still
    // holds the source nodes, which FedSource deletes afterwards.
    NodeOwner owner;
};

/// Runs the sum of `node` over stale output samples as a component of a shared block on `pool`, beside `idle` idle
/// components; whether the block split work. The caller runs under the allocation trap once it has `posted` to the
/// pool (its first post registers it with the pool's queue).
bool sumInSharedBlock(base::core::ThreadPool& pool, AudioDestinationNode& node, engine::ProcessContext& context,
                      int32 idle, bool& posted) {
    // The stale value and the cleared constant mark make leftovers visible: a frame that no part
    // of the split writes keeps 1234.5, and a sum that should be constant has to set the mark
    // itself. The fill assumes a stereo output, with two floats per frame.
    engine::AudioBuffer& written = *node.output().buffer();
    std::fill(written.samples(), written.samples() + 2 * kFrames, 1234.5F);
    written.setConstant(false);
    Idle nothing;
    CallbackComponent sum(node.processCallback());
    // The executor is given raw pointers, so the components are held one by one on the heap:
    // growing the vector moves the owning pointers and leaves the components where they are.
    std::vector<std::unique_ptr<CallbackComponent>> others;
    engine::ParallelComponentExecutor executor(&pool);
    executor.add(&sum, context);
    for (int32 i = 0; i < idle; ++i) {
        others.push_back(std::make_unique<CallbackComponent>(engine::ProcessCallback::bind<&Idle::process>(&nothing)));
        executor.add(others.back().get(), context);
    }
    // The flag belongs to one pool and is kept by the caller from sum to sum. The first execute()
    // on a pool runs outside the real-time scope, because registering with the queue is set-up
    // work; the later ones run inside it.
    if (!posted) {
        executor.execute();
        posted = true;
    } else {
        base::core::RealtimeScope realtime;
        executor.execute();
    }
    // The executor, the components and `nothing` live in this call, so no task of the pool may
    // still be using them when it returns. The output buffer is also read by the caller right
    // after.
    pool.waitForTasks();
    return executor.costHistory().mSplitWork;
}

/// `count` sources from `each(i, magnitude)`, the magnitudes 2^((i * step) % period - period / 2) far apart.
template <class Each> std::vector<SplitSource> mixedSources(int32 count, int32 step, int32 period, Each&& each) {
    std::vector<SplitSource> sources;
    // With step 7 and period 23 the exponents begin -11, -4, 3, 10, -6 and stay within -11 to 11.
    // Step and period share no factor, so each exponent comes once per period and neighbouring
    // sources differ widely in size. In float, adding such values in another order rounds
    // differently.
    for (int32 i = 0; i < count; ++i)
        sources.push_back(each(i, std::ldexp(1.0F, (i * step) % period - period / 2)));
    return sources;
}

// The reference is the node's own sum on one thread, so this test shows that splitting changes
// nothing, not that the sum is right. The test of many runs checks the values against a separate
// scalar sum.
TEST(RoutingBus, AStereoSumSplitOverTheThreadsOfASharedBlockIsTheWholeBlockSumToTheBit) {
    // Magnitudes far apart make every frame's sum depend on the order of its additions; constant zeros, minus
    // zeros and NaNs are operands the add kernel skips, and the form of the output follows its sources.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto mixed = [](int32 count, auto&& each) { return mixedSources(count, 7, 23, each); };
    struct Case {
        const char* name;
        std::vector<SplitSource> sources;
    };
    const std::vector<Case> cases = {
        {"full stereo and mono sources",
         mixed(48, [](int32 i, float m) { return SplitSource{i % 3 == 0 ? 1 : 2, false, m, -0.7F * m}; })},
        {"constants among them, zeros, minus zeros and NaNs adding nothing",
         mixed(64, [nan](int32 i, float m) {
             // Odd indexes are constants that walk through this table by i / 2, the right channel
             // one entry ahead: i = 1 gives 0.25m and 0, i = 3 gives 0 and minus zero. At i = 5
             // the source is mono, so only its left value, minus zero, is used.
             const float values[] = {0.25F * m, 0.0F, -0.0F, nan};
             return i % 2 == 0 ? SplitSource{2, false, m, 0.3F * m}
                               : SplitSource{i % 5 == 0 ? 1 : 2, true, values[(i / 2) % 4], values[(i / 2 + 1) % 4]};
         })},
        {"a constant first source",
         mixed(40, [](int32 i, float m) { return SplitSource{2, i == 0, i == 0 ? 0.5F : m, i == 0 ? -0.25F : m}; })},
        {"only constants: a constant sum",
         mixed(40, [](int32 i, float m) { return SplitSource{1 + i % 2, true, i % 4 == 0 ? 0.0F : m, -m}; })},
        {"a first source of minus zeros, then zeros that keep them",
         mixed(36, [](int32 i, float) { return SplitSource{2, i != 0, -0.0F, i % 2 == 0 ? -0.0F : 0.0F}; })},
        {"inactive sources among them",
         mixed(50, [](int32 i, float m) { return SplitSource{2, false, m, m, i % 5 != 0}; })},
        {"no source contributing: a constant zero",
         mixed(32, [](int32, float m) { return SplitSource{2, false, m, m, false}; })},
    };
    // The split runs on real-time workers, and after the first case on a real-time caller: the allocation trap
    // watches every thread of it.
    base::core::ThreadPool pool("split sum test", 4, base::core::Thread::kDefaultPriority, true);
    // Kept outside the loop because the cases share one pool: only the first of them pays for the
    // registration outside the real-time scope.
    bool posted = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWorld world;
        FedDestination fed(c.sources);
        world.mContext.setFrames(kFrames);

        // The whole-block sum, on this thread alone.
        invokeRealtime(fed.node->processCallback(), world.mContext);
        // A reference to the node's own buffer, which the second sum overwrites. The form and the
        // samples of the first sum are therefore copied before the shared block runs.
        const engine::AudioBuffer& out = fed.node->outputBuffer();
        const bool constant = out.isConstant();
        std::vector<float> expected(out.samples(), out.samples() + 2 * kFrames);

        // The same sum as a component of a shared block; a sum of one run is not split.
        EXPECT_EQ(sumInSharedBlock(pool, *fed.node, world.mContext, 1, posted),
                  c.sources.size() > size_t{AudioDestinationNode::kSumRun})
            << "the sum was split, or was not";
        ASSERT_EQ(out.isConstant(), constant);
        // Of a constant output only the first eight floats, four left and right pairs, are
        // compared; what lies behind them is not checked here.
        const size_t compared = constant ? 8 : 2 * kFrames;
        // Bits are compared rather than values: with == a NaN would differ from itself, and minus
        // zero would pass for zero. This check does not end the test, so the loop after it can
        // name the first sample that differs.
        EXPECT_EQ(std::memcmp(out.samples(), expected.data(), compared * sizeof(float)), 0);
        for (size_t i = 0; i < compared; ++i)
            ASSERT_EQ(std::memcmp(&out.samples()[i], &expected[i], sizeof(float)), 0)
                << "sample " << i << ": " << out.samples()[i] << " against " << expected[i];
    }
}

/// The stereo sum its sources should give, frame by frame in scalar floats: runs of kSumRun sources fixed by index,
/// each summed in order, the run sums added in run order; within both, the first contribution is taken as it is and
/// a constant one adding only zeros or NaNs after it is skipped. A constant sum holds its pair in `pair`.
struct ReferenceSum {
    // False until something has contributed. It tells "nothing yet" from a sum that happens to be
    // zero, which matters because the first contribution is copied and not added.
    bool any = false;
    bool constant = true;
    std::vector<float> frames; // 2 per frame
    // Valid only while `constant` is true; once a full contribution has come in, `frames` holds
    // the sum instead.
    float pair[2] = {0.0F, 0.0F};

    // Both comparisons are false for zero, minus zero and NaN, so all three count as adding
    // nothing. Writing it as v == 0 would miss NaN.
    static bool addsNothing(float v) { return !(v < 0.0F || v > 0.0F); }

    /// Adds a contribution: constant (`values` of 2 floats) or full (2 per frame).
    void add(bool isConstant, const float* values) {
        // Copied instead of added to a zero start, since 0.0 + -0.0 is +0.0 and a first source of
        // minus zeros would lose its sign.
        if (!any) {
            any = true;
            constant = isConstant;
            if (isConstant) {
                pair[0] = values[0];
                pair[1] = values[1];
            } else {
                frames.assign(values, values + 2 * kFrames);
            }
            return;
        }
        // Both channels have to add nothing: a constant of 0 and 0.5 is added whole. Only
        // constants are skipped; a full contribution is added even if its samples are zeros.
        // Skipping keeps a sum of minus zero as it is, where adding +0.0 would turn it into +0.0.
        if (isConstant && addsNothing(values[0]) && addsNothing(values[1]))
            return;
        if (constant && isConstant) {
            pair[0] = pair[0] + values[0];
            pair[1] = pair[1] + values[1];
            return;
        }
        // A constant sum meets its first full contribution: the pair is spread over the block,
        // even positions taking left and odd ones right, and from here on the sum stays full.
        if (constant) {
            frames.assign(2 * kFrames, 0.0F);
            for (int32 i = 0; i < 2 * kFrames; ++i)
                frames[static_cast<size_t>(i)] = pair[i % 2] + values[i];
            constant = false;
            return;
        }
        for (int32 i = 0; i < 2 * kFrames; ++i)
            frames[static_cast<size_t>(i)] = frames[static_cast<size_t>(i)] + (isConstant ? values[i % 2] : values[i]);
    }
    // A run in which no source was active is left out altogether. Otherwise the run sum goes
    // through the same rules as a single source, so a run that sums to a constant zero is skipped
    // unless it is the first.
    void add(const ReferenceSum& run) {
        if (run.any)
            add(run.constant, run.constant ? run.pair : run.frames.data());
    }
};

// The expected sum is computed here in plain scalar code from the source buffers, then compared
// with the node's output after a run on one thread and after a shared block on each pool. One
// reference serves all of them, so the result may not depend on the number of threads.
TEST(RoutingBus, AStereoSumOfManyRunsIsItsRunSumsInOrderToTheBitOnAnyNumberOfThreads) {
    // Magnitudes far apart make every sum depend on the grouping and order of its additions. Each case is summed on
    // one thread and in shared blocks of 2, 3, 5 and 8 threads, its runs taken wherever they fall.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto mixed = [](int32 count, auto&& each) { return mixedSources(count, 11, 29, each); };
    // Full stereo and mono, constant stereo and mono, silent and inactive sources in turn.
    const auto fullStereo = [](int32, float m) { return SplitSource{2, false, m, -0.3F * m}; };
    // The kind follows from i % 6 while the run borders fall every 32 sources, so successive runs
    // begin with different kinds.
    const auto everyKind = [](int32 i, float m) {
        switch (i % 6) {
        case 0:
            return SplitSource{2, false, m, -0.3F * m};
        case 1:
            return SplitSource{1, false, -m, 0.0F};
        case 2:
            return SplitSource{2, true, 0.5F * m, -m};
        case 3:
            return SplitSource{1, true, 0.25F * m, 0.0F};
        case 4:
            // Index 64, the first of the third run, falls here. There the zero is taken as the
            // start of the run sum; elsewhere in a run, after a first contribution, it is skipped.
            return SplitSource{2, true, 0.0F, 0.0F};
        default:
            return SplitSource{2, false, m, m, false};
        }
    };
    struct Case {
        const char* name;
        std::vector<SplitSource> sources;
    };
    const std::vector<Case> cases = {
        {"33 sources: a second run of one", mixed(33, everyKind)},
        {"100 sources of every kind: a last run of four", mixed(100, everyKind)},
        {"256 sources: eight whole runs", mixed(256,
                                                [](int32 i, float m) {
                                                    // Every seventh source is mono and every fifth
                                                    // constant, so index 0 and index 35 are both at
                                                    // once.
                                                    return SplitSource{i % 7 == 0 ? 1 : 2, i % 5 == 0, m, 0.6F * m};
                                                })},
        {"constants only over five runs: a constant sum, NaNs and zeros adding nothing",
         mixed(150,
               [nan](int32 i, float m) {
                   // Each source pairs a value with the one two places on: i = 1 gives 0 and NaN,
                   // which adds nothing on either side. Even indexes are mono and use the left
                   // value only. No source is full, so all 150, in four runs of 32 and one of 22,
                   // must leave the output marked constant.
                   const float values[] = {m, 0.0F, -0.0F, nan, -0.75F * m};
                   return SplitSource{1 + i % 2, true, i == 0 ? m : values[i % 5], values[(i + 2) % 5]};
               })},
        {"a first run without contribution, later ones sounding",
         mixed(90,
               [](int32 i, float m) {
                   // Sources 0 to 31 are inactive, 32 to 63 are full and 64 to 89 constant. The
                   // total thus starts at the second run, and a constant run sum is then added to
                   // a full one.
                   return SplitSource{2, i >= 64, m, -m, i >= 32};
               })},
        {"a run of minus zeros, then runs of zeros that keep them and one that does not",
         mixed(128,
               [](int32 i, float) {
                   // The first run sums to minus zero on both sides. The second and third give 0
                   // and -0, add nothing and are skipped. In the last run source 100 brings 1 on
                   // the right, so its sum of 0 and 1 is added and the total becomes +0 and 1.
                   return SplitSource{2, true, i < 32 ? -0.0F : 0.0F, i < 96 ? -0.0F : i == 100 ? 1.0F : 0.0F};
               })},
        {"no source contributing", mixed(70,
                                         [](int32, float m) {
                                             return SplitSource{2, false, m, m, false};
                                         })},
        {"2,100 sources: more runs than a split has parts", mixed(2100, everyKind)},
        // Full stereo sources are summed a run in one pass, and so are full run sums.
        {"one full stereo source", mixed(1, fullStereo)},
        {"32 full stereo sources: one run", mixed(32, fullStereo)},
        {"300 full stereo sources: ten runs", mixed(300, fullStereo)},
        {"full stereo sources, some inactive, a constant in the third run and a mono one in the sixth",
         mixed(190,
               [](int32 i, float m) {
                   // Source 70 lies in the third run (64 to 95) and source 170 in the sixth (160
                   // to 189). Neither leaves remainder 4 when divided by 9, so both are active and
                   // really interrupt the full stereo sources.
                   return SplitSource{i == 170 ? 1 : 2, i == 70, m, -0.3F * m, i % 9 != 4};
               })},
        {"a first run without contribution, then full stereo runs",
         mixed(100, [](int32 i, float m) { return SplitSource{2, false, m, -m, i >= 32}; })},
        {"a constant first run, then full stereo runs",
         mixed(120, [](int32 i, float m) { return SplitSource{2, i < 32, m, 0.8F * m}; })},
    };
    // Made once and used for every case, so threads are not started again for each. `posted` runs
    // parallel to this list, one flag per pool in the same order.
    std::vector<std::unique_ptr<base::core::ThreadPool>> pools;
    for (const int32 threads : {2, 3, 5, 8})
        pools.push_back(std::make_unique<base::core::ThreadPool>("run sum test", threads,
                                                                 base::core::Thread::kDefaultPriority, true));
    bool posted[] = {false, false, false, false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWorld world;
        FedDestination fed(c.sources);
        world.mContext.setFrames(kFrames);
        ReferenceSum reference;
        ReferenceSum run;
        for (size_t i = 0; i < c.sources.size(); ++i) {
            const engine::AudioBuffer& in = fed.sources[i]->signal.buffer();
            // For a mono source this is 0, so the left sample is read for both sides.
            const int32 right = in.channels() - 1;
            std::vector<float> values(2 * kFrames);
            // A constant source is read at its first frame only. The rest of `values` stays zero,
            // which does no harm because ReferenceSum::add looks at just two values of a constant.
            for (int32 f = 0; f < (in.isConstant() ? 1 : kFrames); ++f) {
                values[static_cast<size_t>(2 * f)] = in.samples()[f * in.frameStride()];
                values[static_cast<size_t>(2 * f + 1)] = in.samples()[f * in.frameStride() + right];
            }
            // An inactive source adds nothing but still takes up its place: the borders are
            // counted by index over all sources, not over the active ones.
            if (c.sources[i].active)
                run.add(in.isConstant(), values.data());
            // Closes a run at each multiple of kSumRun and once more at the end for a part run.
            // With 33 sources the first run closes at i = 31 and a second, of one source, at i =
            // 32.
            if ((i + 1) % AudioDestinationNode::kSumRun == 0 || i + 1 == c.sources.size()) {
                reference.add(run);
                run = ReferenceSum();
            }
        }
        const engine::AudioBuffer& out = fed.node->outputBuffer();
        // A failed assertion inside leaves only this lambda, so the remaining thread counts are
        // still tried. `out` refers to the node's buffer and thus shows whichever sum ran last.
        const auto expectReference = [&](const char* where) {
            SCOPED_TRACE(where);
            // With no contribution at all the output still has to be marked constant, holding
            // zero.
            ASSERT_EQ(out.isConstant(), !reference.any || reference.constant);
            const size_t compared = out.isConstant() ? 8 : 2 * kFrames;
            for (size_t i = 0; i < compared; ++i) {
                const float expected = !reference.any       ? 0.0F
                                       : reference.constant ? reference.pair[i % 2]
                                                            : reference.frames[i];
                ASSERT_EQ(std::memcmp(&out.samples()[i], &expected, sizeof(float)), 0)
                    << "sample " << i << ": " << out.samples()[i] << " against " << expected;
            }
        };

        invokeRealtime(fed.node->processCallback(), world.mContext);
        expectReference("one thread");
        for (size_t p = 0; p < pools.size(); ++p) {
            // Seven idle components and the sum make eight, as many as the largest pool has
            // threads. Whether the block was split depends on the number of sources alone: one run
            // or less must stay whole.
            EXPECT_EQ(sumInSharedBlock(*pools[p], *fed.node, world.mContext, 7, posted[p]),
                      c.sources.size() > size_t{AudioDestinationNode::kSumRun})
                << "the sum was split, or was not";
            expectReference(p == 0 ? "2 threads" : p == 1 ? "3 threads" : p == 2 ? "5 threads" : "8 threads");
        }
    }
}

// Covers three ways to have nothing to add: an empty list, a listed source without a buffer and a
// listed source that is inactive. The last two still count as entries of the node.
TEST(RoutingBus, ADestinationWithoutContributingSourcesIsAConstantZero) {
    TestWorld world;
    FedSource inactive(&AudioBusType::STEREO, 2, 0.3F, 0.3F);
    auto destination = channelDestination(&AudioBusType::STEREO);
    auto* node = static_cast<AudioDestinationNode*>(destination->getOrCreateNode());
    NodeOwner owner{{destination.get()}};
    node->updateProcessCallback();
    invokeRealtime(node->processCallback(), world.mContext);
    EXPECT_TRUE(node->outputBuffer().isConstantZero());

    // A source that delivers no buffer (nothing connected), and one that is inactive.
    auto unconnected = selectable(&AudioBusType::STEREO);
    // Listed ahead of its insertion, as the owner looks for the node only at the end. The source
    // of `inactive` is not listed, since FedSource deletes that node.
    owner.objects.push_back(unconnected.get());
    // The destination's node exists by now, so the insertions are made as a change of the world,
    // and the node's count is checked only after the block that follows.
    world.change([&] {
        destination->insertSource(unconnected.get(), 0);
        destination->insertSource(inactive.source.get(), 1);
    });
    inactive.source->getNode()->deactivate();
    world.runBlocks(1);
    EXPECT_EQ(node->sourceCount(), 2);
    EXPECT_TRUE(node->outputBuffer().isConstantZero());
}

/// A destination of many stereo sources, each a constant zero but one, as a settled track's sum asks of it.
struct SilenceCase {
    const char* name;
    // With -1 the fields `constant` and `inactive` must have no effect, and `inactive` must be
    // false, because this value is used as an index into the sources.
    int32 sounding; // the source that is not a constant zero, -1 for none
    bool constant;  // it holds a constant 0.25 rather than a frame-varying signal
    bool inactive;  // it is inactive
    bool silent;
};

TEST(RoutingBus, SourcesAreSilentOnlyWhileEveryContributingOneOffersAConstantZero) {
    // Two whole runs of sources fetched ahead and part of a third.
    constexpr int32 kSources = 70;
    // Seventy sources make runs of 32, 32 and 6. Indexes 31 and 32 lie on either side of the first
    // border and 69 ends the part run, so a search that stops at a border or leaves out the
    // remainder gives a wrong answer.
    const std::vector<SilenceCase> cases = {
        {"every source a constant zero", -1, false, false, true},
        {"the first sounds", 0, false, false, false},
        {"the last of the first run sounds", 31, false, false, false},
        {"the first of the second run sounds", 32, false, false, false},
        {"the last sounds, in a part run", kSources - 1, false, false, false},
        {"the last holds a constant 0.25", kSources - 1, true, false, false},
        {"the one that sounds is inactive", 40, false, true, true},
    };
    for (const SilenceCase& c : cases) {
        TestWorld world;
        auto destination = channelDestination(&AudioBusType::STEREO);
        std::vector<std::unique_ptr<FedSource>> sources;
        for (int32 i = 0; i < kSources; ++i) {
            sources.push_back(std::make_unique<FedSource>(&AudioBusType::STEREO, 2, 0.5F, 0.5F));
            // Every source starts with the varying signal from FedSource. All but the chosen one
            // are overwritten with a constant zero, and the chosen one keeps its ramp unless the
            // case asks for a constant.
            if (i != c.sounding)
                sources.back()->signal.setConstant(0.0F);
            else if (c.constant)
                sources.back()->signal.setConstant(0.25F);
            destination->insertSource(sources.back()->source.get(), i);
        }
        if (c.inactive)
            sources[static_cast<size_t>(c.sounding)]->source->getNode()->deactivate();
        auto* node = static_cast<AudioDestinationNode*>(destination->getOrCreateNode());
        NodeOwner owner{{destination.get()}};
        ASSERT_EQ(node->sourceCount(), kSources) << c.name;
        // Asks the node directly, without running its process callback first, so the answer comes
        // from what the sources offer and not from a finished sum.
        EXPECT_EQ(runRealtime([&] { return node->sourcesSilent(); }), c.silent) << c.name;
    }
}

TEST(RoutingBus, AnEmptySourceEntryIsSkipped) {
    TestWorld world;
    FedSource fed(&AudioBusType::STEREO, 2, 0.25F, 0.5F);
    auto destination = channelDestination(&AudioBusType::STEREO);
    destination->insertSource(fed.source.get(), 0);
    auto* node = static_cast<AudioDestinationNode*>(destination->getOrCreateNode());
    NodeOwner owner{{destination.get()}};
    node->updateProcessCallback();
    // A source of a kind without a node of its own reaches the node as an empty entry.
    auto record = std::make_unique<engine::Arguments>();
    // The record carries the index and then the source node. Index 0 puts the empty entry in
    // front, so the sum has to step over it to reach the real source.
    record->pushInt(0);
    record->pushPointer(nullptr);
    // Sent straight to the node, past the model: the destination object still has one source while
    // its node now counts two.
    node->setArguments(DestinationIoBus::kSourceInsertedKey, record.get());
    ASSERT_EQ(node->sourceCount(), 2);
    EXPECT_EQ(node->sourceAt(0), nullptr);
    invokeRealtime(node->processCallback(), world.mContext);
    EXPECT_NEAR(node->outputBuffer().sample(0, 1), 0.5F, 1e-6);
}

TEST(RoutingBus, ADestinationTakesAnyNumberOfSourcesAndSumsThemAll) {
    // Sources inserted into a built node past its reserved list (the list grows twice within one batch, once in
    // a later one) and a node built over a list longer than the reserve.
    constexpr int32 kSources = 256;
    for (const bool builtFirst : {true, false}) {
        TestWorld world;
        auto destination = channelDestination(&AudioBusType::STEREO);
        std::vector<std::unique_ptr<FedSource>> sources;
        // Appends sources from..to-1, each index being also its position in `sources`. The ranges
        // have to follow on from one another for that to hold, as 0 to 200 and 200 to 256 do.
        const auto insert = [&](int32 from, int32 to) {
            for (int32 i = from; i < to; ++i) {
                sources.push_back(std::make_unique<FedSource>(&AudioBusType::STEREO, 2, 0.001F * static_cast<float>(i),
                                                              0.5F));
                destination->insertSource(sources.back()->source.get(), i);
            }
        };
        AudioDestinationNode* node = nullptr;
        if (builtFirst)
            node = static_cast<AudioDestinationNode*>(destination->getOrCreateNode());
        world.change([&] { insert(0, 200); });
        if (!builtFirst)
            node = static_cast<AudioDestinationNode*>(destination->getOrCreateNode());
        NodeOwner owner{{destination.get()}};
        world.runBlocks(1);
        world.change([&] { insert(200, kSources); });
        world.runBlocks(1);
        world.tick();
        ASSERT_EQ(destination->getSourcesCount(), kSources) << builtFirst;
        ASSERT_EQ(node->sourceCount(), kSources) << builtFirst;
        for (int32 i = 0; i < kSources; ++i)
            ASSERT_EQ(node->sourceAt(i), sources[static_cast<size_t>(i)]->source->getNode()) << builtFirst << i;

        node->updateProcessCallback();
        world.mContext.setFrames(kFrames);
        invokeRealtime(node->processCallback(), world.mContext);
        // At frame 0 the left side sums 0.001 * (0 + 1 + ... + 255) = 32.64 and the right side 256
        // * 0.5 = 128. The reference adds in double and the node in float, hence a wider tolerance
        // than for a few sources.
        for (int32 f = 0; f < kFrames; f += 31) {
            double left = 0.0;
            double right = 0.0;
            for (const auto& source : sources) {
                left += source->signal.buffer().sample(f, 0);
                right += source->signal.buffer().sample(f, 1);
            }
            ASSERT_NEAR(node->outputBuffer().sample(f, 0), left, 1e-2) << builtFirst << " frame " << f;
            ASSERT_NEAR(node->outputBuffer().sample(f, 1), right, 1e-2) << builtFirst << " frame " << f;
        }

        // Removing by a stale index finds the source where it is.
        world.change([&] { destination->removeSource(sources[5]->source.get(), 140); });
        world.runBlocks(1);
        // Source 5 is gone although the index named 140: what was at 6 has moved down to 5, and
        // the last source now stands at 254. Had the index been trusted, entry 5 would be
        // unchanged.
        ASSERT_EQ(node->sourceCount(), kSources - 1);
        EXPECT_EQ(node->sourceAt(5), sources[6]->source->getNode());
        EXPECT_EQ(node->sourceAt(kSources - 2), sources.back()->source->getNode());
    }
}

TEST(RoutingBus, SelectableSourcePassesItsInputAndRecordingDelay) {
    TestWorld world;
    FedSource fed(&AudioBusType::STEREO, 2, 0.2F, 0.4F);
    // The FedSource constructor has already created the node, so getNode() is enough here.
    auto* node = static_cast<SelectableAudioSourceNode*>(fed.source->getNode());
    EXPECT_FALSE(node->isLiveInput());
    // Port and buffer are compared by address: the source hands on its input itself and does not
    // copy samples.
    EXPECT_EQ(node->audioOutport(), fed.signal.port());
    EXPECT_EQ(node->audioBuffer(), &fed.signal.buffer());
    EXPECT_EQ(node->channelCount(), 2);
    world.change([&] { fed.source->setAbsoluteDelayForRecordingCompensation(-37); });
    world.runBlocks(1);
    // The arguments 5 and 9 leave no trace in the result; the delay set on the object is what
    // comes back.
    EXPECT_EQ(node->recordingDelay(5, 9), -37);
    auto unsupported = selectable(&AudioBusType::UNSUPPORTED);
    NodeOwner owner{{unsupported.get()}};
    EXPECT_EQ(static_cast<AudioSourceNode*>(unsupported->getOrCreateNode())->channelCount(), 0);
}

/// A source routing component of class T with a selector that has selected nothing.
template <typename T> SmartPtr<T> sourceComponent(const char* name) {
    auto component = makeCoreObject<T>(name);
    auto selector = allocateSchemaObject("vantel_core", "source_selector");
    // The selector is stored before the caller has the node built, so that the component's node
    // has a selector node for the tests to address or delete.
    storeMember(component->getSourceRelationship(), selector.get());
    return component;
}

// The two kinds differ when nothing is selected: the audio input stays silent even with a signal
// wired in, while the sidechain takes its wired input and is silent only without one. Targets are
// compared by address, against the shared silent port or the wired one.
TEST(RoutingBus, SourceComponentsWithoutASelectedSourceFallBack) {
    TestWorld world;
    Signal wired(2);
    wired.setConstant(0.75F);

    auto input = sourceComponent<AudioInRoutingComponent>("audio_in_routing_component");
    auto* inputNode = static_cast<AudioSourceRoutingComponentNode*>(input->getOrCreateNode());
    inputNode->connectInput(0, wired.port());
    inputNode->updateProcessCallback();
    invokeRealtime(inputNode->processCallback(), world.mContext);
    EXPECT_EQ(inputNode->currentTarget(), &engine::AudioOutport::silence(2));

    auto sidechain = sourceComponent<AudioSidechainRoutingComponent>("audio_sidechain_routing_component");
    auto* sidechainNode = static_cast<AudioSourceRoutingComponentNode*>(sidechain->getOrCreateNode());
    sidechainNode->updateProcessCallback();
    invokeRealtime(sidechainNode->processCallback(), world.mContext);
    EXPECT_EQ(sidechainNode->currentTarget(), &engine::AudioOutport::silence(2));
    sidechainNode->connectInput(0, wired.port());
    // Done again after connecting, so the callback matches the new wiring before the next run.
    sidechainNode->updateProcessCallback();
    invokeRealtime(sidechainNode->processCallback(), world.mContext);
    EXPECT_EQ(sidechainNode->currentTarget(), wired.port());

    // Still false although a signal is wired in and used as the target: the flag follows the
    // model's property, which reaches the node through the change and the block after it.
    EXPECT_FALSE(sidechainNode->hasSource());
    world.change([&] { sidechain->setHasSource(true); });
    world.runBlocks(1);
    EXPECT_TRUE(sidechainNode->hasSource());
    delete inputNode;
    delete sidechainNode;
}

TEST(RoutingBus, AnAudioOutComponentPublishesItsInputAsItsSelectableSource) {
    TestWorld world;
    Signal wired(2);
    wired.setConstant(0.5F);
    auto component = makeCoreObject<AudioOutRoutingComponent>("audio_out_routing_component");
    auto published = selectable(&AudioBusType::STEREO);
    storeMember(component->getSourceToPullRelationship(), published.get());
    auto* node = static_cast<AudioOutDestinationRoutingComponentNode*>(component->getOrCreateNode());
    // Asking for the component's node also gave the published source its node, so the test never
    // creates that one and deletes only the component's.
    ASSERT_EQ(node->sourceNode(), published->getNode());
    node->connectInput(0, wired.port());
    auto* source = static_cast<SelectableAudioSourceNode*>(published->getNode());
    EXPECT_EQ(source->audioOutport(), wired.port());
    // Activity is passed on: the published source is switched off and on along with the component
    // that feeds it.
    node->deactivate();
    EXPECT_FALSE(source->isActive());
    node->activate();
    EXPECT_TRUE(source->isActive());
    EXPECT_NE(node->getOutport(0), nullptr);
    EXPECT_EQ(node->getOutport(1), nullptr);
    delete node;
}

/// A mixer's node as the send source sees it: output 2 carries the mute state.
class MuteStateNode : public EngineObjectNode {
public:
    explicit MuteStateNode(EngineObject* object) : EngineObjectNode(object), mMute(25, 4) {}
    engine::Outport* getOutport(uint32 index) override { return index == 2 ? &mMute : nullptr; }
    void setMuted(bool muted) {
        // Cleared first so the port holds a single event, the current state, instead of a history
        // of changes.
        mMute.clear();
        mMute.pushEvent(engine::BoolEvent{0, muted});
    }
    engine::EventOutport mMute;
};

TEST(RoutingBus, ASendSourceIsSilentWhileAListedMixerIsMuted) {
    TestWorld world;
    Signal tap(2);
    tap.setConstant(0.5F);
    auto send = makeCoreObject<SendAudioSource>("send_audio_source");
    send->setAudioBusType(&AudioBusType::STEREO);
    auto* node = static_cast<SendAudioSourceNode*>(send->getOrCreateNode());
    NodeOwner owner{{send.get()}};
    node->connectInput(0, tap.port());
    EXPECT_EQ(node->audioBuffer(), &tap.buffer()); // an empty list: the input

    // The nodes need some object to belong to, and one can serve both because only their output is
    // used here.
    auto object = makeCoreObject<SelectableAudioSource>("selectable_audio_source"); // any engine object
    MuteStateNode first(object.get());
    MuteStateNode second(object.get());
    first.setMuted(false);
    second.setMuted(false);
    node->addChild(SendAudioSource::kMuteSourcesList, &first, 0);
    node->addChild(SendAudioSource::kMuteSourcesList, &second, 1);
    EXPECT_EQ(node->audioBuffer(), &tap.buffer());
    // One muted mixer among those listed is enough to silence the send; the first is still
    // unmuted.
    second.setMuted(true);
    EXPECT_EQ(node->audioBuffer(), engine::AudioOutport::silence(2).buffer());
    node->removeChild(SendAudioSource::kMuteSourcesList, &second, 1);
    EXPECT_EQ(node->muteSourceCount(), 1);
    EXPECT_EQ(node->audioBuffer(), &tap.buffer());
    first.setMuted(true);
    EXPECT_EQ(node->audioBuffer(), engine::AudioOutport::silence(2).buffer());
    // Empties the node's list, so `first`, muted a moment ago, has no say any more. It also means
    // that the send's node no longer lists the two local nodes when they are destroyed, which
    // happens before its own deletion.
    node->childrenChanged(SendAudioSource::kMuteSourcesList);
    EXPECT_EQ(node->muteSourceCount(), 0);
    EXPECT_EQ(node->audioBuffer(), &tap.buffer());
    EXPECT_FALSE(node->isLiveInput());
}

struct Heard {
    int32 frame;
    int32 type;
    int32 channel;
    int32 key;
    bool operator==(const Heard&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Heard& h) {
    return out << "{@" << h.frame << " type " << h.type << " ch " << h.channel << " key " << h.key << "}";
}

// Reads every slot as a note event, so it must be used only on ports that carry notes. A port
// without a buffer gives an empty list.
std::vector<Heard> heard(engine::EventOutport& port) {
    std::vector<Heard> notes;
    const engine::EventBufferBase* buffer = port.chainEndEventBuffer();
    for (base::core::uint32 i = 0; buffer != nullptr && i < buffer->count(); ++i) {
        const auto& e = *static_cast<const engine::NoteEvent*>(buffer->slot(i));
        // Event times count 256 steps to a frame, so the division undoes what play() multiplied:
        // frame 3 is stored as 768 and comes back as 3.
        notes.push_back({e.getTime() / 256, e.getEventType(), e.getChannel(), e.getStoredKey()});
    }
    return notes;
}

void play(engine::EventOutport& port, int32 frame, int32 type, int32 channel, int32 key) {
    port.pushEvent(engine::NoteEvent(frame * 256, channel, key, type, 0.7F, 0));
}

TEST(RoutingBus, ANoteSidechainMergesOneStreamAndReleasesWhatAGoneStreamHeld) {
    TestWorld world;
    auto component = sourceComponent<NoteSidechainRoutingComponent>("note_sidechain_routing_component");
    auto* node = static_cast<NoteSourceRoutingComponentNode*>(component->getOrCreateNode());
    ASSERT_NE(node, nullptr);
    node->updateProcessCallback();
    EXPECT_EQ(node->inportLayoutCode(0), engine::kNoteEventCode);
    EXPECT_EQ(node->outportLayoutCode(0), engine::kNoteEventCode);
    EXPECT_EQ(node->getOutport(0), &node->output());
    EXPECT_EQ(node->getOutport(1), nullptr);
    // Fetches the callback anew for each block. The ports played into are not cleared in between,
    // so the test wires or selects another stream before each further block; otherwise the same
    // notes would be heard again.
    const auto block = [&] { invokeRealtime(node->processCallback(), world.mContext); };

    block();
    EXPECT_TRUE(heard(node->output()).empty()) << "nothing selected, nothing wired";

    engine::EventOutport wired(engine::kNoteEventCode, 8);
    play(wired, 3, engine::NOTE_ON, 1, 60);
    play(wired, 5, engine::NOTE_ON, 2, 61);
    node->connectInput(0, &wired);
    block();
    EXPECT_EQ(heard(node->output()), (std::vector<Heard>{{3, 0, 1, 60}, {5, 0, 2, 61}}));
    EXPECT_TRUE(node->heldNotes().isHeld(1, 60));

    // Rewired while nothing is selected: the notes the old input left on end first, channel then key order.
    engine::EventOutport other(engine::kNoteEventCode, 8);
    play(other, 1, engine::NOTE_ON, 0, 40);
    node->connectInput(0, &other);
    block();
    // The two notes held from the old input end at frame 0 with type 1, a note off, ahead of the
    // new stream's note at frame 1. Its type is 0, a note on.
    EXPECT_EQ(heard(node->output()), (std::vector<Heard>{{0, 1, 1, 60}, {0, 1, 2, 61}, {1, 0, 0, 40}}));
    EXPECT_FALSE(node->heldNotes().isHeld(1, 60));
    EXPECT_TRUE(node->heldNotes().isHeld(0, 40));

    // A selected source's stream wins over the wired input, whose held note ends first.
    auto selected = makeCoreObject<SelectableNoteSource>("selectable_note_source");
    auto* selectedNode = static_cast<SelectableNoteSourceNode*>(selected->getOrCreateNode());
    NodeOwner owner{{selected.get()}};
    engine::EventOutport stream(engine::kNoteEventCode, 8);
    selectedNode->setPulledOutport(&stream);
    play(stream, 7, engine::NOTE_ON, 3, 70);
    // The node of the source is handed to the selector's node as an argument record, past the
    // model. The record is owned here and outlives the block that follows.
    std::unique_ptr<engine::Arguments> pick(engine::Arguments::ofPointer(selectedNode));
    node->selectorNode()->setArguments(SourceSelectorNode::kSourceKey, pick.get());
    block();
    EXPECT_EQ(heard(node->output()), (std::vector<Heard>{{0, 1, 0, 40}, {7, 0, 3, 70}}));
    EXPECT_FALSE(node->heldNotes().isHeld(0, 40));
    delete node;
}

TEST(RoutingBus, ANoteDestinationMergesEveryOneOfManySourcesAndReleasesEachOnItsOwn) {
    // Past the 64 reserved entries, through the model: the list grows with room for each source's held notes.
    constexpr int32 kSources = 100;
    TestWorld world;
    auto destination = makeCoreObject<TrackNoteDestination>("track_note_destination");
    auto* node = static_cast<NoteDestinationNode*>(destination->getOrCreateNode());
    NodeOwner owner{{destination.get()}};
    std::vector<SmartPtr<SelectableNoteSource>> sources;
    std::vector<std::unique_ptr<engine::EventOutport>> streams;
    world.change([&] {
        for (int32 i = 0; i < kSources; ++i) {
            sources.push_back(makeCoreObject<SelectableNoteSource>("selectable_note_source"));
            // The owner takes each source as it is made, since these nodes have no FedSource to
            // delete them.
            owner.objects.push_back(sources.back().get());
            streams.push_back(std::make_unique<engine::EventOutport>(engine::kNoteEventCode, 8));
            static_cast<SelectableNoteSourceNode*>(sources.back()->getOrCreateNode())
                ->setPulledOutport(streams.back().get());
            destination->insertSource(sources.back().get(), i);
        }
    });
    world.runBlocks(1);
    world.tick();
    ASSERT_EQ(node->sourceCount(), kSources);
    node->updateProcessCallback();
    const auto block = [&] { invokeRealtime(node->processCallback(), world.mContext); };

    // Source i holds key i on channel 1.
    for (int32 i = 0; i < kSources; ++i)
        play(*streams[static_cast<size_t>(i)], 0, engine::NOTE_ON, 1, i);
    block();
    EXPECT_EQ(heard(node->outputPort()).size(), static_cast<size_t>(kSources));
    // The streams would otherwise offer their note ons again in the next block, and the check for
    // a single note off could not hold.
    for (auto& stream : streams)
        stream->clear();

    // The last source stops offering its stream: its note ends, and no other.
    static_cast<SelectableNoteSourceNode*>(sources.back()->getNode())->setPulledOutport(&engine::nullOutport());
    block();
    // Each source holds a key of its own, so the ended note names its source: key 99 came from
    // source 99, the last one. Key 98, held by its neighbour, must go on sounding.
    EXPECT_EQ(heard(node->outputPort()), (std::vector<Heard>{{0, engine::NOTE_OFF, 1, kSources - 1}}));
    EXPECT_TRUE(node->heldNotes().isHeld(1, kSources - 2));
    EXPECT_FALSE(node->heldNotes().isHeld(1, kSources - 1));
}

TEST(RoutingBus, AMidiOutComponentPublishesItsNotesOnTheChannelOfItsChannelInput) {
    TestWorld world;
    auto component = makeCoreObject<MidiOutRoutingComponent>("midi_out_routing_component");
    auto published = makeCoreObject<SelectableNoteSource>("selectable_note_source");
    // The qualified name calls the base class version directly, passing by any override. It
    // happens before the node exists, so 2 is the channel the node starts with.
    published->SelectableNoteSourceBase::setMidiChannel(2);
    storeMember(component->getSourceToPullRelationship(), published.get());
    auto* node = static_cast<NoteOutDestinationRoutingComponentNode*>(component->getOrCreateNode());
    ASSERT_EQ(node->sourceNode(), published->getNode());
    auto* source = static_cast<SelectableNoteSourceNode*>(node->sourceNode());
    EXPECT_EQ(node->inportLayoutCount(), 2);
    EXPECT_EQ(node->inportLayoutCode(0), engine::kNoteEventCode);
    EXPECT_EQ(node->inportLayoutCode(1), engine::kIntParameterCode);
    EXPECT_EQ(node->outportLayoutCount(), 0);
    ASSERT_NE(node->getOutport(0), nullptr);
    EXPECT_EQ(node->getOutport(1), nullptr);

    engine::EventOutport notes(engine::kNoteEventCode, 8);
    node->connectInput(0, &notes);
    EXPECT_EQ(source->outport(), &notes);
    // Connecting an input that does not exist is refused with false; asking for the layout code of
    // the same index ends the process, as the death test shows.
    EXPECT_FALSE(node->connectInput(2, &notes));

    engine::EventOutport channel(engine::kIntParameterCode, 4);
    node->connectInput(1, &channel);
    node->updateProcessCallback();
    const auto block = [&] { invokeRealtime(node->processCallback(), world.mContext); };
    block();
    EXPECT_EQ(source->channel(), 2) << "no value: the channel stays";
    // Two values in one block, 9 at time 0 and 4 one frame later at time 256. The channel holds
    // for the whole block, so the first one decides.
    channel.pushEvent(engine::IntEvent{0, 9});
    channel.pushEvent(engine::IntEvent{256, 4});
    block();
    EXPECT_EQ(source->channel(), 9) << "the first value of the block";
    channel.clear();
    channel.pushEvent(engine::IntEvent{0, 16});
    block();
    EXPECT_EQ(source->channel(), 9) << "a channel outside 0-15 is ignored";
    delete node;
}

TEST(RoutingBusDeathTest, AMidiOutComponentHasNoThirdInput) {
    // This style runs the dying statement in a newly started process of the test program instead
    // of a bare fork, which matters in a program that also runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestWorld world;
    auto component = makeCoreObject<MidiOutRoutingComponent>("midi_out_routing_component");
    storeMember(component->getSourceToPullRelationship(),
                makeCoreObject<SelectableNoteSource>("selectable_note_source").get());
    std::unique_ptr<EngineObjectNode> node(component->getOrCreateNode());
    EXPECT_DEATH(static_cast<ComponentNode*>(node.get())->inportLayoutCode(2), "Illegal state: Unknown port index 2");
}

/// Deletes `node` as the node manager does when its object goes first: out of its owner, then freed.
void deleteFirst(EngineObjectNode* node) {
    // A failure here returns from this helper only; the caller goes on. Detaching comes before the
    // deletion so that the owner drops its pointer while the node is still whole; the owner would
    // otherwise keep pointing at freed memory.
    ASSERT_NE(node, nullptr);
    node->detach();
    delete node;
}

// Each block deletes an owned node first, checks that the owner's pointer is null, and then uses
// the owner in a way that would normally reach the missing node. Deleting the owner at the end
// shows that it does not delete the child again.
TEST(RoutingBus, NodesDeletedBeforeTheirOwnersAreForgottenThere) {
    TestWorld world;
    {
        auto component = sourceComponent<AudioSidechainRoutingComponent>("audio_sidechain_routing_component");
        auto* node = static_cast<AudioSourceRoutingComponentNode*>(component->getOrCreateNode());
        deleteFirst(node->selectorNode());
        EXPECT_EQ(node->selectorNode(), nullptr);
        node->updateProcessCallback();
        invokeRealtime(node->processCallback(), world.mContext);
        EXPECT_EQ(node->currentTarget(), &engine::AudioOutport::silence(2));
        delete node;
    }
    {
        auto component = makeCoreObject<AudioOutRoutingComponent>("audio_out_routing_component");
        storeMember(component->getSourceToPullRelationship(), selectable(&AudioBusType::STEREO).get());
        auto* node = static_cast<AudioOutDestinationRoutingComponentNode*>(component->getOrCreateNode());
        deleteFirst(node->sourceNode());
        EXPECT_EQ(node->sourceNode(), nullptr);
        Signal wired(2);
        // Connecting an input and deactivating both pass something on to the published source, so
        // they are the calls that must cope with its absence. Nothing is asserted after them;
        // getting through is the check.
        node->connectInput(0, wired.port());
        node->deactivate();
        delete node;
    }
    {
        auto destination = channelDestination(&AudioBusType::STEREO);
        storeMember(destination->getVuMeterRelationship(), makeCoreObject<VuMeterAtom>("vu_meter_atom").get());
        auto* node = static_cast<AudioDestinationNode*>(destination->getOrCreateNode());
        deleteFirst(node->meterNode());
        EXPECT_EQ(node->meterNode(), nullptr);
        invokeRealtime(node->processCallback(), world.mContext);
        delete node;
    }
    {
        auto source = makeCoreObject<EngineHardwareAudioSource>("engine_hardware_audio_source");
        source->setAudioBusType(&AudioBusType::STEREO);
        storeMember(source->getVuMeterRelationship(), makeCoreObject<VuMeterAtom>("vu_meter_atom").get());
        auto* node = static_cast<EngineHardwareAudioSourceNode*>(source->getOrCreateNode());
        deleteFirst(node->meterNode());
        EXPECT_EQ(node->meterNode(), nullptr);
        // Reads without any input buffers and without the meter, again only to see that the call
        // gets through.
        runRealtime([&] { node->readInputs(nullptr, world.mContext); });
        delete node;
    }
}

} // namespace
} // namespace vnl::core::test
