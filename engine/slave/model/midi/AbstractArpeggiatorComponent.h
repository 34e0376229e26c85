#pragma once

// The engine class of "abstract_arpeggiator_component" (the base of every arpeggiator component); the note
// source's kind is in MidiComponents.h.

#include "schema/vantel_core/AbstractArpeggiatorComponentBase.h"

namespace vnl::core {

/// "abstract_arpeggiator_component": "request_release_notes".
class AbstractArpeggiatorComponent : public AbstractArpeggiatorComponentBase {
public:
    void requestReleaseNotes() override;
};

} // namespace vnl::core
