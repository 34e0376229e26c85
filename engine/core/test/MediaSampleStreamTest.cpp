// Sample streams over files made by sox: media items and their handles, prime locations that keep blocks loaded,
// reads that come back sample for sample, and the underrun that a read ahead of the media queue reports.

#include "engine/core/media/MediaItem.h"
#include "engine/core/media/MediaManager.h"
#include "engine/core/media/SamplePrimeLocation.h"
#include "engine/core/media/SampleStream.h"

#include "base/core/Clock.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/test/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;
using namespace test;

// The literals in these tests fix this at 65,536: a read of 100 frames at 65,500 is expected to
// take 36 from block 0 and 64 from block 1. A different block size would move the edges away from
// those positions.
constexpr int32 kBlock = SampleStream::kBlockFrames;

class MediaSampleStreamTest : public MediaFileTest {
protected:
    // The enabled flag and the underrun countdown are static state of the manager, so a test that
    // leaves either set would change the outcome of the next one. The fixture's handle and
    // location are still alive here and are destroyed later, with the manager already switched
    // off.
    void TearDown() override {
        MediaManager::setEnabled(false);
        MediaManager::statistics().mReadUnderrunCountdown = 0;
        MediaFileTest::TearDown();
    }

    /// A file of `frames` stereo float frames written by the engine's own writer.
    std::string writeOwn(const std::string& name, int64 frames, uint32 channels = 2) {
        WaveSampleFile file;
        create(file, name, SampleFormat::Float32, channels);
        // Interleaved layout: sample `ch` of frame `f` sits at f * channels + ch, so frame 3,
        // channel 1 of a stereo file is element 7.
        std::vector<float> interleaved(static_cast<std::size_t>(frames) * channels);
        for (int64 f = 0; f < frames; ++f)
            for (uint32 ch = 0; ch < channels; ++ch)
                interleaved[static_cast<std::size_t>(f) * channels + ch] =
                    mediaTestSample(f, ch, MediaTestFormat::Float32);
        file.writeFrames(interleaved.data(), frames);
        file.close();
        return path(name);
    }

    /// A loaded stream of `file` held by mHandle, with a location needing `first` to `end` attached.
    SampleStream* attach(const std::string& file, int64 first, int64 end) {
        // With the manager disabled, tests rely on the blocks of the range being loaded by the
        // time this returns. With it enabled, the load is queued and must be waited for.
        mHandle = MediaManager::loadSampleFile(String(file), 0);
        EXPECT_EQ(mHandle->item()->getState(), MediaItem::Loaded);
        SampleStream* stream = mHandle->item()->sampleStream();
        // The ASSERT macros cannot be used in a function that returns a value, so a missing stream
        // comes back as null and each caller asserts on it before going on.
        if (stream == nullptr)
            return nullptr;
        mLocation = new SimpleSamplePrimeLocation();
        mLocation->setStream(stream);
        mLocation->setRange(first, end, false);
        return stream;
    }

    /// Every frame of `stream` against the test values, read in reads of `count` that cross the block edges.
    static void expectFramesMatch(SampleStream& stream, MediaTestFormat format, int32 count) {
        // Allocated before the realtime scope opens, because the heap is off limits from there on.
        std::vector<float> scratch(static_cast<std::size_t>(count));
        int mismatches = 0;
        base::core::RealtimeScope realtime; // reads never touch the heap
        SampleStream::ReadScope reader(stream);
        for (int32 ch = 0; ch < stream.getChannelCount(); ++ch)
            for (int64 at = 0; at < stream.getFrameCount(); at += count) {
                bool underrun = false;
                const float* frames = stream.readFrames(false, ch, at, count, scratch.data(), underrun);
                EXPECT_FALSE(underrun);
                // The last read usually runs past the end and its surplus is not compared: with
                // 150,001 frames in steps of 1,000, the read at 150,000 has one frame to check.
                // The counter moves only on a mismatch, so the first four are reported and a
                // wholly wrong file does not flood the log.
                for (int32 i = 0; i < count && at + i < stream.getFrameCount(); ++i)
                    if (frames[i] != mediaTestSample(at + i, static_cast<uint32>(ch), format) && ++mismatches < 5) {
                        ADD_FAILURE() << "channel " << ch << " frame " << at + i;
                    }
            }
    }

