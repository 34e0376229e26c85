// Offline rendering: audio sub-tasks write WAV files in each bit depth or stream big-endian frame records to the
// application, fail (really or on request) with their own answers, and a queued task renders exactly its beat range
// through a project engine.

#include "engine/slave/model/document/RenderingTask.h"
#include "engine/slave/model/recording/AudioRenderingSubTask.h"

#include "base/core/OutputStream.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/io/RenderingAudioIoDevice.h"
#include "engine/core/media/SampleData.h"
#include "engine/core/media/WaveSampleFile.h"
#include "engine/core/test/FakeIoDevice.h"
#include "engine/core/test/WavTestSupport.h"
#include "engine/slave/model/EngineDocumentObjectManager.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/transport/Metronome.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/RenderingProjectSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_core/Enums.h"
#include "solvane/lib/core/DefaultObjectManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::test::warpMarkersOf;
using base::core::SmartPtr;
using base::core::String;
using engine::SampleFileFormat;
using engine::SampleFormat;

/// Distinct stereo frames within -1..1.
std::vector<float> testFrames(int32 frames) {
    std::vector<float> samples(2 * static_cast<std::size_t>(frames));
    for (int32 i = 0; i < 2 * frames; ++i)
        samples[i] = 0.8f * std::sin(0.01f * static_cast<float>(i));
    return samples;
}

/// The bytes written to it.
class ByteStream : public base::core::OutputStream {
public:
    void write(const void* data, size_t length) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        mBytes.insert(mBytes.end(), bytes, bytes + length);
    }
    using base::core::OutputStream::write;
    std::vector<uint8_t> mBytes;
};

/// Captures what the sub-tasks stream, as the application's service would receive it.
class StreamCapture {
public:
    StreamCapture() {
        AudioRenderingSubTask::setStreamedDataConnector([this] {
            ++mConnections;
            mStream = new ByteStream();
            return SmartPtr<base::core::OutputStream>(mStream.get());
        });
    }
    ~StreamCapture() {
        AudioRenderingSubTask::disconnectStreamedData();
        AudioRenderingSubTask::setStreamedDataConnector({});
    }
    std::vector<uint8_t> bytes() const { return mStream->mBytes; }

    int mConnections = 0;
    SmartPtr<ByteStream> mStream;
};

int32 readBE32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<int32>(static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
                              static_cast<uint32_t>(bytes[at + 2]) << 8 | static_cast<uint32_t>(bytes[at + 3]));
}

class RenderSubTaskTest : public engine::test::WavTestDirectory {
protected:
    RenderSubTaskTest() : WavTestDirectory("render-subtask") {}
};

/// What ffprobe says of the first stream of `file`: codec, rate, channels and length in frames, one "key=value" a
/// line.
std::string ffprobeStream(const std::string& file) {
    return engine::test::run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                             "-of default=nw=1 '" +
                             file + "' 2>&1");
}

