// The real-time factor of every warp mode beside the rubberband program (rubberband-cli) on the same file and ratio
// in the same run: ten seconds of stereo at 48 kHz (tones and clicks) stretched to 1.25 times its length. Ours run
// the warp mode's worker over the whole file in blocks of 512 frames, as the background engine does; the
// rubberband rows run the program (R2 and R3 engines) on a WAV file of the same signal in the temporary directory,
// process start-up and file I/O included. The counter "realtime_factor" is seconds of output audio per second of
// work (wall-clock time): above 1 is faster than real time.

#include "engine/slave/stretch/StretchEngineReader.h"
#include "engine/slave/stretch/StretchSampleSource.h"
#include "engine/slave/stretch/TimeStretchWorkerFactory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using engine::int32;
using engine::int64;

constexpr int32 kRate = 48000;
constexpr int64 kFrames = 10 * kRate;
/// Source frames per output frame: the output is 1.25 times as long.
constexpr double kRatio = 0.8;
constexpr engine::uint32 kBlock = 512;

/// Ten seconds of stereo: two tones per channel and a click every half second.
const std::vector<std::vector<float>>& signal() {
    static const std::vector<std::vector<float>> channels = [] {
        std::vector<std::vector<float>> out(2, std::vector<float>(kFrames));
        for (int64 f = 0; f < kFrames; ++f) {
            const double t = static_cast<double>(f) / kRate;
            const double click = f % (kRate / 2) < 240 ? 0.5 * std::sin(2 * M_PI * 2000 * t) : 0.0;
            out[0][f] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1375 * t) + click);
            out[1][f] = static_cast<float>(0.3 * std::sin(2 * M_PI * 330 * t) + 0.2 * std::sin(2 * M_PI * 990 * t) + click);
        }
        return out;
    }();
    return channels;
}

void setRealtimeFactor(benchmark::State& state, double outputSeconds) {
    state.counters["realtime_factor"] =
        benchmark::Counter(outputSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

/// One warp mode's worker over the whole file.
void warpMode(benchmark::State& state) {
    const auto mode = static_cast<int32>(state.range(0));
    engine::InMemorySampleSource source(signal(), static_cast<float>(kRate));
    engine::StretchEngineReader reader;
    auto worker = engine::createTimeStretchWorker(mode, 2, kRate, kRate, 1e9f, 0.0f, 1, false, 1, 128);
    if (worker == nullptr) {
        state.SkipWithError("no worker for this mode");
        return;
    }
    std::vector<float> ring(2 * engine::kMaxStretchFrames);
    const auto ratio = static_cast<int64>(kRatio * 0x1p32);
    const int64 outputFrames = static_cast<int64>(kFrames / kRatio);
    for (auto _ : state) {
        std::vector<int64> onsets;
        for (int64 f = 0; f < kFrames; f += kRate / 2) {
            onsets.push_back(f);
        }
        worker->reset();
        reader.install(onsets, &source, false, 0, 0);
        for (int64 done = 0; done < outputFrames; done += kBlock) {
            engine::StretchOutput output{static_cast<engine::uint32>(ring.size()), 0, ring.data()};
            reader.setGrid(0, 0, ratio);
            worker->stretch(reader, output, kBlock, ratio, 1.0f, 0.0f, 0);
        }
        benchmark::DoNotOptimize(ring.data());
    }
    setRealtimeFactor(state, static_cast<double>(outputFrames) / kRate);
}

/// The signal as a 32-bit float WAV file in the temporary directory (written once).
const std::string& wavFile() {
    static const std::string path = [] {
        const char* directory = std::getenv("TMPDIR");
        std::string name = std::string(directory != nullptr ? directory : "/tmp") + "/stretching-bench-" +
                           std::to_string(getpid()) + ".wav";
        std::FILE* file = std::fopen(name.c_str(), "wb");
        if (file == nullptr) {
            return std::string();
        }
        const auto put32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, file); };
        const auto put16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, file); };
        const std::uint32_t dataBytes = static_cast<std::uint32_t>(kFrames * 2 * 4);
        std::fwrite("RIFF", 1, 4, file);
        put32(36 + dataBytes);
        std::fwrite("WAVEfmt ", 1, 8, file);
        put32(16);
        put16(3); // IEEE float
        put16(2);
        put32(kRate);
        put32(kRate * 8);
        put16(8);
        put16(32);
        std::fwrite("data", 1, 4, file);
        put32(dataBytes);
        for (int64 f = 0; f < kFrames; ++f) {
            std::fwrite(&signal()[0][f], 4, 1, file);
            std::fwrite(&signal()[1][f], 4, 1, file);
        }
        std::fclose(file);
        return name;
    }();
    return path;
}

/// Runs the rubberband program with `arguments` (after the program name) and waits; true on exit status 0.
bool runRubberband(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string program = "rubberband";
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// The rubberband program on the same signal and ratio; range(0) 3 selects its R3 engine, else R2.
void rubberbandProgram(benchmark::State& state) {
    const std::string& input = wavFile();
    if (input.empty()) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    const std::string output = input + ".out.wav";
    std::vector<std::string> arguments{"-q", "-t", std::to_string(1.0 / kRatio)};
    if (state.range(0) == 3) {
        arguments.emplace_back("-3");
    }
    arguments.push_back(input);
    arguments.push_back(output);
    for (auto _ : state) {
        if (!runRubberband(arguments)) {
            state.SkipWithError("rubberband (rubberband-cli) did not run");
            break;
        }
    }
    std::remove(output.c_str());
    setRealtimeFactor(state, static_cast<double>(kFrames) / kRatio / kRate);
}

void warpModes(benchmark::internal::Benchmark* bench) {
    for (int32 mode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13}) {
        bench->Arg(mode);
    }
}

BENCHMARK(warpMode)->Apply(warpModes)->ArgName("warp_mode")->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(rubberbandProgram)->Arg(2)->Arg(3)->ArgName("engine")->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();

/// Removes the input file at exit.
struct RemoveInput {
    ~RemoveInput() {
        if (!wavFile().empty()) {
            std::remove(wavFile().c_str());
        }
    }
} gRemoveInput;

} // namespace