    // Members are destroyed in reverse order, so the location lets go before the handle that keeps
    // the item loaded. Keep this declaration order.
    std::unique_ptr<MediaHandle> mHandle;
    SmartPtr<SimpleSamplePrimeLocation> mLocation;
};

class MediaSoxFileTest : public MediaSampleStreamTest, public ::testing::WithParamInterface<MediaTestFile> {};

TEST_P(MediaSoxFileTest, APrimedStreamReadsBackSampleForSample) {
    const MediaTestFile& c = GetParam();
    if (toolsMissing(c.mRf64))
        GTEST_SKIP() << "sox or sndfile-convert is not installed";
    const std::string file = make(c);
    ASSERT_FALSE(file.empty());
    if (c.mRf64) {
        // Checks the magic bytes so that this case cannot pass on an ordinary RIFF file, should
        // the converter have written one.
        const Bytes bytes = contents(std::string(c.mName) + ".rf64");
        ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RF64");
    }
    // The byte counter belongs to the whole manager, so the test compares a difference and not an
    // absolute value.
    const uint64 loadedBefore = MediaManager::loadedBytes();
    SampleStream* stream = attach(file, 0, c.mFrames - 1);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->getChannelCount(), static_cast<int32>(c.mChannels));
    EXPECT_EQ(stream->getFrameCount(), c.mFrames);
    EXPECT_EQ(stream->getSampleRate(), 48000.0f);
    // 150,001 frames are two full blocks and 18,929 frames of a third.
    EXPECT_EQ(stream->getBlockCount(), 3);
    for (int32 b = 0; b < 3; ++b)
        EXPECT_TRUE(stream->isBlockLoaded(b)) << b;
    // Memory is counted in whole blocks of 4-byte floats, whatever the encoding in the file and
    // however short the last block: 786,432 bytes for mono and 1,572,864 for stereo.
    EXPECT_EQ(MediaManager::loadedBytes() - loadedBefore, 3u * c.mChannels * kBlock * 4);
    expectFramesMatch(*stream, c.mFormat, 1000);
    mLocation->dispose();
}

// The odd frame count leaves a partly filled last block in every case, and gives Mono24 an odd
// data size of 450,003 bytes.
const MediaTestFile kSoxFiles[] = {
    {"Mono16", MediaTestFormat::Pcm16, 1, 150001},
    {"Stereo16", MediaTestFormat::Pcm16, 2, 150001},
    {"Mono24", MediaTestFormat::Pcm24, 1, 150001},
    {"Stereo24", MediaTestFormat::Pcm24, 2, 150001},
    {"MonoFloat", MediaTestFormat::Float32, 1, 150001},
    {"StereoFloat", MediaTestFormat::Float32, 2, 150001},
    {"Stereo24Rf64", MediaTestFormat::Pcm24, 2, 150001, true},
};

// The name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, MediaSoxFileTest, ::testing::ValuesIn(kSoxFiles),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(MediaSampleStreamTest, BlockCountFollowsTheFrameCount) {
    struct Case {
        int64 frames;
        int32 blocks;
    };
    // The block count is the frame count divided by the block size, rounded up. The cases sit on
    // both sides of an edge, and an empty file still has a stream, with zero blocks.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{kBlock, 1}, Case{kBlock + 1, 2}, Case{3 * kBlock, 3}}) {
        // The frame count is part of the file name, so each case gets a file and an item of its
        // own. The handle goes at the end of each round.
        auto handle = MediaManager::loadSampleFile(String(writeOwn("n" + std::to_string(c.frames) + ".wav", c.frames)), 0);
        ASSERT_NE(handle->item()->sampleStream(), nullptr) << c.frames;
        EXPECT_EQ(handle->item()->sampleStream()->getBlockCount(), c.blocks) << c.frames;
    }
}

