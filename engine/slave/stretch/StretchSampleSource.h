#pragma once

// The source side of the time stretchers: one sample's frames, as the sample streams of the media queue hold them.
//
// Aims: the stretchers read audio only through this interface, so a streamed sample, a sample in memory (tests,
// benchmarks) or anything else can feed them.
//
// Notes:
// - readFrames() may answer a pointer into the source's own memory or copy into the caller's target; it reports
//   data that is not loaded yet through `notLoaded` (the frames are then not valid).
// - The shared read lock counts readers; the value kExclusive marks exclusive use by the owner, during which
//   readers spin. Readers hold it around a worker's stretch call.
// - primeWindow() tells the source which frames are about to be read (a streamed source keeps them loaded).

#include "base/core/Types.h"

#include <atomic>
#include <vector>

namespace engine {

using base::core::int32;
using base::core::int64;

/// The frames of one sample, for the stretchers.
class StretchSampleSource {
public:
    /// The read-lock value of exclusive use.
    static constexpr int32 kExclusive = -1000;

    virtual ~StretchSampleSource() = default;

    /// Channels of the sample (1 or more).
    virtual int32 channelCount() const = 0;
    /// Sample rate in Hz.
    virtual float sampleRate() const = 0;
    /// Frames of the sample.
    virtual int64 frameCount() const = 0;
    /// `count` consecutive frames of `channel` from `position` (frames outside the sample read as 0); in reverse
    /// mode frame k of the answer is sample frame frameCount() − 1 − (position + k). Answers a pointer into the
    /// source's memory or `copyTarget` (room for `count` floats); sets `notLoaded` when the data is not there yet.
    virtual const float* readFrames(bool reverse, int32 channel, int64 position, int32 count, float* copyTarget,
                                    bool& notLoaded) = 0;
    /// The frames low … high (sample frames) will be read soon.
    virtual void primeWindow(int64 low, int64 high) {
        (void)low;
        (void)high;
    }

    /// Takes the shared read lock: spins while the owner holds it exclusively.
    void lockShared() noexcept;
    /// Releases the shared read lock.
    void unlockShared() noexcept { mReadLock.fetch_sub(1, std::memory_order_release); }
    /// The lock word (exclusive use stores kExclusive into it).
    std::atomic<int32>& readLock() noexcept { return mReadLock; }

    /// A stretch job that may read the source was posted (audio thread) or ended (pool thread).
    void pinForJob() noexcept { mJobPins.fetch_add(1, std::memory_order_acq_rel); }
    void unpinForJob() noexcept { mJobPins.fetch_sub(1, std::memory_order_acq_rel); }
    /// Waits until no posted stretch job may still read the source: an owner calls it before it frees the source
    /// (a clip's records go on the model thread while a stop or block job of their player is still pending).
    void waitForJobs() const noexcept;

private:
    std::atomic<int32> mReadLock{0};
    std::atomic<int32> mJobPins{0};
};

/// A sample held in memory; a frame range can be marked as not loaded, to play underruns.
class InMemorySampleSource final : public StretchSampleSource {
public:
    /// A source of `channels` (each a vector of frames, all of one length) at `sampleRate`.
    InMemorySampleSource(std::vector<std::vector<float>> channels, float sampleRate);

    int32 channelCount() const override { return static_cast<int32>(mChannels.size()); }
    float sampleRate() const override { return mSampleRate; }
    int64 frameCount() const override { return mFrames; }
    const float* readFrames(bool reverse, int32 channel, int64 position, int32 count, float* copyTarget,
                            bool& notLoaded) override;
    void primeWindow(int64 low, int64 high) override {
        mPrimedLow = low;
        mPrimedHigh = high;
    }

    /// Reads touching sample frames from … to − 1 report them as not loaded.
    void setMissing(int64 from, int64 to) noexcept {
        mMissingFrom = from;
        mMissingTo = to;
    }
    /// The last window handed to primeWindow().
    int64 primedLow() const noexcept { return mPrimedLow; }
    int64 primedHigh() const noexcept { return mPrimedHigh; }

private:
    std::vector<std::vector<float>> mChannels;
    float mSampleRate;
    int64 mFrames;
    int64 mMissingFrom = 0;
    int64 mMissingTo = 0;
    int64 mPrimedLow = 0;
    int64 mPrimedHigh = 0;
};

/// The rate-limited "READ underrun" report: a report is made only when the countdown is not positive, and then
/// sets it to 5; the countdown goes down once per call that does not report. Callable from the audio thread: a
/// report is counted (no I/O here); the media side publishes the count.
void reportReadUnderrun() noexcept;
/// Reports made so far (tests).
int64 readUnderrunReportCount() noexcept;

} // namespace engine