TEST_F(RenderSubTaskTest, EachBitDepthWritesAFileOtherToolsRead) {
    struct Case {
        SampleFormat mFormat;
        const char* mSoxEncoding;
        const char* mFfprobeCodec;
        float mTolerance;
    };
    const std::vector<float> frames = testFrames(3000);
    for (const Case& c : {Case{SampleFormat::Signed16, "16-bit Signed Integer PCM", "pcm_s16le", 1.0f / 32768.0f},
                          Case{SampleFormat::Signed24, "24-bit Signed Integer PCM", "pcm_s24le", 1.0f / 8388608.0f},
                          Case{SampleFormat::Float32, "32-bit Floating Point PCM", "pcm_f32le", 0.0f}}) {
        SCOPED_TRACE(static_cast<int>(c.mFormat));
        const std::string file = path("out-" + std::to_string(static_cast<int>(c.mFormat)) + ".wav");
        SmartPtr<ObservedSubTask> subTask = makeSubTask(file);
        subTask->start(SampleFileFormat{0, c.mFormat, 2, 44100}, true);
        subTask->write(frames.data(), 1000);
        subTask->write(frames.data() + 2000, 2000);
        subTask->finish(true);
        EXPECT_FALSE(subTask->hasFailed());
        EXPECT_TRUE(subTask->mReports.empty());

        engine::WaveSampleFile wave;
        wave.open(String(file.c_str()), 0, engine::SampleFileRead);
        ASSERT_EQ(wave.getFrameCount(), 3000);
        ASSERT_EQ(wave.getSampleFormat(), c.mFormat);
        SmartPtr<engine::SampleData> data(new engine::SampleData(3000, 2));
        wave.readFrames(0, 3000, *data);
        for (int32 f = 0; f < 3000; ++f)
            for (uint32_t ch = 0; ch < 2; ++ch)
                ASSERT_NEAR(data->getChannel(ch)[f], frames[2 * f + ch], c.mTolerance) << f;
        wave.close();
        if (engine::test::haveTool("sox")) {
            const std::string info = engine::test::run("sox --i '" + file + "' 2>&1");
            EXPECT_NE(info.find(c.mSoxEncoding), std::string::npos) << info;
            EXPECT_NE(info.find("3000 samples"), std::string::npos) << info;
        }
        if (engine::test::haveTool("sndfile-info")) {
            const std::string info = engine::test::run("sndfile-info '" + file + "' 2>&1");
            EXPECT_NE(info.find("Frames      : 3000"), std::string::npos) << info;
            EXPECT_EQ(info.find("Error"), std::string::npos) << info;
        }
        if (engine::test::haveTool("ffprobe")) {
            const std::string info = ffprobeStream(file);
            EXPECT_EQ(info, std::string("codec_name=") + c.mFfprobeCodec +
                                "\nsample_rate=44100\nchannels=2\nduration_ts=3000\n");
        }
    }
}

TEST_F(RenderSubTaskTest, FramesHandedInPiecesOfAnySizeAreWrittenInOrderAndWhole) {
    // Pieces that end just before, on and just after the sub-task's holding size, and one of several times it.
    constexpr int32 held = AudioRenderingSubTask::kPendingFrames;
    const std::vector<int32> pieces = {1, held - 2, 1, held, 3 * held + 5, held - 5, 256, 7};
    int32 total = 0;
    for (const int32 piece : pieces)
        total += piece;
    const std::vector<float> frames = testFrames(total);
    const std::string file = path("pieces.wav");
    SmartPtr<ObservedSubTask> subTask = makeSubTask(file);
    subTask->start(SampleFileFormat{0, SampleFormat::Float32, 2, 48000}, true);
    int32 at = 0;
    for (const int32 piece : pieces) {
        subTask->write(frames.data() + 2 * at, piece);
        at += piece;
    }
    subTask->finish(true);
    ASSERT_FALSE(subTask->hasFailed()) << subTask->errorMessage().toStdString();

    engine::WaveSampleFile wave;
    wave.open(String(file.c_str()), 0, engine::SampleFileRead);
    ASSERT_EQ(wave.getFrameCount(), total);
    SmartPtr<engine::SampleData> data(new engine::SampleData(static_cast<base::core::uint64>(total), 2));
    wave.readFrames(0, total, *data);
    for (int32 f = 0; f < total; ++f)
        for (uint32_t ch = 0; ch < 2; ++ch)
            ASSERT_EQ(data->getChannel(ch)[f], frames[2 * f + ch]) << f;
}

