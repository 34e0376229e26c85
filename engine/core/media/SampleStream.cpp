/*
 * Keeps a sample file's blocks in memory while referrers need them and hands their frames to
 * readers. Readers register in mReaderCount, pick up a block's pointer and get silence when it is
 * null, so they do not wait for the disk. Maintenance compares the referrer records with the
 * loaded blocks, reads the needed ones and frees the rest after a grace period. The two sides meet
 * in the atomic block pointers and in mReaderCount, which a free switches to kFreeing for a moment
 * to keep readers out.
 */
#include "engine/core/media/SampleStream.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/media/MediaManager.h"
#include "engine/core/media/MediaQueue.h"
#include "engine/core/media/WaveSampleFile.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace engine {

namespace {

// As long as the longest read that readFrames accepts, so a pointer to its start serves any count.
alignas(64) const float kSilence[SampleStream::kBlockFrames] = {};

/// Positions from 2^47 on are outside every stream (and keep the block arithmetic far from overflow).
constexpr int64 kPositionLimit = int64{1} << 47;

void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

} // namespace

SampleStream::SampleStream(MediaItem* item, std::unique_ptr<WaveSampleFile> file, const base::core::String& path)
    : MediaStream(item), mFile(std::move(file)), mPath(path) {
    mChannelCount = static_cast<int32>(mFile->getChannelCount());
    mSampleRate = static_cast<float>(mFile->getSampleRate());
    mInverseSampleRate = mSampleRate > 0.0f ? 1.0f / mSampleRate : 0.0f;
    // Builds the block table only; no samples are read until a referrer needs them.
    setFrameCount(mFile->getFrameCount());
}

SampleStream::~SampleStream() {
    {
        // Without records no block is needed, and now 0 frees them all at once.
        std::lock_guard<base::core::SpinLock> guard(mSpinLock);
        mReferrers.clear();
        // updateNeededChunks returns at once on a stream that is not marked, which would leave the
        // blocks loaded.
        markDirty();
        updateNeededChunks(0);
    }
    mFile->close();
}

const float* SampleStream::silence() noexcept {
    return kSilence;
}

// ---- readers ----

void SampleStream::acquireReader() noexcept {
    int32 count = mReaderCount.load(std::memory_order_acquire);
    for (;;) {
        // A plain increment would turn -1000 into -999, and freeBlock's closing store of 0 would
        // then lose this reader. Hence the wait for the marker to go, and the compare-and-swap,
        // which reloads `count` whenever it fails.
        if (count == kFreeing) {
            pause();
            count = mReaderCount.load(std::memory_order_acquire);
            continue;
        }
        if (mReaderCount.compare_exchange_weak(count, count + 1, std::memory_order_acquire))
            return;
    }
}

void SampleStream::releaseReader() noexcept {
    // The release order pairs with the acquire in freeBlock, so every read of the samples is
    // finished before they can be freed.
    mReaderCount.fetch_sub(1, std::memory_order_release);
}

SampleData* SampleStream::loadedData(int64 block) noexcept {
    if (block < 0 || block >= getBlockCount())
        return nullptr;
    return mBlocks[static_cast<int32>(block)].mData.load(std::memory_order_acquire);
}

bool SampleStream::isBlockLoaded(int32 block) noexcept {
    return loadedData(block) != nullptr;
}

bool SampleStream::copyFromBlock(int64 block, int32 channel, int32 offset, int32 count, float* destination) noexcept {
    SampleData* data = loadedData(block);
    if (data == nullptr) {
        std::memset(destination, 0, sizeof(float) * static_cast<std::size_t>(count));
        return false;
    }
    std::memcpy(destination, data->getChannel(static_cast<uint32>(channel)) + offset,
                sizeof(float) * static_cast<std::size_t>(count));
    return true;
}

