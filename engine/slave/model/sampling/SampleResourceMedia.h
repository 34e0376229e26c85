#pragma once

// The file behind one sample resource: its media item (held by a handle) and a prime location that keeps the
// sample's blocks loaded, so every voice that starts it reads from memory. Made and destroyed on the model thread
// (a handle and a prime location post media jobs); the audio thread only reads the stream.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "engine/core/media/MediaItem.h"
#include "engine/core/media/SamplePrimeLocation.h"
#include "engine/core/media/SampleStream.h"

#include <memory>

namespace vnl::common_atoms {

/// The media of one sample: item, stream and the prime location of its frames.
class SampleResourceMedia {
public:
    /// Binds `localPlaybackPath` ("file" or "file?offset"); a file that cannot be opened leaves no stream (the media
    /// manager has logged it) and the sample plays silence.
    explicit SampleResourceMedia(const base::core::String& localPlaybackPath);
    /// Detaches the prime location and gives the item back.
    ~SampleResourceMedia();
    SampleResourceMedia(const SampleResourceMedia&) = delete;
    SampleResourceMedia& operator=(const SampleResourceMedia&) = delete;

    /// The stream, or null when the file could not be loaded.
    engine::SampleStream* stream() const noexcept { return mStream.get(); }
    /// The media item (shared by every resource of the same file and offset).
    engine::SampleMediaItem* item() const noexcept { return mHandle->item(); }

private:
    std::unique_ptr<engine::MediaHandle> mHandle;
    base::core::SmartPtr<engine::SampleStream> mStream;
    base::core::SmartPtr<engine::SimpleSamplePrimeLocation> mLocation;
};

} // namespace vnl::common_atoms