TEST_F(RenderSubTaskTest, FfprobeReadsTheRf64FilesWrittenFrom4GiBOn) {
    if (!engine::test::haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed (Debian package ffmpeg)";
    // A sparse file reaches the 4 GiB at which a file turns into RF64 without writing the samples.
    if (!engine::test::sparseFilesWork(mDirectory))
        GTEST_SKIP() << "the temporary file system does not keep sparse files, and RF64 needs 4 GiB of data";
    const int64 frames = (int64(1) << 32) / 6 + 1; // 24-bit stereo: just past 4 GiB of data
    {
        engine::test::FakeSizeWaveFile writer;
        create(writer, "big.wav", SampleFormat::Signed24, 2, 48000);
        const float first[4] = {0.5f, -0.5f, 0.25f, -0.25f};
        writer.writeFrames(first, 2);
        writer.pretendFrames(frames);
        writer.addWarpMarker(0, 0); // written after the 4 GiB of data, so the file really is that long
        writer.addWarpMarker(8, 4);
        writer.close();
    }
    ASSERT_GT(std::filesystem::file_size(path("big.wav")), uint64_t(1) << 32);
    EXPECT_EQ(engine::test::run("ffprobe -v error -show_entries format=format_name -of default=nw=1 '" +
                                path("big.wav") + "' 2>&1"),
              "format_name=wav\n");
    EXPECT_EQ(ffprobeStream(path("big.wav")),
              "codec_name=pcm_s24le\nsample_rate=48000\nchannels=2\nduration_ts=" + std::to_string(frames) + "\n");
}

TEST_F(RenderSubTaskTest, StreamedFramesAreBigEndianRecordsOfTheFormatsSamples) {
    StreamCapture capture;
    const std::vector<float> frames = testFrames(512);
    SmartPtr<ObservedSubTask> subTask = makeSubTask("", 7);
    subTask->start(SampleFileFormat{0, SampleFormat::Signed16, 2, 48000}, true);
    subTask->write(frames.data(), 512);
    subTask->finish(true);
    ASSERT_FALSE(subTask->hasFailed()) << subTask->errorMessage().toStdString();

    const std::vector<uint8_t> bytes = capture.bytes();
    ASSERT_EQ(bytes.size(), 8u + 2048u + 8u);
    EXPECT_EQ(readBE32(bytes, 0), 7);
    EXPECT_EQ(readBE32(bytes, 4), 2048);
    EXPECT_EQ(readBE32(bytes, 8 + 2048), 7);
    EXPECT_EQ(readBE32(bytes, 12 + 2048), -1);

    // The same samples as a 16-bit WAV render of the frames.
    const std::string file = path("same.wav");
    SmartPtr<ObservedSubTask> fileTask = makeSubTask(file);
    fileTask->start(SampleFileFormat{0, SampleFormat::Signed16, 2, 48000}, true);
    fileTask->write(frames.data(), 512);
    fileTask->finish(true);
    const engine::test::Bytes wav = contents("same.wav");
    ASSERT_GE(wav.size(), 80u + 2048u);
    EXPECT_EQ(std::memcmp(wav.data() + 80, bytes.data() + 8, 2048), 0);
}

TEST_F(RenderSubTaskTest, StreamingSubTasksShareOneConnectionUntilTheLastEnds) {
    StreamCapture capture;
    const std::vector<float> frames = testFrames(100);
    SmartPtr<ObservedSubTask> first = makeSubTask("", 1);
    SmartPtr<ObservedSubTask> second = makeSubTask("", 2);
    const SampleFileFormat format{0, SampleFormat::Float32, 2, 48000};
    first->start(format, true);
    second->start(format, false);
    first->write(frames.data(), 100);
    second->write(frames.data(), 100);
    first->finish(false);
    second->finish(true);
    EXPECT_EQ(capture.mConnections, 1);
    const std::vector<uint8_t> bytes = capture.bytes();
    ASSERT_EQ(bytes.size(), 2 * (8u + 800u) + 2 * 8u);
    EXPECT_EQ(readBE32(bytes, 0), 1);
    EXPECT_EQ(readBE32(bytes, 808), 2);
    EXPECT_EQ(readBE32(bytes, 1616), 1);
    EXPECT_EQ(readBE32(bytes, 1620), -1);
    float sample = 0.0f;
    std::memcpy(&sample, bytes.data() + 8 + 4 * 5, 4); // little-endian floats, as in WAV data
    EXPECT_EQ(sample, frames[5]);

    // A later render opens a new connection.
    SmartPtr<ObservedSubTask> later = makeSubTask("", 3);
    later->start(format, true);
    later->finish(true);
    EXPECT_EQ(capture.mConnections, 2);
}

TEST_F(RenderSubTaskTest, EachErrorSimulationModeGivesItsFailureAnswerOnce) {
    struct Case {
        int32 mMode;
        const char* mMessage;
    };
    const std::vector<float> frames = testFrames(256);
    for (const Case& c : {Case{1, "Simulated error when bouncing and openning file"},
                          Case{2, "Simulated error when bouncing and writing data"},
                          Case{3, "Simulated error when bouncing and closing file"}}) {
        SCOPED_TRACE(c.mMode);
        const std::string file = path("sim-" + std::to_string(c.mMode) + ".wav");
        SmartPtr<ObservedSubTask> subTask = makeSubTask(file, 0, c.mMode);
        subTask->start(SampleFileFormat{0, SampleFormat::Signed24, 2, 48000}, true);
        subTask->write(frames.data(), 256);
        subTask->write(frames.data(), 256);
        subTask->finish(true);
        // A write failure is reported by the render when it ends (reportErrorOnce); the others at once.
        subTask->reportErrorOnce();
        subTask->reportErrorOnce();
        EXPECT_TRUE(subTask->hasFailed());
        EXPECT_EQ(subTask->errorMessage().toStdString(), c.mMessage);
        ASSERT_EQ(subTask->mReports.size(), 1u);
        EXPECT_EQ(subTask->mReports[0], c.mMessage);
        EXPECT_EQ(std::filesystem::exists(file), c.mMode != 1);
        if (c.mMode != 1) {
            // Whatever was written is a finished file.
            engine::WaveSampleFile wave;
            wave.open(String(file.c_str()), 0, engine::SampleFileRead);
            EXPECT_EQ(wave.getFrameCount(), c.mMode == 2 ? 0 : 512);
        }
    }
}

TEST_F(RenderSubTaskTest, ABitDepthWithoutAFormatFailsTheSubTask) {
    SmartPtr<ObservedSubTask> subTask = makeSubTask(path("none.wav"));
    subTask->start(SampleFileFormat{0, SampleFormat::Unknown, 2, 48000}, true);
    subTask->finish(true);
    EXPECT_TRUE(subTask->hasFailed());
    ASSERT_EQ(subTask->mReports.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path("none.wav")));
}

