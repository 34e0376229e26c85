#pragma once

// Packing raw MIDI bytes into the 32-bit short-message word the MIDI code passes around (status in bits 0-7, data
// 1 in bits 8-15, data 2 in bits 16-23).
//
// Raw bytes come from a driver or a peer, so a status whose data bytes are missing or invalid is refused rather
// than read past; system-exclusive data is not a short message.

#include "base/core/Types.h"

#include <cstddef>

namespace engine {

using base::core::int32;
using base::core::uint8;

/// The number of data bytes after status byte `status`: 2 for notes, poly pressure, controllers and pitch bend,
/// 1 for program change, channel pressure, time code and song select, 2 for song position, 0 for the other system
/// messages; -1 for a byte that is no status or begins or ends system-exclusive data (0xF0, 0xF7).
constexpr int32 midiDataByteCount(int32 status) noexcept {
    if (status < 0x80 || status > 0xFF || status == 0xF0 || status == 0xF7) {
        return -1;
    }
    if (status < 0xF0) {
        const int32 kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    }
    if (status == 0xF1 || status == 0xF3) {
        return 1;
    }
    return status == 0xF2 ? 2 : 0;
}

/// Packs the short message at the start of `bytes` (`length` bytes available) into `message`; false, leaving
/// `message` alone, when there is no status byte, too few data bytes, or a data byte with bit 7 set. Bytes after
/// the message are not read.
constexpr bool packShortMessage(const uint8* bytes, std::size_t length, int32& message) noexcept {
    if (bytes == nullptr || length == 0) {
        return false;
    }
    const int32 count = midiDataByteCount(bytes[0]);
    if (count < 0 || length < static_cast<std::size_t>(count) + 1) {
        return false;
    }
    int32 packed = bytes[0];
    for (int32 i = 1; i <= count; ++i) {
        if (bytes[i] > 0x7F) {
            return false;
        }
        packed |= int32{bytes[i]} << (8 * i);
    }
    message = packed;
    return true;
}

} // namespace engine
