/*
 * Drives an engine through a fake audio device and checks what reaches the graph, the outputs and
 * the wake-ups. A test usually builds a Rig, calls runBlock in place of the driver, and reads what
 * the recording root node, fake render task and fixture counters have noted. The engine cuts each
 * device block into internal blocks and acts in each according to its state, so most expectations
 * are counts per internal or per device block. Stop requests wait for an acknowledgement from a
 * block, which is why some tests need a second thread or a free-running driver.
 */
#include "engine/core/core/Engine.h"

#include "base/core/Exception.h"
#include "base/core/FlushDenormalsGuard.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/SmartPtr.h"
#include "base/core/Thread.h"
#include "base/core/ThreadPool.h"
#include "base/core/test/BoundToOneCore.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/EngineEnvironment.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/io/RenderTask.h"
#include "engine/core/test/AllocationCounter.h"
#include "engine/core/test/EngineFakes.h"
#include "engine/core/test/FakeIoDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace engine {
namespace {

using base::core::FlushDenormalsGuard;
using base::core::SmartPtr;
using test::AllocationCounter;
using test::FakeIoDevice;
using test::FakeIoDeviceConfig;
using test::FakeMediaQueue;
using test::FakeMidiBlockSignals;
using test::FakeProjectEngine;
using test::FakeRootNode;

/// A started engine with a recording root, attached to a fake device.
struct Rig {
    /// An engine for a device with `config`, internal blocks of `internalBlock` frames (0: the device's choice).
    explicit Rig(const FakeIoDeviceConfig& config = {}, int32 internalBlock = 0, NodeManager* nodeManager = nullptr)
        : device(new FakeIoDevice(config)), engine(std::make_unique<FakeProjectEngine>(device.get())) {
        // The override has to be in place before start, which settles the internal block size.
        // Attaching comes last because from then on the device can call the engine, which by then
        // needs its format, pools and root.
        engine->mInternalBlockOverride = internalBlock;
        engine->start();
        auto node = std::make_unique<FakeRootNode>(nodeManager);
        root = node.get();
        engine->setRoot(std::move(node));
        engine->attach();
    }

    // Declared before the engine, which is built from the raw device pointer. Members are
    // destroyed in reverse order, so the engine goes first and can still detach from a living
    // device.
    SmartPtr<FakeIoDevice> device;
    std::unique_ptr<FakeProjectEngine> engine;
    // Borrowed from the engine, which owns the node; it dangles once the engine is destroyed or
    // given another root.
    FakeRootNode* root = nullptr;
};

/// Installs fake MIDI and media wake-ups and restores the process-wide switches afterwards.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        mSavedBlockSize = runningInternalBlockSize();
        setMidiBlockSignals(&mMidi);
        setMediaQueueControl(&mMedia);
        // A simulated underrun would add sleeps to the blocks run by these tests.
        setSimulateUnderruns(false);
    }
    void TearDown() override {
        // The signals and the media queue are members of the fixture, so the process-wide pointers
        // must be cleared before it goes away. Any Rig local to a test body has been destroyed by
        // this point.
        setMidiBlockSignals(nullptr);
        setMediaQueueControl(nullptr);
        setEngineRunning(false);
        setRunningInternalBlockSize(mSavedBlockSize);
    }

    FakeMidiBlockSignals mMidi;
    FakeMediaQueue mMedia;
    int32 mSavedBlockSize = kMaxInternalBlockSize;
};

/// Waits (polling) until `engine` is in `state`.
void waitForState(const Engine& engine, int32 state) {
    // There is no time limit, so the caller must be sure another thread will bring about the
    // state; otherwise the test hangs here.
    while (engine.state() != state) {
        std::this_thread::yield();
    }
}

// ---- Start-up

TEST_F(EngineTest, StartReadsTheDeviceFormatAndSizesThePools) {
    FakeIoDeviceConfig config;
    config.mSampleRate = 44100.0;
    config.mBlockSize = 2048;
    config.mOutputLatency = 64;
    Rig rig(config);
    Engine& engine = *rig.engine;

    EXPECT_EQ(engine.deviceBlockSize(), 2048);
    // With no override the device's rule decides, and it halves a device block of 2048 frames to
    // 1024.
    EXPECT_EQ(engine.getInternalBlockSize(), 1024);
    EXPECT_EQ(runningInternalBlockSize(), 1024);
    EXPECT_EQ(engine.context().mSampleRate, 44100.0);
    EXPECT_EQ(engine.context().mInverseSampleRate, 1.0 / 44100.0);
    EXPECT_EQ(engine.context().mOutputLatency, 64);
    EXPECT_TRUE(engine.context().mRealTime);
    ASSERT_NE(engine.audioPool(), nullptr);
    // One worker per usable processor, up to the engine's maximum.
    EXPECT_EQ(engine.audioPool()->getNumberOfWorkers(),
              std::min(base::core::Thread::getNumberOfUsableProcessors(), Engine::kMaxAudioWorkers));
    EXPECT_NE(engine.taskPool(), nullptr);
    EXPECT_TRUE(mMedia.mRunning);

    EXPECT_EQ(currentEngine(), &engine);
    EXPECT_EQ(currentInternalBlockSize(), 1024);
    EXPECT_EQ(currentSampleRate(), 44100);
    EXPECT_TRUE(engineRunning());
    EXPECT_EQ(engine.state(), Engine::kRunning);
}

