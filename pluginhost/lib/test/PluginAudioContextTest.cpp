// Audio contexts over the plug-in audio memory: the slot layout, binding, the bounded records, the worker
// command's wire form and the bounded wait for a worker's answer.

#include "base/core/MemoryStreams.h"
#include "base/core/NamedPipe.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/protocol/PluginAudioWorker.h"
#include "pluginhost/lib/test/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;
using base::core::uint8;
using protocol::WorkerCommand;

/// A round trip's result before it is known.
constexpr int32 kFailedRoundTrip = -100;

/// A context that only binds: the layout without an instance.
class BareContext : public PluginAudioContext {
public:
    BareContext(const PluginIOState& state, int32 blockSize, bool privateBlock)
        : PluginAudioContext(state, blockSize, privateBlock) {}
    void start() override {}
    int32 process(int32, bool, bool) override { return 0; }
    void stop() override {}
};

SmartPtr<PluginIOState> stereoState(int32 inputs = 2, int32 outputs = 2, bool noteOutput = true) {
    SmartPtr<PluginIOState> state(new PluginIOState());
    state->mInputs.emplace_back(new PluginAudioBus(String("in"), 0, inputs));
    state->mOutputs.emplace_back(new PluginAudioBus(String("out"), 0, outputs));
    state->mHasNoteOutput = noteOutput;
    return state;
}

/// A section of this process for the test's lifetime.
class AudioMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { initPluginAudioMemory(pluginAudioMemoryName(::getpid()), 3, true); }
    void TearDown() override { releasePluginAudioMemory(); }
    static uint8* slot(int32 n) { return pluginAudioSlots().slot(n); }
};

TEST(PluginAudioMemoryLayoutTest, SizesNamesAndPipeBases) {
    EXPECT_EQ(pluginAudioMemorySize(8), 8u * 1587824u + 15u);
    EXPECT_EQ(pluginAudioMemoryName(4711).toStdString(), "ostrel-plugin-audio-4711");
    EXPECT_EQ(enginePidOfPipeBase(String("4711-3")), 4711);
    for (const char* bad : {"", "-3", "x-1", "4711", "12345678901-0"}) {
        EXPECT_THROW(enginePidOfPipeBase(String(bad)), base::core::IOException) << bad;
    }
    for (int32 slots : {0, -1, kMaxPluginAudioSlots + 1}) {
        EXPECT_THROW(initPluginAudioMemory(String("ostrel-plugin-audio-test"), slots, true), base::core::IOException);
        EXPECT_EQ(pluginAudioSlots().count, 0);
    }
}

TEST_F(AudioMemoryTest, AHostOpensTheEnginesSectionAndSeesTheSameBytes) {
    slot(2)[17] = 42;
    const SmartPtr<base::core::SharedMemory> created = pluginAudioMemory();
    // Opening, as a host does, never creates: a missing name fails and the process has no section.
    EXPECT_THROW(initPluginAudioMemory(String("ostrel-plugin-audio-none"), 3, false), base::core::IOException);
    EXPECT_EQ(pluginAudioSlots().count, 0);
    initPluginAudioMemory(pluginAudioMemoryName(::getpid()), 3, false);
    EXPECT_EQ(slot(2)[17], 42);
    EXPECT_EQ(slot(3), nullptr);
    EXPECT_EQ(slot(-1), nullptr);
}

