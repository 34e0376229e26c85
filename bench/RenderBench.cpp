// Offline render speed of the demo project: the application stand-in serves the demo project (three oscillator
// tracks into the master track, volume automation, the metronome) to the real engine program in render mode and
// queues one offline rendering task of the master track and the metronome; the time is what the stand-in measures
// from queueing the task to the engine's "finished_rendering" (polled every 5 ms). Reported per render of `beats`
// beats at 120 bpm: the wall time and the counter x_real_time (seconds of audio per second of rendering). The
// engine's start and the project's opening are not part of the time.
//
// Needs python3; the engine program and the stand-in come from the build and the source tree.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct DemoRun {
    bool ok = false;
    double audioSeconds = 0.0;
    double renderSeconds = 0.0;
    std::string output;
};

/// Runs the demo for `beats` beats into a fresh folder; parses "rendered A s of audio in R s".
DemoRun runDemo(int beats) {
    DemoRun run;
    const std::filesystem::path out = std::filesystem::temp_directory_path() / "render-bench";
    std::filesystem::remove_all(out);
    const std::string command = std::string("cd '") + APP_PEER_DIR + "' && python3 -m apppeer demo --engine '" +
                                ENGINE_PROGRAM + "' --out '" + out.string() + "' --beats " + std::to_string(beats) +
                                " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
        run.output += line.data();
        if (std::sscanf(line.data(), "rendered %lf s of audio in %lf s", &run.audioSeconds, &run.renderSeconds) == 2)
            run.ok = run.renderSeconds > 0.0;
    }
    run.ok = pclose(pipe) == 0 && run.ok;
    std::filesystem::remove_all(out);
    return run;
}

void BM_DemoProjectOfflineRender(benchmark::State& state) {
    const auto beats = static_cast<int>(state.range(0));
    double audio = 0.0;
    double rendering = 0.0;
    for (auto _ : state) {
        const DemoRun run = runDemo(beats);
        if (!run.ok) {
            state.SkipWithError(("the demo did not render: " + run.output).c_str());
            return;
        }
        state.SetIterationTime(run.renderSeconds);
        audio += run.audioSeconds;
        rendering += run.renderSeconds;
    }
    state.counters["x_real_time"] = rendering > 0.0 ? audio / rendering : 0.0;
    state.counters["audio_s"] = audio / static_cast<double>(state.iterations());
}

BENCHMARK(BM_DemoProjectOfflineRender)->Arg(64)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
