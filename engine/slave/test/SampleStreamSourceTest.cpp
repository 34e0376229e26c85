// A sample stream as the stretchers' source: a sox file played raw through the audio player comes back frame for
// frame, reverse reads mirror the file, a block the media queue has not loaded plays silence and is reported, and
// the window a player asks for becomes the stream's needed blocks when the model thread applies it.

#include "engine/slave/model/media/StreamSampleSource.h"

#include "base/core/BlockPool.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/media/MediaItem.h"
#include "engine/core/media/MediaManager.h"
#include "engine/core/test/MediaTestSupport.h"
#include "engine/slave/stretch/AudioPlayerProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace engine {
namespace {

using namespace test;

constexpr int32 kBlock = 256;
constexpr int32 kStreamBlock = SampleStream::kBlockFrames;

class SampleStreamSourceTest : public MediaFileTest {
protected:
    static void SetUpTestSuite() { base::core::BlockPool::initializeAll(); }

    SampleStreamSourceTest() {
        mContext.setSampleRate(48000.0);
        mContext.setFrames(kBlock);
        mContext.setTempo(&mTempo);
        mContext.mAdvancing = true;
        mContext.mBlockSpan = kBlock * mContext.mBeatsPerFrame;
    }

    void TearDown() override {
        mSource.reset();
        mHandle.reset();
        MediaManager::statistics().mReadUnderrunCountdown = 0;
        MediaFileTest::TearDown();
    }

    /// The stream of a sox file of `frames` frames, with a source primed on frames `first` to `end`.
    SampleStream* open(const MediaTestFile& file, int64 first, int64 end) {
        const std::string path = make(file);
        if (path.empty()) {
            ADD_FAILURE() << "sox made no file";
            return nullptr;
        }
        mHandle = MediaManager::loadSampleFile(base::core::String(path), 0);
        SampleStream* stream = mHandle->item()->sampleStream();
        if (stream == nullptr) {
            ADD_FAILURE() << "not loaded";
            return nullptr;
        }
        mSource = std::make_unique<StreamSampleSource>(*stream, first, end);
        return stream;
    }

    /// `blocks` blocks of raw playback (120 bpm, 0.5 s of file per beat: ratio 1) from the start of the file.
    std::vector<float> playRaw(int32 blocks) {
        AudioPlayerProcessor player(48000.0f);
        const auto end = static_cast<float>(static_cast<double>(mSource->frameCount()) / mSource->sampleRate());
        player.configure(mSource.get(), nullptr, 0, 0, 0, 1, false, false, false, end, 0.0f);
        player.setPosition(0.0, 0.5);
        std::vector<float> out(static_cast<size_t>(2 * kBlock * blocks));
        // The blocks run as on the audio thread: with the allocation trap armed, reads and window requests
        // allocate nothing.
        std::thread audio([&] {
            base::core::RealtimeScope realtime;
            for (int32 b = 0; b < blocks; ++b) {
                player.process(mContext, 0, kBlock, out.data() + 2 * kBlock * b);
                mContext.incrementBlockCounter();
                mContext.mPosition += mContext.mBlockSpan;
            }
        });
        audio.join();
        return out;
    }