TEST_F(MediaSampleStreamTest, ReadsAcrossEdgesBackwardsAndBeforeTheStart) {
    // 131,172 frames: two full blocks and a third holding 100 frames. The range reaches the last
    // frame, so all three blocks are loaded and no read below has an excuse for an underrun.
    SampleStream* stream = attach(writeOwn("edges.wav", 2 * kBlock + 100), 0, 2 * kBlock + 99);
    ASSERT_NE(stream, nullptr);
    const int64 frames = stream->getFrameCount();
    std::vector<float> scratch(200);
    auto expected = [](int64 frame) { return mediaTestSample(frame, 1, MediaTestFormat::Float32); };
    SampleStream::ReadScope reader(*stream);
    bool underrun = false;

    // 36 frames of block 0 and 64 of block 1, copied together.
    const float* crossing = stream->readFrames(false, 1, 65500, 100, scratch.data(), underrun);
    EXPECT_EQ(crossing, scratch.data());
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(crossing[i], expected(65500 + i)) << i;

    // Inside one block: no copy.
    const float* inside = stream->readFrames(false, 1, 10, 100, scratch.data(), underrun);
    // The result points at the stream's own samples and scratch is not filled. Callers must
    // therefore read through the returned pointer, never from scratch directly.
    EXPECT_NE(inside, scratch.data());
    EXPECT_EQ(inside[0], expected(10));

    // Before the start: 50 zeros, then the first 50 frames.
    const float* early = stream->readFrames(false, 1, -50, 100, scratch.data(), underrun);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(early[i], 0.0f) << i;
    for (int i = 50; i < 100; ++i)
        ASSERT_EQ(early[i], expected(i - 50)) << i;

    // Backwards from position p: the forward frames from frames - c - p - 1, reversed.
    const int64 p = 7;
    // With p = 7 the forward range is 131,064 to 131,163, so element 0 is frame 131,163 and
    // element 99 is frame 131,064. The range has 8 frames in block 1 and 92 in block 2, which
    // tests reversal across an edge as well.
    const float* backwards = stream->readFrames(true, 1, p, 100, scratch.data(), underrun);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(backwards[i], expected(frames - 100 - p - 1 + (99 - i))) << i;

    // Nothing there: silence without an underrun.
    for (const int64 position : {int64{-200}, int64{-70000}, frames + kBlock, int64{1} << 50}) {
        const float* none = stream->readFrames(false, 0, position, 100, scratch.data(), underrun);
        EXPECT_EQ(none, SampleStream::silence()) << position;
    }
    // Filled with 1.0, a value the test samples never reach, so an element that readRing left
    // unwritten would fail the comparison. The read starts 28 frames before the edge of block 1.
    std::vector<float> ring(SampleStream::kRingFrames, 1.0f);
    stream->readRing(ring.data(), 1, kBlock - 28);
    for (int i = 0; i < SampleStream::kRingFrames; ++i)
        ASSERT_EQ(ring[i], expected(kBlock - 28 + i)) << i;
    EXPECT_FALSE(underrun);
    EXPECT_FALSE(MediaManager::hasReadUnderrun());
    mLocation->dispose();
}