TEST_F(AudioMemoryTest, BindingPointsIntoTheSlotOnlyWhenTheSlotChanges) {
    BareContext context(*stereoState(2, 3), 130, true);
    EXPECT_EQ(context.frameCapacity(), 132);
    PluginNativeAudioContext& c = *context.nativeContext();
    ASSERT_NE(c.mInputs[1], nullptr); // the private block until bound
    EXPECT_EQ(context.currentSlot(), -1);

    ASSERT_TRUE(context.bindToSlot(1));
    uint8* base = slot(1);
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mInputs[1]), base + 4096);
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mOutputs[2]), base + 524288 + 2 * 4096);
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mInputEvents), base + 1048576);
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mOutputEvents), base + 1056000);
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mParameterChanges), base + 1063424);
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mInputEventCount), base + 1587712);
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mParameterChangeCount), base + 1587716);
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mOutputEventCount), base + 1587720);
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mTransport), base + 1587724);
    EXPECT_EQ(c.mInputs[2], nullptr);

    // The same slot again re-points nothing (a pointer moved behind its back stays moved); another slot does.
    float* moved = c.mOutputs[0] + 1;
    c.mOutputs[0] = moved;
    context.unbind();
    ASSERT_TRUE(context.bindToSlot(1));
    EXPECT_EQ(c.mOutputs[0], moved);
    ASSERT_TRUE(context.bindToSlot(2));
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mOutputs[0]), slot(2) + 524288);
    EXPECT_EQ(context.lastSlot(), 2);

    // A slot outside the section leaves the context unbound with its pointers where they were.
    EXPECT_FALSE(context.bindToSlot(3));
    EXPECT_FALSE(context.bindToSlot(-1));
    EXPECT_EQ(context.currentSlot(), -1);
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mOutputs[0]), slot(2) + 524288);

    // Without an event output there is no room for output events, bound or not.
    BareContext silent(*stereoState(2, 2, false), 64, true);
    for (int32 n : {-1, 1}) {
        if (n >= 0) {
            ASSERT_TRUE(silent.bindToSlot(n));
        }
        EXPECT_EQ(silent.outputEventCapacity(), 0);
        EXPECT_EQ(silent.nativeContext()->mOutputEvents, nullptr);
        EXPECT_EQ(silent.nativeContext()->mOutputEventCount, nullptr);
        EXPECT_EQ(silent.addOutputEvent(), nullptr);
        EXPECT_EQ(silent.outputEventCount(), 0);
        EXPECT_NE(silent.nativeContext()->mInputEvents, nullptr) << "input events keep their room";
    }

    // Without a private block nothing points anywhere before the first binding.
    BareContext bare(*stereoState(), 64, false);
    EXPECT_EQ(bare.nativeContext()->mInputs[0], nullptr);
    EXPECT_EQ(bare.addInputEvent(), nullptr);
}

TEST_F(AudioMemoryTest, RecordsStopAtTheirCapacityAndForeignCountsAreClamped) {
    BareContext context(*stereoState(), 64, false);
    ASSERT_TRUE(context.bindToSlot(0));
    context.clearInputEvents();
    for (int32 i = 0; i < 256; ++i) {
        ASSERT_NE(context.addInputEvent(), nullptr) << i;
    }
    EXPECT_EQ(context.addInputEvent(), nullptr); // the 257th is dropped
    EXPECT_EQ(*context.nativeContext()->mInputEventCount, 256);

    EXPECT_EQ(context.lastParameterChange(), nullptr);
    PluginParameterChange* change = context.addParameterChange();
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(context.lastParameterChange(), change);
    *context.nativeContext()->mParameterChangeCount = 65536;
    EXPECT_EQ(context.addParameterChange(), nullptr);

    // Counts written by another process: never past the records, never negative.
    int32& outputs = *context.nativeContext()->mOutputEventCount;
    for (auto [written, seen] : {std::pair{100000, 256}, std::pair{-5, 0}, std::pair{7, 7}}) {
        outputs = written;
        EXPECT_EQ(context.outputEventCount(), seen) << written;
    }
    outputs = -5;
    EXPECT_EQ(context.addOutputEvent(), &context.nativeContext()->mOutputEvents[0]);
    EXPECT_EQ(outputs, 1);
    *context.nativeContext()->mParameterChangeCount = 1 << 30;
    EXPECT_EQ(context.lastParameterChange(), &context.nativeContext()->mParameterChanges[65535]);

    context.nativeContext()->mOutputs[1][63] = 1.0f;
    context.clearOutputChannels();
    EXPECT_EQ(context.nativeContext()->mOutputs[1][63], 0.0f);
}

TEST_F(AudioMemoryTest, ChannelsPastTheSlotsHaveBuffersOfTheirOwnThatBindingLeavesAlone) {
    SmartPtr<PluginIOState> state = stereoState(130, 129);
    BareContext context(*state, 62, false);
    PluginNativeAudioContext& c = *context.nativeContext();
    ASSERT_EQ(c.mInputChannelCount, 130);
    ASSERT_EQ(c.mOutputChannelCount, 129);
    float* const own[] = {c.mInputs[128], c.mInputs[129], c.mOutputs[128]};
    for (float* buffer : own) {
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::count(buffer, buffer + context.frameCapacity(), 0.0f), context.frameCapacity());
    }
    EXPECT_GE(std::abs(own[1] - own[0]), context.frameCapacity()) << "two channels share samples";
    ASSERT_TRUE(context.bindToSlot(1));
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mInputs[127]), slot(1) + 127 * 4096);
    EXPECT_EQ(reinterpret_cast<uint8*>(c.mOutputs[127]), slot(1) + 524288 + 127 * 4096);
    for (float* buffer : own) {
        EXPECT_TRUE(buffer < reinterpret_cast<float*>(slot(0)) ||
                    buffer >= reinterpret_cast<float*>(slot(2) + kPluginAudioSlotBytes))
            << "a private buffer lies in the shared section";
        std::fill(buffer, buffer + context.frameCapacity(), 1.0f);
    }
    ASSERT_TRUE(context.bindToSlot(2));
    EXPECT_EQ(c.mInputs[128], own[0]);
    EXPECT_EQ(c.mInputs[129], own[1]);
    EXPECT_EQ(c.mOutputs[128], own[2]);
    context.clearOutputChannels();
    EXPECT_EQ(std::count(own[2], own[2] + context.frameCapacity(), 0.0f), context.frameCapacity());
    EXPECT_EQ(own[0][context.frameCapacity() - 1], 1.0f);
}

