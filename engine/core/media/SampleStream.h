#pragma once

// Aims: a sample file cut into blocks of 65,536 frames that are loaded while some prime location needs them, and
// read by the audio thread and the time stretchers without ever waiting for the disk.
//
// Reading (audio thread, stretcher threads), the whole API a reader needs:
//     SampleStream::ReadScope scope(*stream);          // or acquireReader() / releaseReader()
//     bool underrun = false;
//     const float* frames = stream->readFrames(false, channel, position, count, scratch, underrun);
//     if (underrun) { /* the block was not loaded: frames are silence; do not advance */ }
//   - the result points into a loaded block when the read lies inside one, else into `scratch` (count floats)
//     or the shared silence block; it stays valid until the reader is released;
//   - a block that is not loaded reads as silence and reports a read underrun (MediaManager.h); nothing allocates,
//     locks or throws; a reader spins only while a block of the same stream is being freed;
//   - readRing copies a 128-frame window into a destination under the same rules.
// The stream must be kept alive by its reader's owner (a prime location holds a reference); a reader never
// releases the last reference, which would free blocks on the reading thread.
//
// Maintenance (the media queue thread, or the poster while the queue is off) runs under the stream's spin lock:
// referrer records say which blocks each prime location needs; updateNeededChunks loads the needed blocks and frees
// blocks that nobody has needed for 20 s.
//
// Notes:
// - A block's data pointer is published with release ordering after the block has been read and converted;
//   readers acquire it and treat null as not loaded.
// - Block frame numbers are 32-bit: a stream serves frames below 2^32 (65,536 blocks).

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/SpinLock.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "engine/core/media/GrowableChunkedArray.h"
#include "engine/core/media/SampleData.h"

#include <atomic>
#include <memory>
#include <vector>

namespace engine {

using base::core::int32;
using base::core::int64;
using base::core::uint8;

class MediaItem;
class SamplePrimeLocation;
class SampleStream;
class WaveSampleFile;

/// Which blocks of a stream one prime location needs: a snapshot taken when the record was made.
struct ReferrerRecord {
    const SamplePrimeLocation* mLocation = nullptr; ///< Compared by identity only.
    int32 mBlockCount = 0;                          ///< The stream's block count when the record was made.
    std::vector<uint8> mNeeded;                     ///< mBlockCount bytes, non-zero when the block is needed.
};

/// One block of a stream.
struct SampleBlock {
    std::atomic<SampleData*> mData{nullptr}; ///< One reference while loaded; null when not loaded.
    bool mNeeded = false;                    ///< Some referrer needs the block.
    int64 mNeededChangedMillis = 0;          ///< When mNeeded last changed.
    SampleStream* mStream = nullptr;         ///< The owning stream.
    int32 mIndex = -1;                       ///< The block's index; -1 until placed in a table.
};

/// The streamed data of a media item.
class MediaStream : public base::core::Object {
public:
    /// The owning item (null when the stream stands alone).
    MediaItem* getItem() const { return mItem; }

protected:
    explicit MediaStream(MediaItem* item) : mItem(item) {}

    MediaItem* mItem;
};

/// A sample file in blocks of kBlockFrames frames; see the top of this header.
class SampleStream : public MediaStream {
public:
    /// Frames per block.
    static constexpr int32 kBlockFrames = 65536;
    /// Frames of a readRing window.
    static constexpr int32 kRingFrames = 128;
    /// Milliseconds a block that is no longer needed stays loaded.
    static constexpr int64 kGraceMillis = 20000;
    /// mReaderCount while a block is being freed.
    static constexpr int32 kFreeing = -1000;

    /// Holds a reader on a stream for its lifetime.
    class ReadScope {
    public:
        explicit ReadScope(SampleStream& stream) noexcept : mStream(stream) { mStream.acquireReader(); }
        ~ReadScope() { mStream.releaseReader(); }
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        SampleStream& mStream;
    };

    /// A stream of `item` (may be null) over `file` (owned, open), named `path`: format and frames from the file.
    SampleStream(MediaItem* item, std::unique_ptr<WaveSampleFile> file, const base::core::String& path);

