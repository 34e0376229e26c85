#pragma once

// Aims: the wait objects of the endpoint layer: an auto-reset or manual-reset event that a stream signals once per
// period, and a wait for the first of several events.
//
// Notes:
// - All events share one lock and one condition: there are only a few and they fire a few hundred times a second.
//   set() never allocates, so a backend may signal from a real-time thread.
// - An auto-reset event wakes one wait and is cleared by it; a manual-reset event stays set until reset().

#include "base/core/Object.h"
#include "base/core/Types.h"

namespace platform::core_audio {

class AudioEvent : public base::core::Object {
public:
    /// Answers of waitForAny besides the index of the signalled event.
    static constexpr base::core::int32 kWaitTimeout = -1;
    static constexpr base::core::int32 kWaitFailed = -2;
    /// Waits without end.
    static constexpr base::core::int32 kInfinite = -1;

    AudioEvent(bool manualReset, bool initiallySet);

    void set();
    void reset();
    bool isSet() const;

    /// Waits until one of `events` is set (the first in order wins) and answers its index, clearing it when it is
    /// auto-reset; kWaitTimeout after `timeoutMs` (kInfinite: never), kWaitFailed for a bad argument.
    static base::core::int32 waitForAny(AudioEvent* const* events, base::core::int32 count,
                                        base::core::int32 timeoutMs);

private:
    const bool mManualReset;
    bool mSet;
};

} // namespace platform::core_audio