TEST_F(MediaSampleStreamTest, ABlockThatIsNotLoadedPlaysSilenceAndReportsTheUnderrun) {
    // Frames 0 to 10 need blocks 0 and 1 (the last block is rounded up), so block 2 stays on disk.
    SampleStream* stream = attach(writeOwn("partial.wav", 3 * kBlock), 0, 10);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->isBlockLoaded(1));
    EXPECT_FALSE(stream->isBlockLoaded(2));
    std::vector<float> scratch(100, 1.0f);
    SampleStream::ReadScope reader(*stream);

    bool underrun = false;
    // A read that starts in a missing block gives the shared silent buffer and raises both
    // signals: the caller's flag and the manager's.
    EXPECT_EQ(stream->readFrames(false, 0, 2 * kBlock + 5, 100, scratch.data(), underrun), SampleStream::silence());
    EXPECT_TRUE(underrun);
    EXPECT_TRUE(MediaManager::hasReadUnderrun());

    // Into the missing block: its part is zero, the underrun is reported but the flag stays clear.
    MediaManager::statistics().mReadUnderrunCountdown = 0;
    // The manager's countdown was just zeroed and the flag is cleared here, so what is seen below
    // comes from the next read and not from the previous one.
    underrun = false;
    const float* frames = stream->readFrames(false, 0, 2 * kBlock - 50, 100, scratch.data(), underrun);
    // The read starts at frame 131,022, so elements 0 to 49 come from loaded block 1 and element
    // 49 is its last frame, 131,071. Element 50 is the first of the missing block.
    EXPECT_EQ(frames[49], mediaTestSample(2 * kBlock - 1, 0, MediaTestFormat::Float32));
    EXPECT_EQ(frames[50], 0.0f);
    EXPECT_FALSE(underrun);
    EXPECT_TRUE(MediaManager::hasReadUnderrun());
    mLocation->dispose();
}

TEST_F(MediaSampleStreamTest, ABlockNoLongerNeededStaysTwentySecondsThenGoes) {
    SampleStream* stream = attach(writeOwn("grace.wav", 3 * kBlock), 0, 10);
    ASSERT_NE(stream, nullptr);
    // The moment at which blocks 0 and 1 stop being needed lies between the two clock readings.
    // Testing against the earlier one for "still kept" and the later one for "gone" makes the
    // result independent of how long setRange takes.
    const int64 before = base::core::currentTimeMillis();
    mLocation->setRange(2 * kBlock, 2 * kBlock + 10, false); // blocks 2 (and 3, which does not exist) now
    const int64 after = base::core::currentTimeMillis();
    EXPECT_TRUE(stream->isBlockLoaded(2));
    EXPECT_TRUE(stream->isBlockLoaded(0));
    // The test takes the stream's lock itself around markDirty and updateNeededChunks, and holds
    // it to the end.
    std::lock_guard<base::core::SpinLock> guard(stream->spinLock());
    stream->markDirty();
    // At this time the unneeded blocks are at most kGraceMillis old, and a block exactly that old
    // is still kept. At the later update they are at least one millisecond older and go.
    stream->updateNeededChunks(before + SampleStream::kGraceMillis);
    EXPECT_TRUE(stream->isBlockLoaded(0));
    stream->updateNeededChunks(after + SampleStream::kGraceMillis + 1); // still marked: a block was kept
    EXPECT_FALSE(stream->isBlockLoaded(0));
    EXPECT_FALSE(stream->isBlockLoaded(1));
    EXPECT_TRUE(stream->isBlockLoaded(2));
}

TEST_F(MediaSampleStreamTest, ARangeWithinTheSameBlocksPostsNothing) {
    SampleStream* stream = attach(writeOwn("same.wav", 3 * kBlock), 0, 10);
    ASSERT_NE(stream, nullptr);
    // The read window statistic stands in for "a load was done": if it has not moved, the new
    // range caused no reading.
    const uint64 window = MediaManager::statistics().mReadWindow.load();
    // Frames 5 to 20 lie in block 0, and rounding the end up gives blocks 0 to 1 again, the same
    // pair as for frames 0 to 10.
    mLocation->setRange(5, 20, false);
    EXPECT_EQ(MediaManager::statistics().mReadWindow.load(), window);
    EXPECT_EQ(mLocation->getFirstBlock(), 0);
    EXPECT_EQ(mLocation->getLastBlock(), 1);
    // Reversed, positions 0 to 10 are frames 196,607 down to 196,597 of this 196,608-frame file,
    // which lie in block 2.
    mLocation->setRange(0, 10, true); // reversed: the last frames of the stream
    EXPECT_EQ(mLocation->getFirstBlock(), 2);
    EXPECT_TRUE(stream->isBlockLoaded(2));
    mLocation->dispose();
}

