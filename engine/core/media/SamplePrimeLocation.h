#pragma once

// Prime locations: the referrers of a sample stream. Each says, block by block, which parts of the stream it needs
// loaded (isBlockNeeded); the stream keeps a snapshot of that answer per location (ReferrerRecord) and the media
// queue loads and frees blocks from the snapshots.
//
// A location is attached with setStream (which posts the remove and add jobs) and told to repost its needs with
// MediaManager::postUpdateReferrer after they change. Its owner ends it with dispose(): detach, mark, and let the
// queue drop the last reference, after the remove job, so the queue never sees a location freed under its feet.
// These calls make records and jobs on the heap: call them from the model thread or a worker, never from the audio
// thread.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/SpinLock.h"
#include "base/core/Types.h"

#include <memory>

namespace engine {

using base::core::int32;
using base::core::int64;

class SampleStream;
struct ReferrerRecord;

/// A referrer of a sample stream.
class SamplePrimeLocation : public base::core::Object {
public:
    SamplePrimeLocation();

    /// Attaches to `stream` (null detaches): a remove job for the old stream, an add job with a fresh record for
    /// the new one; run at once when the queue is off.
    virtual void setStream(SampleStream* stream);
    /// True when the location needs block `block` loaded.
    virtual bool isBlockNeeded(int32 block) const = 0;

    /// The stream attached, or null.
    SampleStream* getStream() const { return mStream.get(); }
    /// A record of this location's needs for every block `stream` has now.
    std::unique_ptr<ReferrerRecord> makeReferrerRecord(const SampleStream& stream) const;
    /// Detaches, marks the location disposed and has the queue drop one reference; the caller gives its
    /// reference up afterwards (a location that nothing else holds is destroyed on the queue).
    void dispose();
    /// True once disposed.
    bool isDisposed() const { return mDisposed; }

protected:
    ~SamplePrimeLocation() override;

    base::core::SmartPtr<SampleStream> mStream;
    base::core::SpinLock mSpinLock;
    bool mDisposed = false;
};

/// A location that needs the blocks of one frame range, as the sampler and the time stretchers play.
class SimpleSamplePrimeLocation : public SamplePrimeLocation {
public:
    SimpleSamplePrimeLocation() = default;

    /// Needs frames `first` to `end` (reversed against the stream's frame count when `reverse`); reposts the
    /// needs when the location was inactive or its first or last block changed.
    void setRange(int64 first, int64 end, bool reverse);
    bool isBlockNeeded(int32 block) const override;
    /// The base operation; detaching also clears the range.
    void setStream(SampleStream* stream) override;

    /// True once a range is set.
    bool isActive() const { return mActive; }
    /// First block of the range, -1 when none.
    int32 getFirstBlock() const { return mFirstBlock; }
    /// Last block of the range, -1 when none.
    int32 getLastBlock() const { return mLastBlock; }

private:
    bool mActive = false;
    int64 mFirst = 0;
    int64 mEnd = 0;
    int32 mFirstBlock = -1;
    int32 mLastBlock = -1;
};

} // namespace engine
