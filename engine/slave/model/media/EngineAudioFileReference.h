#pragma once

// The engine class of "engine_audio_file_reference": one audio file the application wants the engine to reach.
// Once read, it resolves its "local_playback_path" to the engine's media item and keeps a handle on it, which keeps
// the item loaded while the reference lives. Model thread only.

#include "engine/core/media/MediaItem.h"
#include "schema/vantel_core/EngineAudioFileReferenceBase.h"

#include <memory>

namespace vnl::core {

/// An audio file reference of the document's media manager.
class EngineAudioFileReference : public EngineAudioFileReferenceBase {
public:
    EngineAudioFileReference() = default;

    /// Resolves the path (again) into a new media handle.
    void onRead(const solvane::core::ReadOptions& options) override;
    /// The media item of the path, null until resolved.
    engine::SampleMediaItem* getMediaItem() const { return mMediaHandle ? mMediaHandle->item() : nullptr; }

protected:
    ~EngineAudioFileReference() override;

private:
    std::unique_ptr<engine::MediaHandle> mMediaHandle;
};

} // namespace vnl::core