// ---- rendering through a project engine ----

class RenderQueueTest : public RenderingProjectTest {
protected:
    RenderQueueTest() : RenderingProjectTest("render-queue") {}

    SmartPtr<ObservedTask> makeTask(double start, double end, const std::vector<SmartPtr<ObservedSubTask>>& subTasks,
                                    SampleBitDepth* depth = &SampleBitDepth::INT24) {
        return makeRenderTask(start, end, subTasks, depth);
    }

    void render(ObservedTask& task, RenderingTask::CancelCheck cancelled = {}) {
        auto* node = static_cast<VantelDocumentNode*>(mProject.document->getNode());
        ASSERT_NE(node, nullptr);
        task.renderOffline(node->transportNode(), cancelled);
    }

    int64 framesOf(const std::string& file) {
        engine::WaveSampleFile wave;
        wave.open(String(file.c_str()), 0, engine::SampleFileRead);
        return wave.getFrameCount();
    }
};

TEST_F(RenderQueueTest, TheRangeIsRenderedToTheFrameWhateverTheLatency) {
    // One and a half beats at 120 beats per minute: 36,000 frames, which ends inside a block.
    SmartPtr<ObservedSubTask> plain = makeSubTask(path("plain.wav"));
    SmartPtr<ObservedSubTask> late = makeSubTask(path("late.wav"), 0, 0, 512);
    SmartPtr<ObservedTask> task = makeTask(2.0, 3.5, {plain, late});
    render(*task);
    ASSERT_EQ(task->mAnswers.size(), 1u);
    EXPECT_TRUE(task->mAnswers[0].first) << task->mAnswers[0].second;
    EXPECT_TRUE(task->isFinished());
    EXPECT_EQ(framesOf(path("plain.wav")), 36000);
    EXPECT_EQ(framesOf(path("late.wav")), 36000);
    // The end marker goes out once.
    ASSERT_EQ(task->mMarkers.size(), 1u);
    EXPECT_DOUBLE_EQ(task->mMarkers[0].first, 1.5);
    EXPECT_DOUBLE_EQ(task->mMarkers[0].second, 0.75);
}

TEST_F(RenderQueueTest, TheAnswerGoesOutBeforeTheEngineRunsAgain) {
    // Resuming the device replaces the audio pool; the application need not wait for that to hear of the end.
    ASSERT_EQ(VantelEngine::current()->state(), engine::Engine::kRunning);
    SmartPtr<ObservedSubTask> output = makeSubTask(path("answer.wav"));
    SmartPtr<ObservedTask> task = makeTask(0.0, 1.0, {output});
    render(*task);
    ASSERT_EQ(task->mAnswers.size(), 1u);
    EXPECT_TRUE(task->mAnswers[0].first) << task->mAnswers[0].second;
    EXPECT_EQ(task->mEngineStatesAtAnswers, std::vector<int32>{engine::Engine::kStopped});
    EXPECT_EQ(VantelEngine::current()->state(), engine::Engine::kRunning);
    EXPECT_EQ(framesOf(path("answer.wav")), 24000);
}

