// What an opened, idle engine's wakes cost at the least on this machine: the threads it keeps waking, each doing
// nothing but wake, read the clock and wait again.
// - "device" waits on a condition variable until absolute deadlines 256 frames at 48 kHz apart, reads the clock
//   after each wake and before each wait (as the test audio device's loop does) and releases two semaphores, the
//   engine's two MIDI wakes;
// - "sender" and "client" take those counts, one each;
// - "model" waits on a semaphore until 15 ms after its last tick and reads the clock once a tick (the model thread);
// - "main" polls a 40 ms timerfd (the plug-in host's idle tick on the main thread).
// The counters are each thread's share of one core over the window (the scheduler's run time,
// /proc/self/task/<tid>/schedstat), and their total: the floor that bench/engine_cpu.py --floor prints beside the
// engine's own figure, run the same way (same cores, same load), so that what the engine adds to it can be read.

#include "base/core/Clock.h"
#include "base/core/Semaphore.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

using base::core::int64;
using base::core::Semaphore;
using base::core::uint64;

constexpr int64 kBlockNanos = 256LL * 1000000000LL / 48000;
constexpr int64 kTickNanos = 15000000;
constexpr long kHostIdleNanos = 40000000;

/// The calling thread's run time so far, in seconds (0 where the file cannot be read).
double runSeconds(pid_t thread) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/schedstat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    unsigned long long nanos = 0;
    if (file != nullptr) {
        if (std::fscanf(file, "%llu", &nanos) != 1)
            nanos = 0;
        std::fclose(file);
    }
    return static_cast<double>(nanos) * 1e-9;
}

int64 now() {
    return static_cast<int64>(base::core::getTimeNanos(false));
}

enum Role { kDevice, kSender, kClient, kModel, kMain, kRoles };
constexpr const char* kRoleNames[kRoles] = {"device", "sender", "client", "model", "main"};

/// The threads of the pattern, running until stop() returns.
class IdleWakes {
public:
    IdleWakes() {
        mThreads[kSender] = std::thread([this] { waitForBlocks(kSender, mSenderWake); });
        mThreads[kClient] = std::thread([this] { waitForBlocks(kClient, mClientWake); });
        mThreads[kModel] = std::thread([this] { tickModel(); });
        mThreads[kMain] = std::thread([this] { pollHostIdle(); });
        mThreads[kDevice] = std::thread([this] { runDevice(); });
        for (const std::atomic<pid_t>& id : mIds) {
            while (id.load() == 0)
                std::this_thread::yield();
        }
    }

    ~IdleWakes() { stop(); }

    pid_t id(Role role) const { return mIds[role].load(); }
    uint64 wakes(Role role) const { return mWakes[role].load(std::memory_order_relaxed); }

    void stop() {
        if (mStop.exchange(true))
            return;
        mSenderWake.release(1);
        mClientWake.release(1);
        mModelWake.release(1);
        for (std::thread& thread : mThreads)
            thread.join();
    }

private:
    void started(Role role) { mIds[role].store(::gettid()); }

    void runDevice() {
        started(kDevice);
        int64 deadline = now() + kBlockNanos;
        while (!mStop.load()) {
            benchmark::DoNotOptimize(now());
            mSenderWake.tryRelease(1);
            mClientWake.tryRelease(1);
            mWakes[kDevice].fetch_add(1, std::memory_order_relaxed);
            deadline += kBlockNanos;
            if (deadline > now())
                waitUntil(deadline);
        }
    }

    /// As the test audio device waits between blocks: on a condition variable until the deadline (the engine may
    /// wake it early; nothing here does).
    void waitUntil(int64 deadline) {
        const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(deadline)};
        std::unique_lock<std::mutex> lock(mDeviceLock);
        mDeviceWake.wait_until(lock, until, [this] { return mDeviceWoken; });
        mDeviceWoken = false;
    }

    void waitForBlocks(Role role, Semaphore& wake) {
        started(role);
        while (!mStop.load()) {
            wake.acquire();
            mWakes[role].fetch_add(1, std::memory_order_relaxed);
        }
    }

    void tickModel() {
        started(kModel);
        uint64 lastTick = static_cast<uint64>(now());
        while (!mStop.load()) {
            const uint64 due = lastTick + static_cast<uint64>(kTickNanos);
            if (mModelWake.acquireUntilMonotonic(due))
                continue;
            lastTick = static_cast<uint64>(now());
            mWakes[kModel].fetch_add(1, std::memory_order_relaxed);
        }
    }

    void pollHostIdle() {
        started(kMain);
        const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        const itimerspec period{{0, kHostIdleNanos}, {0, kHostIdleNanos}};
        ::timerfd_settime(timer, 0, &period, nullptr);
        while (!mStop.load()) {
            pollfd entry{timer, POLLIN, 0};
            if (::poll(&entry, 1, -1) > 0) {
                uint64 expirations = 0;
                if (::read(timer, &expirations, sizeof expirations) > 0)
                    mWakes[kMain].fetch_add(1, std::memory_order_relaxed);
            }
        }
        ::close(timer);
    }

    std::atomic<bool> mStop{false};
    std::mutex mDeviceLock;
    std::condition_variable mDeviceWake;
    bool mDeviceWoken = false;
    Semaphore mSenderWake;
    Semaphore mClientWake;
    Semaphore mModelWake;
    std::atomic<pid_t> mIds[kRoles] = {};
    std::atomic<uint64> mWakes[kRoles] = {};
    std::thread mThreads[kRoles];
};

/// One iteration: the pattern for state.range(0) seconds after half a second of settling.
void idleWakes(benchmark::State& state) {
    // The engine asks for nice -5 for itself and the threads it starts; a refusal is ignored there too.
    setpriority(PRIO_PROCESS, 0, -5);
    const double window = static_cast<double>(state.range(0));
    for (auto _ : state) {
        IdleWakes wakes;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        double before[kRoles];
        uint64 wokenBefore[kRoles];
        for (int role = 0; role < kRoles; ++role) {
            before[role] = runSeconds(wakes.id(static_cast<Role>(role)));
            wokenBefore[role] = wakes.wakes(static_cast<Role>(role));
        }
        const int64 start = now();
        std::this_thread::sleep_for(std::chrono::duration<double>(window));
        const double elapsed = static_cast<double>(now() - start) * 1e-9;
        double total = 0.0;
        for (int role = 0; role < kRoles; ++role) {
            const double share = (runSeconds(wakes.id(static_cast<Role>(role))) - before[role]) / elapsed;
            total += share;
            const std::string name = kRoleNames[role];
            state.counters[name + "_pct"] = 100.0 * share;
            state.counters[name + "_wakes"] =
                static_cast<double>(wakes.wakes(static_cast<Role>(role)) - wokenBefore[role]) / elapsed;
        }
        state.counters["total_pct"] = 100.0 * total;
        state.SetIterationTime(elapsed);
    }
    state.SetLabel("share of one core while waking as an idle engine does");
}
BENCHMARK(idleWakes)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
