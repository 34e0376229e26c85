#pragma once

// The engine class of "audio_source": a source that offers an audio stream. Abstract.

#include "schema/vantel_core/AudioSourceBase.h"

namespace vnl::core {

/// The engine class of "audio_source".
class AudioSource : public AudioSourceBase {
public:
    AudioSource() = default;
};

/// The channel count of an "audio_bus_type" ordinal: 1 mono, 2 stereo, 0 for anything else ("unsupported").
int32 audioBusChannelCount(int32 busTypeOrdinal) noexcept;

} // namespace vnl::core
