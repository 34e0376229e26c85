// WAV files written and read through WaveSampleFile beside libsndfile doing the same in the same run: ten seconds of
// stereo at 44.1 kHz per iteration, in blocks of 4096 frames, to and from a file in the temporary directory (the
// page cache, so the figures are the conversion and copying, not the disk). The counter "frames_per_second" is the
// throughput; the ratio of the two rows of one format is the figure to watch.
//
// Writes: interleaved floats (WaveSampleFile::writeFrames, sf_writef_float). Reads: planar channel arrays for ours
// (the form every engine reader takes), interleaved floats for libsndfile (its own form).

#include "base/core/String.h"
#include "engine/core/media/SampleData.h"
#include "engine/core/media/WaveSampleFile.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using engine::SampleFormat;

constexpr int kChannels = 2;
constexpr int kRate = 44100;
constexpr long kFrames = 10L * kRate;
constexpr long kBlockFrames = 4096;

/// Ten seconds of interleaved stereo in [-0.9, 0.9], not on the quantisation grid.
const std::vector<float>& interleavedSignal() {
    static const std::vector<float> signal = [] {
        std::vector<float> out(static_cast<std::size_t>(kFrames * kChannels));
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = 0.9f * std::sin(0.001f * static_cast<float>(i) + 0.3f * static_cast<float>(i % 7));
        }
        return out;
    }();
    return signal;
}

/// A path in the temporary directory, unique per process and name.
std::string tempPath(const char* name) {
    const char* directory = std::getenv("TMPDIR");
    return std::string(directory != nullptr ? directory : "/tmp") + "/wav-bench-" + std::to_string(::getpid()) + "-" +
           name + ".wav";
}

int sndfileSubtype(SampleFormat format) {
    switch (format) {
    case SampleFormat::Signed16:
        return SF_FORMAT_PCM_16;
    case SampleFormat::Signed24:
        return SF_FORMAT_PCM_24;
    default:
        return SF_FORMAT_FLOAT;
    }
}

void countFrames(benchmark::State& state, long channelsFrames) {
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(channelsFrames), benchmark::Counter::kIsIterationInvariantRate);
}

/// Writes the signal with WaveSampleFile in `format`.
void writeOurs(engine::WaveSampleFile& file, const std::string& path, SampleFormat format, int channels) {
    engine::SampleFileFormat description;
    description.mSampleFormat = format;
    description.mChannelCount = static_cast<engine::uint32>(channels);
    description.mSampleRate = kRate;
    file.setFormat(description);
    file.open(base::core::String(path.c_str()), 0, engine::SampleFileCreate);
    const std::vector<float>& signal = interleavedSignal();
    for (long first = 0; first < kFrames; first += kBlockFrames) {
        file.writeFrames(signal.data() + first * channels, std::min(kBlockFrames, kFrames - first));
    }
    file.close();
}

/// Writes the signal with libsndfile in `format`.
void writeSndfile(const std::string& path, SampleFormat format, int channels) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | sndfileSubtype(format);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    const std::vector<float>& signal = interleavedSignal();
    for (long first = 0; first < kFrames; first += kBlockFrames) {
        sf_writef_float(file, signal.data() + first * channels, std::min(kBlockFrames, kFrames - first));
    }
    sf_close(file);
}

void writeWave(benchmark::State& state, SampleFormat format) {
    const std::string path = tempPath("ours-write");
    for (auto _ : state) {
        engine::WaveSampleFile file;
        writeOurs(file, path, format, kChannels);
    }
    ::unlink(path.c_str());
    countFrames(state, kFrames);
}

void writeSndfileAnchor(benchmark::State& state, SampleFormat format) {
    const std::string path = tempPath("sndfile-write");
    for (auto _ : state) {
        writeSndfile(path, format, kChannels);
    }
    ::unlink(path.c_str());
    countFrames(state, kFrames);
}

void readWave(benchmark::State& state, SampleFormat format, int channels) {
    const std::string path = tempPath("ours-read");
    writeSndfile(path, format, channels);
    base::core::SmartPtr<engine::SampleData> block = new engine::SampleData(kBlockFrames, channels);
    for (auto _ : state) {
        engine::WaveSampleFile file;
        file.open(base::core::String(path.c_str()), 0, engine::SampleFileStream);
        for (long first = 0; first < kFrames; first += kBlockFrames) {
            file.readFrames(first, std::min(kBlockFrames, kFrames - first), *block);
        }
        benchmark::DoNotOptimize(block->getChannel(0));
        file.close();
    }
    ::unlink(path.c_str());
    countFrames(state, kFrames);
}

void readSndfileAnchor(benchmark::State& state, SampleFormat format, int channels) {
    const std::string path = tempPath("sndfile-read");
    writeSndfile(path, format, channels);
    std::vector<float> block(static_cast<std::size_t>(kBlockFrames * channels));
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        for (long first = 0; first < kFrames; first += kBlockFrames) {
            sf_readf_float(file, block.data(), std::min(kBlockFrames, kFrames - first));
        }
        benchmark::DoNotOptimize(block.data());
        sf_close(file);
    }
    ::unlink(path.c_str());
    countFrames(state, kFrames);
}

} // namespace

BENCHMARK_CAPTURE(writeWave, int16, SampleFormat::Signed16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeSndfileAnchor, int16, SampleFormat::Signed16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeWave, int24, SampleFormat::Signed24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeSndfileAnchor, int24, SampleFormat::Signed24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeWave, float, SampleFormat::Float32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeSndfileAnchor, float, SampleFormat::Float32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readWave, int16_stereo, SampleFormat::Signed16, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readSndfileAnchor, int16_stereo, SampleFormat::Signed16, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readWave, int24_stereo, SampleFormat::Signed24, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readSndfileAnchor, int24_stereo, SampleFormat::Signed24, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readWave, float_stereo, SampleFormat::Float32, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readSndfileAnchor, float_stereo, SampleFormat::Float32, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readWave, float_mono, SampleFormat::Float32, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readSndfileAnchor, float_mono, SampleFormat::Float32, 1)->Unit(benchmark::kMillisecond);
