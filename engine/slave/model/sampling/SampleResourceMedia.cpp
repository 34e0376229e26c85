#include "engine/slave/model/sampling/SampleResourceMedia.h"

#include "engine/core/media/MediaManager.h"
#include "engine/slave/model/media/LocalPlaybackPath.h"

namespace vnl::common_atoms {

SampleResourceMedia::SampleResourceMedia(const base::core::String& localPlaybackPath) {
    const vnl::core::LocalPlaybackPath path = vnl::core::LocalPlaybackPath::parse(localPlaybackPath);
    mHandle = engine::MediaManager::loadSampleFile(path.mPath, path.mItem);
    // The stream is held here as well: an item that unloads hands its stream to the queue, and voices may still
    // be reading it until this object goes.
    mStream = mHandle->item()->sampleStream();
    if (mStream != nullptr) {
        mLocation = new engine::SimpleSamplePrimeLocation();
        mLocation->setStream(mStream.get());
        mLocation->setRange(0, mStream->getFrameCount(), false);
    }
}

SampleResourceMedia::~SampleResourceMedia() {
    if (mLocation != nullptr) {
        mLocation->dispose();
    }
}

} // namespace vnl::common_atoms