TEST_F(MediaSampleStreamTest, HandlesShareOneItemAndTheLastOneUnloadsIt) {
    const std::string file = writeOwn("shared.wav", 1000);
    // Items outlive their handles, so earlier tests may have left some behind and the count is
    // taken relative to this one.
    const int32 items = MediaManager::itemCount();
    auto first = MediaManager::loadSampleFile(String(file), 0);
    auto second = MediaManager::loadSampleFile(String(file), 0);
    auto other = MediaManager::loadSampleFile(String(file), 44); // another base offset: another item
    EXPECT_EQ(MediaManager::itemCount(), items + 2);
    EXPECT_EQ(first->item(), second->item());
    EXPECT_NE(first->item(), other->item());
    // The raw pointer is used after the last handle has gone. That works because dropping the
    // handles unloads the item without destroying it, and a later load of the same file and offset
    // finds the same object.
    SampleMediaItem* item = first->item();
    EXPECT_EQ(item->referrerCount(), 2);
    first.reset();
    EXPECT_EQ(item->getState(), MediaItem::Loaded);
    second.reset();
    EXPECT_EQ(item->getState(), MediaItem::NotLoaded);
    EXPECT_EQ(item->sampleStream(), nullptr);
    auto again = MediaManager::loadSampleFile(String(file), 0);
    EXPECT_EQ(again->item(), item);
    EXPECT_EQ(item->getState(), MediaItem::Loaded);
    // No path gives no handle at all, whereas a path that cannot be loaded gives a handle whose
    // item is in the Failed state.
    EXPECT_EQ(MediaManager::loadSampleFile(String(), 0), nullptr);
}

TEST_F(MediaSampleStreamTest, AMissingOrRefusedFileFailsWithALogLineAndNoStream) {
    store("garbage.wav", Bytes(100, 0x55));
    for (const std::string& file : {path("missing.wav"), path("garbage.wav")}) {
        // The log line goes to standard output. Capture starts before the load, which both fails
        // and logs within the call.
        testing::internal::CaptureStdout();
        auto handle = MediaManager::loadSampleFile(String(file), 0);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(handle->item()->getState(), MediaItem::Failed) << file;
        EXPECT_EQ(handle->item()->sampleStream(), nullptr) << file;
        EXPECT_NE(output.find("Could not load sample file " + file), std::string::npos) << output;
    }
    // The file itself is valid, so the failure comes from the negative base offset alone.
    auto negative = MediaManager::loadSampleFile(String(writeOwn("fine.wav", 10)), -4);
    EXPECT_EQ(negative->item()->getState(), MediaItem::Failed);
}