TEST_F(EngineTest, AnEngineBoundToOneCoreStartsOneAudioWorker) {
    // Must come before the Rig, because the processors usable at start decide the number of
    // workers.
    base::core::test::BoundToOneCore bound;
    Rig rig;
    ASSERT_NE(rig.engine->audioPool(), nullptr);
    EXPECT_EQ(rig.engine->audioPool()->getNumberOfWorkers(), 1);
}

TEST_F(EngineTest, StartOnANonRealTimeDeviceStopsTheMediaQueue) {
    // Set to true beforehand so that false afterwards proves start switched the queue off, rather
    // than leaving it untouched.
    mMedia.mRunning = true;
    FakeIoDeviceConfig config;
    config.mRealTime = false;
    Rig rig(config);
    EXPECT_FALSE(mMedia.mRunning);
    EXPECT_FALSE(rig.engine->context().mRealTime);
}

TEST_F(EngineTest, StartRefusesASampleRateBelowOne) {
    for (double rate : {0.0, 0.5, -48000.0}) {
        SCOPED_TRACE(rate);
        FakeIoDeviceConfig config;
        config.mSampleRate = rate;
        // Built by hand because the Rig's constructor calls start, and its exception would leave
        // no engine to inspect.
        SmartPtr<FakeIoDevice> device(new FakeIoDevice(config));
        FakeProjectEngine engine(device.get());
        try {
            engine.start();
            // Records the failure without leaving the test, so the remaining rates still run.
            ADD_FAILURE() << "no exception";
        } catch (const base::core::IOException& e) {
            EXPECT_EQ(e.getMessage().toStdString().rfind("Unsupported sample rate: ", 0), 0u);
        }
        // The rate is refused before any pool is created, so a failed start leaves no worker
        // threads behind.
        EXPECT_EQ(engine.audioPool(), nullptr);
    }
}

// ---- Internal blocks

TEST_F(EngineTest, DeviceBlocksAreCutIntoInternalBlocks) {
    // One device block and the internal blocks it must be cut into. Full blocks come first and the
    // rest forms a shorter last one: 1000 frames in blocks of 256 give three full blocks and one
    // of 232, and 33 in blocks of 32 leave a single frame.
    struct Case {
        uint32 deviceFrames;
        int32 internalBlock;
        std::vector<int32> frames;
    };
    const Case cases[] = {
        {512, 512, {512}},
        {1000, 250, {250, 250, 250, 250}},
        {1000, 256, {256, 256, 256, 232}},
        {2048, 1024, {1024, 1024}},
        {100, 256, {100}},
        {33, 32, {32, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceFrames) + " / " + std::to_string(c.internalBlock));
        Rig rig({}, c.internalBlock);
        // The counters belong to the fixture and keep growing from case to case, so each case
        // compares against its own starting values.
        const int32 midiBefore = mMidi.mSender.load();
        const int32 wakesBefore = mMedia.mWakes.load();

        // A second device block shows which values restart and which carry on: with 1000 frames,
        // its first run has offset 0 again but 1000 frames already processed.
        for (int block = 0; block < 2; ++block) {
            EXPECT_TRUE(rig.device->runBlock(c.deviceFrames));
        }

        const int32 runs = static_cast<int32>(c.frames.size());
        ASSERT_EQ(rig.root->runCount(), 2 * runs);
        int64 processed = 0;
        for (int32 i = 0; i < 2 * runs; ++i) {
            const test::RootRun& run = rig.root->runAt(i);
            const int32 expectedFrames = c.frames[static_cast<size_t>(i % runs)];
            const int32 expectedOffset = (i % runs) * c.internalBlock;
            EXPECT_EQ(run.mFrames, expectedFrames) << "run " << i;
            EXPECT_EQ(run.mOffset, expectedOffset) << "run " << i;
            EXPECT_EQ(run.mDeviceFrames, static_cast<int32>(c.deviceFrames));
            EXPECT_EQ(run.mFramesProcessed, processed);
            // The root's beginBlock runs before its callback in every internal block.
            EXPECT_EQ(run.mBeginBlocks, i + 1);
            processed += expectedFrames;
        }
        EXPECT_EQ(rig.engine->context().mFramesProcessed, processed);
        // MIDI wake-ups once per internal block, sender first; the media queue once per device block.
        EXPECT_EQ(mMidi.mSender.load() - midiBefore, 2 * runs);
        EXPECT_EQ(mMidi.mClient.load(), mMidi.mSender.load());
        EXPECT_EQ(mMidi.mOutOfOrder.load(), 0);
        EXPECT_EQ(mMedia.mWakes.load() - wakesBefore, 2);
    }
}

