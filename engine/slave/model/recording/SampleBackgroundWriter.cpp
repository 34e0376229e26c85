/*
 * Moves audio from the threads that produce it to WAV files written on one process-wide thread.
 * The calling side gathers frames per channel, copies each full block into a shared pool and
 * queues a task; the thread takes the tasks in turn and runs the matching run method of the same
 * writer on its RecordedWaveFile. The caller owns the format, skip and frame counters, the thread
 * owns the file, path and error state. A file is started or opened, then fed, then finished, and
 * waitUntilIdle() must come before a caller reads the results or destroys the writer.
 */
#include "engine/slave/model/recording/SampleBackgroundWriter.h"

#include "base/core/BlockPool.h"
#include "base/core/BoundedQueue.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/StringBuilder.h"
#include "base/core/Thread.h"
#include "engine/core/media/MediaManager.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/recording/RecordedFileNames.h"
#include "engine/slave/model/recording/RecordedWaveFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

namespace vnl::core {

using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;

/// The kinds of queued writer work.
enum SampleWriterTaskKind : int32 {
    kStartFile = 0,
    kOpenFile = 1,
    kWriteBlock = 2,
    kAddWarpMarker = 3,
    kFinishFile = 4,
    // Belongs to no file: it tells a waiting caller that the tasks queued ahead of it have run.
    kSync = 5,
};

/// One queued operation of a writer; a record of the base library's block pools.
struct SampleWriterTask {
    int32 mKind = 0;
    // Borrowed, so the writer has to outlive its queued tasks; null for kSync.
    SampleBackgroundWriter* mWriter = nullptr;
    int32 mAudioFileId = 0;
    String mName; ///< Name (StartFile) or path (OpenFile).
    int32 mRecordingNumber = 0;
    // One pool block per channel, null where the pool had none left. The destructor does not give
    // them back: runWriteBlock() does, or queue() when the push fails.
    float* mBlocks[SampleBackgroundWriter::kMaxChannels] = {};
    int32 mChannels = 0;
    int32 mFrames = 0;
    engine::SampleFileFormat mFormat;
    // The marker's beat for kAddWarpMarker, the end beat for kFinishFile.
    double mBeatTime = 0.0;
    double mSeconds = 0.0;
    // Points into the stack frame of waitUntilIdle(), which stays there until this is released.
    base::core::Semaphore* mDone = nullptr;
};

static_assert(sizeof(SampleWriterTask) <= base::core::BlockPool::kLargestBlockSize,
              "writer tasks must come from the block pools");

namespace {

constexpr std::size_t kQueueCapacity = 16384;
constexpr int32 kPoolBlockFloats = SampleBackgroundWriter::kBlockFrames;
// One bit per block: 1,024 blocks need 32 words.
constexpr int32 kPoolWords = SampleBackgroundWriter::kPoolBlocks / 32;

/// 1,024 blocks of 4,096 floats, claimed and released lock-free through a bitmap and a rotating cursor.
class WriterBlockPool {
public:
    WriterBlockPool()
        : mMemory(static_cast<float*>(std::aligned_alloc(
              16, sizeof(float) * static_cast<std::size_t>(kPoolBlockFloats) * SampleBackgroundWriter::kPoolBlocks))) {
        if (mMemory == nullptr)
            throw std::bad_alloc();
        // Writing all 16 MiB now makes the system back the pages here, so a later copy into a
        // fresh block does not pay for page faults.
        std::memset(mMemory, 0,
                    sizeof(float) * static_cast<std::size_t>(kPoolBlockFloats) * SampleBackgroundWriter::kPoolBlocks);
    }
    ~WriterBlockPool() { std::free(mMemory); }
    WriterBlockPool(const WriterBlockPool&) = delete;
    WriterBlockPool& operator=(const WriterBlockPool&) = delete;

