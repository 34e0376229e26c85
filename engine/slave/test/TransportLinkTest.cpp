// Tempo synchronisation over Link. Without a network: the quantum rule and the node's state before Link runs.
// With one: two Link instances (the engine's component node, stepped block by block on the engine clock, and a
// plain peer on the same library) in a private network namespace of this test program, so nothing multicasts on a
// real interface. The test starts itself again under `unshare -rn` and skips where namespaces are unavailable.

#include "base/core/Clock.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/slave/model/transport/AbletonLinkComponent.h"
#include "engine/slave/model/transport/LinkSession.h"
#include "engine/slave/model/transport/Transport.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vnl::core::test {
namespace {

constexpr const char* kInsideVariable = "OSTREL_LINK_TEST_NAMESPACE";

/// Runs `arguments` (the program found on PATH) and returns its exit status, or -1 when it did not run.
int run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string selfPath() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

TEST(LinkQuantum, FollowsTheSignatureAndTheLaunchQuantization) {
    struct Case {
        GridCode code;
        int32 launch;
        double quantum;
    };
    const GridCode sixEight = GridCode::make(4, false, 3, 3, 3); // 6/8 in sixteenths
    const Case cases[] = {
        {GridCode(), 0, 4.0},
        {GridCode(), 5, 4.0},
        {sixEight, 5, 3.0},
        {sixEight, 3, 12.0},
        {sixEight, 2, 24.0},
        {sixEight, 4, 6.0},
        {sixEight, 6, 2.0},
        {sixEight, 7, 1.0},
        {GridCode(0xFFFFFFFFu), 5, 4.0}, // an invalid packed signature counts as 4/4
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(linkQuantum(c.code, c.launch), c.quantum) << c.launch;
}

TEST(LinkNode, BeforeLinkRunsItReportsTheDefaultTempoAndNoBeats) {
    TestWorld world;
    SmartPtr<AbletonLinkComponent> component = makeCoreObject<AbletonLinkComponent>("ableton_link_component");
    ASSERT_NE(component.get(), nullptr);
    std::unique_ptr<EngineObjectNode> owned(component->getOrCreateNode());
    auto* node = static_cast<AbletonLinkComponentNode*>(owned.get());
    EXPECT_EQ(node->currentTempo(), 110.0);
    EXPECT_FALSE(node->isLinkEnabled());
    // Without a Link instance the block step changes nothing, and the clock is free again afterwards.
    world.mContext.mBlockTimeNanos = 5'000'000'000;
    world.runBlocks(1, [&] { node->processLinkBlock(world.mContext, 0, TimeSignature()); });
    EXPECT_EQ(node->beats()[0], kNoPosition);
    EXPECT_EQ(node->tempos()[127], 110.0);
    const auto now = static_cast<int64>(base::core::getTimeNanos(false) / 1000);
    EXPECT_NEAR(static_cast<double>(LinkSession::clockMicros()), static_cast<double>(now), 1e6);
    component->setNode(nullptr);
}

/// Both sides in this test's own network namespace: the engine's node and a peer agree on tempo and phase.
TEST(LinkNamespace, TheEngineAndAPeerAgreeOnTempoAndBeatPhase) {
    if (std::getenv(kInsideVariable) == nullptr) {
        if (run({"unshare", "-rn", "true"}) != 0)
            GTEST_SKIP() << "network namespaces are unavailable here (unshare -rn failed): Link is not tested";
        setenv(kInsideVariable, "1", 1);
        const int status = run({"unshare", "-rn", selfPath(), "--gtest_filter=LinkNamespace.*"});
        unsetenv(kInsideVariable);
        ASSERT_EQ(status, 0) << "the test inside the namespace failed (its output is above)";
        return;
    }
    ASSERT_EQ(run({"ip", "link", "set", "lo", "up", "multicast", "on"}), 0);
    ASSERT_EQ(run({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}), 0);

    TestWorld world;
    SmartPtr<AbletonLinkComponent> component = makeCoreObject<AbletonLinkComponent>("ableton_link_component");
    auto* node = static_cast<AbletonLinkComponentNode*>(component->getOrCreateNode());
    // The engine side as the document runs it: a transport synchronised to Link, which owns the Link node.
    SmartPtr<TestComponent> owner(new TestComponent(nullptr));
    auto transport = std::make_unique<TransportNode>(owner.get(), 48000.0, TransportInitialValues{});
    transport->attachLinkNode(node);
    world.change([&] {
        component->enableLink(120.0);
        world.mManager.setArguments(transport.get(), Transport::kSyncToLinkKey, nullptr);
    });
    engine::ProcessContext document;
    LinkSession peer(97.0);
    peer.enable(true);

    const double rate = 48000.0;
    const int32 frames = 128;
    world.mContext.setFrames(frames);
    world.mContext.setSampleRate(rate);
    auto runTransport = [&] {
        transport->prepareBlock(world.mContext, 0);
        transport->processBlock(world.mContext, document, 0);
        transport->refreshTimeSignatureAndGrid(document);
        transport->finishBlock(document);
    };
    auto block = [&] {
        world.mContext.mBlockTimeNanos = static_cast<int64>(base::core::getTimeNanos(false));
        runTransport();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (peer.peerCount() == 0 || component->session()->peerCount() == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the two Link instances never met";
        world.runBlocks(1, block);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // The engine joined the session that already ran: one tempo for both.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    world.runBlocks(1, block);
    EXPECT_NEAR(node->currentTempo(), peer.tempo(), 0.01);
    EXPECT_NEAR(node->currentTempo(), component->session()->tempo(), 0.01);

    // A start waits for Link's beat 0 (the next quantum boundary); from then on the transport plays Link's beats
    // (moved by its origin) and keeps the peer's phase block after block within a millisecond. Link shares the
    // phase within the quantum, not the beat count.
    world.runBlocks(1, [&] { transport->onDeviceStart(); });
    EXPECT_FALSE(transport->isPlaying());
    double worst = 0.0;
    int started = 0;
    const auto startDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Device blocks follow one another by exactly their length, as a device's smoothed clock has them.
    const auto first = static_cast<int64>(base::core::getTimeNanos(false));
    for (int64 k = 0; started < 300 && std::chrono::steady_clock::now() < startDeadline; ++k) {
        const int64 blockStart = first + k * frames * 1'000'000'000 / static_cast<int64>(rate);
        while (static_cast<int64>(base::core::getTimeNanos(false)) < blockStart)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        world.runBlocks(1, [&] {
            world.mContext.mBlockTimeNanos = blockStart;
            runTransport();
        });
        if (node->startState() == AbletonLinkComponentNode::kStarted) {
            ASSERT_TRUE(transport->isPlaying());
            const TransportBlockState& state = transport->blockState();
            if (started == 0) {
                EXPECT_GE(state.mPositionPerFrame[frames - 1], 0) << "playback starts on Link's beat 0";
            }
            ASSERT_EQ(state.mPositionPerFrame[0] - transport->linkOrigin(), node->beats()[0]);
            ++started;
            const double beat = engine::beatsToDouble(node->beats()[0]);
            const double theirs = peer.beatAtTime(blockStart / 1000, 4.0);
            double phase = std::fmod(beat - theirs, 4.0);
            phase = std::min(std::abs(phase), 4.0 - std::abs(phase));
            worst = std::max(worst, phase * 60.0 / peer.tempo() * 1000.0);
        }
    }
    EXPECT_EQ(started, 300) << "beat 0 was not reached in time";
    EXPECT_LT(worst, 1.0) << "milliseconds between the engine's beat and the peer's";

    // Off again: the instance goes on this thread once the node has let go.
    world.change([&] { component->disableLink(); });
    world.runBlocks(1, block);
    world.tick();
    EXPECT_FALSE(node->isLinkEnabled());
    component->setNode(nullptr); // the transport node owns it
    transport.reset();
}

} // namespace
} // namespace vnl::core::test
