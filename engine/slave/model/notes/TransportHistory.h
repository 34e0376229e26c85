#pragma once

// Reading the transport's per-frame flag history as a delayed reader sees it: a node that sits `delay` frames late
// in a compensated chain reads frame i of its block from the entry max(F - 1 + delay - i, 0) places before the
// newest one.

#include "engine/core/core/ProcessContext.h"

namespace vnl::core {
class EngineObjectNode;
struct TransportBlockState;
} // namespace vnl::core

namespace vnl::common_atoms {

using base::core::int32;
using base::core::uint8;

/// Bit 0 of a flag entry: the transport plays at that frame.
inline constexpr uint8 kTransportPlaying = 1;
/// Bit 1: playback started at that frame.
inline constexpr uint8 kTransportStarted = 2;
/// Bit 2: playback stopped at that frame.
inline constexpr uint8 kTransportStopped = 4;

/// The entry `back` places before the newest of `ring`, or null for an empty ring.
template <typename Entry>
const Entry* historyEntry(const engine::TransportRing<Entry>* ring, int32 back) noexcept {
    if (ring == nullptr || ring->mEntries == nullptr || ring->mCapacity <= 0) {
        return nullptr;
    }
    int32 index = (ring->mNewest - back % ring->mCapacity) % ring->mCapacity;
    if (index < 0) {
        index += ring->mCapacity;
    }
    return &ring->mEntries[index];
}

/// Places before the newest entry that frame `frame` of the block reads with `delay`.
inline int32 historyBack(const engine::ProcessContext& context, int32 frame, int32 delay) noexcept {
    const long long back = static_cast<long long>(context.mFrames) - 1 + delay - frame;
    return back <= 0 ? 0 : back >= 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32>(back);
}

/// The transport flags at `frame` delayed by `delay`; without a history, playing while the context advances.
inline uint8 transportFlagsAt(const engine::ProcessContext& context, int32 frame, int32 delay) noexcept {
    const uint8* entry = historyEntry(context.mPlayingHistory, historyBack(context, frame, delay));
    if (entry == nullptr) {
        return context.mAdvancing ? kTransportPlaying : uint8{0};
    }
    return *entry;
}

/// The first frame of the block whose delayed flags have `bit`, else -1.
inline int32 findTransportFrame(const engine::ProcessContext& context, int32 delay, uint8 bit) noexcept {
    for (int32 i = 0; i < context.mFrames; ++i) {
        if ((transportFlagsAt(context, i, delay) & bit) != 0) {
            return i;
        }
    }
    return -1;
}

/// The block state of the transport of the document that holds `node`, or null outside a document.
const vnl::core::TransportBlockState* documentTransportOf(const vnl::core::EngineObjectNode* node) noexcept;

} // namespace vnl::common_atoms