TEST_F(EngineTest, NodeManagerBatchesAreAppliedAtTheStartOfEveryInternalBlock) {
    // Declared before the Rig so that it outlives the root, which keeps a pointer to it and
    // applies its batches in every beginBlock.
    NodeManager nodeManager(nullptr, nullptr);
    Rig rig({}, 128, &nodeManager); // four internal blocks per device block

    // A batch committed before the device block arrives in its first internal block.
    nodeManager.beginBatch();
    nodeManager.setArguments(rig.root, 1, Arguments::ofInt(7));
    nodeManager.commitBatch();

    // One committed while the second internal block runs (as the model thread may) arrives in the third.
    struct Hook {
        NodeManager* manager;
        FakeRootNode* root;
    } hook{&nodeManager, rig.root};
    // The hook is a plain function pointer and can't capture, so it gets its objects through the
    // context pointer.
    rig.root->mHookContext = &hook;
    rig.root->mHook = [](void* context, int32 run) {
        // Run 1 is the second internal block, whose beginBlock has already applied its batches.
        // The new value therefore can't show before run 2.
        if (run == 1) {
            // The hook runs on the thread processing the block, where allocation is trapped. This
            // scope permits it, since building a batch stands for work of the model thread.
            base::core::RealtimeAllocationAllowed modelThread;
            auto* h = static_cast<Hook*>(context);
            h->manager->beginBatch();
            h->manager->setArguments(h->root, 1, Arguments::ofInt(9));
            h->manager->commitBatch();
        }
    };

    rig.device->runBlock(512);
    ASSERT_EQ(rig.root->runCount(), 4);
    EXPECT_EQ(rig.root->runAt(0).mLastArgument, 7);
    EXPECT_EQ(rig.root->runAt(1).mLastArgument, 7);
    EXPECT_EQ(rig.root->runAt(2).mLastArgument, 9);
    EXPECT_EQ(rig.root->runAt(3).mLastArgument, 9);

    // Applied batches count as in flight until the model side collects them here.
    nodeManager.processReturns();
    EXPECT_EQ(nodeManager.batchesInFlight(), 0);
    rig.engine->stop();
}

TEST_F(EngineTest, ProcessInternalBlockDirectRunsOnlyTheGraph) {
    Rig rig({}, 256);
    rig.engine->exchangeState(Engine::kOffline);
    // An arbitrary offset set by the caller; the direct path must pass it to the graph unchanged,
    // as the second run confirms below.
    rig.engine->context().setBlockOffset(17);
    const int32 midiBefore = mMidi.mSender.load();

    rig.engine->processInternalBlockDirect(256);
    rig.engine->processInternalBlockDirect(100);

    ASSERT_EQ(rig.root->runCount(), 2);
    EXPECT_EQ(rig.root->runAt(1).mFrames, 100);
    EXPECT_EQ(rig.root->runAt(1).mOffset, 17);
    // The first direct call processed 256 frames, so the second starts from there and the total
    // ends at 356. The direct path advances the frame count although it skips beginBlock, the
    // wake-ups and any change of state.
    EXPECT_EQ(rig.root->runAt(1).mFramesProcessed, 256);
    EXPECT_EQ(rig.root->mBeginBlocks.load(), 0);
    EXPECT_EQ(rig.engine->context().mFramesProcessed, 356);
    EXPECT_EQ(mMidi.mSender.load(), midiBefore);
    EXPECT_EQ(mMedia.mWakes.load(), 0);
    EXPECT_EQ(rig.engine->state(), Engine::kOffline);
}

TEST_F(EngineTest, ControlRegisterFlushesDenormalsDuringAnInternalBlockOnly) {
    Rig rig({}, 256);
    const uint32 original = FlushDenormalsGuard::readRegister();
    // Round towards zero and no flushing outside the block.
    const uint32 outside = (original | FlushDenormalsGuard::kRoundingBits) & ~FlushDenormalsGuard::kFlagMask;
    // Starting from a register unlike the one expected inside makes both effects visible: the
    // engine must set its own mode for the block and put exactly this value back.
    FlushDenormalsGuard::writeRegister(outside);
    rig.device->runBlock(512);
    rig.engine->processInternalBlockDirect(256);
    const uint32 after = FlushDenormalsGuard::readRegister();
    // Restored before the first expectation, so the checks and later tests don't run with the
    // altered rounding.
    FlushDenormalsGuard::writeRegister(original);

    EXPECT_EQ(after, outside);
    // Two runs come from the device block of 512 frames and the third from the direct call, so
    // both paths are covered.
    ASSERT_EQ(rig.root->runCount(), 3);
    for (int32 i = 0; i < 3; ++i) {
        const uint32 inside = rig.root->runAt(i).mControlRegister;
        EXPECT_EQ(inside & FlushDenormalsGuard::kFlagMask, FlushDenormalsGuard::kFlagMask);
        EXPECT_EQ(inside & FlushDenormalsGuard::kExceptionMasks, FlushDenormalsGuard::kExceptionMasks);
        // Cleared rounding bits mean round to nearest, although the caller had chosen rounding
        // towards zero.
        EXPECT_EQ(inside & FlushDenormalsGuard::kRoundingBits, 0u);
    }
}

