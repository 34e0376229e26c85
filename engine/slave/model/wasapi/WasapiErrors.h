#pragma once

// Aims: the error texts of the WASAPI audio system and its device, shared by both.

#include "base/core/String.h"
#include "platform/core-audio/CoreAudioTypes.h"

namespace vnl::preferences {

/// The text of an endpoint-layer result, or the empty text for results without one.
base::core::String wasapiErrorText(platform::core_audio::HResult result);

/// Throws IOException "WASAPI error calling <call> (<line>)\n\n<text>", or for a result without text
/// "<call> returned error code: 0x<low 16 bits>, facility: 0x<bits 16-28>\n in <file> : <line>".
/// `line` defaults to the caller's line (std::source_location is not available to every compiler here).
[[noreturn]] void throwWasapiError(const char* call, platform::core_audio::HResult result,
                                   base::core::int32 line = __builtin_LINE(), const char* file = __builtin_FILE());

/// The lines that describe a stream format, as open's failures report it.
base::core::String describeWaveFormat(const platform::core_audio::WaveFormat& format);

} // namespace vnl::preferences