TEST(WorkerCommandTest, TheWireFormOfEachCommand) {
    struct Case {
        WorkerCommand command;
        std::vector<uint8> bytes;
    };
    const Case cases[] = {
        {{protocol::kWorkerProcess, 1, 3, 512, true, true}, {2, 1, 0, 0, 0, 3, 0, 0, 0, 0, 2, 0, 0, 1, 1}},
        {{protocol::kWorkerStart, 0, 258}, {0, 0, 0, 0, 0, 2, 1, 0, 0}},
        {{protocol::kWorkerStop, 7, 1}, {1, 7, 0, 0, 0, 1, 0, 0, 0}},
        {{protocol::kWorkerClose}, {3}},
    };
    for (const Case& c : cases) {
        uint8 bytes[WorkerCommand::kMaxBytes];
        const std::size_t size = c.command.encode(bytes);
        EXPECT_EQ(std::vector<uint8>(bytes, bytes + size), c.bytes) << int(c.command.mKind);
        std::vector<uint8> rest(c.bytes.begin() + 1, c.bytes.end());
        base::core::VectorInputStream in(&rest, base::core::LittleEndian);
        const WorkerCommand read = WorkerCommand::readAfterKind(c.bytes[0], in);
        EXPECT_EQ(read.mSlot, c.command.mSlot);
        EXPECT_EQ(read.mInstanceId, c.command.mInstanceId);
        EXPECT_EQ(read.mFrames, c.command.mFrames);
        EXPECT_EQ(read.mInputActive, c.command.mInputActive);
        EXPECT_EQ(read.mRealTime, c.command.mRealTime);
    }
    EXPECT_TRUE((WorkerCommand{protocol::kWorkerProcess, 0, 0, 0}.isValid()));
    EXPECT_FALSE((WorkerCommand{protocol::kWorkerProcess, -1, 1, 64}.isValid()));
    EXPECT_FALSE((WorkerCommand{protocol::kWorkerStart, 0, -2}.isValid()));
    EXPECT_FALSE((WorkerCommand{protocol::kWorkerProcess, 0, 1, -64}.isValid()));
    EXPECT_FALSE((WorkerCommand{9, 0, 1}.isValid()));
    // A truncated command is a failure of the stream, not a command.
    const std::vector<uint8> shortBytes{1, 0, 0};
    base::core::VectorInputStream in(&shortBytes, base::core::LittleEndian);
    EXPECT_THROW(WorkerCommand::readAfterKind(protocol::kWorkerProcess, in), base::core::IOException);
}

/// The engine's end of one worker pipe and the host's end of it, played by the test.
class WorkerPipeTest : public ::testing::Test {
protected:
    WorkerPipeTest()
        : mServer(base::core::NamedServerPipe::create(String("worker-test-" + std::to_string(::getpid())), true)),
          mHost(base::core::NamedPipe::connect(mServer->getName(), true)), mWorker(mServer, 0, 1000, {}) {}

    WorkerCommand readCommand() {
        base::core::InputStream& in = *mHost->getInputStream();
        return WorkerCommand::readAfterKind(in.readByte(), in);
    }
    void answer(int32 result) {
        mHost->getOutputStream()->writeInt32(result);
        mHost->getOutputStream()->flush();
    }

    /// One process round trip: the result, kNoAnswer, or kFailedRoundTrip when the pipe failed.
    int32 process(int32 instanceId, bool realTime, base::core::int64 waitNanos) {
        int32 result = kNoAnswer;
        return mWorker.sendProcess(0, instanceId, 64, true, realTime, waitNanos, result) ? result : kFailedRoundTrip;
    }

