#pragma once

// The two kinds of last-voice atom: audio of the atom's channel count, and int events.

#include "engine/slave/model/notes/LastVoiceAtom.h"
#include "schema/vantel_common_atoms/LastVoiceAudioAtomBase.h"
#include "schema/vantel_common_atoms/LastVoiceIntEventAtomBase.h"

namespace vnl::common_atoms {

/// "last_voice_audio_atom": audio of the channel count (codes 0-3; 29 for another count).
class LastVoiceAudioAtom : public LastVoiceAudioAtomBase {
public:
    /// The audio code of the channel count.
    int32 portType() const override;
};

/// "last_voice_int_event_atom": int events (code 13).
class LastVoiceIntEventAtom : public LastVoiceIntEventAtomBase {
public:
    /// 13.
    int32 portType() const override;
};

} // namespace vnl::common_atoms
