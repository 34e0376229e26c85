#pragma once

// VST 3 preset files (".vstpreset"): a 48-byte header ("VST3", version 1, the class id as 32 hexadecimal digits,
// the offset of the chunk list), the data chunks, and the chunk list ("List", count, then id, offset and size of
// each chunk). The component's state is the "Comp" chunk, the controller's the "Cont" chunk; numbers are
// little-endian.
//
// Aims
// - Loading checks every offset and size against the stream before reading, so a corrupt file fails cleanly.

#include "pluginhost/lib/vst3/Vst3Abi.h"

namespace engine {

class Vst3PresetFile {
public:
    /// Most chunks a list may name.
    static constexpr vst3::int32 kMaxChunks = 64;

    /// Writes the states of `component` and `controller` (may be null) for class `classId`; false on failure.
    static bool savePreset(vst3::IBStream* stream, const char (&classId)[16], vst3::IComponent* component,
                           vst3::IEditController* controller);
    /// Restores the component's state (also into the controller) and the controller's own state from a file for
    /// class `classId`; false when the file is not one, names another class or a state is refused.
    static bool loadPreset(vst3::IBStream* stream, const char (&classId)[16], vst3::IComponent* component,
                           vst3::IEditController* controller);
};

} // namespace engine
