// The media queue's read throughput beside a plain sequential read of the same file, and how many sample streams one
// core can play at 48 kHz (reads of one audio block of 128 stereo frames per stream, the blocks already loaded).

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "engine/core/media/MediaItem.h"
#include "engine/core/media/MediaManager.h"
#include "engine/core/media/SamplePrimeLocation.h"
#include "engine/core/media/SampleStream.h"
#include "engine/core/media/WaveSampleFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace engine;

constexpr int kBlocks = 64; // 4 Mi stereo float frames: 32 MiB of samples
constexpr int64 kFrames = int64{kBlocks} * SampleStream::kBlockFrames;

/// A stereo float file of kFrames frames in the temporary directory, written once per process.
const std::string& benchFile() {
    static const std::string path = [] {
        const std::string file =
            (std::filesystem::temp_directory_path() / ("media-queue-bench-" + std::to_string(getpid()) + ".wav"))
                .string();
        WaveSampleFile writer;
        SampleFileFormat format;
        format.mSampleFormat = SampleFormat::Float32;
        format.mChannelCount = 2;
        format.mSampleRate = 48000;
        writer.setFormat(format);
        writer.open(base::core::String(file), 0, SampleFileCreate);
        std::vector<float> frames(2 * SampleStream::kBlockFrames, 0.5f);
        for (int block = 0; block < kBlocks; ++block)
            writer.writeFrames(frames.data(), SampleStream::kBlockFrames);
        writer.close();
        std::atexit([] { std::filesystem::remove(benchFile()); });
        return file;
    }();
    return path;
}

/// Every block of the file loaded by the "Media Queue" thread, from attaching a prime location to the last block.
void BM_MediaQueueReadsAFile(benchmark::State& state) {
    const base::core::String path(benchFile());
    MediaManager::setEnabled(true);
    for (auto _ : state) {
        auto handle = MediaManager::loadSampleFile(path, 0);
        SampleStream* stream = handle->item()->sampleStream();
        base::core::SmartPtr<SimpleSamplePrimeLocation> location = new SimpleSamplePrimeLocation();
        location->setStream(stream);
        location->setRange(0, kFrames - 1, false);
        while (!stream->isBlockLoaded(kBlocks - 1))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        location->dispose();
    }
    MediaManager::setEnabled(false);
    state.SetBytesProcessed(state.iterations() * kFrames * 2 * 4);
}
BENCHMARK(BM_MediaQueueReadsAFile)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The same bytes read front to back in blocks of 65,536 frames.
void BM_PlainSequentialRead(benchmark::State& state) {
    std::vector<char> buffer(static_cast<std::size_t>(SampleStream::kBlockFrames) * 2 * 4);
    for (auto _ : state) {
        const int fd = ::open(benchFile().c_str(), O_RDONLY);
        int64 total = 0;
        for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += got;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * kFrames * 2 * 4);
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond);

/// One audio block (128 frames, both channels) per stream; the counter is the streams one core plays at 48 kHz.
void BM_StreamReadsPerCore(benchmark::State& state) {
    constexpr int kFramesPerRead = 128;
    auto handle = MediaManager::loadSampleFile(base::core::String(benchFile()), 0);
    SampleStream* stream = handle->item()->sampleStream();
    base::core::SmartPtr<SimpleSamplePrimeLocation> location = new SimpleSamplePrimeLocation();
    location->setStream(stream);
    location->setRange(0, kFrames - 1, false);
    std::vector<float> scratch(kFramesPerRead);
    std::vector<float> out(kFramesPerRead);
    int64 position = 0;
    for (auto _ : state) {
        SampleStream::ReadScope reader(*stream);
        bool underrun = false;
        for (int32 channel = 0; channel < 2; ++channel) {
            const float* frames = stream->readFrames(false, channel, position, kFramesPerRead, scratch.data(), underrun);
            for (int i = 0; i < kFramesPerRead; ++i)
                out[static_cast<std::size_t>(i)] += frames[i];
        }
        benchmark::DoNotOptimize(out.data());
        // Streams play from different places: step by a prime so reads also cross block edges.
        position = (position + 7919 * kFramesPerRead) % (kFrames - kFramesPerRead);
    }
    state.counters["streams_at_48kHz"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFramesPerRead / 48000.0,
                           benchmark::Counter::kIsRate);
    location->dispose();
}
BENCHMARK(BM_StreamReadsPerCore);

} // namespace
