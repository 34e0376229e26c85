/*
 * Flips the process-wide idling switch; the relaxed store orders no other data.
 */
#include "engine/slave/model/sequencer/SequencerIdling.h"

namespace vnl::core {

void setSequencerIdlingEnabled(bool enabled) noexcept {
    detail::gSequencerIdling.store(enabled, std::memory_order_relaxed);
}

} // namespace vnl::core
