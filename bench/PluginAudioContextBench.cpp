// The engine's round trip through a plug-in audio context in a host process: one process command per no-op
// instance over the worker pipe to the real OstrelPluginHost and its answer, with the block in shared memory; for
// 1, 8 and 32 instances, beside a plain AF_UNIX socket ping-pong of the same sizes in the same binary (the floor
// any pipe round trip stands on). Counters: p50 and p99 of one round trip in microseconds.

#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/protocol/PluginHostSenders.h"
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"
#include "testing/plugin-format/TestPluginFormat.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace engine;
using base::core::SmartPtr;
using base::core::String;
using Clock = std::chrono::steady_clock;

// Used both as the block size the host is set up with and as the length passed to each measured
// process call, so the two stay equal.
constexpr int32 kBlock = 256;

/// The build tree's folder that holds this program's folder.
std::string buildTree() {
    char self[PATH_MAX] = {};
    // readlink adds no terminator, so the returned length bounds the string. A program at
    // /b/bench/prog gives /b/bench after the cut at the last slash, and the result is /b/bench/..
    // .
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/..";
}

/// Sets the p50 and p99 counters from `micros` (sorted here).
void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    // With no samples, size() - 1 would wrap around and the indexing would read past the end, so
    // no counters are set.
    if (micros.empty()) {
        return;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    // Integer arithmetic picks the sample: 1,000 samples read index 990, and a single sample reads
    // index 0.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Turns the asynchronous creation reply into a future the constructor can wait on, with an error
// arriving as a null reply. A promise takes one value only, so each request needs its own handler.
class CreateAnswer : public PluginHostReplyHandler {
public:
    void onReply(const SmartPtr<PluginHostReply>& reply) override { mPromise.set_value(reply); }
    void onError(const String&) override { mPromise.set_value(nullptr); }
    std::promise<SmartPtr<PluginHostReply>> mPromise;
};

/// A host process with `count` no-op instances, each started on slot 0.
struct RemoteHost {
    explicit RemoteHost(int32 count) {
        initPluginAudioMemory(pluginAudioMemoryName(::getpid()), 2, true);
        protocol::RemotePluginHostProxy::Settings settings;
        settings.mExecutable = String(buildTree() + "/plugin-host/OstrelPluginHost");
        settings.mSandboxGroup = String("bench");
        settings.mSampleRate = 48000;
        settings.mBlockSize = kBlock;
        proxy = protocol::RemotePluginHostProxy::create(settings, nullptr);
        const String plugin(buildTree() + "/testing/plugin-format/NoopPlugin.so");
        for (int32 i = 0; i < count; ++i) {
            SmartPtr<CreateAnswer> answer(new CreateAnswer());
            auto future = answer->mPromise.get_future();
            const int32 id = protocol::createPluginInstance(*proxy, TestPluginApi::kFormatNumber, plugin, String(),
                                                            String(), answer, nullptr);
            // Blocks until the handler is called, so instances are created one at a time. A failed
            // one is skipped, which leaves contexts shorter than count.
            SmartPtr<PluginHostReply> reply = future.get();
            if (!reply) {
                continue;
            }
            // The cast is unchecked: it relies on the creation reply being a ProtocolReply with
            // the I/O state as record 4.
            SmartPtr<PluginIOState> io =
                static_cast<protocol::ProtocolReply&>(*reply).mFields.recordAt<PluginIOState>(4);
            SmartPtr<PluginAudioContext> context = proxy->createAudioContext(id, *io);
            // Starting happens while bound, and unbinding afterwards leaves slot 0 free for the
            // next instance.
            if (context->bindToSlot(0)) {
                context->start();
                context->unbind();
                contexts.push_back(context);
            }
        }
    }
    ~RemoteHost() {
        // Teardown reverses the setup: the contexts go before the proxy that made them shuts down,
        // and the audio memory goes last.
        contexts.clear();
        proxy->shutdown();
        releasePluginAudioMemory();
    }
    SmartPtr<protocol::RemotePluginHostProxy> proxy;
    std::vector<SmartPtr<PluginAudioContext>> contexts;
};

void BM_WorkerRoundTrip(benchmark::State& state) {
    RemoteHost host(static_cast<int32>(state.range(0)));
    // A partial set would report its times under the wrong instance count.
    if (host.contexts.size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the host process did not make every instance");
        return;
    }
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        // One iteration visits every instance, so at 32 instances its time covers 32 round trips,
        // while each percentile sample is one. All share slot 0, so binding and unbinding are part
        // of the measured span.
        for (const SmartPtr<PluginAudioContext>& context : host.contexts) {
            const auto start = Clock::now();
            context->bindToSlot(0);
            benchmark::DoNotOptimize(context->process(kBlock, true, true));
            context->unbind();
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(micros.size()));
    reportPercentiles(state, micros);
}
// The plug-in work runs in another process, which this process's CPU time would leave out.
BENCHMARK(BM_WorkerRoundTrip)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();

void BM_UnixSocketPingPong(benchmark::State& state) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    // The echo side answers 4 bytes to each 15, like a host audio thread.
    std::thread echo([fd = pair[1]] {
        unsigned char command[15];
        const unsigned char answer[4] = {1, 0, 0, 0};
        for (;;) {
            std::size_t got = 0;
            // A stream socket may deliver a command in pieces, say 10 bytes and then 5, so reading
            // continues until all 15 are in.
            while (got < sizeof command) {
                const ssize_t n = ::read(fd, command + got, sizeof command - got);
                if (n <= 0) {
                    return;
                }
                got += static_cast<std::size_t>(n);
            }
            if (::write(fd, answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) {
                return;
            }
        }
    });
    const unsigned char command[15] = {2};
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = Clock::now();
        unsigned char answer[4];
        if (::write(pair[0], command, sizeof command) != static_cast<ssize_t>(sizeof command)) {
            state.SkipWithError("write failed");
            // Leaves only the loop, so the close and join below still run; destroying a joinable
            // thread would terminate the program.
            break;
        }
        std::size_t got = 0;
        while (got < sizeof answer) {
            const ssize_t n = ::read(pair[0], answer + got, sizeof answer - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(pair[0]);
    // Closing the other end first makes the echo thread's read return 0, which ends it. Its own
    // descriptor is closed only once it has finished.
    echo.join();
    ::close(pair[1]);
    reportPercentiles(state, micros);
}
BENCHMARK(BM_UnixSocketPingPong)->UseRealTime();

} // namespace