    // ---- readers (any thread, real-time safe) ----
    /// Enters the block data; spins while a block is being freed.
    void acquireReader() noexcept;
    /// Leaves the block data.
    void releaseReader() noexcept;
    /// `count` (1 to kBlockFrames) frames of `channel` from `position`, forwards, or when `reverse` the count frames
    /// that start at frameCount - count - position - 1 in reverse order. `scratch` holds count floats. A block that
    /// is not loaded gives silence, reports a read underrun and sets `underrun`; a missing following block gives
    /// zeros for its part and reports the underrun without setting the flag. Positions outside the stream give
    /// silence. Bad channels or counts give silence too.
    const float* readFrames(bool reverse, int32 channel, int64 position, int32 count, float* scratch,
                            bool& underrun) noexcept;
    /// Copies kRingFrames frames of `channel` from `position` into `destination` under the rules of readFrames.
    void readRing(float* destination, int32 channel, int64 position) noexcept;

    /// Frames in the stream.
    int64 getFrameCount() const noexcept { return mFrameCount.load(std::memory_order_acquire); }
    /// Channels.
    int32 getChannelCount() const noexcept { return mChannelCount; }
    /// Frames per second of the file.
    float getSampleRate() const noexcept { return mSampleRate; }
    /// 1 / the sample rate.
    float getInverseSampleRate() const noexcept { return mInverseSampleRate; }
    /// Blocks the stream covers.
    int32 getBlockCount() const noexcept { return mBlockCount.load(std::memory_order_acquire); }
    /// First frame of block `block`.
    static int64 blockFirstFrame(int32 block) noexcept { return static_cast<int64>(block) * kBlockFrames; }
    /// One past the last frame of block `block`.
    int64 blockEndFrame(int32 block) const noexcept;
    /// The path.
    const base::core::String& getPath() const { return mPath; }
    /// The file (maintenance only).
    WaveSampleFile& file() { return *mFile; }
    /// True when block `block` is loaded now.
    bool isBlockLoaded(int32 block) noexcept;
    /// A read-only block of kBlockFrames zero floats.
    static const float* silence() noexcept;

    // ---- maintenance (under the spin lock) ----
    /// The stream's spin lock, which serialises jobs, polls and the queue walk.
    base::core::SpinLock& spinLock() noexcept { return mSpinLock; }
    /// Asks for the needed blocks to be recomputed at the next walk (any thread).
    void markDirty() noexcept { mDirty.store(true, std::memory_order_release); }
    /// When marked: recomputes which blocks are needed, loads those, frees the others once their grace period has
    /// passed (at once when `nowMillis` is 0), and stays marked while a block waits for its grace period to end.
    void updateNeededChunks(int64 nowMillis);
    /// Under the global media lock: marks the stream and recomputes now. Logs an exception ("SampleStream exception:").
    void update();
    /// Appends `record` (its location's needs).
    void addReferrer(std::unique_ptr<ReferrerRecord> record);
    /// Removes the first record of `location`; when there is none and `updateWhenMissing`, update().
    void removeReferrer(const SamplePrimeLocation* location, bool updateWhenMissing);
    /// Records now (tests and diagnostics).
    int32 referrerCount() const { return static_cast<int32>(mReferrers.size()); }
    /// Takes a new frame count; grows the block table (it never shrinks).
    void setFrameCount(int64 frames);
    /// Reads block `block` from the file; an IOException is logged and leaves it not loaded.
    void loadBlock(SampleBlock& block);
    /// Frees the data of `block`, waiting for readers to leave.
    void freeBlock(SampleBlock& block) noexcept;

protected:
    /// Frees every block, closes the file.
    ~SampleStream() override;

private:
    /// The data of block `block` when loaded, else null (acquire).
    SampleData* loadedData(int64 block) noexcept;
    /// Copies `count` frames of `channel` from `block` (offset `offset`) to `destination`, or zeros when the block
    /// is not loaded; false when it was not loaded.
    bool copyFromBlock(int64 block, int32 channel, int32 offset, int32 count, float* destination) noexcept;

    GrowableChunkedArray<SampleBlock> mBlocks;
    base::core::SpinLock mSpinLock;
    std::atomic<int32> mBlockCount{0};
    int32 mChannelCount = 0;
    float mSampleRate = 0.0f;
    float mInverseSampleRate = 0.0f;
    std::atomic<int64> mFrameCount{0};
    std::unique_ptr<WaveSampleFile> mFile;
    base::core::String mPath;
    std::atomic<int32> mReaderCount{0};
    std::vector<std::unique_ptr<ReferrerRecord>> mReferrers;
    std::atomic<bool> mDirty{false};
};

} // namespace engine
