#pragma once

// Port codes: the small integers that type a port and its buffer.
//
// 0-3 audio of 1, 2, 4 or 8 channels; 4-7 the same in 64-bit samples; 8-23 event ports whose events are of the
// type of the same number; 24-28 discrete-parameter ports (the current value persists across blocks). A generic
// code has bit 15 set and carries an n-byte payload after the event time in bits 0-14; bit 16 makes it a
// discrete-parameter port.

#include "base/core/Types.h"

namespace engine {

using base::core::int32;
using base::core::uint8;

/// Mono audio.
inline constexpr int32 kMonoAudioCode = 0;
/// Stereo audio.
inline constexpr int32 kStereoAudioCode = 1;
/// Plain events (time only).
inline constexpr int32 kEventCode = 8;
/// Float events.
inline constexpr int32 kFloatEventCode = 9;
/// Short MIDI messages.
inline constexpr int32 kMidiEventCode = 11;
/// NoteEvents.
inline constexpr int32 kNoteEventCode = 12;
/// Int events.
inline constexpr int32 kIntEventCode = 13;
/// Note triggers.
inline constexpr int32 kNoteTriggerEventCode = 14;
/// The first discrete-parameter code (int values).
inline constexpr int32 kIntParameterCode = 24;
/// Bool discrete parameters.
inline constexpr int32 kBoolParameterCode = 25;
/// The last discrete-parameter code.
inline constexpr int32 kLastParameterCode = 28;
/// Bit that marks a generic code.
inline constexpr int32 kGenericCodeBit = 0x8000;
/// Bit that makes a generic code a discrete-parameter one.
inline constexpr int32 kGenericParameterBit = 0x10000;

/// The generic code for events with a `payloadSize`-byte payload; `flags` bit 0 makes it a discrete parameter.
constexpr int32 makeGenericCode(uint8 flags, int32 payloadSize) noexcept {
    return (int32{flags} << 16) + kGenericCodeBit + (payloadSize & 0x7FFF);
}

/// True for a generic event code.
constexpr bool isGenericCode(int32 code) noexcept {
    return code >= 0 && (code & kGenericCodeBit) != 0;
}

/// True for an audio code (32- or 64-bit).
constexpr bool isAudioCode(int32 code) noexcept {
    return code >= 0 && code < 8;
}

/// True for a 64-bit audio code.
constexpr bool is64BitAudioCode(int32 code) noexcept {
    return code >= 4 && code < 8;
}

/// True for an event code: 8 to 28, or generic.
constexpr bool isEventCode(int32 code) noexcept {
    return (code >= kEventCode && code <= kLastParameterCode) || isGenericCode(code);
}

/// True for a discrete-parameter code: 24 to 28, or generic with the parameter bit.
constexpr bool isDiscreteParameterCode(int32 code) noexcept {
    return (code >= kIntParameterCode && code <= kLastParameterCode) ||
           (isGenericCode(code) && (code & kGenericParameterBit) != 0);
}

/// The channel count of an audio code (1, 2, 4 or 8), else 0.
constexpr int32 channelCountOfCode(int32 code) noexcept {
    return isAudioCode(code) ? int32{1} << (code & 3) : 0;
}

/// Whether an output of code `first` may feed an input of code `second`: equal codes; a generic and any event
/// code; any event code into plain events (8); note triggers (14) into floats (9); int parameters (24) into ints
/// (13).
constexpr bool areCodesCompatible(int32 first, int32 second) noexcept {
    if (first == second) {
        return true;
    }
    if ((isGenericCode(first) && isEventCode(second)) || (isGenericCode(second) && isEventCode(first))) {
        return true;
    }
    return (second == kEventCode && isEventCode(first)) ||
           (second == kFloatEventCode && first == kNoteTriggerEventCode) ||
           (second == kIntEventCode && first == kIntParameterCode);
}

/// The size in bytes of one event of `code` as the type defines it (before slot rounding), or 0 for a code that is
/// no event code.
constexpr int32 eventSizeOfCode(int32 code) noexcept {
    constexpr int32 kSizes[] = {4, 8, 12, 8, 50, 8, 9, 20, 44, 16, 12, 6, 40, 96, 96, 77, 8, 5, 48, 12, 32};
    if (code >= kEventCode && code <= kLastParameterCode) {
        return kSizes[code - kEventCode];
    }
    if (isGenericCode(code)) {
        return (code & 0x7FFF) + 4;
    }
    return 0;
}

} // namespace engine
