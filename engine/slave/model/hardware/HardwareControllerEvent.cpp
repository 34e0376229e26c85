/*
 * Converts events to and from the ring's record type and passes posted ones to the current engine
 * configuration, which does the queueing.
 */
#include "engine/slave/model/hardware/HardwareControllerEvent.h"

#include "base/core/Clock.h"
#include "engine/slave/model/EngineConfiguration.h"

#include <bit>

namespace vnl::engine_configuration {

// std::bit_cast needs equal sizes. It copies the bytes as they lie, so the fields of both structs
// must also keep the same order and types, which this line does not check.
static_assert(sizeof(HardwareEvent) == sizeof(HardwareControllerEvent));

HardwareEvent toRingRecord(const HardwareControllerEvent& event) noexcept {
    return std::bit_cast<HardwareEvent>(event);
}

HardwareControllerEvent fromRingRecord(const HardwareEvent& record) noexcept {
    return std::bit_cast<HardwareControllerEvent>(record);
}

void postHardwareEvent(const HardwareControllerEvent& event, bool reportToApplication) noexcept {
    if (EngineConfiguration* configuration = currentEngineConfiguration())
        configuration->queueHardwareEvent(toRingRecord(event), reportToApplication);
}

base::core::int64 hardwareEventNow() noexcept {
    return static_cast<base::core::int64>(base::core::getTimeNanos(false));
}

} // namespace vnl::engine_configuration
