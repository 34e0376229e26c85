#pragma once

// Test stand-ins for the engine's surroundings: the project engine (the abstract operations), the document root
// node (applies the node manager's batches in beginBlock), a real-time render task, and the MIDI and media
// wake-ups. Everything the audio thread calls records into fixed storage and never allocates.

#include "base/core/FlushDenormalsGuard.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/Engine.h"
#include "engine/core/core/EngineNode.h"
#include "engine/core/core/MediaQueueControl.h"
#include "engine/core/core/MidiBlockSignals.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessCallback.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/io/RenderTask.h"

#include <array>
#include <atomic>
#include <memory>

namespace engine::test {

/// One run of the root's callback as the root saw it.
struct RootRun {
    /// Frames of the internal block.
    int32 mFrames = 0;
    /// Offset in the device block.
    int32 mOffset = 0;
    /// Frames of the device block.
    int32 mDeviceFrames = 0;
    /// Frames processed before this block.
    int64 mFramesProcessed = 0;
    /// beginBlock calls before this run.
    int32 mBeginBlocks = 0;
    /// The floating-point control register during the run.
    uint32 mControlRegister = 0;
    /// Last argument value received before this run (-1: none).
    int32 mLastArgument = -1;
};

/// The document root: beginBlock applies the node manager's committed batches (when given one), the callback
/// records each run.
class FakeRootNode : public EngineNode {
public:
    /// Most runs recorded; later ones are counted only.
    static constexpr int32 kMaxRecordedRuns = 64;

    /// A root applying `nodeManager`'s batches (may be null); sets `*destroyed` when destroyed (may be null).
    explicit FakeRootNode(NodeManager* nodeManager = nullptr, bool* destroyed = nullptr)
        : mNodeManager(nodeManager), mDestroyed(destroyed) {}
    ~FakeRootNode() override {
        if (mDestroyed != nullptr) {
            *mDestroyed = true;
        }
    }

    Outport* getOutport(uint32) override { return nullptr; }
    bool connectInput(uint32, Outport*) override { return false; }
    /// Takes an int argument as the last one seen (a node manager operation arrives here).
    void setArguments(int32, Arguments* arguments) override {
        if (arguments != nullptr) {
            mLastArgument = arguments->intAt(0);
        }
    }
    ProcessCallback getProcessCallback() override { return ProcessCallback::bind<&FakeRootNode::process>(this); }
    void beginBlock() override {
        ++mBeginBlocks;
        if (mNodeManager != nullptr) {
            mNodeManager->applyBatches();
        }
    }

    /// The callback: records the run, then calls the hook.
    void process(ProcessContext& context) {
        const int32 index = mRunCount.fetch_add(1);
        if (index < kMaxRecordedRuns) {
            RootRun& run = mRuns[static_cast<size_t>(index)];
            run.mFrames = context.mFrames;
            run.mOffset = context.mBlockOffset;
            run.mDeviceFrames = context.mDeviceFrames;
            run.mFramesProcessed = context.mFramesProcessed;
            run.mBeginBlocks = mBeginBlocks;
            run.mControlRegister = base::core::FlushDenormalsGuard::readRegister();
            run.mLastArgument = mLastArgument;
        }
        if (mHook != nullptr) {
            mHook(mHookContext, index);
        }
    }

    /// Callback runs so far.
    int32 runCount() const noexcept { return mRunCount.load(); }
    /// Recorded run `index`.
    const RootRun& runAt(int32 index) const { return mRuns.at(static_cast<size_t>(index)); }

    NodeManager* mNodeManager;
    bool* mDestroyed;
    std::atomic<int32> mBeginBlocks{0};
    int32 mLastArgument = -1;
    /// Called after each run with its index (may be null).
    void (*mHook)(void* context, int32 run) = nullptr;
    void* mHookContext = nullptr;

private:
    std::array<RootRun, kMaxRecordedRuns> mRuns{};
    std::atomic<int32> mRunCount{0};
};

/// A real-time render task that finishes after a given number of blocks.
class FakeRenderTask : public RealtimeRenderTask {
public:
    /// A task whose afterBlock answers false at block `blocks`; sets `*destroyed` when destroyed (may be null).
    FakeRenderTask(int32 blocks, bool* destroyed) : mBlocks(blocks), mDestroyed(destroyed) {}
    ~FakeRenderTask() override {
        if (mDestroyed != nullptr) {
            *mDestroyed = true;
        }
    }
    void beforeBlock(ProcessContext&) override { ++mBefore; }
    bool afterBlock(ProcessContext&) override { return ++mAfter < mBlocks; }
    void waitUntilWritten() override { ++mWaited; }

    int32 mBlocks;
    bool* mDestroyed;
    std::atomic<int32> mBefore{0};
    std::atomic<int32> mAfter{0};
    std::atomic<int32> mWaited{0};

protected:
    void prepareStartPosition() override {}
    void reportStarted() override {}
    void reportFinished() override {}
};

/// The project engine: answers the abstract operations as the real one does, with a settable internal block size.
class FakeProjectEngine : public Engine {
public:
    /// An engine for `device`.
    explicit FakeProjectEngine(IoDevice* device) : Engine(device) {}

    std::unique_ptr<RealtimeRenderTask> createRealtimeBounceTask(RealtimeRenderTargets&& targets,
                                                                 RenderFinishedCallback*, int32 format) override {
        mTargets = std::move(targets);
        mFormat = format;
        auto task = std::make_unique<FakeRenderTask>(mRenderBlocks, mRenderTaskDestroyed);
        mLastTask = task.get();
        return task;
    }
    /// mInternalBlockOverride when set, else the device's choice.
    int32 internalBlockSize(int32 deviceBlockSize) override {
        return mInternalBlockOverride > 0 ? mInternalBlockOverride : IoDevice::findInternalBlockSize(deviceBlockSize);
    }
    const int64* currentPosition() override { return &mPosition; }
    void onDriverOverload() override { ++mOverloads; }

    int32 mInternalBlockOverride = 0;
    int64 mPosition = 0;
    int32 mOverloads = 0;
    int32 mRenderBlocks = 1;
    bool* mRenderTaskDestroyed = nullptr;
    FakeRenderTask* mLastTask = nullptr;
    RealtimeRenderTargets mTargets;
    int32 mFormat = 0;
};

/// The MIDI wake-ups: counts both and notes any client wake-up that did not follow a sender wake-up.
class FakeMidiBlockSignals : public MidiBlockSignals {
public:
    void wakeSender() noexcept override { mSender.fetch_add(1); }
    void wakeClient() noexcept override {
        if (mClient.fetch_add(1) + 1 != mSender.load()) {
            mOutOfOrder.fetch_add(1);
        }
    }

    std::atomic<int32> mSender{0};
    std::atomic<int32> mClient{0};
    std::atomic<int32> mOutOfOrder{0};
};

/// The media queue: counts wake-ups and follows the enabled state.
class FakeMediaQueue : public MediaQueueControl {
public:
    void wake() noexcept override { mWakes.fetch_add(1); }
    void setEnabled(bool enabled) override {
        mRunning = enabled;
        ++mSwitches;
    }
    bool isRunning() const override { return mRunning; }

    std::atomic<int32> mWakes{0};
    bool mRunning = false;
    int32 mSwitches = 0;
};

} // namespace engine::test
