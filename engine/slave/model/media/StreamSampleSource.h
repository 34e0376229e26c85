#pragma once

// Aims: a sample stream of the media queue as the source of the time stretchers and the audio player, so they read
// files through the queue's blocks and never wait for the disk.
//
// Notes:
// - readFrames copies into the caller's target under a reader of the stream: a pointer into a block would only be
//   valid while the stream's reader is held, and the stretchers keep the answer longer than one call.
// - A block that is not loaded reads as silence and reports notLoaded (the stream has already counted the read
//   underrun for the application).
// - The stretchers call primeWindow on the "Audio Task" pool or, offline, on the audio thread, where no media job
//   may be made. It only records the window; applyPrimeWindow (model thread, or any thread that may allocate) hands
//   the recorded window to the prime location, which loads its blocks and lets the queue free the others. The
//   project's model thread applies every source's window on its tick (applyPrimeWindows), so the blocks a clip
//   plays next are asked for well ahead of the read (the stretchers prime 65,536 frames ahead).
// - A source starts primed on its whole file. An offline render runs on the model thread, where no tick applies
//   the windows its reads record, so it primes every source's whole file first (primeWholeFiles): with the queue
//   off that loads the blocks at once.
// - The source holds the stream and its prime location for its lifetime; destroy it off the audio thread.

#include "base/core/SmartPtr.h"
#include "engine/core/media/SamplePrimeLocation.h"
#include "engine/core/media/SampleStream.h"
#include "engine/slave/stretch/StretchSampleSource.h"

#include <atomic>

namespace engine {

/// The frames of a SampleStream for the stretchers.
class StreamSampleSource final : public StretchSampleSource {
public:
    /// A source over `stream` (not null) whose prime location starts with frames `first` to `end` (model thread).
    StreamSampleSource(SampleStream& stream, int64 first, int64 end);
    /// Detaches the prime location (model thread).
    ~StreamSampleSource() override;
    StreamSampleSource(const StreamSampleSource&) = delete;
    StreamSampleSource& operator=(const StreamSampleSource&) = delete;

    int32 channelCount() const override { return mStream->getChannelCount(); }
    float sampleRate() const override { return mStream->getSampleRate(); }
    int64 frameCount() const override { return mStream->getFrameCount(); }
    const float* readFrames(bool reverse, int32 channel, int64 position, int32 count, float* copyTarget,
                            bool& notLoaded) override;
    /// Records the window (real-time safe); applyPrimeWindow makes it effective.
    void primeWindow(int64 low, int64 high) override;

    /// Hands a window recorded since the last call to the prime location; true when there was one (may allocate).
    bool applyPrimeWindow();
    /// Whole file again, a recorded window forgotten (may allocate).
    void primeWholeFile();
    /// applyPrimeWindow for every source of the process (model thread); the number of windows applied.
    static int32 applyPrimeWindows();
    /// primeWholeFile for every source of the process (model thread, before an offline render).
    static void primeWholeFiles();
    /// The stream.
    SampleStream& stream() const noexcept { return *mStream; }
    /// The prime location (tests).
    const SimpleSamplePrimeLocation& primeLocation() const noexcept { return *mLocation; }

private:
    base::core::SmartPtr<SampleStream> mStream;
    base::core::SmartPtr<SimpleSamplePrimeLocation> mLocation;
    std::atomic<int64> mWantedLow{0};
    std::atomic<int64> mWantedHigh{0};
    std::atomic<bool> mWindowChanged{false};
};

} // namespace engine
