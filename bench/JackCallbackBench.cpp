// Block-to-block jitter of the engine's JACK process callback on a jackd with the dummy backend (no sound card),
// beside the server's own period: a device opened at the server's buffer size runs one (engine-less) block per
// cycle, and the time between the starts of two callbacks is recorded on the monotonic clock. Counters: the
// period, the mean interval, its standard deviation and the largest deviation from the period, in microseconds.

#include "engine/slave/model/jack/JackDynamicLibrary.h"
#include "engine/slave/model/jack/JackIoDevice.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using vnl::preferences::JackDynamicLibrary;
using vnl::preferences::JackIoDevice;

constexpr int kSampleRate = 48000;
constexpr std::size_t kIntervals = 2000;

std::int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// jackd --no-realtime with the dummy backend under a name of its own, as the default server of this process.
class DummyServer {
public:
    explicit DummyServer(int period) {
        mName = "ostrel-bench-" + std::to_string(::getpid()) + "-" + std::to_string(period);
        ::setenv("JACK_DEFAULT_SERVER", mName.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        const std::string periodText = std::to_string(period);
        const std::string rateText = std::to_string(kSampleRate);
        const char* argv[] = {"jackd", "--no-realtime", "-n", mName.c_str(), "-d", "dummy", "-r", rateText.c_str(),
                              "-p", periodText.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&mPid, "jackd", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
            mPid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~DummyServer() {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    bool started() const { return mPid > 0; }

private:
    std::string mName;
    pid_t mPid = 0;
};

/// The callback under test plus the interval record; the recording touches only preallocated slots.
struct Recorder {
    JackIoDevice* device = nullptr;
    std::vector<std::int64_t> starts = std::vector<std::int64_t>(kIntervals + 1);
    std::atomic<std::size_t> count{0};

    static int process(jack_nframes_t frames, void* argument) {
        auto* self = static_cast<Recorder*>(argument);
        const std::size_t index = self->count.load(std::memory_order_relaxed);
        if (index < self->starts.size()) {
            self->starts[index] = nowNanos();
            self->count.store(index + 1, std::memory_order_release);
        }
        return self->device->processCycle(frames);
    }
};

void BM_JackCallbackJitter(benchmark::State& state) {
    const int period = static_cast<int>(state.range(0));
    DummyServer server(period);
    if (!server.started()) {
        state.SkipWithError("jackd could not be started");
        return;
    }
    JackDynamicLibrary* jack = nullptr;
    try {
        jack = &JackDynamicLibrary::loaded();
    } catch (...) {
        state.SkipWithError("libjack is not installed");
        return;
    }
    jack_client_t* client = nullptr;
    for (int attempt = 0; attempt < 100 && client == nullptr; ++attempt) {
        jack_status_t status{};
        client = jack->clientOpen("Ostrel Suite", JackNoStartServer, &status);
        if (client == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (client == nullptr) {
        state.SkipWithError("no connection to jackd");
        return;
    }
    base::core::SmartPtr<JackIoDevice> device = new JackIoDevice(nullptr, nullptr, false);
    device->openDetached(jack->getSampleRate(client), jack->getBufferSize(client));
    Recorder recorder;
    recorder.device = device.get();
    jack->setProcessCallback(client, &Recorder::process, &recorder);
    jack->activate(client);

    double mean = 0.0;
    double deviation = 0.0;
    double worst = 0.0;
    for (auto _ : state) {
        recorder.count.store(0, std::memory_order_release);
        while (recorder.count.load(std::memory_order_acquire) < recorder.starts.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double expected = 1e9 * period / kSampleRate;
        double sum = 0.0;
        double squares = 0.0;
        worst = 0.0;
        for (std::size_t i = 1; i < recorder.starts.size(); ++i) {
            const double interval = static_cast<double>(recorder.starts[i] - recorder.starts[i - 1]);
            sum += interval;
            squares += interval * interval;
            worst = std::max(worst, std::abs(interval - expected));
        }
        mean = sum / kIntervals;
        deviation = std::sqrt(std::max(0.0, squares / kIntervals - mean * mean));
    }
    jack->deactivate(client);
    jack->clientClose(client);
    state.counters["period_us"] = 1e6 * period / kSampleRate;
    state.counters["mean_interval_us"] = mean / 1e3;
    state.counters["jitter_stddev_us"] = deviation / 1e3;
    state.counters["max_deviation_us"] = worst / 1e3;
}
BENCHMARK(BM_JackCallbackJitter)->Arg(128)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