    /// A free block, or null when every block is in use.
    float* allocate() noexcept {
        for (int32 attempt = 0; attempt < SampleBackgroundWriter::kPoolBlocks; ++attempt) {
            // The mask replaces a modulo because the block count is a power of two, and for the
            // same reason the cursor may overflow without skipping an index. Starting after the
            // last claim usually finds a free block at once.
            const uint32_t index =
                mCursor.fetch_add(1, std::memory_order_relaxed) & (SampleBackgroundWriter::kPoolBlocks - 1);
            const uint32_t bit = 1u << (index & 31);
            // Tests and claims in one atomic step: a bit that was already set stays as it was, so
            // losing the race needs no undo. Index 37, for example, is bit 5 of word 1.
            const uint32_t before = mBitmap[index >> 5].fetch_or(bit, std::memory_order_acq_rel);
            if ((before & bit) == 0) {
                mInUse.fetch_add(1, std::memory_order_relaxed);
                return mMemory + static_cast<std::size_t>(index) * kPoolBlockFloats;
            }
        }
        return nullptr;
    }

    /// Gives `block` back; a pointer that is not a block of the pool is an impossible state.
    void release(float* block) noexcept {
        const std::ptrdiff_t offset = block - mMemory;
        // The offset counts floats, so a valid one is a multiple of 4,096: 12,288 is block 3,
        // while 12,289 points inside it and aborts.
        if (offset < 0 || offset % kPoolBlockFloats != 0 ||
            offset / kPoolBlockFloats >= SampleBackgroundWriter::kPoolBlocks) {
            base::core::standardErrorStream().writeLine("Tried to release chunk from MemoryPool with invalid pointer.");
            std::abort();
        }
        const auto index = static_cast<uint32_t>(offset / kPoolBlockFloats);
        // Pairs with the fetch_or in allocate(): the old owner's accesses are over before the next
        // owner sees the bit clear. The block must not be touched after this.
        mBitmap[index >> 5].fetch_and(~(1u << (index & 31)), std::memory_order_acq_rel);
        mInUse.fetch_sub(1, std::memory_order_relaxed);
    }

    // The count changes just after the bitmap does, so it is approximate while other threads claim
    // or release blocks.
    int32 inUse() const noexcept { return mInUse.load(std::memory_order_relaxed); }

private:
    float* mMemory;
    std::atomic<uint32_t> mBitmap[kPoolWords] = {};
    std::atomic<uint32_t> mCursor{0};
    std::atomic<int32> mInUse{0};
};

WriterBlockPool& blockPool() {
    static WriterBlockPool pool;
    return pool;
}

} // namespace

/// The one "Sample writer" thread of the process and its queue.
class SampleWriterThread {
public:
    static SampleWriterThread& instance() {
        static SampleWriterThread thread;
        return thread;
    }

    /// Starts the thread unless it was started before.
    void ensureStarted() {
        std::lock_guard<std::mutex> lock(mLock);
        if (mStarted)
            return;
        // Stays set after stop(), so a writer made later does not start the thread again.
        mStarted = true;
        mThread = new base::core::LambdaThread([this] { run(); }, "Sample writer", 3);
        mThread->start();
    }

    // False means the queue is full and the task still belongs to the caller, which must free it
    // or try again. The wake follows the push so that the woken thread finds the task.
    bool push(SampleWriterTask* task) noexcept {
        if (!mQueue.tryPush(task))
            return false;
        mWake.release(1);
        return true;
    }

    // Lets the thread empty its queue, then joins it. The flag is set before the wake, or the
    // thread could go back to sleep without seeing it. The lock is held during the join, which
    // works because run() does not take it; a second call finds no thread and returns.
    void stop() {
        std::lock_guard<std::mutex> lock(mLock);
        if (mThread.get() == nullptr)
            return;
        mStopping.store(true, std::memory_order_release);
        mWake.release(1);
        mThread->join();
        mThread = nullptr;
    }

    bool isStopped() const noexcept { return mStopping.load(std::memory_order_acquire); }

    /// Whether the thread was started and takes tasks.
    bool isRunning() {
        std::lock_guard<std::mutex> lock(mLock);
        return mThread.get() != nullptr && !isStopped();
    }

private:
    SampleWriterThread() = default;
    ~SampleWriterThread() { stop(); }

