#pragma once

// Whether a track's sequencers with nothing to do this block skip the work of it. Each processor decides for
// itself from its own state (nothing queued, nothing playing, no lane) and leaves what running the block would
// have left; the switch lets tests compare with every block run in full.

#include <atomic>

namespace vnl::core {

namespace detail {
/// The switch; constant-initialised, so a read passes no guard.
inline std::atomic<bool> gSequencerIdling{true};
} // namespace detail

/// Whether idle sequencers skip their block's work (any thread). Inline: every track asks several times a block.
inline bool sequencerIdlingEnabled() noexcept {
    return detail::gSequencerIdling.load(std::memory_order_relaxed);
}
/// Every sequencer, from the next block on (tests).
void setSequencerIdlingEnabled(bool enabled) noexcept;

} // namespace vnl::core