// ---- State machine

TEST_F(EngineTest, EachStateDoesItsStepPerInternalBlock) {
    // One device block of two internal blocks, six outputs.
    struct Case {
        // State before the device block, followed by the graph runs, the silent output writes and
        // the state expected after it.
        int32 state;
        int32 graphRuns;
        int32 silentWrites;
        int32 stateAfter;
    };
    const Case cases[] = {
        {Engine::kDetached, 0, 0, Engine::kDetached},     // nothing but the wake-ups
        {Engine::kRunning, 2, 0, Engine::kRunning},       // the graph in both blocks
        {Engine::kStopRequested, 0, 0, Engine::kStopped}, // acknowledged in the first block
        {Engine::kStopped, 0, 0, Engine::kStopped},       // nothing but the wake-ups
        {Engine::kOffline, 0, 6, Engine::kOffline},       // three silent pairs per block
        {Engine::kRendering, 2, 0, Engine::kRendering},   // the graph with the task's hooks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        FakeIoDeviceConfig config;
        config.mOutputChannels = 6;
        Rig rig(config, 256);
        // Far more blocks than the two run here, so the task can't finish and return the engine to
        // running during the check.
        rig.engine->mRenderBlocks = 100;
        // Rendering needs a task as well as the state, so it goes through the regular call; the
        // other states can simply be set.
        if (c.state == Engine::kRendering) {
            rig.engine->startRealtimeRender({}, nullptr, 0);
        } else {
            rig.engine->exchangeState(c.state);
        }
        const int32 midiBefore = mMidi.mSender.load();
        const int32 wakesBefore = mMedia.mWakes.load();

        EXPECT_TRUE(rig.device->runBlock(512));

        EXPECT_EQ(rig.root->runCount(), c.graphRuns);
        EXPECT_EQ(rig.root->mBeginBlocks.load(), c.graphRuns);
        // Offline, six outputs make three pairs, written in each of the two internal blocks: 6
        // writes. In the other states the engine itself writes nothing to the device.
        EXPECT_EQ(rig.device->writeCount(), c.silentWrites);
        EXPECT_EQ(rig.engine->state(), c.stateAfter);
        if (c.state == Engine::kRendering) {
            EXPECT_EQ(rig.engine->mLastTask->mBefore.load(), 2);
            EXPECT_EQ(rig.engine->mLastTask->mAfter.load(), 2);
        }
        // The wake-ups happen in every state.
        EXPECT_EQ(mMidi.mSender.load() - midiBefore, 2);
        EXPECT_EQ(mMidi.mClient.load(), mMidi.mSender.load());
        // One device block wakes the media queue once, however many internal blocks it holds.
        EXPECT_EQ(mMedia.mWakes.load() - wakesBefore, 1);
        rig.engine->stop();
    }
}

TEST_F(EngineTest, OfflineSilenceReachesEveryOutputChannelOnce) {
    struct Case {
        // Number of device outputs and the channel groups expected in each internal block. An odd
        // count ends with a single channel: 5 outputs give two pairs and channel 4 alone.
        int32 outputs;
        std::vector<std::vector<int32>> writes;
    };
    const Case cases[] = {
        {6, {{0, 1}, {2, 3}, {4, 5}}},
        {5, {{0, 1}, {2, 3}, {4}}}, // no pair reaching past the device
        {2, {{0, 1}}},
        {1, {{0}}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs);
        FakeIoDeviceConfig config;
        config.mOutputChannels = c.outputs;
        Rig rig(config, 256);
        rig.engine->exchangeState(Engine::kOffline);
        rig.device->runBlock(400); // internal blocks of 256 and 144 frames

        const int32 perBlock = static_cast<int32>(c.writes.size());
        ASSERT_EQ(rig.device->writeCount(), 2 * perBlock);
        // Writes are ordered by internal block, then by group. Without outputs the loop doesn't
        // run, so the modulo by perBlock never divides by zero.
        for (int32 i = 0; i < 2 * perBlock; ++i) {
            const test::OutputWrite& write = rig.device->writeAt(i);
            const std::vector<int32>& channels = c.writes[static_cast<size_t>(i % perBlock)];
            ASSERT_EQ(write.mChannelCount, static_cast<int32>(channels.size()));
            for (size_t k = 0; k < channels.size(); ++k) {
                EXPECT_EQ(write.mChannels[k], channels[k]);
            }
            EXPECT_EQ(write.mFrames, i < perBlock ? 256 : 144);
            // The second internal block must write behind the first, at offset 256, or it would
            // silence the same frames twice and leave the last 144 unwritten.
            EXPECT_EQ(write.mOffset, i < perBlock ? 0 : 256);
            EXPECT_TRUE(write.mSilent);
        }
        EXPECT_EQ(rig.root->runCount(), 0);
    }
}