    static constexpr int32 kNoAnswer = protocol::PluginAudioThreadProxy::kNoAnswer;
    SmartPtr<base::core::NamedServerPipe> mServer;
    SmartPtr<base::core::NamedPipe> mHost;
    protocol::PluginAudioThreadProxy mWorker;
};

TEST_F(WorkerPipeTest, ALateAnswerLeavesItsBlockWithoutOneAndTheNextBlockStaysInStep) {
    constexpr base::core::int64 kMillisecond = 1000000;
    EXPECT_EQ(process(3, true, kMillisecond), kNoAnswer);
    EXPECT_TRUE(mWorker.answerOwed());
    EXPECT_EQ(readCommand().mInstanceId, 3);
    // Still owed: the next block sends nothing and has no answer either.
    EXPECT_EQ(process(4, true, kMillisecond), kNoAnswer);
    EXPECT_FALSE(mHost->getInputStream()->waitReadable(20 * kMillisecond)) << "a command went out while owed";
    // The late answer arrives; the next block collects it first and then gets its own answer, not the late one.
    answer(2);
    std::thread host([this] {
        const WorkerCommand command = readCommand();
        answer(command.mInstanceId == 5 ? 1 : 0);
    });
    EXPECT_EQ(process(5, true, 1000 * kMillisecond), 1);
    host.join();
    EXPECT_FALSE(mWorker.answerOwed());
}

TEST_F(WorkerPipeTest, AHostThatOwesAnAnswerForTwoSecondsCountsAsDead) {
    for (const bool realTime : {true, false}) {
        const auto start = std::chrono::steady_clock::now();
        // Real time waits a block's time per call, offline up to the limit in one call.
        const base::core::int64 wait = realTime ? 5000000 : protocol::PluginAudioThreadProxy::kDeadAfterNanos;
        int32 result = kNoAnswer;
        while ((result = process(1, realTime, wait)) == kNoAnswer) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(result, kFailedRoundTrip) << realTime;
        EXPECT_EQ(mWorker.failure().toStdString(), "The plug-in host has not answered for 2 seconds");
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::seconds(2)) << realTime;
        EXPECT_LT(waited, std::chrono::seconds(10)) << realTime;
        // The owed answer arrives after all: a new round trip starts in step again.
        readCommand();
        answer(0);
        std::thread host([this] {
            readCommand();
            answer(1);
        });
        EXPECT_EQ(process(1, realTime, 1000000000), 1) << realTime;
        host.join();
    }
}

TEST(WorkerPipeGoneTest, AHostThatGoesIsAResultOfTheRoundTripOnAnArmedAudioThread) {
    // Every failure comes back without the heap, so the engine's audio thread runs the round trip trapped: without
    // that, the trap ends this test.
    struct Case {
        const char* name;
        bool readsTheBlock; // the host takes the block's command before it goes, else it is gone before the send
    };
    const Case cases[] = {{"gone before the block", false}, {"gone while the block waits", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<base::core::NamedServerPipe> server =
            base::core::NamedServerPipe::create(String("worker-gone-test-" + std::to_string(::getpid())), true);
        SmartPtr<base::core::NamedPipe> host = base::core::NamedPipe::connect(server->getName(), true);
        protocol::PluginAudioThreadProxy worker(server, 0, 1000, {});
        std::thread peer([&] {
            // One answered block, then the host goes, after reading the next block's command or before it.
            base::core::InputStream& in = *host->getInputStream();
            WorkerCommand::readAfterKind(in.readByte(), in);
            host->getOutputStream()->writeInt32(1);
            host->getOutputStream()->flush();
            if (c.readsTheBlock) {
                WorkerCommand::readAfterKind(in.readByte(), in);
            }
            host = nullptr; // closes the host's ends
        });
        int32 first = kFailedRoundTrip;
        int32 second = kFailedRoundTrip;
        bool firstSent = false;
        bool secondSent = true;
        {
            const base::core::RealtimeScope audioThread;
            firstSent = worker.sendProcess(0, 1, 64, true, false, 1000000000, first);
            if (!c.readsTheBlock) {
                peer.join();
            }
            secondSent = worker.sendProcess(0, 1, 64, true, false, 1000000000, second);
        }
        if (peer.joinable()) {
            peer.join();
        }
        EXPECT_TRUE(firstSent);
        EXPECT_EQ(first, 1);
        EXPECT_FALSE(secondSent);
        EXPECT_EQ(second, protocol::PluginAudioThreadProxy::kNoAnswer);
        EXPECT_EQ(worker.failure().toStdString(), "Broken pipe");
    }
}

} // namespace
} // namespace engine
