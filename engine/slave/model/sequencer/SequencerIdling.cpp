#include "engine/slave/model/sequencer/SequencerIdling.h"

#include <atomic>

namespace vnl::core {

namespace {
std::atomic<bool> gIdling{true};
} // namespace

bool sequencerIdlingEnabled() noexcept {
    return gIdling.load(std::memory_order_relaxed);
}

void setSequencerIdlingEnabled(bool enabled) noexcept {
    gIdling.store(enabled, std::memory_order_relaxed);
}

} // namespace vnl::core