/// While it lives, the transport plays the tempo handed in (setHostTempo), as it does without a tempo atom's node:
/// the tests change the tempo source between two blocks of the render.
class HandedInTempo {
public:
    explicit HandedInTempo(TransportNode& transport) : mTransport(transport), mTempoNode(transport.tempoNode()) {
        mTransport.attachTempoNode(nullptr);
    }
    ~HandedInTempo() { mTransport.attachTempoNode(mTempoNode); }
    HandedInTempo(const HandedInTempo&) = delete;
    HandedInTempo& operator=(const HandedInTempo&) = delete;

private:
    TransportNode& mTransport;
    DecimalValueAtomNode* mTempoNode;
};

TEST_F(RenderQueueTest, ATempoChangeDuringTheRenderGetsAWarpMarkerBeforeTheEnd) {
    SmartPtr<ObservedSubTask> output = makeSubTask(path("tempo.wav"));
    SmartPtr<ObservedTask> task = makeTask(0.0, 8.0, {output});
    // The transport's tempo source (as a followed MIDI clock would) goes from 120 to 180 beats per minute while the
    // render runs; the offline render runs the graph on this thread, so the test may set it between two blocks.
    auto* node = static_cast<VantelDocumentNode*>(mProject.document->getNode());
    ASSERT_NE(node, nullptr);
    const HandedInTempo handedIn(*node->transportNode());
    int32 blocks = 0;
    render(*task, [&] {
        if (++blocks == 20)
            node->transportNode()->setHostTempo(180.0, nullptr);
        return false;
    });
    ASSERT_EQ(task->mAnswers.size(), 1u);
    EXPECT_TRUE(task->mAnswers[0].first) << task->mAnswers[0].second;
    ASSERT_GE(task->mMarkers.size(), 2u);
    for (std::size_t i = 0; i + 1 < task->mMarkers.size(); ++i) {
        const auto [beats, seconds] = task->mMarkers[i];
        EXPECT_GT(beats, 0.0);
        EXPECT_LT(beats, 8.0);
        // Before and at the change the tempo was 120: two beats a second, and never slower.
        EXPECT_LE(beats, seconds * 3.0 + 1e-9) << i;
        EXPECT_GE(beats, seconds * 2.0 - 1e-9) << i;
        EXPECT_LT(task->mMarkers[i].second, task->mMarkers[i + 1].second);
    }
    // The first marker sits where the change reached the graph: the block after the 20th of the range.
    const double first = task->mMarkers.front().second * 48000.0;
    EXPECT_GE(first, 19.0 * engine::runningInternalBlockSize());
    EXPECT_LE(first, 22.0 * engine::runningInternalBlockSize());
    // The end: eight beats in less than the four seconds they take at 120.
    EXPECT_DOUBLE_EQ(task->mMarkers.back().first, 8.0);
    EXPECT_LT(task->mMarkers.back().second, 4.0);
    EXPECT_EQ(framesOf(path("tempo.wav")), std::llround(task->mMarkers.back().second * 48000.0));
}

TEST_F(RenderQueueTest, EveryTempoPointOfABlockGetsAWarpMarkerWithoutALimitPerRender) {
    SmartPtr<ObservedSubTask> output = makeSubTask(path("ramp.wav"));
    SmartPtr<ObservedTask> task = makeTask(0.0, 8.0, {output});
    // From the 20th block on, the tempo source ramps by 0.02 beats per minute every frame of every block (and back
    // at each block's start): every frame is a tempo point.
    std::vector<float> ramp(8192);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 120.0F + 0.02F * static_cast<float>(i);
    auto* node = static_cast<VantelDocumentNode*>(mProject.document->getNode());
    ASSERT_NE(node, nullptr);
    const HandedInTempo handedIn(*node->transportNode());
    int32 blocks = 0;
    render(*task, [&] {
        if (++blocks == 20)
            node->transportNode()->setHostTempo(120.0, ramp.data());
        return false;
    });
    ASSERT_EQ(task->mAnswers.size(), 1u);
    EXPECT_TRUE(task->mAnswers[0].first) << task->mAnswers[0].second;
    const int32 block = engine::runningInternalBlockSize();
    ASSERT_GT(task->mMarkers.size(), 256u + 1u) << "more than one block's worth, past any cap";
    // Markers one frame apart: several in one block.
    int32 adjacent = 0;
    for (std::size_t i = 0; i + 1 < task->mMarkers.size(); ++i) {
        EXPECT_LT(task->mMarkers[i].second, task->mMarkers[i + 1].second) << i;
        adjacent += std::llround((task->mMarkers[i + 1].second - task->mMarkers[i].second) * 48000.0) == 1 ? 1 : 0;
    }
    EXPECT_GT(adjacent, block);
    EXPECT_DOUBLE_EQ(task->mMarkers.back().first, 8.0);
}