    double mTempo = 120.0;
    ProcessContext mContext;
    std::unique_ptr<MediaHandle> mHandle;
    std::unique_ptr<StreamSampleSource> mSource;
};

TEST_F(SampleStreamSourceTest, RawPlaybackOfASoxFileMatchesItsFramesAcrossABlockEdge) {
    if (toolsMissing(false))
        GTEST_SKIP() << "sox missing";
    for (const MediaTestFile& file : {MediaTestFile{"stereo16", MediaTestFormat::Pcm16, 2, kStreamBlock + 3000},
                                      MediaTestFile{"mono24", MediaTestFormat::Pcm24, 1, kStreamBlock + 3000}}) {
        SampleStream* stream = open(file, 0, file.mFrames);
        ASSERT_NE(stream, nullptr);
        ASSERT_TRUE(stream->isBlockLoaded(1));
        const int32 blocks = static_cast<int32>(file.mFrames / kBlock);
        const std::vector<float> out = playRaw(blocks);
        int mismatches = 0;
        for (int32 i = 0; i < blocks * kBlock; ++i) {
            const float left = mediaTestSample(i, 0, file.mFormat);
            const float right = file.mChannels == 2 ? mediaTestSample(i, 1, file.mFormat) : left;
            if ((out[static_cast<size_t>(2 * i)] != left || out[static_cast<size_t>(2 * i + 1)] != right) &&
                ++mismatches < 5) {
                ADD_FAILURE() << file.mName << " frame " << i << ": " << out[static_cast<size_t>(2 * i)] << " for "
                              << left;
            }
        }
        EXPECT_EQ(mismatches, 0) << file.mName;
        EXPECT_FALSE(MediaManager::hasReadUnderrun());
        mSource.reset();
        mHandle.reset();
    }
}

TEST_F(SampleStreamSourceTest, ReadsMirrorTheFileInReverseAndCrossBlocks) {
    if (toolsMissing(false))
        GTEST_SKIP() << "sox missing";
    const MediaTestFile file{"reverse", MediaTestFormat::Float32, 2, 2 * kStreamBlock + 10};
    SampleStream* stream = open(file, 0, file.mFrames);
    ASSERT_NE(stream, nullptr);
    struct Case {
        bool reverse;
        int64 position;
        int32 count;
    };
    std::vector<float> target(static_cast<size_t>(kStreamBlock + 500));
    for (const Case c : {Case{false, kStreamBlock - 7, 20}, Case{true, 0, 16}, Case{true, 5, kStreamBlock + 500},
                         Case{false, file.mFrames - 3, 8}, Case{false, -4, 8}}) {
        bool notLoaded = true;
        const float* frames = mSource->readFrames(c.reverse, 1, c.position, c.count, target.data(), notLoaded);
        EXPECT_FALSE(notLoaded);
        for (int32 k = 0; k < c.count; ++k) {
            const int64 frame = c.reverse ? file.mFrames - 1 - (c.position + k) : c.position + k;
            const float expected = frame >= 0 && frame < file.mFrames ? mediaTestSample(frame, 1, file.mFormat) : 0.0f;
            ASSERT_EQ(frames[k], expected) << c.reverse << " " << c.position << " " << k;
        }
    }
}

TEST_F(SampleStreamSourceTest, BlocksTheQueueHasNotLoadedPlaySilenceAndReportAnUnderrun) {
    if (toolsMissing(false))
        GTEST_SKIP() << "sox missing";
    const MediaTestFile file{"late", MediaTestFormat::Pcm16, 2, 2 * kStreamBlock + 100};
    SampleStream* stream = open(file, 2 * kStreamBlock, 2 * kStreamBlock); // only the last block is primed
    ASSERT_NE(stream, nullptr);
    ASSERT_FALSE(stream->isBlockLoaded(0));
    const std::vector<float> out = playRaw(8);
    for (float sample : out)
        ASSERT_EQ(sample, 0.0f);
    EXPECT_TRUE(MediaManager::hasReadUnderrun());

    // The window the player asked for reaches the prime location only when applied off the audio thread.
    EXPECT_EQ(mSource->primeLocation().getFirstBlock(), 2);
    ASSERT_TRUE(mSource->applyPrimeWindow());
    EXPECT_EQ(mSource->primeLocation().getFirstBlock(), 0);
    EXPECT_TRUE(stream->isBlockLoaded(0));
    EXPECT_FALSE(mSource->applyPrimeWindow());
}

TEST_F(SampleStreamSourceTest, ThePlayersWindowIsAppliedOnTheModelThreadAndAnOfflineRenderPrimesTheWholeFile) {
    if (toolsMissing(false))
        GTEST_SKIP() << "sox missing";
    const MediaTestFile file{"window", MediaTestFormat::Pcm16, 2, 3 * kStreamBlock + 100};
    SampleStream* stream = open(file, 0, file.mFrames);
    ASSERT_NE(stream, nullptr);
    for (int32 block = 0; block < 4; ++block)
        ASSERT_TRUE(stream->isBlockLoaded(block)) << block;
    EXPECT_EQ(StreamSampleSource::applyPrimeWindows(), 0); // nothing asked for yet

    // Playing 1,024 frames from the start asks for the frames up to 65,536 ahead, which end in block 2 (a range's
    // last block is the one its end frame rounds up to).
    auto owned = std::make_unique<AudioPlayerProcessor>(48000.0f);
    AudioPlayerProcessor& player = *owned;
    player.configure(mSource.get(), nullptr, 0, 0, 0, 1, false, false, false,
                     static_cast<float>(file.mFrames) / 48000.0f, 0.0f);
    player.setPosition(0.0, 0.5);
    std::vector<float> out(static_cast<size_t>(2 * kBlock));
    for (int32 b = 0; b < 4; ++b) {
        player.process(mContext, 0, kBlock, out.data());
        mContext.incrementBlockCounter();
        mContext.mPosition += mContext.mBlockSpan;
    }
    EXPECT_EQ(mSource->primeLocation().getLastBlock(), 4); // recorded only
    EXPECT_EQ(StreamSampleSource::applyPrimeWindows(), 1);
    EXPECT_EQ(StreamSampleSource::applyPrimeWindows(), 0);
    EXPECT_EQ(mSource->primeLocation().getFirstBlock(), 0);
    EXPECT_EQ(mSource->primeLocation().getLastBlock(), 2);
    EXPECT_TRUE(mSource->primeLocation().isBlockNeeded(2));
    EXPECT_FALSE(mSource->primeLocation().isBlockNeeded(3));

    // Before an offline render every stream needs its whole file again, loaded at once with the queue off.
    StreamSampleSource::primeWholeFiles();
    EXPECT_EQ(mSource->primeLocation().getFirstBlock(), 0);
    EXPECT_EQ(mSource->primeLocation().getLastBlock(), 4);
    for (int32 block = 0; block < 4; ++block)
        EXPECT_TRUE(stream->isBlockLoaded(block)) << block;
    EXPECT_EQ(StreamSampleSource::applyPrimeWindows(), 0);

    // A player that goes keeps only the first block asked for; a destroyed source leaves the walk.
    owned.reset();
    EXPECT_EQ(StreamSampleSource::applyPrimeWindows(), 1);
    EXPECT_EQ(mSource->primeLocation().getLastBlock(), 0);
    mSource.reset();
    EXPECT_EQ(StreamSampleSource::applyPrimeWindows(), 0);
}

} // namespace
} // namespace engine
