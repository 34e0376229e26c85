#pragma once

// The engine class of "engine_hardware_audio_destination": a hardware output of the audio device, listed by the
// document; the document sums it every block and writes it to the device channels of its routing.

#include "schema/vantel_core/EngineHardwareAudioDestinationBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "engine_hardware_audio_destination".
class EngineHardwareAudioDestination : public EngineHardwareAudioDestinationBase {
public:
    /// Argument key of "should_be_used_for_cue_and_preview".
    static constexpr int32 kCueAndPreviewKey = 3;

    EngineHardwareAudioDestination() = default;

    EngineObjectNode* createNode() override;
    void setShouldBeUsedForCueAndPreview(bool value) override;
};

} // namespace vnl::core