/// The project on a device that runs its blocks on a thread of its own, as a sound card does: a real-time bounce
/// plays there.
class BounceQueueTest : public RenderQueueTest {
protected:
    engine::IoDevice* createDevice() override {
        mFake = new engine::test::FakeIoDevice(engine::test::FakeIoDeviceConfig{48000.0, 256});
        return mFake;
    }
    void TearDown() override {
        mFake->stopDriver();
        RenderQueueTest::TearDown();
    }

    engine::test::FakeIoDevice* mFake = nullptr;
};

TEST_F(BounceQueueTest, ABounceThroughATempoThatChangesEveryFewFramesWritesEveryWarpMarker) {
    SmartPtr<ObservedSubTask> output = makeSubTask(path("bounce-steps.wav"));
    SmartPtr<ObservedTask> task = makeTask(0.0, 1.0, {output});
    // The tempo source steps between 120 and 180 beats per minute every 32 frames: about 600 tempo points over the
    // beat, none of them on the line through its neighbours, so the file keeps each one it gets.
    std::vector<float> steps(8192);
    for (std::size_t i = 0; i < steps.size(); ++i)
        steps[i] = i % 64 < 32 ? 120.0F : 180.0F;
    auto* node = static_cast<VantelDocumentNode*>(mProject.document->getNode());
    ASSERT_NE(node, nullptr);
    const HandedInTempo handedIn(*node->transportNode());
    node->transportNode()->setHostTempo(120.0, steps.data());
    mFake->startDriver();
    task->renderRealtime(node->transportNode(), {});
    ASSERT_EQ(task->mAnswers.size(), 1u);
    EXPECT_TRUE(task->mAnswers[0].first) << task->mAnswers[0].second;
    ASSERT_GT(task->mMarkers.size(), 256u + 1u);
    EXPECT_DOUBLE_EQ(task->mMarkers.back().first, 1.0);
    // The application and the file get the same markers, the range's end last.
    EXPECT_EQ(warpMarkersOf(contents("bounce-steps.wav")), task->mMarkers);
    // The device reads the tempo steps until it stops: before they go.
    mFake->stopDriver();
}

TEST_F(RenderQueueTest, EveryOutputFailingEndsTheRenderUnsuccessfully) {
    SmartPtr<ObservedSubTask> first = makeSubTask(path("a.wav"), 0, 2);
    SmartPtr<ObservedSubTask> second = makeSubTask(path("b.wav"), 0, 2);
    SmartPtr<ObservedTask> task = makeTask(0.0, 100.0, {first, second});
    render(*task);
    ASSERT_EQ(task->mAnswers.size(), 1u);
    EXPECT_FALSE(task->mAnswers[0].first);
    EXPECT_EQ(task->mAnswers[0].second, "Simulated error when bouncing and writing data");
    EXPECT_EQ(first->mReports.size(), 1u);
    EXPECT_EQ(second->mReports.size(), 1u);
}

TEST_F(RenderQueueTest, OneFailedOutputLeavesTheOthersWriting) {
    SmartPtr<ObservedSubTask> failing = makeSubTask(path("a.wav"), 0, 1);
    SmartPtr<ObservedSubTask> good = makeSubTask(path("b.wav"));
    SmartPtr<ObservedTask> task = makeTask(0.0, 1.0, {failing, good});
    render(*task);
    ASSERT_EQ(task->mAnswers.size(), 1u);
    EXPECT_TRUE(task->mAnswers[0].first);
    EXPECT_EQ(failing->mReports.size(), 1u);
    EXPECT_EQ(framesOf(path("b.wav")), 24000);
}