TEST_F(EngineTest, StopRequestIsAcknowledgedOnceByTheNextInternalBlock) {
    Rig rig({}, 256);
    ASSERT_TRUE(mMedia.mRunning);

    std::atomic<int> acknowledged{-1};
    // requestStop waits for a block to acknowledge it, so it needs a thread of its own while this
    // one plays the device. The initial -1 differs from both possible answers.
    std::thread requester([&] { acknowledged.store(rig.engine->requestStop(false) ? 1 : 0); });
    // Running the block any earlier could find the engine still in the running state; the graph
    // would run and the count checked below would not be zero.
    waitForState(*rig.engine, Engine::kStopRequested);
    // Of the two internal blocks, the first acknowledges and moves to stopped, and the second
    // finds the engine stopped already.
    rig.device->runBlock(512);
    requester.join();

    EXPECT_EQ(acknowledged.load(), 1);
    EXPECT_EQ(rig.engine->state(), Engine::kStopped);
    EXPECT_EQ(rig.root->runCount(), 0);
    EXPECT_FALSE(mMedia.mRunning);

    // More blocks in state 3 acknowledge nothing further: with the device silent from here on, the next request
    // finds no stale acknowledgement and ends by its timeout.
    for (int block = 0; block < 3; ++block) {
        rig.device->runBlock(512);
    }
    rig.engine->resume(true);
    EXPECT_EQ(rig.engine->state(), Engine::kRunning);
    // Nobody runs a block now, so the call returns false after its timeout, yet the engine still
    // ends up stopped. An acknowledgement left over from the earlier blocks would make it return
    // true.
    EXPECT_FALSE(rig.engine->requestStop(false));
    EXPECT_EQ(rig.engine->state(), Engine::kStopped);

    // A block after the timed-out request finds the engine stopped.
    rig.device->runBlock(512);
    EXPECT_EQ(rig.root->runCount(), 0);
    EXPECT_EQ(rig.engine->state(), Engine::kStopped);
}

TEST_F(EngineTest, IgnoredStopAndStateOnlyResumeTouchNothingElse) {
    Rig rig({}, 256);
    base::core::ThreadPool* pool = rig.engine->audioPool();
    // Taken now, because resume(false) further down can replace the pool and the old pointer must
    // not be used after that.
    const int32 workers = pool->getNumberOfWorkers();
    // With true the request is ignored: it returns false at once, without needing a block, and
    // leaves state and pool as they were.
    EXPECT_FALSE(rig.engine->requestStop(true));
    EXPECT_EQ(rig.engine->state(), Engine::kRunning);
    EXPECT_EQ(rig.engine->audioPool(), pool);

    rig.engine->exchangeState(Engine::kStopped);
    // Switched off by hand to show that resume(true) changes the state alone and doesn't start the
    // queue again.
    mMedia.mRunning = false;
    rig.engine->resume(true);
    EXPECT_EQ(rig.engine->state(), Engine::kRunning);
    EXPECT_EQ(rig.engine->audioPool(), pool);
    EXPECT_FALSE(mMedia.mRunning);

    rig.engine->exchangeState(Engine::kStopped);
    // The full resume also enables the media queue and provides a pool with as many workers as
    // before. The pool is fetched anew below rather than compared with the old pointer.
    rig.engine->resume(false);
    EXPECT_EQ(rig.engine->state(), Engine::kRunning);
    EXPECT_TRUE(mMedia.mRunning);
    ASSERT_NE(rig.engine->audioPool(), nullptr);
    EXPECT_EQ(rig.engine->audioPool()->getNumberOfWorkers(), workers);
}

TEST_F(EngineTest, FreeRunningDeviceStopsResumesAndDies) {
    FakeIoDeviceConfig config;
    config.mBlockSize = 256; // about 5 ms per block
    Rig rig(config, 128);
    rig.device->startDriver();
    // Blocks now arrive on the driver's thread, so the test waits for a number of further blocks
    // instead of running them itself.
    rig.device->waitForDriverBlocks(0, 3);

    EXPECT_TRUE(rig.engine->requestStop(false));
    // Safe to compare later because the request was acknowledged: no graph run is in progress once
    // requestStop has returned true.
    const int32 runsAtStop = rig.root->runCount();
    // Three more driver blocks pass, enough for six graph runs had the engine not really stopped.
    rig.device->waitForDriverBlocks(rig.device->driverBlocks(), 3);
    EXPECT_EQ(rig.root->runCount(), runsAtStop);

    rig.engine->resume(false);
    rig.device->waitForDriverBlocks(rig.device->driverBlocks(), 3);
    EXPECT_GT(rig.root->runCount(), runsAtStop);

    // The driver dies: the request ends by its timeout and leaves the engine stopped.
    rig.device->stopDriver();
    EXPECT_FALSE(rig.engine->requestStop(false));
    EXPECT_EQ(rig.engine->state(), Engine::kStopped);

    rig.engine->stop();
    EXPECT_EQ(rig.engine->state(), Engine::kDetached);
    // stop has detached the engine, so the device finds none to call and reports that the block
    // was not processed.
    EXPECT_FALSE(rig.device->runBlock(256));
}

