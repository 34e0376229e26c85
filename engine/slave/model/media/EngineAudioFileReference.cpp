#include "engine/slave/model/media/EngineAudioFileReference.h"

#include "engine/core/media/MediaManager.h"
#include "engine/slave/model/media/LocalPlaybackPath.h"

namespace vnl::core {

EngineAudioFileReference::~EngineAudioFileReference() = default;

void EngineAudioFileReference::onRead(const solvane::core::ReadOptions& options) {
    EngineAudioFileReferenceBase::onRead(options);
    const LocalPlaybackPath path = LocalPlaybackPath::parse(getLocalPlaybackPath());
    // The new handle first, so an item that both name stays loaded.
    std::unique_ptr<engine::MediaHandle> handle = engine::MediaManager::loadSampleFile(path.mPath, path.mItem);
    mMediaHandle = std::move(handle);
}

} // namespace vnl::core