    void run() {
        for (;;) {
            mWake.acquire();
            SampleWriterTask* task = nullptr;
            // One wake may drain several tasks. Their remaining wakes then find an empty queue and
            // do no harm.
            while (mQueue.tryPop(task))
                runTask(task);
            if (mStopping.load(std::memory_order_acquire)) {
                // Tasks queued while stopping still run before the thread ends.
                while (mQueue.tryPop(task))
                    runTask(task);
                return;
            }
        }
    }

    // Runs one task and frees it whatever the outcome. Exceptions end here because the thread
    // serves every writer: one that escaped would end the process, not just one file.
    static void runTask(SampleWriterTask* task) noexcept {
        SampleBackgroundWriter* writer = task->mWriter;
        try {
            switch (task->mKind) {
            case kStartFile:
            case kOpenFile:
                writer->runStartFile(*task);
                break;
            case kWriteBlock:
                writer->runWriteBlock(*task);
                break;
            case kAddWarpMarker:
                writer->runAddWarpMarker(*task);
                break;
            case kFinishFile:
                writer->runFinishFile(*task);
                break;
            case kSync:
                task->mDone->release(1);
                break;
            default:
                base::core::standardErrorStream().writeLine("Unknown sample background writer task type");
                break;
            }
        } catch (const std::exception& error) {
            base::core::standardErrorStream().writeLine(StringBuilder("Sample writer: ") << error.what());
        } catch (...) {
            base::core::standardErrorStream().writeLine("Sample writer: unknown exception");
        }
        // The task was built by placement new in pool memory, so its destructor runs by hand
        // before the memory goes back.
        task->~SampleWriterTask();
        base::core::BlockPool::free(sizeof(SampleWriterTask), task);
    }

    base::core::BoundedQueue<SampleWriterTask*> mQueue{kQueueCapacity};
    base::core::Semaphore mWake;
    std::mutex mLock;
    base::core::SmartPtr<base::core::Thread> mThread;
    bool mStarted = false;
    std::atomic<bool> mStopping{false};
};

SampleBackgroundWriter::SampleBackgroundWriter()
    // Left unwritten: gathering writes every frame a block hands on, so an idle writer holds no pages for it.
    : mChannelBlocks(std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(kMaxChannels) * kBlockFrames)) {
    // Made before the thread object so that, when both are first created here, the pool is
    // destroyed last: the thread's destructor still runs queued tasks, which release blocks. It
    // also moves the large allocation out of the first flushBlock().
    blockPool();
    SampleWriterThread::instance().ensureStarted();
}

SampleBackgroundWriter::~SampleBackgroundWriter() = default;

// Returns null when memory runs out. Callers then skip filling in the task and still pass it to
// queue(), which reports the loss.
SampleWriterTask* SampleBackgroundWriter::newTask(int32 kind) noexcept {
    void* memory = base::core::BlockPool::allocate(sizeof(SampleWriterTask));
    if (memory == nullptr)
        return nullptr;
    auto* task = new (memory) SampleWriterTask();
    task->mKind = kind;
    task->mWriter = this;
    return task;
}

// Takes over the task, null included, and never waits for room: work that does not fit is dropped
// and reported as an underrun.
void SampleBackgroundWriter::queue(SampleWriterTask* task) noexcept {
    if (task == nullptr) {
        engine::MediaManager::reportWriteUnderrun();
        return;
    }
    if (SampleWriterThread::instance().push(task))
        return;
    engine::MediaManager::reportWriteUnderrun();
    // A dropped task never reaches runWriteBlock(), so its blocks go back here; otherwise the pool
    // would shrink with each full queue.
    for (float* block : task->mBlocks) {
        if (block != nullptr)
            blockPool().release(block);
    }
    task->~SampleWriterTask();
    base::core::BlockPool::free(sizeof(SampleWriterTask), task);
}