TEST_F(EngineTest, RealtimeRenderRunsTheTaskAndReturnsToRunning) {
    Rig rig({}, 256);
    bool destroyed = false;
    // The task's afterBlock answers true, true, false for three blocks. With two internal blocks
    // per device block, it ends in the middle of the second device block.
    rig.engine->mRenderBlocks = 3;
    rig.engine->mRenderTaskDestroyed = &destroyed;

    RealtimeRenderTargets targets;
    targets.mFilePaths.push_back(base::core::String("out.wav"));
    targets.mChannelCounts.push_back(2);
    rig.engine->startRealtimeRender(std::move(targets), nullptr, 5);
    EXPECT_EQ(rig.engine->state(), Engine::kRendering);
    EXPECT_EQ(rig.engine->mTargets.mFilePaths.size(), 1u);
    EXPECT_EQ(rig.engine->mFormat, 5);
    test::FakeRenderTask* task = rig.engine->mLastTask;

    rig.device->runBlock(512);
    EXPECT_EQ(rig.engine->state(), Engine::kRendering);
    // The third internal block ends the task; the fourth runs without it.
    rig.device->runBlock(512);
    EXPECT_EQ(rig.engine->state(), Engine::kRunning);
    // Ending the task only changes the state. The object lives until waitForRealtimeRender
    // releases it, so its counters can still be read through the saved pointer.
    EXPECT_EQ(task->mBefore.load(), 3);
    EXPECT_EQ(task->mAfter.load(), 3);
    // The graph runs in all four internal blocks, including the one after the task has ended, so
    // playback has no gap.
    EXPECT_EQ(rig.root->runCount(), 4);

    rig.engine->waitForRealtimeRender();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(rig.engine->renderTask(), nullptr);
}

TEST_F(EngineTest, StartingARenderReplacesThePreviousTask) {
    Rig rig({}, 256);
    bool firstDestroyed = false;
    rig.engine->mRenderBlocks = 100;
    rig.engine->mRenderTaskDestroyed = &firstDestroyed;
    rig.engine->startRealtimeRender({}, nullptr, 0);
    rig.device->runBlock(512);

    bool secondDestroyed = false;
    // The fake engine hands this pointer over when it creates a task, so the first task keeps its
    // own flag and the two destructions can be told apart.
    rig.engine->mRenderTaskDestroyed = &secondDestroyed;
    rig.engine->startRealtimeRender({}, nullptr, 0);
    EXPECT_TRUE(firstDestroyed);
    EXPECT_FALSE(secondDestroyed);
    rig.device->runBlock(512);
    // Counts only the second task's blocks: one device block of two internal blocks since it took
    // over.
    EXPECT_EQ(rig.engine->mLastTask->mBefore.load(), 2);
}

// ---- Attachment and lifetime

TEST_F(EngineTest, StopDetachesOnlyThisEngine) {
    SmartPtr<FakeIoDevice> device(new FakeIoDevice());
    // Both engines share one device, which serves a single engine at a time; they are started
    // first and attached one after the other.
    FakeProjectEngine first(device.get());
    FakeProjectEngine second(device.get());
    first.setRoot(std::make_unique<FakeRootNode>());
    second.setRoot(std::make_unique<FakeRootNode>());
    first.start();
    second.start();

    first.attach();
    EXPECT_EQ(device->engine(), &first);
    second.attach(); // takes the device over
    EXPECT_EQ(device->mLastDetached, &first);
    // The first engine was already displaced, so its stop must not detach the second, which goes
    // on processing blocks.
    first.stop();
    EXPECT_EQ(first.state(), Engine::kDetached);
    EXPECT_EQ(device->engine(), &second);
    EXPECT_TRUE(device->runBlock(512));

    second.stop();
    EXPECT_EQ(device->engine(), nullptr);
    EXPECT_FALSE(engineRunning());
    EXPECT_FALSE(device->runBlock(512));
}

TEST_F(EngineTest, DestroyingAnAttachedEngineDetachesIt) {
    Rig rig({}, 256);
    EXPECT_TRUE(rig.device->runBlock(512));
    // Destroyed without stop, so the destructor has to detach; otherwise the device would call
    // into a dead engine on the next block.
    rig.engine.reset();
    EXPECT_EQ(rig.device->engine(), nullptr);
    EXPECT_FALSE(rig.device->runBlock(512));
}

