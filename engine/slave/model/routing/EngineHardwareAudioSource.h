#pragma once

// The engine class of "engine_hardware_audio_source": a hardware input of the audio device, listed by the
// document; its node is read by the document's per-block input step.

#include "schema/vantel_core/EngineHardwareAudioSourceBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "engine_hardware_audio_source".
class EngineHardwareAudioSource : public EngineHardwareAudioSourceBase {
public:
    EngineHardwareAudioSource() = default;

    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