const float* SampleStream::readFrames(bool reverse, int32 channel, int64 position, int32 count, float* scratch,
                                      bool& underrun) noexcept {
    if (count <= 0 || count > kBlockFrames || channel < 0 || channel >= mChannelCount)
        return kSilence;
    // With 1000 frames, count 128 and position 0, this gives 871: frames 871 to 998 are read and
    // returned with 998 first.
    if (reverse)
        position = getFrameCount() - count - position - 1;

    const float* result = kSilence;
    const int64 block = position >> 16;
    const int32 offset = static_cast<int32>(position & 0xFFFF);
    const bool crosses = offset + count > kBlockFrames;
    const int32 head = kBlockFrames - offset; // frames of the first block when the read crosses
    // The shift rounds down, so positions just before the start fall in block -1. Position -100
    // has offset 65,436; a read of 128 frames then takes 100 zeros and the first 28 frames of
    // block 0.
    if (block == -1) {
        if (crosses) {
            std::memset(scratch, 0, sizeof(float) * static_cast<std::size_t>(head));
            // An empty stream has no block 0 to wait for, so its silence is not reported as an
            // underrun.
            if (!copyFromBlock(0, channel, 0, count - head, scratch + head) && getBlockCount() > 0) {
                MediaManager::reportReadUnderrun();
                underrun = true;
            }
            result = scratch;
        }
    } else if (block >= 0 && block < getBlockCount() && position < kPositionLimit) {
        SampleData* data = loadedData(block);
        if (data == nullptr) {
            MediaManager::reportReadUnderrun();
            underrun = true;
        } else if (!crosses) {
            result = data->getChannel(static_cast<uint32>(channel)) + offset;
        } else {
            std::memcpy(scratch, data->getChannel(static_cast<uint32>(channel)) + offset,
                        sizeof(float) * static_cast<std::size_t>(head));
            // Reading on past the last block is the normal end of a sample and gives zeros without
            // a report; only a block that exists but is not loaded counts.
            const bool nextExists = block + 1 < getBlockCount();
            if (!copyFromBlock(block + 1, channel, 0, count - head, scratch + head) && nextExists)
                MediaManager::reportReadUnderrun();
            result = scratch;
        }
    }

    if (reverse) {
        // Frames already in `scratch` are turned round in place. Otherwise `result` points to
        // shared data, a loaded block or the silence, which must stay unchanged, so the frames are
        // copied backwards.
        if (result == scratch) {
            std::reverse(scratch, scratch + count);
        } else {
            for (int32 i = 0; i < count; ++i)
                scratch[i] = result[count - 1 - i];
        }
        return scratch;
    }
    return result;
}

void SampleStream::readRing(float* destination, int32 channel, int64 position) noexcept {
    bool underrun = false;
    // The destination doubles as scratch, so a read across two blocks is already in place and only
    // a direct pointer needs the copy below. The flag is dropped, but an underrun is still
    // reported to MediaManager.
    const float* frames = readFrames(false, channel, position, kRingFrames, destination, underrun);
    if (frames != destination)
        std::memcpy(destination, frames, sizeof(float) * kRingFrames);
}

int64 SampleStream::blockEndFrame(int32 block) const noexcept {
    return std::min(getFrameCount(), blockFirstFrame(block) + kBlockFrames);
}

// ---- maintenance ----

void SampleStream::setFrameCount(int64 frames) {
    // Frames past 2^32 cannot be addressed by 32-bit block frame numbers.
    frames = std::clamp<int64>(frames, 0, int64{kBlockFrames} * kBlockFrames);
    // Rounds up to whole blocks: 65,536 frames need 1 block, 65,537 need 2.
    const int32 needed = frames == 0 ? 0 : static_cast<int32>(((frames - 1) >> 16) + 1);
    if (needed > getBlockCount()) {
        mBlocks.grow(needed);
        // The new slots are filled in before mBlockCount is published with release order, so a
        // reader that sees the larger count also finds finished slots.
        for (int32 i = getBlockCount(); i < needed; ++i) {
            mBlocks[i].mStream = this;
            mBlocks[i].mIndex = i;
        }
        mFrameCount.store(frames, std::memory_order_release);
        mBlockCount.store(needed, std::memory_order_release);
    } else {
        mFrameCount.store(frames, std::memory_order_release);
    }
}

void SampleStream::addReferrer(std::unique_ptr<ReferrerRecord> record) {
    if (record != nullptr)
        mReferrers.push_back(std::move(record));
}

void SampleStream::removeReferrer(const SamplePrimeLocation* location, bool updateWhenMissing) {
    // One call takes away one record, so a location that was added twice needs two removals.
    const auto found = std::find_if(mReferrers.begin(), mReferrers.end(),
                                    [location](const auto& record) { return record->mLocation == location; });
    if (found != mReferrers.end())
        mReferrers.erase(found);
    else if (updateWhenMissing)
        update();
}