// Resets the caller's counters and queues the start; the path is built and the file opened on the
// writer thread, so their errors show up there. Frames gathered but not flushed for an earlier
// file are discarded.
void SampleBackgroundWriter::startFile(int32 audioFileId, const String& name, int32 recordingNumber,
                                       const engine::SampleFileFormat& format, int32 skipFrames) {
    mAudioFileId = audioFileId;
    mFormat = format;
    mSkipFrames = std::max<int32>(0, skipFrames);
    mTotalFrames = 0;
    mBlockFrames = 0;
    SampleWriterTask* task = newTask(kStartFile);
    if (task != nullptr) {
        task->mAudioFileId = audioFileId;
        task->mName = name;
        task->mRecordingNumber = recordingNumber;
        task->mFormat = format;
    }
    queue(task);
}

void SampleBackgroundWriter::openFile(const String& path, const engine::SampleFileFormat& format) {
    mAudioFileId = 0;
    mFormat = format;
    mSkipFrames = 0;
    mTotalFrames = 0;
    mBlockFrames = 0;
    SampleWriterTask* task = newTask(kOpenFile);
    if (task != nullptr) {
        task->mName = path;
        task->mFormat = format;
        // A path, not a recording name: marks the task for runStartFile.
        task->mRecordingNumber = 0;
    }
    queue(task);
}

void SampleBackgroundWriter::appendFrames(const engine::AudioBuffer& source, int32 firstFrame,
                                          int32 frameCount) noexcept {
    if (frameCount <= 0)
        return;
    const auto channels = static_cast<int32>(mFormat.mChannelCount);
    // Counted before the skip and the channel check, so lengthInSeconds() follows the frames
    // supplied, including skipped ones, not those stored.
    mTotalFrames += frameCount;
    if (channels < 1 || channels > kMaxChannels)
        return; // the writer thread fails such a file when it opens it
    const int32 sourceChannels = source.channels();
    int32 frame = firstFrame;
    int32 remaining = frameCount;
    if (mSkipFrames > 0) {
        // The skip may span calls: with 600 to skip and calls of 512 frames, the first drops all
        // 512 and leaves 88, the second drops 88 and keeps 424.
        const int32 skipped = std::min(mSkipFrames, remaining);
        mSkipFrames -= skipped;
        frame += skipped;
        remaining -= skipped;
    }
    float* blocks = mChannelBlocks.get();
    while (remaining > 0) {
        // Never crosses a block's end: with 4,000 frames gathered and 512 new ones, 96 fill the
        // block, flushBlock() empties it, and the other 416 start the next.
        const int32 n = std::min(remaining, kBlockFrames - mBlockFrames);
        for (int32 c = 0; c < channels; ++c) {
            float* out = blocks + static_cast<std::size_t>(c) * kBlockFrames + mBlockFrames;
            if (c < sourceChannels) {
                for (int32 i = 0; i < n; ++i)
                    out[i] = source.sample(frame + i, c);
            } else {
                // A source with fewer channels than the file leaves the rest silent; surplus
                // source channels are not read.
                std::fill(out, out + n, 0.0f);
            }
        }
        mBlockFrames += n;
        frame += n;
        remaining -= n;
        if (mBlockFrames == kBlockFrames)
            flushBlock();
    }
}

// Copies the gathered frames into pool blocks and queues them. The copy is needed because the
// gathering buffer is refilled at once, while the thread may write the block much later.
void SampleBackgroundWriter::flushBlock() noexcept {
    if (mBlockFrames == 0)
        return;
    const auto channels = static_cast<int32>(mFormat.mChannelCount);
    SampleWriterTask* task = newTask(kWriteBlock);
    if (task != nullptr) {
        task->mChannels = channels;
        task->mFrames = mBlockFrames;
        bool complete = true;
        for (int32 c = 0; c < channels && c < kMaxChannels; ++c) {
            float* block = blockPool().allocate();
            if (block == nullptr) {
                complete = false;
                continue;
            }
            std::memcpy(block, mChannelBlocks.get() + static_cast<std::size_t>(c) * kBlockFrames,
                        sizeof(float) * static_cast<std::size_t>(mBlockFrames));
            task->mBlocks[c] = block;
        }
        if (!complete) {
            // The file keeps its length: the missing channels are written as silence.
            engine::MediaManager::reportWriteUnderrun();
        }
    }
    queue(task);
    // Cleared even when the task was lost, so gathering can go on.
    mBlockFrames = 0;
}

