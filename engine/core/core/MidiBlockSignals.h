#pragma once

// The MIDI system's wake-ups that the engine gives once per internal block.
//
// The "Midi Sender Thread" and the "MIDI Client" thread each wait on a process-wide semaphore and do one round of
// work per internal block; the engine releases both after every internal block in every state, so MIDI keeps its
// pace even while the engine is detached or stopped. The MIDI system installs its implementation once at start-up.

#include <atomic>

namespace engine {

/// The two per-block wake-ups of the MIDI system; called on the audio thread.
class MidiBlockSignals {
public:
    /// Implementations are installed for the life of the process.
    virtual ~MidiBlockSignals() = default;

    /// Releases the semaphore the "Midi Sender Thread" waits on, once; may not block or allocate.
    virtual void wakeSender() noexcept = 0;
    /// Releases the semaphore the "MIDI Client" thread waits on, once; may not block or allocate.
    virtual void wakeClient() noexcept = 0;
};

namespace detail {
/// The installed signals (borrowed).
inline std::atomic<MidiBlockSignals*> gMidiBlockSignals{nullptr};
} // namespace detail

/// Installs the process-wide signals (borrowed; null removes them). They must stay alive and installed while any
/// engine runs blocks.
inline void setMidiBlockSignals(MidiBlockSignals* signals) noexcept {
    detail::gMidiBlockSignals.store(signals, std::memory_order_release);
}

/// The installed signals, or null before the MIDI system started.
inline MidiBlockSignals* midiBlockSignals() noexcept {
    return detail::gMidiBlockSignals.load(std::memory_order_acquire);
}

} // namespace engine
