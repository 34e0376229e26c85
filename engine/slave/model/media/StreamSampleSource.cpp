/*
 * Copies stream frames into the caller's buffer and passes prime windows from the reading thread
 * to the thread that may load blocks. The reader leaves a window in atomics and raises a flag;
 * applyPrimeWindow takes the flag and sets the range. A process-wide list under a lock lets one
 * call reach every source.
 */
#include "engine/slave/model/media/StreamSampleSource.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace engine {

namespace {

/// Every source of the process, so the model thread can apply their windows; the lock keeps a source from being
/// destroyed while a walk uses it.
std::mutex gSourcesLock;
std::vector<StreamSampleSource*> gSources;

} // namespace

StreamSampleSource::StreamSampleSource(SampleStream& stream, int64 first, int64 end)
    : mStream(&stream), mLocation(new SimpleSamplePrimeLocation()) {
    mLocation->setStream(mStream.get());
    mLocation->setRange(first, end, false);
    std::lock_guard<std::mutex> guard(gSourcesLock);
    // Listed last, once the location has its stream and range, since a walk may use the source as
    // soon as the lock is free.
    gSources.push_back(this);
}

StreamSampleSource::~StreamSampleSource() {
    // Comes first, while the members and overrides that a job could use still exist.
    waitForJobs();
    {
        std::lock_guard<std::mutex> guard(gSourcesLock);
        gSources.erase(std::remove(gSources.begin(), gSources.end(), this), gSources.end());
    }
    mLocation->dispose();
}

const float* StreamSampleSource::readFrames(bool reverse, int32 channel, int64 position, int32 count, float* copyTarget,
                                            bool& notLoaded) {
    notLoaded = false;
    if (count <= 0) {
        return copyTarget;
    }
    const int64 frames = mStream->getFrameCount();
    // In reverse, answer frame k is sample frame frames - 1 - (position + k): read that span forwards, then flip.
    const int64 first = reverse ? frames - position - count : position;
    int32 done = 0;
    SampleStream::ReadScope reader(*mStream);
    while (done < count) {
        // One request spans at most kBlockFrames, so longer reads go in parts that land one after
        // another in the target.
        const int32 part = std::min(count - done, SampleStream::kBlockFrames);
        bool underrun = false;
        const float* data = mStream->readFrames(false, channel, first + done, part, copyTarget + done, underrun);
        // The stream may answer with a pointer of its own instead of filling the target; the copy
        // makes the parts contiguous and usable after the reader ends.
        if (data != copyTarget + done) {
            std::memcpy(copyTarget + done, data, sizeof(float) * static_cast<size_t>(part));
        }
        notLoaded = notLoaded || underrun;
        done += part;
    }
    // With 100 frames, position 10 and count 5, frames 85 to 89 were read; flipped, the answer
    // starts at frame 89.
    if (reverse) {
        std::reverse(copyTarget, copyTarget + count);
    }
    return copyTarget;
}

void StreamSampleSource::primeWindow(int64 low, int64 high) {
    mWantedLow.store(low, std::memory_order_relaxed);
    mWantedHigh.store(high, std::memory_order_relaxed);
    // The release store publishes both bounds to the exchange in applyPrimeWindow, so it must stay
    // last.
    mWindowChanged.store(true, std::memory_order_release);
}

bool StreamSampleSource::applyPrimeWindow() {
    if (!mWindowChanged.exchange(false, std::memory_order_acq_rel)) {
        return false;
    }
    // A window recorded during these loads may mix with the older one, but its flag is raised
    // afterwards, so the next call applies it in full.
    mLocation->setRange(mWantedLow.load(std::memory_order_relaxed), mWantedHigh.load(std::memory_order_relaxed), false);
    return true;
}

void StreamSampleSource::primeWholeFile() {
    // Otherwise the next applyPrimeWindow would narrow the range again to a window recorded
    // earlier.
    mWindowChanged.store(false, std::memory_order_relaxed);
    mLocation->setRange(0, mStream->getFrameCount(), false);
}

int32 StreamSampleSource::applyPrimeWindows() {
    std::lock_guard<std::mutex> guard(gSourcesLock);
    int32 applied = 0;
    for (StreamSampleSource* source : gSources)
        applied += source->applyPrimeWindow() ? 1 : 0;
    return applied;
}

void StreamSampleSource::primeWholeFiles() {
    std::lock_guard<std::mutex> guard(gSourcesLock);
    for (StreamSampleSource* source : gSources)
        source->primeWholeFile();
}

} // namespace engine