void SampleBackgroundWriter::finishFile() noexcept {
    finishFileAt(-1.0);
}

// Flushes first, so the last partial block is queued ahead of the finish. The counters are cleared
// here, so lengthInSeconds() has to be read before this call.
void SampleBackgroundWriter::finishFileAt(double endBeatTime) noexcept {
    flushBlock();
    SampleWriterTask* task = newTask(kFinishFile);
    if (task != nullptr)
        task->mBeatTime = endBeatTime;
    queue(task);
    mTotalFrames = 0;
    mSkipFrames = 0;
    mAudioFileId = -1;
}

// Does not flush, so a marker can reach the thread before frames still being gathered; it carries
// its own time and does not depend on that order.
void SampleBackgroundWriter::postWarpMarker(double beatTime, double seconds) noexcept {
    SampleWriterTask* task = newTask(kAddWarpMarker);
    if (task != nullptr) {
        task->mBeatTime = beatTime;
        task->mSeconds = seconds;
    }
    queue(task);
}

double SampleBackgroundWriter::lengthInSeconds() const noexcept {
    if (mFormat.mSampleRate == 0)
        return 0.0;
    return static_cast<double>(mTotalFrames) / static_cast<double>(mFormat.mSampleRate);
}

// Blocks until the tasks queued so far have run. Frames still being gathered are not covered, so
// finishFile() comes first. It must not be called on the writer thread, which would wait for a
// task that only it can run.
void SampleBackgroundWriter::waitUntilIdle() {
    SampleWriterThread& thread = SampleWriterThread::instance();
    // Nothing was ever queued without a running thread, and nobody would answer the sync task.
    if (!thread.isRunning())
        return;
    base::core::Semaphore done;
    void* memory = base::core::BlockPool::allocate(sizeof(SampleWriterTask));
    auto* task = new (memory) SampleWriterTask();
    task->mKind = kSync;
    task->mDone = &done;
    // Unlike queue(), this retries when the queue is full: a dropped sync task would leave the
    // acquire below waiting forever.
    while (!thread.push(task))
        base::core::Thread::sleep(0.001);
    done.acquire();
}

void SampleBackgroundWriter::stopWriterThread() {
    SampleWriterThread::instance().stop();
}

// Counts the blocks of all writers in the process, as they share one pool.
int32 SampleBackgroundWriter::blocksInUse() noexcept {
    return blockPool().inUse();
}

void SampleBackgroundWriter::onWriteError(const String&, const base::core::Exception&) {}

void SampleBackgroundWriter::onFileFinished(int32, int64, const String&) {}

void SampleBackgroundWriter::openOutputFile(RecordedWaveFile& file, const String& path) {
    const std::filesystem::path native(base::core::Utf8String(path).utf8());
    if (native.has_parent_path()) {
        std::error_code error;
        // An existing folder is not an error here, so this can run for every file.
        std::filesystem::create_directories(native.parent_path(), error);
        if (error)
            throw IOException(StringBuilder("Could not create folder ")
                              << native.parent_path().string() << ": " << error.message());
    }
    file.open(path, 0, engine::SampleFileCreate);
}

