#pragma once

// Process-wide switches the engine shares with its surroundings: the engine configuration, which asks for
// simulated underruns, and the device watchdog, which watches whether an engine is running.
//
// The project engine and the document root node that drive an Engine are its subclasses and its root node
// (Engine.h, EngineNode.h); what remains shared between them and the engine is kept here.

#include <atomic>

namespace engine {

namespace detail {
/// Set from the engine configuration's "should_simulate_underruns".
inline std::atomic<bool> gSimulateUnderruns{false};
/// Set while an engine is attached and running.
inline std::atomic<bool> gEngineRunning{false};
} // namespace detail

/// True when each device block is to be stretched to about twice its real-time duration (testing aid).
inline bool simulateUnderruns() noexcept {
    return detail::gSimulateUnderruns.load(std::memory_order_relaxed);
}

/// Sets the simulated-underrun switch; the engine configuration copies "should_simulate_underruns" here.
inline void setSimulateUnderruns(bool enabled) noexcept {
    detail::gSimulateUnderruns.store(enabled, std::memory_order_relaxed);
}

/// True while an engine is attached and running (set by Engine::attach, cleared by Engine::stop).
inline bool engineRunning() noexcept {
    return detail::gEngineRunning.load(std::memory_order_acquire);
}

/// Sets the running flag; the engine sets it, the device watchdog clears it when the device stopped calling.
inline void setEngineRunning(bool running) noexcept {
    detail::gEngineRunning.store(running, std::memory_order_release);
}

} // namespace engine