TEST_F(EngineTest, CurrentEngineIsTheLastConstructedOne) {
    SmartPtr<FakeIoDevice> device(new FakeIoDevice());
    auto first = std::make_unique<FakeProjectEngine>(device.get());
    EXPECT_EQ(currentEngine(), first.get());
    auto second = std::make_unique<FakeProjectEngine>(device.get());
    EXPECT_EQ(currentEngine(), second.get());
    // Destroying an engine that is no longer current must leave the current one in place. Once the
    // current one goes as well, the global queries answer null and 0.
    first.reset();
    EXPECT_EQ(currentEngine(), second.get());
    second.reset();
    EXPECT_EQ(currentEngine(), nullptr);
    EXPECT_EQ(currentInternalBlockSize(), 0);
    EXPECT_EQ(currentSampleRate(), 0);
}

TEST_F(EngineTest, SetRootReplacesAndPublishesTheRoot) {
    SmartPtr<FakeIoDevice> device(new FakeIoDevice());
    FakeProjectEngine engine(device.get());
    bool firstDestroyed = false;
    auto first = std::make_unique<FakeRootNode>(nullptr, &firstDestroyed);
    FakeRootNode* firstRoot = first.get();
    engine.setRoot(std::move(first));
    // setRoot also fetches the node's callback and stores it in the node.
    EXPECT_FALSE(firstRoot->processCallback().isEmpty());

    // For a moment two owners hold the same node. setRoot must recognise the pointer and give one
    // of them up, as deleting the old root first would destroy the new one too.
    engine.setRoot(std::unique_ptr<FakeRootNode>(firstRoot)); // the same root again: kept
    EXPECT_FALSE(firstDestroyed);
    EXPECT_EQ(engine.root(), firstRoot);

    engine.setRoot(std::make_unique<FakeRootNode>());
    EXPECT_TRUE(firstDestroyed);
}

TEST_F(EngineTest, TheAudioThreadIsTheOneThatRanTheLastBlock) {
    // A device may call from a new thread after a restart: the engine follows it, and forgets the old one.
    Rig rig({}, 256);
    // Running a block makes the calling thread the audio thread, so the test's own thread counts
    // as one until another thread runs a block.
    rig.device->runBlock(256);
    ASSERT_TRUE(rig.engine->isAudioThread());
    bool isAudioWhileItRuns = false;
    std::thread other([&] {
        rig.device->runBlock(256);
        // A plain bool is enough, because it is read only after join.
        isAudioWhileItRuns = rig.engine->isAudioThread();
    });
    other.join();
    EXPECT_TRUE(isAudioWhileItRuns);
    EXPECT_FALSE(rig.engine->isAudioThread());
    rig.device->runBlock(256);
    EXPECT_TRUE(rig.engine->isAudioThread());
}

TEST_F(EngineTest, AudioThreadAndWorkerIndexQueries) {
    Rig rig({}, 256);
    rig.device->runBlock(512);
    EXPECT_TRUE(rig.engine->isAudioThread());
    // Starts as true so that the false expected below proves the other thread really asked.
    bool otherIsAudio = true;
    std::thread other([&] { otherIsAudio = rig.engine->isAudioThread(); });
    other.join();
    EXPECT_FALSE(otherIsAudio);

    ASSERT_NE(rig.engine->audioPool(), nullptr);
    // The three start values differ from what a task would store, and the first two differ from
    // each other, so a task that never ran can't pass the comparison.
    std::atomic<int32> enabledIndex{-1};
    std::atomic<int32> poolIndex{-2};
    std::atomic<int32> disabledIndex{-1};
    base::core::ThreadPool& pool = *rig.engine->audioPool();
    SmartPtr<base::core::ThreadPool::FunctionTask> task(new base::core::ThreadPool::FunctionTask([&] {
        enabledIndex.store(currentWorkerIndex());
        poolIndex.store(base::core::ThreadPool::currentWorkerIndex());
    }));
    pool.post(task.get());
    // The tasks write to local variables by reference, so they must be finished before the values
    // are read or the test returns.
    pool.waitForTasks();
    EXPECT_EQ(enabledIndex.load(), poolIndex.load());

    // With the index disabled, currentWorkerIndex answers 0 even on a worker thread.
    rig.engine->enableWorkerIndex(false);
    SmartPtr<base::core::ThreadPool::FunctionTask> disabled(
        new base::core::ThreadPool::FunctionTask([&] { disabledIndex.store(currentWorkerIndex()); }));
    pool.post(disabled.get());
    pool.waitForTasks();
    EXPECT_EQ(disabledIndex.load(), 0);
}

// ---- Per-block path