void SampleBackgroundWriter::writeBlock(const float* const* blocks, int32 channels, int32 frames) {
    RecordedWaveFile& file = *mFile;
    bool complete = true;
    for (int32 c = 0; c < channels; ++c)
        complete = complete && blocks[c] != nullptr;
    if (!complete) {
        file.writeSilence(frames);
        return;
    }
    if (channels == 1) {
        file.writeFrames(blocks[0], frames);
        return;
    }
    mInterleaved.resize(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
    // Frame by frame, channels side by side: with two channels, frame 3 of channel 1 lands at
    // index 7. A single channel needs none of this and is written directly above.
    for (int32 i = 0; i < frames; ++i)
        for (int32 c = 0; c < channels; ++c)
            mInterleaved[static_cast<std::size_t>(i) * channels + c] = blocks[c][i];
    file.writeFrames(mInterleaved.data(), frames);
}

void SampleBackgroundWriter::closeOutputFile(RecordedWaveFile& file) {
    file.close();
}

void SampleBackgroundWriter::runStartFile(const SampleWriterTask& task) {
    // A file that was never finished is closed as one that failed, not left with a provisional header.
    if (mFile != nullptr)
        mFile->finishAfterFault();
    mFramesHandedOver = 0;
    mFailed = false;
    mErrorMessage = String("");
    mWriterFileId = task.mKind == kStartFile ? task.mAudioFileId : 0;
    // A new object for each file, because the fault mark of a RecordedWaveFile is never cleared.
    mFile = std::make_unique<RecordedWaveFile>();
    if (task.mKind == kStartFile) {
        mPath = String("");
        try {
            mPath = recordingFilePath(task.mName, task.mRecordingNumber);
        } catch (const IOException& error) {
            // The file stays unopened: later blocks are just released, and the finish reports this
            // error.
            reportWriteError(error);
            return;
        }
    } else {
        mPath = task.mName;
    }
    beginFile(mWriterFileId, task.mFormat);
}

// Checks the format before anything touches the disk. The checks throw so that a bad format and a
// failed open take the same path into reportWriteError().
void SampleBackgroundWriter::beginFile(int32, const engine::SampleFileFormat& format) {
    try {
        if (format.mChannelCount < 1 || format.mChannelCount > static_cast<uint32_t>(kMaxChannels))
            throw IOException(StringBuilder("Unsupported channel count writing audio file ")
                              << static_cast<int64>(format.mChannelCount));
        if (engine::bytesPerSample(format.mSampleFormat) == 0 || format.mSampleRate == 0)
            throw IOException("Unsupported sample format writing audio file");
        mFile->setFormat(format);
        openOutputFile(*mFile, mPath);
    } catch (const IOException& error) {
        reportWriteError(error);
    }
}

void SampleBackgroundWriter::runWriteBlock(const SampleWriterTask& task) {
    mFramesHandedOver += task.mFrames;
    if (!mFailed && mFile != nullptr && mFile->isOpen()) {
        try {
            writeBlock(task.mBlocks, task.mChannels, task.mFrames);
        } catch (const IOException& error) {
            reportWriteError(error);
        }
    }
    // Done for failed and unopened files too, or a file in error would use up the pool that the
    // other writers share.
    for (float* block : task.mBlocks) {
        if (block != nullptr)
            blockPool().release(block);
    }
}

void SampleBackgroundWriter::runAddWarpMarker(const SampleWriterTask& task) {
    if (mFile != nullptr && mFile->isOpen())
        mFile->addWarpMarker(task.mBeatTime, task.mSeconds);
}

// Closes the file and reports it exactly once, even if it never opened. The frame count is read
// again after the close, since a faulted finish may have cut frames to make room for the chunks.
void SampleBackgroundWriter::runFinishFile(const SampleWriterTask& task) {
    mFinishingBeatTime = task.mBeatTime;
    const int64 frames = mFile != nullptr ? mFile->getFrameCount() : 0;
    if (mFile != nullptr && mFile->isOpen()) {
        // A file that failed is closed all the same: its end marker comes with the finish.
        try {
            closeOutputFile(*mFile);
        } catch (const IOException& error) {
            // The first error is the one kept; a later failure to close does not replace it.
            if (!mFailed)
                reportWriteError(error);
            // Does nothing if the failed close has already finished and closed the file.
            mFile->finishAfterFault();
        }
    }
    onFileFinished(mWriterFileId, mFile != nullptr ? mFile->getFrameCount() : frames, mErrorMessage);
}

// Marks the file as failed, which stops further sample writes, and keeps the message for
// runFinishFile(). The hook runs before markFault(), which counts the whole frames on disk and
// leaves an open file open for its markers.
void SampleBackgroundWriter::reportWriteError(const base::core::Exception& error) {
    mFailed = true;
    mErrorMessage = StringBuilder("Error writing data to file \"") << mPath << "\": " << error.getMessage();
    base::core::standardErrorStream().writeLine(mErrorMessage);
    onWriteError(mPath, error);
    if (mFile != nullptr)
        mFile->markFault();
}

} // namespace vnl::core