TEST_F(MediaSampleStreamTest, AFileCutShortUnderARunningStreamIsLoggedAndPlaysSilence) {
    const std::string file = writeOwn("cut.wav", 3 * kBlock);
    SampleStream* stream = attach(file, 0, 10);
    ASSERT_NE(stream, nullptr);
    MediaManager::setEnabled(true);
    // Blocks 0 and 1 were loaded before the cut. Block 2 begins 1,048,576 bytes into the sample
    // data, at 8 bytes a stereo frame, far beyond the 1,000 bytes that remain.
    std::filesystem::resize_file(file, 1000);
    testing::internal::CaptureStdout();
    // Capture is already running here, so the error logged by the queue's thread while it tries
    // block 2 is caught.
    mLocation->setRange(2 * kBlock, 2 * kBlock + 10, false);
    std::vector<float> scratch(100);
    bool underrun = false;
    // Jobs of one thread run in order: once this one ran, the block load was tried.
    std::atomic<bool> tried{false};
    MediaQueue::post(std::make_unique<MediaManager::DeleteAnythingJob>(
        [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &tried));
    ASSERT_TRUE(eventually([&] { return tried.load(); }));
    {
        SampleStream::ReadScope reader(*stream);
        EXPECT_EQ(stream->readFrames(false, 0, 2 * kBlock, 100, scratch.data(), underrun), SampleStream::silence());
    }
    EXPECT_TRUE(underrun);
    MediaManager::setEnabled(false);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("IOException reading " + file), std::string::npos) << output;

    // A file deleted under the stream is still open: what is loaded keeps playing.
    std::filesystem::remove(file);
    // Frame 5 is in block 0, which was in memory before the file was cut, so neither the cut nor
    // the removal changes what it reads.
    SampleStream::ReadScope reader(*stream);
    underrun = false;
    const float* frames = stream->readFrames(false, 0, 5, 100, scratch.data(), underrun);
    EXPECT_FALSE(underrun);
    EXPECT_EQ(frames[0], mediaTestSample(5, 0, MediaTestFormat::Float32));
}

TEST_F(MediaSampleStreamTest, AReadAheadOfTheQueueUnderrunsUntilTheQueueHasLoadedTheBlock) {
    const std::string file = writeOwn("ahead.wav", 3 * kBlock);
    MediaManager::setEnabled(true);
    std::vector<float> scratch(100);
    SampleStream* stream = nullptr;
    {
        // While the queue cannot work, the audio side reads silence and is told so, without waiting for it.
        std::lock_guard<std::recursive_mutex> held(MediaQueue::instance().lock());
        // The file is opened and the item is Loaded even though the queue is held up. Only the
        // block's load has to wait. The mutex is recursive, so this thread can take it again if
        // attaching posts a job.
        stream = attach(file, 2 * kBlock, 2 * kBlock + 10);
        ASSERT_NE(stream, nullptr);
        SampleStream::ReadScope reader(*stream);
        bool underrun = false;
        EXPECT_EQ(stream->readFrames(false, 0, 2 * kBlock, 100, scratch.data(), underrun), SampleStream::silence());
        EXPECT_TRUE(underrun);
        EXPECT_TRUE(MediaManager::hasReadUnderrun());
    }
    // Waits after the queue's lock has been released, since the load cannot run before that, and
    // makes the next reader only once the block is there.
    ASSERT_TRUE(eventually([&] { return stream->isBlockLoaded(2); }));
    SampleStream::ReadScope reader(*stream);
    bool underrun = false;
    const float* frames = stream->readFrames(false, 1, 2 * kBlock + 3, 100, scratch.data(), underrun);
    EXPECT_FALSE(underrun);
    EXPECT_EQ(frames[0], mediaTestSample(2 * kBlock + 3, 1, MediaTestFormat::Float32));
    // Block 0 was never inside a range, so nothing asked for it.
    EXPECT_FALSE(stream->isBlockLoaded(0));
}

TEST_F(MediaSampleStreamTest, ADisposedLocationLeavesTheStreamAndDiesOnTheQueue) {
    SampleStream* stream = attach(writeOwn("dispose.wav", kBlock), 0, 10);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->referrerCount(), 1);
    // The raw pointer stays valid as long as mLocation holds its reference, which lets the test
    // look at the location after dispose.
    SimpleSamplePrimeLocation* raw = mLocation.get();
    mLocation->dispose();
    EXPECT_TRUE(raw->isDisposed());
    EXPECT_EQ(raw->getStream(), nullptr);
    EXPECT_EQ(stream->referrerCount(), 0);
    EXPECT_EQ(raw->getRefCount(), 1); // the queue (off) dropped its reference: ours is the last
    // Gives up the last reference, so `raw` must not be used after this.
    mLocation = nullptr;
}

} // namespace
} // namespace engine