TEST_F(RenderQueueTest, ACancelledRenderIsAnsweredWithoutAReason) {
    SmartPtr<ObservedSubTask> subTask = makeSubTask(path("c.wav"));
    SmartPtr<ObservedTask> task = makeTask(0.0, 1000.0, {subTask});
    int blocks = 0;
    render(*task, [&] { return ++blocks > 10; });
    ASSERT_EQ(task->mAnswers.size(), 1u);
    EXPECT_FALSE(task->mAnswers[0].first);
    EXPECT_EQ(task->mAnswers[0].second, "");
    EXPECT_LT(framesOf(path("c.wav")), 48000) << "the file holds what was rendered before the cancel";
}

TEST_F(RenderQueueTest, TasksThatCannotRenderAreAnsweredWithTheReason) {
    struct Case {
        double mStart;
        double mEnd;
        bool mWithOutput;
        const char* mReason;
    };
    for (const Case& c : {Case{0.0, 1.0, false, "no audio outputs"}, Case{2.0, 1.0, true, "not valid"},
                          Case{0.0, std::nan(""), true, "not valid"}, Case{-1.0, 1.0, true, "not valid"}}) {
        std::vector<SmartPtr<ObservedSubTask>> outputs;
        if (c.mWithOutput)
            outputs.push_back(makeSubTask(path("x.wav")));
        SmartPtr<ObservedTask> task = makeTask(c.mStart, c.mEnd, outputs);
        render(*task);
        ASSERT_EQ(task->mAnswers.size(), 1u);
        EXPECT_FALSE(task->mAnswers[0].first);
        EXPECT_NE(task->mAnswers[0].second.find(c.mReason), std::string::npos) << task->mAnswers[0].second;
        EXPECT_FALSE(std::filesystem::exists(path("x.wav")));
    }
}

TEST_F(RenderQueueTest, ARangeTheTransportStartsAtTheEndOfFailsInsteadOfWritingNothing) {
    // A range shorter than the position's resolution: its end is its start, so the transport is at the end at the
    // first frame and plays none of it.
    SmartPtr<ObservedSubTask> output = makeSubTask(path("empty.wav"));
    SmartPtr<ObservedTask> task = makeTask(2.0, 2.0 + 1.0e-12, {output});
    render(*task);
    ASSERT_EQ(task->mAnswers.size(), 1u);
    EXPECT_FALSE(task->mAnswers[0].first);
    EXPECT_EQ(task->mAnswers[0].second, "The transport did not play the range");
}

TEST_F(RenderQueueTest, AChangeSentRightBeforeTheRequestIsRendered) {
    // The metronome's state reaches its node in the open batch; no device block runs between it and the render.
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        Metronome* metronome = mProject.document->getMetronome();
        metronome->setMetronomeEnabled(enabled);
        metronome->setPlayTicks(true);
        metronome->setLevel(0.0);
        const std::string file = path(enabled ? "on.wav" : "off.wav");
        SmartPtr<ObservedSubTask> output = makeSubTask(file);
        storeMember(output->getSourceObjectRelationship(), metronome);
        SmartPtr<ObservedTask> task = makeTask(0.0, 1.0, {output}, &SampleBitDepth::FLOAT32);
        render(*task);
        ASSERT_EQ(task->mAnswers.size(), 1u);
        EXPECT_TRUE(task->mAnswers[0].first) << task->mAnswers[0].second;

        engine::WaveSampleFile wave;
        wave.open(String(file.c_str()), 0, engine::SampleFileRead);
        const int64 frames = wave.getFrameCount();
        ASSERT_EQ(frames, 24000);
        SmartPtr<engine::SampleData> data(new engine::SampleData(frames, 2));
        wave.readFrames(0, frames, *data);
        wave.close();
        float peak = 0.0f;
        for (int64 f = 0; f < frames; ++f)
            peak = std::max(peak, std::abs(data->getChannel(0)[f]));
        if (enabled)
            EXPECT_GT(peak, 0.01f) << "the click of the first beat";
        else
            EXPECT_EQ(peak, 0.0f);
    }
}

} // namespace
} // namespace vnl::core::test
