#pragma once

// What the engine needs of the media queue: its per-device-block wake-up and switching its thread on and off.
//
// The "Media Queue" thread streams sample data ahead of the audio thread; the engine wakes it once per device
// block (not per internal block: it works in device-sized steps) and runs it only while the engine plays on a
// real-time device. The media subsystem installs its implementation once at start-up.

#include <atomic>

namespace engine {

/// The media queue as the engine drives it.
class MediaQueueControl {
public:
    /// Implementations are installed for the life of the process.
    virtual ~MediaQueueControl() = default;

    /// Releases the queue's wake-up semaphore once; called on the audio thread, may not block or allocate.
    virtual void wake() noexcept = 0;
    /// True starts the "Media Queue" thread (when it does not run), false stops and deletes it.
    virtual void setEnabled(bool enabled) = 0;
    /// True while the "Media Queue" thread runs.
    virtual bool isRunning() const = 0;
};

namespace detail {
/// The installed media queue (borrowed).
inline std::atomic<MediaQueueControl*> gMediaQueueControl{nullptr};
} // namespace detail

/// Installs the process-wide media queue (borrowed; null removes it). It must stay alive and installed while any
/// engine runs blocks.
inline void setMediaQueueControl(MediaQueueControl* queue) noexcept {
    detail::gMediaQueueControl.store(queue, std::memory_order_release);
}

/// The installed media queue, or null when there is none.
inline MediaQueueControl* mediaQueueControl() noexcept {
    return detail::gMediaQueueControl.load(std::memory_order_acquire);
}

} // namespace engine