TEST_F(EngineTest, DeviceBlocksAndAudioWorkersRunMarkedRealtime) {
    Rig rig({}, 256);
    std::atomic<bool> blockMarked{false};
    rig.root->mHookContext = &blockMarked;
    rig.root->mHook = [](void* marked, int32) {
        static_cast<std::atomic<bool>*>(marked)->store(base::core::isRealtimeThread());
    };
    // A thread of its own that marks nothing itself, as a driver's callback thread.
    std::thread driver([&] { rig.device->processBlockAt(256, 0, rig.device->now()); });
    driver.join();
    EXPECT_TRUE(blockMarked.load()) << "the device's block";
    // The test's own thread never processed a block here, and the mark set on the driver thread
    // must not appear on it.
    EXPECT_FALSE(base::core::isRealtimeThread()) << "only for the block";

    // Owned by the test, so the worker neither takes a reference nor frees it.
    struct Probe final : base::core::ThreadPool::Task {
        bool run() override {
            mMarked.store(base::core::isRealtimeThread());
            return false;
        }
        std::atomic<bool> mMarked{false};
    };
    // The second round covers workers created by a full resume, which need the real-time mark just
    // like those from start.
    for (const bool replaced : {false, true}) {
        if (replaced) {
            rig.engine->resume(false);
        }
        base::core::ThreadPool& pool = *rig.engine->audioPool();
        Probe probe;
        // Queues the task without waking anyone; wakeWorkers then rouses one worker. The probe
        // lies on the stack, so waitForTasks has to return before the scope ends.
        pool.postWithoutWaking(&probe, false);
        pool.wakeWorkers(1);
        pool.waitForTasks();
        EXPECT_TRUE(probe.mMarked.load()) << "an audio worker, pool replaced " << replaced;
    }
}

TEST_F(EngineTest, NoHeapAllocationOnThePerBlockPath) {
    // Without the trap allocations go unobserved, and every count of zero below would pass without
    // proving anything.
    if (!AllocationCounter::kObservesAllocations) {
        GTEST_SKIP() << "built without the real-time allocation trap";
    }
    NodeManager nodeManager(nullptr, nullptr);
    FakeIoDeviceConfig config;
    config.mOutputChannels = 4;
    Rig rig(config, 128, &nodeManager);
    // Four internal blocks make up a device block of 512 frames, so the task ends after the second
    // and the change back to running falls inside the counted block.
    rig.engine->mRenderBlocks = 2;
    FakeIoDevice& device = *rig.device;
    const auto block = [&] { device.processBlockAt(512, 0, device.now()); };

    // The batch is built outside the counted block: the model side may allocate, while applying
    // the batch may not.
    nodeManager.beginBatch();
    nodeManager.setArguments(rig.root, 1, Arguments::ofInt(3));
    nodeManager.commitBatch();
    EXPECT_EQ(AllocationCounter::count(block), 0u) << "running, applying a batch";
    EXPECT_EQ(rig.root->runAt(0).mLastArgument, 3);

    rig.engine->startRealtimeRender({}, nullptr, 0);
    EXPECT_EQ(AllocationCounter::count(block), 0u) << "rendering until the task ends";
    // Releases the finished task outside the counted block, since freeing it belongs to the
    // controlling thread.
    rig.engine->waitForRealtimeRender();

    rig.engine->exchangeState(Engine::kOffline);
    EXPECT_EQ(AllocationCounter::count(block), 0u) << "offline";
    // Set directly so that the block takes the acknowledging path without a requester waiting for
    // it.
    rig.engine->exchangeState(Engine::kStopRequested);
    EXPECT_EQ(AllocationCounter::count(block), 0u) << "stop requested";
    EXPECT_EQ(AllocationCounter::count([&] { rig.engine->processInternalBlockDirect(128); }), 0u) << "direct";
    nodeManager.processReturns();
}

TEST(EngineUnderrunTest, SimulatedUnderrunSleepsToAboutTwiceTheBlock) {
    struct Case {
        // Block length and sample rate give the time budget, 480 frames at 48000 being 10 ms. The
        // sleep fills up twice the budget minus the time already spent, rounded to whole
        // milliseconds: 20 - 2.4 = 17.6 becomes 18.
        uint32 frames;
        int32 rate;
        int64 elapsedNanos;
        int64 sleepMillis;
    };
    const Case cases[] = {
        {480, 48000, 2000000, 18}, // 2 ms of a 10 ms budget
        {441, 44100, 2400000, 18}, // 17.6 rounds up
        {441, 44100, 2600000, 17}, // 17.4 rounds down
        {480, 48000, 0, 20},       // no time spent
        {480, 48000, 10000000, 0}, // took the whole budget
        {480, 48000, 15000000, 0}, // late already
        {480, 0, 0, 0},            // no rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " @ " + std::to_string(c.rate) + ", " + std::to_string(c.elapsedNanos));
        // Once the budget is used up the result drops straight to 0 rather than shrinking on from
        // 10 ms, as such a block is already late. A rate of 0 gives no budget and no sleep.
        EXPECT_EQ(Engine::simulatedUnderrunSleepMillis(c.frames, c.rate, c.elapsedNanos), c.sleepMillis);
    }
}

} // namespace
} // namespace engine