void SampleStream::update() {
    // The mutex is recursive, so a thread that already holds the media lock can call this.
    std::lock_guard<std::recursive_mutex> guard(MediaQueue::instance().lock());
    markDirty();
    try {
        updateNeededChunks(base::core::currentTimeMillis());
    } catch (const base::core::Exception& e) {
        base::core::standardOutputStream().writeLine(base::core::StringBuilder("SampleStream exception:")
                                                     << e.getMessage());
    }
}

void SampleStream::updateNeededChunks(int64 nowMillis) {
    // The mark is cleared before the work starts, so one set by another thread meanwhile survives
    // and leads to another pass.
    if (!mDirty.exchange(false, std::memory_order_acq_rel))
        return;
    const int32 blocks = getBlockCount();
    for (int32 i = 0; i < blocks; ++i) {
        bool needed = false;
        for (const std::unique_ptr<ReferrerRecord>& record : mReferrers)
            if (i < record->mBlockCount && record->mNeeded[static_cast<std::size_t>(i)] != 0) {
                needed = true;
                break;
            }
        SampleBlock& block = mBlocks[i];
        // The time is noted only on a change, so repeated passes do not restart the grace period.
        if (needed != block.mNeeded) {
            block.mNeeded = needed;
            block.mNeededChangedMillis = nowMillis;
        }
    }
    bool kept = false;
    for (int32 i = 0; i < blocks; ++i) {
        SampleBlock& block = mBlocks[i];
        const bool loaded = block.mData.load(std::memory_order_relaxed) != nullptr;
        if (block.mNeeded && !loaded) {
            loadBlock(block);
        } else if (!block.mNeeded && loaded) {
            // A block unneeded since 1,000 ms is kept at 21,000 and freed at 21,001. Keeping one
            // marks the stream again below, otherwise no later pass would come back to free it.
            if (nowMillis != 0 && nowMillis - block.mNeededChangedMillis <= kGraceMillis)
                kept = true;
            else
                freeBlock(block);
        }
    }
    if (kept)
        markDirty();
}

void SampleStream::loadBlock(SampleBlock& block) {
    try {
        const int64 first = blockFirstFrame(block.mIndex);
        base::core::SmartPtr<SampleData> data = mFile->readBlock(first, blockEndFrame(block.mIndex));
        MediaStatistics& statistics = MediaManager::statistics();
        const uint64 channels = static_cast<uint64>(data->getChannelCount());
        statistics.mReadWindow.fetch_add(channels * kBlockFrames * 2, std::memory_order_relaxed);
        statistics.mLoadedBytes.fetch_add(channels * data->getFrames() * 4, std::memory_order_relaxed);
        // The block holds a raw pointer, so this reference is what keeps the data alive once the
        // smart pointer goes; freeBlock drops it. It has to be taken before the pointer is
        // published.
        data->incrementRefCount();
        block.mData.store(data.get(), std::memory_order_release);
    } catch (const base::core::IOException& e) {
        base::core::standardOutputStream().writeLine(base::core::StringBuilder("IOException reading ")
                                                     << mPath << " : " << e.getTypeName() << " : "
                                                     << e.getMessage());
    }
}

void SampleStream::freeBlock(SampleBlock& block) noexcept {
    SampleData* data = block.mData.load(std::memory_order_relaxed);
    if (data == nullptr)
        return;
    int32 idle = 0;
    // Succeeds only when no reader is inside, and in the same step bars new ones. A failed
    // exchange overwrites `idle`, so it is set back to 0 each time.
    while (!mReaderCount.compare_exchange_weak(idle, kFreeing, std::memory_order_acquire)) {
        idle = 0;
        pause();
    }
    block.mData.store(nullptr, std::memory_order_relaxed);
    // Readers may enter again from here. They see the null pointer, so the data can be released
    // afterwards without holding them up.
    mReaderCount.store(0, std::memory_order_release);
    // Must be the same product that loadBlock added, or the total drifts.
    MediaManager::statistics().mLoadedBytes.fetch_sub(
        static_cast<uint64>(data->getChannelCount()) * data->getFrames() * 4, std::memory_order_relaxed);
    data->decrementRefCount();
}

} // namespace engine
