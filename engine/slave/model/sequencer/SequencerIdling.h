#pragma once

// Whether a track's sequencers with nothing to do this block skip the work of it. Each processor decides for
// itself from its own state (nothing queued, nothing playing, no lane) and leaves what running the block would
// have left; the switch lets tests compare with every block run in full.

namespace vnl::core {

/// Whether idle sequencers skip their block's work (any thread).
bool sequencerIdlingEnabled() noexcept;
/// Every sequencer, from the next block on (tests).
void setSequencerIdlingEnabled(bool enabled) noexcept;

} // namespace vnl::core
